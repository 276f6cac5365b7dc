// The encoder in .NET's idiom: methods that throw ToblixException instead of
// returning codes, and ArgumentException for an argument out of form.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Linq;

namespace Toblix
{
    public sealed class CardInfo
    {
        public long CardNumber { get; }
        public int Level { get; }
        public string Code16 { get; }  // lower-case hexadecimal
        public string Date { get; }    // "YY-MM-DD"; "" when the card's date mode stores none

        public CardInfo(long cardNumber, int level, string code16, string date)
        {
            CardNumber = cardNumber;
            Level = level;
            Code16 = code16;
            Date = date;
        }

        public override string ToString()
        {
            return "CardInfo(" + CardNumber + ", level " + Level + ", Code16 " + Code16 + ", " + Date + ")";
        }
    }

    public sealed class Event
    {
        public long CardNumber { get; }
        public DateTime? Time { get; }  // null when the record's stamp is no calendar time

        public Event(long cardNumber, DateTime? time)
        {
            CardNumber = cardNumber;
            Time = time;
        }
    }

    public sealed class EventLog
    {
        public string Code16 { get; }
        public string Room { get; }  // "1-2-003"
        public int Count { get; }    // the events the lock counted
        public IList<Event> Events { get; }

        public EventLog(string code16, string room, int count, IList<Event> events)
        {
            Code16 = code16;
            Room = room;
            Count = count;
            Events = events;
        }
    }

    /// <summary>The guest card's further options, named as the command-line tool names them.</summary>
    public sealed class GuestOptions
    {
        public string Code16 { get; set; } = "0";
        public string Code24 { get; set; } = "0";
        public int? ListMode { get; set; }       // null: chosen from the rooms given
        public int DateMode { get; set; }        // 0, 1 or 2 (2: with SecondDate)
        public DateTime? SecondDate { get; set; }
        public byte[] DateBytes { get; set; } = new byte[3];
        public int ModeBits { get; set; }
        public bool Option1 { get; set; }
        public bool Option0 { get; set; }
        public int TypeByte { get; set; }
    }

    /// <summary>The card encoder on a serial port (3 is COM3; on Linux TOBLIX_COM3 maps a device).
    /// Without a port, Link() finds one. The library is not re-entrant: one call at a time.</summary>
    public sealed class Encoder
    {
        public const string DefaultKey = "FFFFFFFFFFFF";

        public int? Port { get; private set; }

        public Encoder(int? port = null)
        {
            if (port != null) Forms.Int(port.Value, "port", 1, 255);
            Port = port;
        }

        // ---- Link and versions ----

        /// <summary>Probes port first (the encoder's port, else 1), then ports 1 to bound-1; the port found.</summary>
        public int Link(int? first = null, int bound = 17)
        {
            int from = Forms.Int(first ?? Port ?? 1, "first", 1, 255);
            Forms.Int(bound, "bound", 0, 256);
            int found = Native.LinkEncoder(bound, 0, 0, from, 0, 0, 0, new byte[Native.TOBLIX_VERSION_TEXT_BYTES], 0, 0);
            if (found < 1) throw new ToblixException(found, Results.Meaning(found), "LinkEncoder");
            Port = found;
            return found;
        }

        private int CheckedPort()
        {
            if (Port == null) throw new InvalidOperationException("no port: give new Encoder(port) or call Link() first");
            return Port.Value;
        }

        // The raw block calls and the version read use the port stored last,
        // process-wide. KeyCard stores its port first and refuses a list mode
        // outside 0-4 before any exchange: the one export that selects a port
        // without touching it or any other (a probe would also try port 1).
        private void Select()
        {
            const int noSuchListMode = -1;
            Native.KeyCard(CheckedPort(), 0, 0, 0, "", "", 0, "", "", "", "", "", "", 0, 0, noSuchListMode,
                           0, 0, 0, 0, 0, 0, 0, 0, 0);
        }

        public string EncoderVersion()
        {
            Select();
            var version = new byte[Native.TOBLIX_VERSION_TEXT_BYTES];
            ToblixException.Check(Native.GetEquipmentVersion(0, version), "GetEquipmentVersion", ResultSource.DeviceStatus);
            return Forms.Text(version);
        }

        // ---- Raw blocks ----

