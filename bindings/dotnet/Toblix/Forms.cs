// The forms the command-line tool reads (rooms, dates, keys) and the texts
// the library takes. A malformed argument throws ArgumentException before
// anything reaches the library. Every pattern matches the whole text (\A, \z:
// .NET's $ also matches before a final newline) with ASCII digits only.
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
        private static readonly Regex RoomForm = new Regex(@"\A([0-9]{1,2})-([0-9]{1,2})-([0-9]{1,3})(?:/([0-9]{1,2}))?\z");
        private static readonly Regex Hex = new Regex(@"\A[0-9A-Fa-f]*\z");

        /// <summary>The every-room card (level 0) opens the codes up to 65000; a card holds the low 16 bits.</summary>
        public const int EveryRoomLastCode = 65000;
        private const string AllowWrapped = "AllowWrappedRoom issues it anyway, for locks installed so";

        /// <summary>"B-F-RRR" of the room whose code is code (0 to 65535).</summary>
        public static string RoomText(int code)
        {
            return (code / 3200 + 1) + "-" + (code % 3200 / 100 + 1) + "-" + (code % 100).ToString("D3", CultureInfo.InvariantCulture);
        }

        /// <summary>A room "B-F-RRR[/EE]": building 1 to 99, floor 1 to 32, room 0 to 99. Unless
        /// allowWrapped, refused too: a code past 65535 (the card would open another room), one
        /// from 65000 (past the every-room card), and a room 000 (left out by the building and
        /// floor cards).</summary>
        public static Room ParseRoom(string text, bool allowWrapped)
        {
            Match m = RoomForm.Match(text ?? "");
            if (!m.Success)
                throw new ArgumentException("room " + Shown(text) + ": expected BUILDING-FLOOR-ROOM[/EXTRA] such as 1-2-003 or 1-2-003/05");
            var room = new Room
            {
                Building = int.Parse(m.Groups[1].Value, CultureInfo.InvariantCulture),
                Floor = int.Parse(m.Groups[2].Value, CultureInfo.InvariantCulture),
                Number = int.Parse(m.Groups[3].Value, CultureInfo.InvariantCulture),
                Extra = m.Groups[4].Success ? int.Parse(m.Groups[4].Value, CultureInfo.InvariantCulture) : 0,
            };
            if (room.Building < 1 || room.Building > 99) throw new ArgumentException("room '" + text + "': the building must be 1 to 99");
            if (room.Floor < 1 || room.Floor > 32) throw new ArgumentException("room '" + text + "': the floor must be 1 to 32");
            if (room.Number > 99) throw new ArgumentException("room '" + text + "': the room must be 0 to 99 (a floor holds 100 room numbers)");
            if (allowWrapped) return room;
            if (room.Code > 0xFFFF)
                throw new ArgumentException("room '" + text + "': its code " + room.Code + " passes 65535, so the card would hold " +
                                            (room.Code & 0xFFFF) + " and open room " + RoomText(room.Code & 0xFFFF) + "; " + AllowWrapped);
            if (room.Code >= EveryRoomLastCode)
                throw new ArgumentException("room '" + text + "': its code " + room.Code + " lies past " + EveryRoomLastCode +
                                            ", the last the every-room card opens; " + AllowWrapped);
            if (room.Number == 0)
                throw new ArgumentException("room '" + text + "': a room 000 is left out by the building and floor cards; " + AllowWrapped);
            return room;
        }

        public static Room[] ParseRange(string text, bool allowWrapped)
        {
            int dots = text.IndexOf("..", StringComparison.Ordinal);
            if (dots < 0) throw new ArgumentException("range '" + text + "': expected FIRST..LAST such as 1-2-001..1-2-020");
            var span = new[] { ParseRoom(text.Substring(0, dots), allowWrapped), ParseRoom(text.Substring(dots + 2), allowWrapped) };
            if (span[1].Code < span[0].Code) throw new ArgumentException("range '" + text + "': the last room comes before the first");
            return span;
        }

        /// <summary>"01BBFFRRR00" -> "B-F-RRR"; null for another shape.</summary>
        public static string RoomFromText(string text)
        {
            if (text.Length != 11 || !text.Substring(2, 7).All(c => c >= '0' && c <= '9')) return null;
            return int.Parse(text.Substring(2, 2), CultureInfo.InvariantCulture) + "-" +
                   int.Parse(text.Substring(4, 2), CultureInfo.InvariantCulture) + "-" + text.Substring(6, 3);
        }

        private static void Require(bool ok, string message)
        {
            if (!ok) throw new ArgumentException(message);
        }

        /// <summary>The list mode and room records of a guest card, chosen as the command-line tool does.</summary>
        public static List<Room> GuestRooms(IList<string> texts, int level, ref int? listMode, bool allowWrapped)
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
            var span = ranges.SelectMany(t => ParseRange(t, allowWrapped)).ToList();
            var listed = singles.Select(t => ParseRoom(t, allowWrapped)).ToList();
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
                    // A range entry keeps its last room as one byte past the first.
                    for (int i = 0; i < ranges.Count; i++)
                    {
                        int width = span[2 * i + 1].Code - span[2 * i].Code;
                        Require(width <= 255, "range '" + ranges[i] + "' spans " + width + " codes; a card's range holds at most 255");
                    }
                    return span;
                default:
                    Require(texts.Count == 0, name + " holds no room: give no room");
                    return new List<Room>();
            }
        }

        private static string Shown(string text)
        {
            return text == null ? "null" : "'" + Regex.Replace(text, @"[^\x20-\x7E]", m => "\\u" + ((int)m.Value[0]).ToString("x4")) + "'";
        }

        /// <summary>A sector key: exactly 12 hexadecimal digits, either case.</summary>
        public static string Key(string key, string what = "key")
        {
            if (key == null || key.Length != 12 || !Hex.IsMatch(key))
                throw new ArgumentException(what + " " + Shown(key) + ": expected 12 hexadecimal digits such as FFFFFFFFFFFF");
            return key.ToUpperInvariant();
        }

        /// <summary>Code16: exactly 4 hexadecimal digits, either case.</summary>
        public static string Code16(string text, string what = "code16")
        {
            if (text == null || text.Length != 4 || !Hex.IsMatch(text))
                throw new ArgumentException(what + " " + Shown(text) + ": expected 4 hexadecimal digits such as 1A2B");
            return text.ToUpperInvariant();
        }

        /// <summary>A text the library reads as bytes: ASCII, without NUL.</summary>
        public static string Ascii(string text, string what)
        {
            if (text == null || text.Any(c => c > 0x7F))
                throw new ArgumentException(what + " " + Shown(text) + ": expected an ASCII text");
            if (text.IndexOf('\0') >= 0) throw new ArgumentException(what + " " + Shown(text) + ": a text cannot hold a NUL");
            return text;
        }

        public static string HexText(string text, string what, int maxDigits)
        {
            string digits = text ?? "";
            if (digits.StartsWith("0x", StringComparison.Ordinal) || digits.StartsWith("0X", StringComparison.Ordinal)) digits = digits.Substring(2);
            if (digits.Length < 1 || digits.Length > maxDigits || !Hex.IsMatch(digits))
                throw new ArgumentException(what + " " + Shown(text) + ": expected 1 to " + maxDigits + " hexadecimal digits");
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

        /// <summary>The year of a two-digit year the library gives: 2000 + YY.</summary>
        public static int Year(string twoDigits)
        {
            return 2000 + int.Parse(twoDigits, NumberStyles.None, CultureInfo.InvariantCulture);
        }

        private static readonly Regex CardDateForm = new Regex(@"\A([0-9]{2})-([0-9]{2})-([0-9]{2})\z");
        private static readonly Regex StampForm = new Regex(@"\A([0-9]{2})-([0-9]{2})-([0-9]{2})([0-9]{2}):([0-9]{2}):([0-9]{2})\z");

        /// <summary>The date of "YY-MM-DD" (2000 + YY); null when it is no calendar date.</summary>
        public static DateTime? CardDate(string text)
        {
            Match m = CardDateForm.Match(text);
            return m.Success ? Calendar(m, 0) : null;
        }

        /// <summary>The time of "YY-MM-DDHH:MM:SS" (2000 + YY); null when it is no calendar time.</summary>
        public static DateTime? Stamp(string text)
        {
            Match m = StampForm.Match(text);
            return m.Success ? Calendar(m, 3) : null;
        }

        private static DateTime? Calendar(Match m, int timeParts)
        {
            var n = new int[6];
            for (int i = 1; i < 3 + timeParts + 1; i++) n[i - 1] = int.Parse(m.Groups[i].Value, CultureInfo.InvariantCulture);
            int year = Year(m.Groups[1].Value);
            if (n[1] < 1 || n[1] > 12 || n[2] < 1 || n[2] > System.DateTime.DaysInMonth(year, n[1]) || n[3] > 23 || n[4] > 59 || n[5] > 59)
                return null;
            return new DateTime(year, n[1], n[2], n[3], n[4], n[5]);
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
