// The forms the command-line tool reads (rooms, dates, keys) and the texts
// the library takes. A malformed argument throws ArgumentException before
// anything reaches the library.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Linq;
using System.Text;
using System.Text.RegularExpressions;

namespace Toblix
{
    internal struct Room
    {
        public int Building, Floor, Number, Extra;
        public int Code { get { return ((Building - 1) * 32 + (Floor - 1)) * 100 + Number; } }
        public string Record
        {
            get { return string.Format(CultureInfo.InvariantCulture, "00{0:D2}{1:D2}{2:D3}{3:D2}", Building, Floor, Number, Extra); }
        }
    }

    internal static class Forms
    {
        public static readonly int[] Levels = { 0, 1, 2, 3, 10, 11, 12, 13 };
        private static readonly Regex RoomForm = new Regex(@"^(\d{1,2})-(\d{1,2})-(\d{1,3})(?:/(\d{1,2}))?$");
        private static readonly Regex Hex = new Regex("^[0-9A-Fa-f]*$");

        public static Room ParseRoom(string text)
        {
            Match m = RoomForm.Match(text ?? "");
            if (!m.Success)
                throw new ArgumentException("room '" + text + "': expected BUILDING-FLOOR-ROOM[/EXTRA] such as 1-2-003 or 1-2-003/05");
            var room = new Room
            {
                Building = int.Parse(m.Groups[1].Value, CultureInfo.InvariantCulture),
                Floor = int.Parse(m.Groups[2].Value, CultureInfo.InvariantCulture),
                Number = int.Parse(m.Groups[3].Value, CultureInfo.InvariantCulture),
                Extra = m.Groups[4].Success ? int.Parse(m.Groups[4].Value, CultureInfo.InvariantCulture) : 0,
            };
            // 32 floors of 100 rooms per building keep every room code distinct in 16 bits.
            if (room.Building < 1 || room.Building > 20) throw new ArgumentException("room '" + text + "': the building must be 1 to 20");
            if (room.Floor < 1 || room.Floor > 32) throw new ArgumentException("room '" + text + "': the floor must be 1 to 32");
            if (room.Number > 99) throw new ArgumentException("room '" + text + "': the room must be 0 to 99 (a floor holds 100 room numbers)");
            return room;
        }

        public static Room[] ParseRange(string text)
        {
            int dots = text.IndexOf("..", StringComparison.Ordinal);
            if (dots < 0) throw new ArgumentException("range '" + text + "': expected FIRST..LAST such as 1-2-001..1-2-020");
            var span = new[] { ParseRoom(text.Substring(0, dots)), ParseRoom(text.Substring(dots + 2)) };
            if (span[1].Code < span[0].Code) throw new ArgumentException("range '" + text + "': the last room comes before the first");
            return span;
        }

        /// <summary>"01BBFFRRR00" -> "B-F-RRR"; null for another shape.</summary>
        public static string RoomFromText(string text)
        {
            if (text.Length != 11 || !text.Substring(2, 7).All(char.IsDigit)) return null;
            return int.Parse(text.Substring(2, 2), CultureInfo.InvariantCulture) + "-" +
                   int.Parse(text.Substring(4, 2), CultureInfo.InvariantCulture) + "-" + text.Substring(6, 3);
        }

        private static void Require(bool ok, string message)
        {
            if (!ok) throw new ArgumentException(message);
        }