        /// <summary>The block's 16 bytes.</summary>
        public byte[] ReadBlock(int block, string key = DefaultKey)
        {
            Forms.Int(block, "block", 0, 255);
            string keyText = Forms.Key(key);
            Select();
            var data = new byte[Native.TOBLIX_BLOCK_READ_BYTES];
            ToblixException.Check(Native.ReadMIFS(block, keyText, data), "ReadMIFS", ResultSource.EncoderStatus);
            return data.Take(16).ToArray();
        }

        public void WriteBlock(int block, byte[] data, string key = DefaultKey)
        {
            Forms.Int(block, "block", 0, 255);
            if (data == null || data.Length != 16) throw new ArgumentException("data: expected 16 bytes");
            string keyText = Forms.Key(key);
            Select();
            string hex = string.Concat(data.Select(b => b.ToString("X2", CultureInfo.InvariantCulture)));
            ToblixException.Check(Native.WriteMIFS(block, keyText, hex), "WriteMIFS", ResultSource.EncoderStatus);
        }

        /// <summary>Installs systemKey as key A of sector (0 to 39), opening it with cardKey.</summary>
        public void FormatNewCard(int sector, string systemKey, string cardKey = DefaultKey, bool diversify = false)
        {
            Forms.Int(sector, "sector", 0, 39);
            string system = Forms.Key(systemKey, "systemKey"), card = Forms.Key(cardKey, "cardKey");
            ToblixException.Check(Native.FormatNewCard(0, 0, diversify ? 1 : 0, 0, system, card, 0, sector, 0, CheckedPort()),
                                  "FormatNewCard");
        }

        // ---- Cards ----

        // The leading arguments every card shares, checked.
        private sealed class Card
        {
            public int Port, Number, Block, Diversify;
            public string Key, Code16, Code24, Date, Time;
        }

        private Card Prepare(long cardNumber, string key, int level, int firstBlock, bool diversify, string code16,
                             string code24, DateTime? when)
        {
            Forms.Level(level);
            string[] stamp = Forms.DateTime(when ?? DateTime.Now);
            return new Card
            {
                Port = CheckedPort(),
                Number = Forms.AsInt32(Forms.Number(cardNumber, "cardNumber", 0, uint.MaxValue)),
                Block = Forms.Int(firstBlock, "firstBlock", 0, 255),
                Diversify = diversify ? 1 : 0,
                Key = Forms.Key(key),
                Code16 = Forms.HexText(code16, "code16", 4),
                Code24 = Forms.HexText(code24, "code24", 6),
                Date = stamp[0],
                Time = stamp[1],
            };
        }

        /// <summary>A guest key card for one room ("1-2-003/05") or a range ("1-2-001..1-2-020").</summary>
        public void IssueGuestCard(long cardNumber, string room, DateTime validUntil, string key = DefaultKey,
                                   int level = 0, int firstBlock = 4, bool diversify = false, GuestOptions options = null)
        {
            IssueGuestCard(cardNumber, room == null ? new string[0] : new[] { room }, validUntil, key, level, firstBlock,
                           diversify, options);
        }

        /// <summary>A guest key card for a list of rooms or of ranges (none: list mode 4).</summary>
        public void IssueGuestCard(long cardNumber, IList<string> rooms, DateTime validUntil, string key = DefaultKey,
                                   int level = 0, int firstBlock = 4, bool diversify = false, GuestOptions options = null)
        {
            options = options ?? new GuestOptions();
            Card c = Prepare(cardNumber, key, level, firstBlock, diversify, options.Code16, options.Code24, validUntil);
            int? listMode = options.ListMode;
            List<Room> records = Forms.GuestRooms(rooms, level, ref listMode);
            int dateMode = Forms.Int(options.DateMode, "DateMode", 0, 2);
            if ((dateMode == 2) != (options.SecondDate != null))
                throw new ArgumentException("SecondDate belongs to DateMode 2, and DateMode 2 needs it");
            string[] second = options.SecondDate != null ? Forms.DateTime(options.SecondDate.Value, "SecondDate") : new[] { "", "" };
            byte[] dateBytes = options.DateBytes ?? new byte[3];
            if (dateBytes.Length != 3) throw new ArgumentException("DateBytes: expected three bytes");
            string text = string.Concat(records.Select(r => r.Record));
            int code = Native.KeyCard(c.Port, c.Number, c.Block, c.Diversify, c.Key, c.Code16, 0, c.Code24, text,
                                      second[0], second[1], c.Date, c.Time, level,
                                      Forms.Int(options.ModeBits, "ModeBits", 0, 3), listMode.Value, records.Count,
                                      dateMode, dateBytes[0], dateBytes[1], dateBytes[2], options.Option1 ? 1 : 0,
                                      options.Option0 ? 1 : 0, 0, Forms.Int(options.TypeByte, "TypeByte", 0, 255));
            ToblixException.Check(code, "KeyCard");
        }

