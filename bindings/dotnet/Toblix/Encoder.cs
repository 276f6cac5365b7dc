// The encoder in .NET's idiom: methods that throw ToblixException (and its
// subclasses) instead of returning codes, and ArgumentException for an argument
// out of form. Every method holds Native.Lock from the port selection to its
// last exchange, so any number of threads may share an Encoder or use several.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Linq;

namespace Toblix
{
    /// <summary>What ReadCard reads back from a card.</summary>
    public sealed class CardInfo
    {
        /// <summary>The card number, 0 to 4294967295.</summary>
        public long CardNumber { get; }
        /// <summary>The level: 0, 1, 2, 3, 10, 11, 12 or 13.</summary>
        public int Level { get; }
        /// <summary>Code16 in lower-case hexadecimal without leading zeros ("12" for 0x0012).</summary>
        public string Code16 { get; }
        /// <summary>The card's date (the year 2000 + YY); null when its date mode stores no calendar date.</summary>
        public DateTime? Date { get; }
        /// <summary>The date as the library gave it: "YY-MM-DD"; "" when the card's date mode stores none.</summary>
        public string DateText { get; }

        /// <summary>A card as read back; date is the library's text, Date its calendar date.</summary>
        public CardInfo(long cardNumber, int level, string code16, string date)
        {
            CardNumber = cardNumber;
            Level = level;
            Code16 = code16;
            DateText = date;
            Date = Forms.CardDate(date);
        }

        /// <summary>The card in one line.</summary>
        public override string ToString()
        {
            return "CardInfo(" + CardNumber + ", level " + Level + ", Code16 " + Code16 + ", " + DateText + ")";
        }
    }

    /// <summary>One event a lock logged onto a data-register card.</summary>
    public sealed class Event
    {
        /// <summary>The card number used.</summary>
        public long CardNumber { get; }
        /// <summary>When (the year 2000 + YY); null when the record's stamp is no calendar time.</summary>
        public DateTime? Time { get; }
        /// <summary>The stamp as the library gave it: "YY-MM-DDHH:MM:SS".</summary>
        public string Text { get; }

        /// <summary>An event of cardNumber stamped text.</summary>
        public Event(long cardNumber, string text)
        {
            CardNumber = cardNumber;
            Text = text;
            Time = Forms.Stamp(text);
        }
    }

    /// <summary>The events a lock left on a data-register card.</summary>
    public sealed class EventLog
    {
        /// <summary>The register's Code16, lower-case hexadecimal.</summary>
        public string Code16 { get; }
        /// <summary>The register's room, "1-2-003".</summary>
        public string Room { get; }
        /// <summary>The events the lock counted.</summary>
        public int Count { get; }
        /// <summary>The events listed.</summary>
        public IList<Event> Events { get; }

        /// <summary>A log as read.</summary>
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
        /// <summary>Code16, exactly 4 hexadecimal digits.</summary>
        public string Code16 { get; set; } = "0000";
        /// <summary>Code24, 1 to 6 hexadecimal digits.</summary>
        public string Code24 { get; set; } = "0";
        /// <summary>The list mode 0 to 4; null: chosen from the rooms given.</summary>
        public int? ListMode { get; set; }
        /// <summary>0; 1 with DateBytes; 2, a stay from Start to validUntil.</summary>
        public int DateMode { get; set; }
        /// <summary>Date mode 2: the start of the stay (validUntil is its end).</summary>
        public DateTime? Start { get; set; }
        /// <summary>Date mode 1: the three bytes.</summary>
        public byte[] DateBytes { get; set; } = new byte[3];
        /// <summary>The two low mode bits, 0 to 3.</summary>
        public int ModeBits { get; set; }
        /// <summary>Option flag 1.</summary>
        public bool Option1 { get; set; }
        /// <summary>Option flag 0.</summary>
        public bool Option0 { get; set; }
        /// <summary>The type byte, 0 to 255.</summary>
        public int TypeByte { get; set; }
        /// <summary>Issue a room whose code passes 65535 or reaches 65000, or a room 000, which are
        /// refused otherwise (for locks installed so).</summary>
        public bool AllowWrappedRoom { get; set; }
    }