        /// <summary>The list mode and room records of a guest card, chosen as the command-line tool does.</summary>
        public static List<Room> GuestRooms(IList<string> texts, int level, ref int? listMode)
        {
            texts = texts ?? new string[0];
            var ranges = texts.Where(t => t.Contains("..")).ToList();
            var singles = texts.Where(t => !t.Contains("..")).ToList();
            Require(ranges.Count == 0 || singles.Count == 0, "rooms and ranges cannot be mixed on one card");
            if (listMode == null)
            {
                if (ranges.Count > 0) listMode = ranges.Count == 1 && level != 0 && level != 1 && level != 2 ? 1 : 3;
                else if (singles.Count == 0) listMode = 4;
                else listMode = singles.Count == 1 ? 0 : 2;
            }
            int mode = listMode.Value;
            Require(mode >= 0 && mode <= 4, "list mode " + mode + ": expected 0 to 4");
            var span = ranges.SelectMany(ParseRange).ToList();
            var listed = singles.Select(ParseRoom).ToList();
            string name = "list mode " + mode;
            switch (mode)
            {
                case 0:
                    Require(listed.Count == 1 && ranges.Count == 0, name + " holds exactly one room");
                    return listed;
                case 1:
                    if (level == 0)
                    {
                        Require(texts.Count == 0, name + " at level 0 opens every room: give no room");
                        return new List<Room> { new Room { Building = 1, Floor = 1 } };
                    }
                    if (level == 1 || level == 2)
                    {
                        Require(listed.Count == 1 && ranges.Count == 0, name + " at level " + level + " takes one room of the " +
                                (level == 1 ? "building" : "floor") + " it opens");
                        return listed;
                    }
                    Require(ranges.Count == 1 && singles.Count == 0, name + " holds exactly one range");
                    return span;
                case 2:
                    Require(ranges.Count == 0, name + " holds rooms, not ranges");
                    Require(listed.Count <= 10, "a card holds at most 10 rooms");
                    return listed;
                case 3:
                    if (level == 12)
                    {
                        Require(ranges.Count == 0, name + " at level 12 lists floors: give one room per floor, not ranges");
                        Require(listed.Count <= 9, "a card holds at most 9 floors");
                        return listed;
                    }
                    Require(singles.Count == 0, name + " holds ranges, not rooms");
                    Require(ranges.Count <= 9, "a card holds at most 9 ranges");
                    return span;
                default:
                    Require(texts.Count == 0, name + " holds no room: give no room");
                    return new List<Room>();
            }
        }

        public static string Key(string key, string what = "key")
        {
            if (key == null || key.Length != 12 || !Hex.IsMatch(key))
                throw new ArgumentException(what + " '" + key + "': expected 12 hexadecimal digits such as FFFFFFFFFFFF");
            return key.ToUpperInvariant();
        }

        public static string HexText(string text, string what, int maxDigits)
        {
            string digits = text ?? "";
            if (digits.Length > 2 && (digits.StartsWith("0x") || digits.StartsWith("0X"))) digits = digits.Substring(2);
            if (digits.Length < 1 || digits.Length > maxDigits || !Hex.IsMatch(digits))
                throw new ArgumentException(what + " '" + text + "': expected 1 to " + maxDigits + " hexadecimal digits");
            return digits.ToUpperInvariant();
        }

        public static long Number(long value, string what, long low, long high)
        {
            if (value < low || value > high)
                throw new ArgumentOutOfRangeException(what, value, what + " " + value + ": must be " + low + " to " + high);
            return value;
        }

        public static int Int(long value, string what, int low, int high)
        {
            return (int)Number(value, what, low, high);
        }

        /// <summary>A value of 0 to 2^32-1 as the signed 32-bit argument that carries its bits.</summary>
        public static int AsInt32(long value)
        {
            return unchecked((int)(uint)value);
        }

        public static int Level(int level)
        {
            if (Array.IndexOf(Levels, level) < 0)
                throw new ArgumentException("level " + level + ": expected a level: 0, 1, 2, 3, 10, 11, 12 or 13");
            return level;
        }

        public static string[] DateTime(DateTime when, string what = "date")
        {
            if (when.Year < 2000 || when.Year > 2099)
                throw new ArgumentOutOfRangeException(what, when, what + " " + when.ToString("yyyy-MM-dd", CultureInfo.InvariantCulture) + ": the year must be 2000 to 2099");
            return new[]
            {
                when.ToString("yy-MM-dd", CultureInfo.InvariantCulture),
                when.ToString("HH:mm:ss", CultureInfo.InvariantCulture),
            };
        }

        /// <summary>The zero-terminated text at the start of a buffer.</summary>
        public static string Text(byte[] buffer)
        {
            int end = Array.IndexOf(buffer, (byte)0);
            return Encoding.ASCII.GetString(buffer, 0, end < 0 ? buffer.Length : end);
        }

        /// <summary>A buffer holding text and its NUL, at least size bytes.</summary>
        public static byte[] TextBuffer(string text, int size)
        {
            var buffer = new byte[Math.Max(size, text.Length + 1)];
            Encoding.ASCII.GetBytes(text, 0, text.Length, buffer, 0);
            return buffer;
        }
    }
}