        public void IssueClearCard(long cardNumber = 0, int typeByte = 0, DateTime? when = null, string key = DefaultKey,
                                   int level = 0, int firstBlock = 4, bool diversify = false, string code16 = "0",
                                   string code24 = "0")
        {
            Card c = Prepare(cardNumber, key, level, firstBlock, diversify, code16, code24, when);
            ToblixException.Check(Native.ClearCard(c.Port, c.Number, c.Block, c.Diversify, c.Key, c.Code16, 0, c.Code24,
                                                   c.Date, c.Time, level, 0, Forms.Int(typeByte, "typeByte", 0, 255)),
                                  "ClearCard");
        }

        public void IssueCheckoutCard(long cardNumber = 0, int typeByte = 0, DateTime? when = null,
                                      string key = DefaultKey, int level = 0, int firstBlock = 4,
                                      bool diversify = false, string code16 = "0", string code24 = "0")
        {
            Card c = Prepare(cardNumber, key, level, firstBlock, diversify, code16, code24, when);
            ToblixException.Check(Native.CheckoutCard(c.Port, c.Number, c.Block, c.Diversify, c.Key, c.Code16, 0,
                                                      c.Code24, c.Date, c.Time, level, 0,
                                                      Forms.Int(typeByte, "typeByte", 0, 255)),
                                  "CheckoutCard");
        }

        public void IssueStopCard(long cardNumber = 0, int value = 0, DateTime? when = null, string key = DefaultKey,
                                  int level = 0, int firstBlock = 4, bool diversify = false, string code16 = "0",
                                  string code24 = "0")
        {
            Card c = Prepare(cardNumber, key, level, firstBlock, diversify, code16, code24, when);
            ToblixException.Check(Native.StopCard(c.Port, c.Number, c.Block, c.Diversify, c.Key, c.Code16, 0, c.Code24,
                                                  c.Date, c.Time, level, 0, Forms.Int(value, "value", 0, 0xFFFF)),
                                  "StopCard");
        }

        public void IssueBlacklistCard(long cardNumber = 0, long value = 0, bool flag = false, DateTime? when = null,
                                       string key = DefaultKey, int level = 0, int firstBlock = 4,
                                       bool diversify = false, string code16 = "0", string code24 = "0")
        {
            Card c = Prepare(cardNumber, key, level, firstBlock, diversify, code16, code24, when);
            int value32 = Forms.AsInt32(Forms.Number(value, "value", 0, uint.MaxValue));
            ToblixException.Check(Native.BlacklistCard(c.Port, c.Number, c.Block, c.Diversify, c.Key, c.Code16, 0,
                                                       c.Code24, c.Date, c.Time, level, 0, value32, flag ? 1 : 0),
                                  "BlacklistCard");
        }

        /// <summary>Levels 1, 2 and 3 name a building, a floor or a room by room; the others none.</summary>
        public void IssueCipherCard(long cardNumber = 0, int level = 0, string room = null, DateTime? when = null,
                                    string key = DefaultKey, int firstBlock = 4, bool diversify = false,
                                    string code16 = "0", string code24 = "0")
        {
            Card c = Prepare(cardNumber, key, level, firstBlock, diversify, code16, code24, when);
            bool hasRoom = level == 1 || level == 2 || level == 3;
            if (hasRoom != (room != null))
                throw new ArgumentException("room: a cipher card of level " + level + (hasRoom ? " needs one" : " holds none"));
            string record = room != null ? Forms.ParseRoom(room).Record : "";
            ToblixException.Check(Native.CipherCard(c.Port, c.Number, c.Block, c.Diversify, c.Key, c.Code16, 0, c.Code24,
                                                    record, c.Date, c.Time, level),
                                  "CipherCard");
        }

        /// <summary>value stands where other cards hold their card number.</summary>
        public void IssueDeleteCard(long value = 0, DateTime? when = null, string key = DefaultKey, int firstBlock = 4,
                                    bool diversify = false, string code16 = "0")
        {
            Card c = Prepare(value, key, 0, firstBlock, diversify, code16, "0", when);
            ToblixException.Check(Native.DelCard(c.Port, c.Number, c.Block, c.Diversify, c.Key, c.Code16, 0, c.Date,
                                                 c.Time),
                                  "DelCard");
        }