    /// <summary>The card encoder on a serial port (3 is COM3; on Linux TOBLIX_COM3 maps a device).
    /// Without a port, Link() finds one. Every card call first asks the encoder for its version
    /// (one exchange), so a missing encoder throws NoEncoderException (PortException when the port
    /// did not open), never a card failure; a failed card write is followed by one block read that
    /// tells NoCardException from WrongKeyException. Any thread may call any method.</summary>
    public sealed class Encoder
    {
        /// <summary>The transport key a new card opens with.</summary>
        public const string DefaultKey = "FFFFFFFFFFFF";

        /// <summary>The encoder's port; null until given or found.</summary>
        public int? Port { get; private set; }

        /// <summary>An encoder on port (1 to 255), or on the port Link() will find.</summary>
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
            if (found < 1) throw ToblixException.ForVersion(found, "LinkEncoder", null);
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

        // Under the caller's hold of Native.Lock: the selection and the request together.
        private string Version()
        {
            Select();
            var version = new byte[Native.TOBLIX_VERSION_TEXT_BYTES];
            int code = Native.GetEquipmentVersion(0, version);
            if (code != 0) throw ToblixException.ForVersion(code, "GetEquipmentVersion", Port);
            return Forms.Text(version);
        }

        /// <summary>The encoder's version text, such as "57EN1.01".</summary>
        public string EncoderVersion()
        {
            lock (Native.Lock) return Version();
        }

        // A failed card write can be told apart by one block read: whether a card
        // lies there and opens with the key.
        private sealed class Probe
        {
            public int Block;
            public string Key;
            public bool Diversified;
        }

        // Asks the encoder for its version, then makes the call; throws what fits its result.
        private void Call(string function, Func<int> call, ResultSource source = ResultSource.Library, Probe probe = null)
        {
            lock (Native.Lock)
            {
                Version();
                int code = call();
                if (code == 0) return;
                ToblixException error = ToblixException.For(code, function, source, Port);
                if (probe != null && code != 103 && (error.GetType() == typeof(CardException) || error is WrongKeyException))
                    error = Probed(error, probe);
                throw error;
            }
        }

        private ToblixException Probed(ToblixException error, Probe probe)
        {
            Select();
            int status = Native.ReadMIFS(probe.Block, probe.Key, new byte[Native.TOBLIX_BLOCK_READ_BYTES]);
            if (status == ToblixException.StatusNoCard)
                return new NoCardException(error.Code, error.Meaning, error.Function, "no card on the encoder");
            if (status == ToblixException.StatusAuthFailed && !probe.Diversified)
                return new WrongKeyException(error.Code, error.Meaning, error.Function, "the key does not open block " + probe.Block);
            return error;
        }

        // ---- Raw blocks ----

        /// <summary>The 16 bytes of block (0 to 255), read with key (12 hexadecimal digits).</summary>
        public byte[] ReadBlock(int block, string key = DefaultKey)
        {
            Forms.Int(block, "block", 0, 255);
            string keyText = Forms.Key(key);
            var data = new byte[Native.TOBLIX_BLOCK_READ_BYTES];
            Call("ReadMIFS", () => { Select(); return Native.ReadMIFS(block, keyText, data); }, ResultSource.EncoderStatus);
            return data.Take(16).ToArray();
        }

        /// <summary>Writes 16 bytes to block (0 to 255, trailers too) with key.</summary>
        public void WriteBlock(int block, byte[] data, string key = DefaultKey)
        {
            Forms.Int(block, "block", 0, 255);
            if (data == null || data.Length != 16) throw new ArgumentException("data: expected 16 bytes");
            string keyText = Forms.Key(key);
            string hex = string.Concat(data.Select(b => b.ToString("X2", CultureInfo.InvariantCulture)));
            Call("WriteMIFS", () => { Select(); return Native.WriteMIFS(block, keyText, hex); }, ResultSource.EncoderStatus);
        }

        /// <summary>Installs systemKey as key A of sector (0 to 39), opening it with cardKey.</summary>
        public void FormatNewCard(int sector, string systemKey, string cardKey = DefaultKey, bool diversify = false)
        {
            Forms.Int(sector, "sector", 0, 39);
            string system = Forms.Key(systemKey, "systemKey"), card = Forms.Key(cardKey, "cardKey");
            int port = CheckedPort();
            int first = sector < 32 ? sector * 4 : 128 + (sector - 32) * 16;
            Call("FormatNewCard", () => Native.FormatNewCard(0, 0, diversify ? 1 : 0, 0, system, card, 0, sector, 0, port),
                 ResultSource.Library, new Probe { Block = first, Key = card, Diversified = diversify });
        }

        // ---- Cards ----

        // The leading arguments every card shares, checked.
        private sealed class Card
        {
            public int Port, Number, Block, Diversify;
            public string Key, Code16, Code24, Date, Time;
            public Probe Probe { get { return new Probe { Block = Block, Key = Key, Diversified = Diversify != 0 }; } }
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
                Code16 = Forms.Code16(code16),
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

        /// <summary>A guest key card for a list of rooms or of ranges (none: list mode 4), valid until
        /// validUntil (in date mode 2 the end of a stay from options.Start).</summary>
        public void IssueGuestCard(long cardNumber, IList<string> rooms, DateTime validUntil, string key = DefaultKey,
                                   int level = 0, int firstBlock = 4, bool diversify = false, GuestOptions options = null)
        {
            options = options ?? new GuestOptions();
            Card c = Prepare(cardNumber, key, level, firstBlock, diversify, options.Code16, options.Code24, validUntil);
            int? listMode = options.ListMode;
            List<Room> records = Forms.GuestRooms(rooms, level, ref listMode, options.AllowWrappedRoom);
            int dateMode = Forms.Int(options.DateMode, "DateMode", 0, 2);
            if ((dateMode == 2) != (options.Start != null))
                throw new ArgumentException("Start belongs to DateMode 2, and DateMode 2 needs it");
            // A stay (date mode 2) runs from the first date and time to the second.
            string[] first = { c.Date, c.Time }, second = { "", "" };
            if (dateMode == 2)
            {
                first = Forms.DateTime(options.Start.Value, "Start");
                second = new[] { c.Date, c.Time };
            }
            byte[] dateBytes = options.DateBytes ?? new byte[3];
            if (dateBytes.Length != 3) throw new ArgumentException("DateBytes: expected three bytes");
            string text = string.Concat(records.Select(r => r.Record));
            int modeBits = Forms.Int(options.ModeBits, "ModeBits", 0, 3), typeByte = Forms.Int(options.TypeByte, "TypeByte", 0, 255);
            Call("KeyCard", () => Native.KeyCard(c.Port, c.Number, c.Block, c.Diversify, c.Key, c.Code16, 0, c.Code24, text,
                                                 second[0], second[1], first[0], first[1], level, modeBits,
                                                 listMode.Value, records.Count, dateMode, dateBytes[0], dateBytes[1],
                                                 dateBytes[2], options.Option1 ? 1 : 0, options.Option0 ? 1 : 0, 0,
                                                 typeByte),
                 ResultSource.Library, c.Probe);
        }

        /// <summary>A clear card dated when (now by default); typeByte 0 to 255.</summary>
        public void IssueClearCard(long cardNumber = 0, int typeByte = 0, DateTime? when = null, string key = DefaultKey,
                                   int level = 0, int firstBlock = 4, bool diversify = false, string code16 = "0000",
                                   string code24 = "0")
        {
            Card c = Prepare(cardNumber, key, level, firstBlock, diversify, code16, code24, when);
            int type = Forms.Int(typeByte, "typeByte", 0, 255);
            Call("ClearCard", () => Native.ClearCard(c.Port, c.Number, c.Block, c.Diversify, c.Key, c.Code16, 0, c.Code24,
                                                     c.Date, c.Time, level, 0, type),
                 ResultSource.Library, c.Probe);
        }