        /// <summary>Sets the locks' clocks to when (now by default).</summary>
        public void IssueClockCard(long cardNumber = 0, DateTime? when = null, string key = DefaultKey, int level = 0,
                                   int firstBlock = 4, bool diversify = false, string code16 = "0", string code24 = "0")
        {
            Card c = Prepare(cardNumber, key, level, firstBlock, diversify, code16, code24, when);
            ToblixException.Check(Native.ClockCard(c.Port, c.Number, c.Block, c.Diversify, c.Key, c.Code16, 0, c.Code24,
                                                   c.Date, c.Time, level, 0),
                                  "ClockCard");
        }

        /// <summary>A card a lock logs its events onto (read them with ReadEvents(firstBlock)).</summary>
        public void IssueDataRegisterCard(long cardNumber = 0, int word22 = 0, int half24 = 0, string key = DefaultKey,
                                          int level = 0, int firstBlock = 4, bool diversify = false,
                                          string code16 = "0", string code24 = "0")
        {
            Card c = Prepare(cardNumber, key, level, firstBlock, diversify, code16, code24, null);
            ToblixException.Check(Native.FormatDataRegister(c.Port, c.Number, c.Block, c.Diversify, c.Key, c.Code16, 0,
                                                            c.Code24, null, null, level, 0,
                                                            Forms.Int(word22, "word22", 0, 0xFFFF),
                                                            Forms.Int(half24, "half24", 0, 2 * 0xFFFF + 1), 0, 0),
                                  "FormatDataRegister");
        }

        /// <summary>Blocks 60-62, written with the transport key: the system key and up to eight
        /// 24-bit hexadecimal values in card order for the locks.</summary>
        public void IssueInstallationCard(string systemKey, IList<string> values = null, int byte38 = 0, int byte30 = 0,
                                          int word28 = 0, bool clock = false, int options = 0x43,
                                          DateTime? when = null, string code16 = "0")
        {
            string key = Forms.Key(systemKey, "systemKey");
            values = values ?? new string[0];
            if (values.Count > 8) throw new ArgumentException("values: at most eight values");
            var v = values.Select(t => Forms.HexText(t, "values", 6)).Concat(Enumerable.Repeat("0", 8 - values.Count)).ToArray();
            int bits = Forms.Int(options, "options", 0, 0x7F);
            Func<int, int> bit = n => (bits >> n) & 1;
            string[] stamp = Forms.DateTime(when ?? DateTime.Now);
            // The card order of the eight values is arguments 7, 8, 9, 10, 14, 11, 12, 13;
            // option bits 0, 1 and 6 are set by a zero argument, the others by a non-zero one.
            int code = Native.InstallationCard(
                CheckedPort(), Forms.Int(byte38, "byte38", 0, 255), clock ? 1 : 0, key,
                Forms.HexText(code16, "code16", 4), 0, v[0], v[1], v[2], v[3], v[5], v[6], v[7], v[4], stamp[0], stamp[1],
                0, 0, 0, Forms.Int(byte30, "byte30", 0, 255), Forms.Int(word28, "word28", 0, 0xFFFF), 1 - bit(0),
                1 - bit(6), bit(2), 0, bit(4), 0, 0, 1 - bit(1), bit(3), 0, bit(5), 0, 0);
            ToblixException.Check(code, "InstallationCard", ResultSource.EncoderStatus);
        }

        // ---- Reading ----

        public CardInfo ReadCard(string key = DefaultKey, int firstBlock = 4, bool diversify = false)
        {
            Forms.Int(firstBlock, "firstBlock", 0, 255);
            string keyText = Forms.Key(key);
            var code16 = new byte[Native.TOBLIX_CODE16_TEXT_BYTES];
            var date = new byte[Native.TOBLIX_DATE_TEXT_BYTES];
            int number, level;
            ToblixException.Check(Native.ReadMessage(CheckedPort(), firstBlock, diversify ? 1 : 0, out number, 0,
                                                     out level, keyText, code16, 0, date),
                                  "ReadMessage", ResultSource.EncoderStatus);
            return new CardInfo((uint)number, level, Forms.Text(code16), Forms.Text(date));
        }