        /// <summary>A checkout card dated when (now by default); typeByte 0 to 255.</summary>
        public void IssueCheckoutCard(long cardNumber = 0, int typeByte = 0, DateTime? when = null,
                                      string key = DefaultKey, int level = 0, int firstBlock = 4,
                                      bool diversify = false, string code16 = "0000", string code24 = "0")
        {
            Card c = Prepare(cardNumber, key, level, firstBlock, diversify, code16, code24, when);
            int type = Forms.Int(typeByte, "typeByte", 0, 255);
            Call("CheckoutCard", () => Native.CheckoutCard(c.Port, c.Number, c.Block, c.Diversify, c.Key, c.Code16, 0,
                                                           c.Code24, c.Date, c.Time, level, 0, type),
                 ResultSource.Library, c.Probe);
        }

        /// <summary>A stop card dated when (now by default); value 0 to 65535.</summary>
        public void IssueStopCard(long cardNumber = 0, int value = 0, DateTime? when = null, string key = DefaultKey,
                                  int level = 0, int firstBlock = 4, bool diversify = false, string code16 = "0000",
                                  string code24 = "0")
        {
            Card c = Prepare(cardNumber, key, level, firstBlock, diversify, code16, code24, when);
            int word = Forms.Int(value, "value", 0, 0xFFFF);
            Call("StopCard", () => Native.StopCard(c.Port, c.Number, c.Block, c.Diversify, c.Key, c.Code16, 0, c.Code24,
                                                   c.Date, c.Time, level, 0, word),
                 ResultSource.Library, c.Probe);
        }

        /// <summary>A blacklist card for value (a card number, 0 to 4294967295); flag sets its kind.</summary>
        public void IssueBlacklistCard(long cardNumber = 0, long value = 0, bool flag = false, DateTime? when = null,
                                       string key = DefaultKey, int level = 0, int firstBlock = 4,
                                       bool diversify = false, string code16 = "0000", string code24 = "0")
        {
            Card c = Prepare(cardNumber, key, level, firstBlock, diversify, code16, code24, when);
            int value32 = Forms.AsInt32(Forms.Number(value, "value", 0, uint.MaxValue));
            Call("BlacklistCard", () => Native.BlacklistCard(c.Port, c.Number, c.Block, c.Diversify, c.Key, c.Code16, 0,
                                                             c.Code24, c.Date, c.Time, level, 0, value32, flag ? 1 : 0),
                 ResultSource.Library, c.Probe);
        }

        /// <summary>A cipher card; levels 1, 2 and 3 name a building, a floor or a room by room; the others none
        /// (allowWrappedRoom as GuestOptions.AllowWrappedRoom).</summary>
        public void IssueCipherCard(long cardNumber = 0, int level = 0, string room = null, DateTime? when = null,
                                    string key = DefaultKey, int firstBlock = 4, bool diversify = false,
                                    string code16 = "0000", string code24 = "0", bool allowWrappedRoom = false)
        {
            Card c = Prepare(cardNumber, key, level, firstBlock, diversify, code16, code24, when);
            bool hasRoom = level == 1 || level == 2 || level == 3;
            if (hasRoom != (room != null))
                throw new ArgumentException("room: a cipher card of level " + level + (hasRoom ? " needs one" : " holds none"));
            string record = room != null ? Forms.ParseRoom(room, allowWrappedRoom).Record : "";
            Call("CipherCard", () => Native.CipherCard(c.Port, c.Number, c.Block, c.Diversify, c.Key, c.Code16, 0, c.Code24,
                                                       record, c.Date, c.Time, level),
                 ResultSource.Library, c.Probe);
        }

        /// <summary>A delete card; value (0 to 4294967295) stands where other cards hold their card number.</summary>
        public void IssueDeleteCard(long value = 0, DateTime? when = null, string key = DefaultKey, int firstBlock = 4,
                                    bool diversify = false, string code16 = "0000")
        {
            Card c = Prepare(value, key, 0, firstBlock, diversify, code16, "0", when);
            Call("DelCard", () => Native.DelCard(c.Port, c.Number, c.Block, c.Diversify, c.Key, c.Code16, 0, c.Date, c.Time),
                 ResultSource.Library, c.Probe);
        }

        /// <summary>A clock card that sets the locks' clocks to when (now by default).</summary>
        public void IssueClockCard(long cardNumber = 0, DateTime? when = null, string key = DefaultKey, int level = 0,
                                   int firstBlock = 4, bool diversify = false, string code16 = "0000", string code24 = "0")
        {
            Card c = Prepare(cardNumber, key, level, firstBlock, diversify, code16, code24, when);
            Call("ClockCard", () => Native.ClockCard(c.Port, c.Number, c.Block, c.Diversify, c.Key, c.Code16, 0, c.Code24,
                                                     c.Date, c.Time, level, 0),
                 ResultSource.Library, c.Probe);
        }

        /// <summary>A card a lock logs its events onto (read them with ReadEvents(firstBlock));
        /// word22 0 to 65535, half24 0 to 131071 (its half is stored).</summary>
        public void IssueDataRegisterCard(long cardNumber = 0, int word22 = 0, int half24 = 0, string key = DefaultKey,
                                          int level = 0, int firstBlock = 4, bool diversify = false,
                                          string code16 = "0000", string code24 = "0")
        {
            Card c = Prepare(cardNumber, key, level, firstBlock, diversify, code16, code24, null);
            int word = Forms.Int(word22, "word22", 0, 0xFFFF), half = Forms.Int(half24, "half24", 0, 2 * 0xFFFF + 1);
            Call("FormatDataRegister", () => Native.FormatDataRegister(c.Port, c.Number, c.Block, c.Diversify, c.Key,
                                                                       c.Code16, 0, c.Code24, null, null, level, 0,
                                                                       word, half, 0, 0),
                 ResultSource.Library, c.Probe);
        }

        /// <summary>Blocks 60-62, written with the transport key: the system key and up to eight
        /// 24-bit hexadecimal values in card order for the locks.</summary>
        public void IssueInstallationCard(string systemKey, IList<string> values = null, int byte38 = 0, int byte30 = 0,
                                          int word28 = 0, bool clock = false, int options = 0x43,
                                          DateTime? when = null, string code16 = "0000")
        {
            string key = Forms.Key(systemKey, "systemKey");
            values = values ?? new string[0];
            if (values.Count > 8) throw new ArgumentException("values: at most eight values");
            var v = values.Select(t => Forms.HexText(t, "values", 6)).Concat(Enumerable.Repeat("0", 8 - values.Count)).ToArray();
            int bits = Forms.Int(options, "options", 0, 0x7F);
            Func<int, int> bit = n => (bits >> n) & 1;
            string[] stamp = Forms.DateTime(when ?? DateTime.Now);
            int port = CheckedPort(), b38 = Forms.Int(byte38, "byte38", 0, 255), b30 = Forms.Int(byte30, "byte30", 0, 255);
            int w28 = Forms.Int(word28, "word28", 0, 0xFFFF);
            string hex5 = Forms.Code16(code16);
            // The card order of the eight values is arguments 7, 8, 9, 10, 14, 11, 12, 13;
            // option bits 0, 1 and 6 are set by a zero argument, the others by a non-zero one.
            Call("InstallationCard", () => Native.InstallationCard(
                     port, b38, clock ? 1 : 0, key, hex5, 0, v[0], v[1], v[2], v[3], v[5], v[6], v[7], v[4], stamp[0],
                     stamp[1], 0, 0, 0, b30, w28, 1 - bit(0), 1 - bit(6), bit(2), 0, bit(4), 0, 0, 1 - bit(1), bit(3), 0,
                     bit(5), 0, 0),
                 ResultSource.EncoderStatus);
        }

        // ---- Reading ----