        /// <summary>The events a lock logged onto a data-register card whose header is at headerBlock.</summary>
        public EventLog ReadEvents(int headerBlock = 4, string key = DefaultKey, bool diversify = false)
        {
            Forms.Int(headerBlock, "headerBlock", 0, 255);
            string keyText = Forms.Key(key);
            var code16 = new byte[Native.TOBLIX_CODE16_TEXT_BYTES];
            var roomCount = new byte[Native.TOBLIX_ROOM_COUNT_TEXT_BYTES];
            var list = new byte[Native.TOBLIX_RECORD_LIST_BYTES];
            int infoWord, count, listed, statusBits, infoRead;
            ToblixException.Check(Native.ReadRecord(CheckedPort(), headerBlock, diversify ? 1 : 0, out infoWord,
                                                    out count, out listed, out statusBits, out infoRead, keyText,
                                                    code16, roomCount, list),
                                  "ReadRecord", ResultSource.EncoderStatus);
            return ParseEvents(Forms.Text(code16), Forms.Text(roomCount), listed != 0 ? Forms.Text(list) : "");
        }

        private static EventLog ParseEvents(string code16, string roomCount, string listing)
        {
            string room = roomCount.Length > 11 ? Forms.RoomFromText(roomCount.Substring(0, 11)) : null;
            int count;
            if (room == null || !int.TryParse(roomCount.Substring(11), NumberStyles.None, CultureInfo.InvariantCulture, out count))
                throw new FormatException("ReadRecord gave a room and count text of another shape: " + roomCount);
            var events = new List<Event>();
            if (count == 0) return new EventLog(code16, room, 0, events);
            string head = "###" + roomCount;
            if (!listing.StartsWith(head, StringComparison.Ordinal) || (listing.Length - head.Length) % 30 != 0)
                throw new FormatException("ReadRecord gave a listing of another shape");
            for (int start = head.Length; start < listing.Length; start += 30)
            {
                string line = listing.Substring(start, 30);  // card number (10), "10U", "YY-MM-DDHH:MM:SS", "0"
                long number;
                if (line.Substring(10, 3) != "10U" ||
                    !long.TryParse(line.Substring(0, 10), NumberStyles.None, CultureInfo.InvariantCulture, out number))
                    throw new FormatException("ReadRecord gave a record line of another shape: " + line);
                DateTime time;
                bool valid = DateTime.TryParseExact(line.Substring(13, 16), "yy-MM-ddHH:mm:ss", CultureInfo.InvariantCulture,
                                                    DateTimeStyles.None, out time);
                events.Add(new Event(number, valid ? time : (DateTime?)null));
            }
            return new EventLog(code16, room, count, events);
        }
    }

    /// <summary>The library's version and its text and number utilities (no encoder).</summary>
    public static class Utilities
    {
        /// <summary>The library's version text, such as "MF1 20.00-090908".</summary>
        public static string LibraryVersion()
        {
            var version = new byte[Native.TOBLIX_DLL_VERSION_BYTES];
            ToblixException.Check(Native.GetDllVersion(version), "GetDllVersion");
            return Forms.Text(version);
        }

        /// <summary>first XOR second XOR the library's constant, as upper-case hexadecimal text.</summary>
        public static string Xorss(string first, string second)
        {
            var output = new byte[Native.XorssBytes(first)];
            ToblixException.Check(Native.XORSS(first, second, output), "XORSS");
            return Forms.Text(output);
        }

        /// <summary>The two-digit XOR check of a hexadecimal text; "-1" for fewer than 4 characters.</summary>
        public static string XorDataCheck(string text)
        {
            byte[] buffer = Forms.TextBuffer(text ?? "", Native.XorCheckMinBytes);
            ToblixException.Check(Native.XORDataCheck(buffer), "XORDataCheck");
            return Forms.Text(buffer);
        }

        /// <summary>The value of a hexadecimal text, as a signed 32-bit number (FFFFFFFF is -1).</summary>
        public static int HexToDec(string text)
        {
            return Native.HexToDec(text);
        }

        public static int NumberAnd(int a, int b)
        {
            return Native.NumberAnd(a, b);
        }

        /// <summary>A 12-character code from a text of at most 12 characters and 12 data bytes.</summary>
        public static string CalCryption(string text, byte[] data)
        {
            if (data == null || data.Length != Native.CodeDataBytes) throw new ArgumentException("data: expected 12 bytes");
            var output = new byte[Native.TOBLIX_CODE_TEXT_BYTES];
            ToblixException.Check(Native.CalCryption(text, output, data), "CalCryption");
            return Forms.Text(output);
        }

        /// <summary>Appends text to the file, creating it when needed; nothing is appended on failure.</summary>
        public static void AppendTex(string fileName, string text)
        {
            ToblixException.Check(Native.AppendTex(fileName, text), "AppendTex");
        }
    }
}