        /// <summary>What the card holds from firstBlock: its number, level, Code16 and date.</summary>
        public CardInfo ReadCard(string key = DefaultKey, int firstBlock = 4, bool diversify = false)
        {
            Forms.Int(firstBlock, "firstBlock", 0, 255);
            string keyText = Forms.Key(key);
            int port = CheckedPort();
            var code16 = new byte[Native.TOBLIX_CODE16_TEXT_BYTES];
            var date = new byte[Native.TOBLIX_DATE_TEXT_BYTES];
            int number = 0, level = 0;
            Call("ReadMessage", () => Native.ReadMessage(port, firstBlock, diversify ? 1 : 0, out number, 0, out level,
                                                         keyText, code16, 0, date),
                 ResultSource.EncoderStatus);
            return new CardInfo((uint)number, level, Forms.Text(code16), Forms.Text(date));
        }

        /// <summary>The events a lock logged onto a data-register card whose header is at headerBlock.</summary>
        public EventLog ReadEvents(int headerBlock = 4, string key = DefaultKey, bool diversify = false)
        {
            Forms.Int(headerBlock, "headerBlock", 0, 255);
            string keyText = Forms.Key(key);
            int port = CheckedPort();
            var code16 = new byte[Native.TOBLIX_CODE16_TEXT_BYTES];
            var roomCount = new byte[Native.TOBLIX_ROOM_COUNT_TEXT_BYTES];
            var list = new byte[Native.TOBLIX_RECORD_LIST_BYTES];
            int infoWord, count, listed = 0, statusBits, infoRead;
            Call("ReadRecord", () => Native.ReadRecord(port, headerBlock, diversify ? 1 : 0, out infoWord, out count,
                                                       out listed, out statusBits, out infoRead, keyText, code16,
                                                       roomCount, list),
                 ResultSource.EncoderStatus);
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
                events.Add(new Event(number, line.Substring(13, 16)));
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
            Forms.Ascii(first, "first");
            Forms.Ascii(second, "second");
            var output = new byte[Native.XorssBytes(first)];
            ToblixException.Check(Native.XORSS(first, second, output), "XORSS");
            return Forms.Text(output);
        }

        /// <summary>The two-digit XOR check of a hexadecimal text; "-1" for fewer than 4 characters.</summary>
        public static string XorDataCheck(string text)
        {
            byte[] buffer = Forms.TextBuffer(Forms.Ascii(text ?? "", "text"), Native.XorCheckMinBytes);
            ToblixException.Check(Native.XORDataCheck(buffer), "XORDataCheck");
            return Forms.Text(buffer);
        }

        /// <summary>The value of a hexadecimal text, as a signed 32-bit number (FFFFFFFF is -1).</summary>
        public static int HexToDec(string text)
        {
            return Native.HexToDec(Forms.Ascii(text ?? "", "text"));
        }

        /// <summary>a AND b.</summary>
        public static int NumberAnd(int a, int b)
        {
            return Native.NumberAnd(a, b);
        }

        /// <summary>A 12-character code from a text of at most 12 characters and 12 data bytes.</summary>
        public static string CalCryption(string text, byte[] data)
        {
            Forms.Ascii(text, "text");
            if (data == null || data.Length != Native.CodeDataBytes) throw new ArgumentException("data: expected 12 bytes");
            var output = new byte[Native.TOBLIX_CODE_TEXT_BYTES];
            ToblixException.Check(Native.CalCryption(text, output, data), "CalCryption");
            return Forms.Text(output);
        }

        /// <summary>Appends text (ASCII) to the file, creating it when needed; nothing is appended on
        /// failure. On Windows, where the library opens the file by its ANSI name, only an ASCII
        /// name is taken.</summary>
        public static void AppendTex(string fileName, string text)
        {
            Forms.Ascii(text, "text");
            if (fileName == null || fileName.IndexOf('\0') >= 0) throw new ArgumentException("fileName: expected a name without NUL");
            if (Environment.OSVersion.Platform != PlatformID.Unix && Environment.OSVersion.Platform != PlatformID.MacOSX)
                Forms.Ascii(fileName, "fileName");
            ToblixException.Check(Native.AppendTex(fileName, text), "AppendTex");
        }
    }
}
