// The C# binding against toblix-sim: the declarations against the header,
// every one of the 26 called once with guarded output buffers, the card
// round trip, the event log a lock left, and failures thrown with their codes.
// Tests.exe TOBLIX_SIM TOBLIX_H SHARE_DIR
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using System.Text.RegularExpressions;
using System.Threading.Tasks;
using System.Collections.Concurrent;
using System.Globalization;
using Toblix;
// System.Text and System.Diagnostics have an Encoder and an EventLog of their own.
using Encoder = Toblix.Encoder;
using EventLog = Toblix.EventLog;

static class Tests
{
    const int Port = 3;
    const string Key = "A1B2C3D4E5F6";
    const string FF = "FFFFFFFFFFFF";
    static readonly DateTime Noon = new DateTime(2025, 6, 14, 12, 0, 0);
    static string simulator, header, share;
    static readonly List<Process> running = new List<Process>();
    static string links;  // the simulators' links, in a folder of this run's own
    static int started;
    [DllImport("libc", EntryPoint = "kill")] static extern int LibcKill(int pid, int signal);

    static void Require(bool ok, string what)
    {
        if (!ok) throw new Exception(what);
    }

    static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Exception(what + ": expected " + expected + ", got " + actual);
    }

    // A fresh toblix-sim on port 3; every other port the library could probe is unmapped.
    // (Mono passes Environment.SetEnvironmentVariable on to the library's getenv.)
    static void StartSim(params string[] options)
    {
        for (int n = 1; n <= 16; n++) Environment.SetEnvironmentVariable("TOBLIX_COM" + n, "");
        StartSimOn(Port, options);
    }

    // One more simulator, on port, reached through a link in this run's own folder: the
    // simulator removes it before its pty closes, so a pty number reused by another test's
    // simulator is never reached through it.
    static void StartSimOn(int port, params string[] options)
    {
        string link = Path.Combine(links, "sim" + (started++) + ".tty");
        var info = new ProcessStartInfo(simulator, "--port " + port + " --link " + link + " " + string.Join(" ", options))
        {
            UseShellExecute = false,
            RedirectStandardOutput = true,
        };
        Process process = Process.Start(info);
        running.Add(process);
        for (string line; (line = process.StandardOutput.ReadLine()) != null;)
        {
            if (!line.StartsWith("TOBLIX_COM" + port + "=")) continue;
            Equal(link, line.Substring(line.IndexOf('=') + 1), "the port's mapping");
            Environment.SetEnvironmentVariable("TOBLIX_COM" + port, link);
            return;
        }
        throw new Exception("toblix-sim printed no TOBLIX_COM line");
    }

    // Each simulator is ended as a user ends it (SIGTERM), so that it takes its link away;
    // one that does not end within a while is killed.
    static void StopSims()
    {
        foreach (Process process in running)
        {
            if (!process.HasExited) LibcKill(process.Id, 15);
            if (!process.WaitForExit(20000)) process.Kill();
            process.WaitForExit();
        }
        running.Clear();
    }

    // ---- The declarations against include/toblix.h ----
    static readonly Dictionary<string, Type> CTypes = new Dictionary<string, Type>
    {
        { "int32_t", typeof(int) },
        { "const char*", typeof(string) },
        { "char*", typeof(byte[]) },
        { "uint8_t*", typeof(byte[]) },
        { "const uint8_t*", typeof(byte[]) },
        { "int32_t*", typeof(int).MakeByRefType() },
    };

    static void DeclarationsAreTheHeaders()
    {
        var prototypes = Regex.Matches(File.ReadAllText(header), @"TOBLIX_API\s+int32_t\s+TOBLIX_CALL\s+(\w+)\s*\(([^)]*)\)");
        Equal(26, prototypes.Count, "prototypes in toblix.h");
        Type imports = typeof(Native).GetNestedType("Imports", BindingFlags.NonPublic);
        var declared = imports.GetMethods(BindingFlags.NonPublic | BindingFlags.Public | BindingFlags.Static)
                              .Where(m => m.GetCustomAttribute<DllImportAttribute>() != null).ToList();
        Equal(26, declared.Count, "DllImport declarations");
        // Each has a public, checked and locked twin of the same name and parameters.
        foreach (MethodInfo import in declared)
        {
            MethodInfo twin = typeof(Native).GetMethod(import.Name, BindingFlags.Public | BindingFlags.Static, null,
                                                       import.GetParameters().Select(p => p.ParameterType).ToArray(), null);
            Require(twin != null && twin.GetCustomAttribute<DllImportAttribute>() == null, import.Name + ": no public twin");
        }
        foreach (Match prototype in prototypes)
        {
            string name = prototype.Groups[1].Value;
            MethodInfo method = declared.Single(m => m.Name == name);
            var expected = prototype.Groups[2].Value.Split(',')
                .Select(p => Regex.Replace(p.Trim(), @"\s+", " "))
                .Select(p => CTypes[p.Substring(0, p.LastIndexOfAny(new[] { ' ', '*' }) + 1).Trim().Replace(" *", "*")]);
            var actual = method.GetParameters().Select(p => p.ParameterType);
            Require(expected.SequenceEqual(actual), name + ": parameter types differ from toblix.h");
            Require(method.GetParameters().Where(p => p.ParameterType.IsByRef).All(p => p.IsOut), name + ": integer outputs are out");
            Equal(typeof(int), method.ReturnType, name + " returns");
            var import = method.GetCustomAttribute<DllImportAttribute>();
            Equal("TOBLIX", import.Value, name + " library");
            Equal(CallingConvention.Winapi, import.CallingConvention, name + " calling convention");
            Equal(CharSet.Ansi, import.CharSet, name + " character set");
            Require(import.ExactSpelling, name + ": exact spelling (no A/W suffix search)");
        }
    }

    // ---- Every function once, each output guarded ----
    const int Guard = 32;
    const byte Canary = 0xA5;

    static byte[] Guarded(int size, string text = null)
    {
        var buffer = Enumerable.Repeat(Canary, size + Guard).ToArray();
        if (text != null)
        {
            Encoding.ASCII.GetBytes(text, 0, text.Length, buffer, 0);
            buffer[text.Length] = 0;
        }
        return buffer;
    }

    static void GuardIntact(byte[] guarded, int size)
    {
        for (int i = size; i < guarded.Length; i++) Require(guarded[i] == Canary, "written past the end of its buffer");
    }

    static string Text(byte[] guarded, int size)
    {
        GuardIntact(guarded, size);
        int end = Array.IndexOf(guarded, (byte)0);
        Require(end >= 0 && end < size, "no NUL inside the buffer");
        return Encoding.ASCII.GetString(guarded, 0, end);
    }

    static void EveryFunctionOnce()
    {
        StartSim("--card", "4k", "--lock-events", "240", "--lock-header", "8");
        const string date = "25-06-14", time = "12:30:00";
        var version = Guarded(Native.TOBLIX_VERSION_TEXT_BYTES);
        var equipment = Guarded(Native.TOBLIX_VERSION_TEXT_BYTES);
        var dll = Guarded(Native.TOBLIX_DLL_VERSION_BYTES);
        var block = Guarded(Native.TOBLIX_BLOCK_READ_BYTES);
        var code16 = Guarded(Native.TOBLIX_CODE16_TEXT_BYTES);
        var cardDate = Guarded(Native.TOBLIX_DATE_TEXT_BYTES);
        var registerCode = Guarded(Native.TOBLIX_CODE16_TEXT_BYTES);
        var roomCount = Guarded(Native.TOBLIX_ROOM_COUNT_TEXT_BYTES);
        var list = Guarded(Native.TOBLIX_RECORD_LIST_BYTES);
        const string longFirst = "123456789ABCDEF012345";  // 21 digits: XORSS writes 22 and a NUL
        var xorss = Guarded(Native.XorssBytes(longFirst));
        var check = Guarded(5, "1234");
        var code = Guarded(Native.TOBLIX_CODE_TEXT_BYTES);
        string log = Path.Combine(Path.GetTempPath(), "toblix-dotnet-" + Process.GetCurrentProcess().Id + ".txt");
        File.Delete(log);
        int number = 0, level = 0, infoWord, count = 0, listed = 0, statusBits, infoRead = 0;
        string[] v = Enumerable.Repeat("1", 8).ToArray();
        Func<int>[] install =
        {
            () => Native.InstallationCard(Port, 0, 0, Key, "0", 0, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], date,
                                          time, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0),
            () => Native.InstallationCard2(Port, 0, 0, Key, "0", 0, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], date,
                                           time, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0),
        };
        // In order: one session on one card; the lock logs 240 events onto the
        // data-register card once its header is at block 8.
        var calls = new List<Tuple<string, Func<int>, int>>
        {
            Tuple.Create("GetDllVersion", (Func<int>)(() => Native.GetDllVersion(dll)), 0),
            Tuple.Create("LinkEncoder", (Func<int>)(() => Native.LinkEncoder(4, 0, 0, 1, 0, 0, 0, version, 0, 0)), 3),
            Tuple.Create("LinkDataRegister", (Func<int>)(() => Native.LinkDataRegister(0, 0, 0, 0, 0, 0, 0, 0, 0, 0)), 121),
            Tuple.Create("GetEquipmentVersion", (Func<int>)(() => Native.GetEquipmentVersion(0, equipment)), 0),
            Tuple.Create("FormatNewCard", (Func<int>)(() => Native.FormatNewCard(0, 0, 0, 0, Key, FF, 0, 1, 0, Port)), 0),
            Tuple.Create("WriteMIFS", (Func<int>)(() => Native.WriteMIFS(6, Key, "00112233445566778899AABBCCDDEEFF")), 0),
            Tuple.Create("ReadMIFS", (Func<int>)(() => Native.ReadMIFS(6, Key, block)), 0),
            Tuple.Create("KeyCard", (Func<int>)(() => Native.KeyCard(Port, 1001, 4, 0, Key, "12", 0, "0", "00010200305", "", "",
                                                                     date, time, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0)), 0),
            Tuple.Create("ReadMessage", (Func<int>)(() => Native.ReadMessage(Port, 4, 0, out number, 0, out level, Key, code16, 0,
                                                                             cardDate)), 0),
            Tuple.Create("ClearCard", (Func<int>)(() => Native.ClearCard(Port, 4001, 12, 0, FF, "12", 0, "0", date, time, 0, 0, 1)), 0),
            Tuple.Create("CheckoutCard", (Func<int>)(() => Native.CheckoutCard(Port, 4002, 16, 0, FF, "12", 0, "0", date, time, 13, 0, 0)), 0),
            Tuple.Create("StopCard", (Func<int>)(() => Native.StopCard(Port, 4003, 20, 0, FF, "12", 0, "0", date, time, 0, 0, 7)), 0),
            Tuple.Create("BlacklistCard", (Func<int>)(() => Native.BlacklistCard(Port, 4004, 24, 0, FF, "12", 0, "0", date, time, 0, 0,
                                                                                 1001, 1)), 0),
            Tuple.Create("CipherCard", (Func<int>)(() => Native.CipherCard(Port, 4005, 28, 0, FF, "12", 0, "0", "00010200300", date,
                                                                           time, 3)), 0),
            Tuple.Create("DelCard", (Func<int>)(() => Native.DelCard(Port, 4006, 32, 0, FF, "12", 0, date, time)), 0),
            Tuple.Create("ClockCard", (Func<int>)(() => Native.ClockCard(Port, 4007, 40, 0, FF, "12", 0, "0", date, time, 0, 0)), 0),
            Tuple.Create("InstallationCard", install[0], 0),
            Tuple.Create("InstallationCard2", install[1], 121),
            Tuple.Create("FormatDataRegister", (Func<int>)(() => Native.FormatDataRegister(Port, 3003, 8, 0, FF, "12", 0, "0", null,
                                                                                           null, 0, 0, 0, 0, 0, 0)), 0),
            Tuple.Create("ReadRecord", (Func<int>)(() => Native.ReadRecord(Port, 8, 0, out infoWord, out count, out listed,
                                                                           out statusBits, out infoRead, FF, registerCode,
                                                                           roomCount, list)), 0),
            Tuple.Create("XORSS", (Func<int>)(() => Native.XORSS(longFirst, "1", xorss)), 0),
            Tuple.Create("XORDataCheck", (Func<int>)(() => Native.XORDataCheck(check)), 0),
            Tuple.Create("HexToDec", (Func<int>)(() => Native.HexToDec("1A")), 26),
            Tuple.Create("NumberAnd", (Func<int>)(() => Native.NumberAnd(12, 10)), 8),
            Tuple.Create("CalCryption", (Func<int>)(() => Native.CalCryption("ROOM103", code, new byte[Native.CodeDataBytes])), 0),
            Tuple.Create("AppendTex", (Func<int>)(() => Native.AppendTex(log, "card 1001 issued\n")), 0),
        };
        var names = calls.Select(c => c.Item1).OrderBy(n => n, StringComparer.Ordinal);
        Require(names.SequenceEqual(typeof(Native).GetNestedType("Imports", BindingFlags.NonPublic)
                                                  .GetMethods(BindingFlags.NonPublic | BindingFlags.Public | BindingFlags.Static)
                                                  .Where(m => m.GetCustomAttribute<DllImportAttribute>() != null)
                                                  .Select(m => m.Name).OrderBy(n => n, StringComparer.Ordinal)),
                "the table calls each of the 26 once");
        foreach (var call in calls) Equal(call.Item3, call.Item2(), call.Item1);

        Equal("MF1 20.00-090908", Text(dll, Native.TOBLIX_DLL_VERSION_BYTES), "GetDllVersion");
        Equal("57EN1.01", Text(version, Native.TOBLIX_VERSION_TEXT_BYTES), "LinkEncoder's version");
        Equal("57EN1.01", Text(equipment, Native.TOBLIX_VERSION_TEXT_BYTES), "GetEquipmentVersion");
        GuardIntact(block, Native.TOBLIX_BLOCK_READ_BYTES);
        Equal("00112233445566778899AABBCCDDEEFF", BitConverter.ToString(block, 0, 16).Replace("-", ""), "ReadMIFS");
        Equal("1001 0 12 25-06-14", number + " " + level + " " + Text(code16, Native.TOBLIX_CODE16_TEXT_BYTES) + " " +
              Text(cardDate, Native.TOBLIX_DATE_TEXT_BYTES), "ReadMessage");
        Equal("240 1 1 1a2b", count + " " + listed + " " + infoRead + " " + Text(registerCode, Native.TOBLIX_CODE16_TEXT_BYTES), "ReadRecord");
        Equal("01010807300240", Text(roomCount, Native.TOBLIX_ROOM_COUNT_TEXT_BYTES), "ReadRecord's room and count");
        Equal(3 + 14 + 30 * Native.TOBLIX_MAX_EVENT_RECORDS, Text(list, Native.TOBLIX_RECORD_LIST_BYTES).Length, "ReadRecord's listing of 240 records");
        Equal(new string('F', 14), Text(xorss, Native.XorssBytes(longFirst)).Substring(8), "XORSS's digits past the eighth");
        Equal("8A", Text(check, 5), "XORDataCheck");
        Equal(12, Text(code, Native.TOBLIX_CODE_TEXT_BYTES).Length, "CalCryption");
        Equal("card 1001 issued\n", File.ReadAllText(log), "AppendTex");
        File.Delete(log);
    }

    // ---- The idiomatic layer ----
    static void GuestCardRoundTripAndEventLog()
    {
        StartSim();
        var encoder = new Encoder();
        Equal(3, encoder.Link(1, 4), "Link");
        Equal("57EN1.01", encoder.EncoderVersion(), "EncoderVersion");
        encoder.FormatNewCard(1, Key);
        encoder.IssueGuestCard(1001, "1-2-003/05", Noon, Key, options: new GuestOptions { Code16 = "0012" });
        CardInfo card = encoder.ReadCard(Key);
        Equal("1001 0 12 25-06-14", card.CardNumber + " " + card.Level + " " + card.Code16 + " " + card.DateText, "ReadCard");
        Equal(Noon.Date, card.Date, "ReadCard's date");
        Equal("000067000500", BitConverter.ToString(encoder.ReadBlock(5, Key), 0, 6).Replace("-", ""), "room 103, extra 5");
        encoder.IssueGuestCard(3000000000, new[] { "1-2-003", "1-2-004" }, Noon, firstBlock: 8);
        Equal(3000000000L, encoder.ReadCard(firstBlock: 8).CardNumber, "a card number above 2^31");

        StartSim("--lock-events", "2", "--lock-header", "8");  // a fresh card; the lock logs two events
        encoder.IssueDataRegisterCard(3003, firstBlock: 8);
        EventLog log = encoder.ReadEvents(8);
        Equal("1a2b 1-8-073 2", log.Code16 + " " + log.Room + " " + log.Count, "ReadEvents");
        Equal("1 2", string.Join(" ", log.Events.Select(e => e.CardNumber)), "the events' card numbers");
        Require(log.Events.All(e => e.Time.HasValue), "every event has its time");
    }

    static void EachCardFamilyReadsBack()
    {
        StartSim();
        var encoder = new Encoder(Port);
        var families = new List<Tuple<string, Action, int, long, int>>
        {
            Tuple.Create("range", (Action)(() => encoder.IssueGuestCard(4008, "1-2-001..1-2-020", Noon, level: 3, firstBlock: 44)), 44, 4008L, 3),
            Tuple.Create("clear", (Action)(() => encoder.IssueClearCard(4001, typeByte: 1, firstBlock: 12)), 12, 4001L, 0),
            Tuple.Create("checkout", (Action)(() => encoder.IssueCheckoutCard(4002, level: 13, firstBlock: 16)), 16, 4002L, 13),
            Tuple.Create("stop", (Action)(() => encoder.IssueStopCard(4003, 7, firstBlock: 20)), 20, 4003L, 0),
            Tuple.Create("blacklist", (Action)(() => encoder.IssueBlacklistCard(4004, 1001, true, firstBlock: 24)), 24, 4004L, 0),
            Tuple.Create("cipher", (Action)(() => encoder.IssueCipherCard(4005, 3, "1-2-003", firstBlock: 28)), 28, 4005L, 3),
            Tuple.Create("delete", (Action)(() => encoder.IssueDeleteCard(4006, firstBlock: 32)), 32, 4006L, 0),
            Tuple.Create("clock", (Action)(() => encoder.IssueClockCard(4007, Noon, firstBlock: 40)), 40, 4007L, 0),
        };
        foreach (var family in families)
        {
            family.Item2();
            CardInfo card = encoder.ReadCard(firstBlock: family.Item3);
            Equal(family.Item4 + "/" + family.Item5, card.CardNumber + "/" + card.Level, family.Item1 + " card read back");
        }
        encoder.IssueInstallationCard(Key, new[] { "1", "2", "3" }, when: Noon);
        Equal("AA430000000001000002000003000000", BitConverter.ToString(encoder.ReadBlock(60)).Replace("-", ""), "installation card");
        encoder.WriteBlock(6, Enumerable.Range(0, 16).Select(i => (byte)i).ToArray());
        Equal(120, encoder.ReadBlock(6).Sum(b => b), "WriteBlock then ReadBlock");
    }

    static void FailuresThrowWithTheirCodes()
    {
        StartSim();
        var encoder = new Encoder(Port);
        encoder.FormatNewCard(1, Key);
        var failures = new List<Tuple<string, Action, int, string>>
        {
            Tuple.Create("a second format", (Action)(() => encoder.FormatNewCard(1, Key)), 103,
                         "the sector already opens with the system key"),
            Tuple.Create("a key the sector no longer opens with", (Action)(() => encoder.ReadBlock(4)), 4,
                         "encoder status 4 (the encoder refused the command; in the simulator: authentication failed: " +
                         "the key does not open the block's sector)"),
            Tuple.Create("an unmapped port", (Action)(() => new Encoder(5).ReadCard()), 2,
                         "opening the serial port failed, or reading its settings failed, or the encoder's device status 144"),
            Tuple.Create("a card on an unmapped port", (Action)(() => new Encoder(5).IssueClockCard()), 2,
                         "opening the serial port failed, or reading its settings failed, or the encoder's device status 144"),
            Tuple.Create("no encoder on the ports probed", (Action)(() => new Encoder().Link(5, 3)), -1,
                         "no encoder answered on any port tried"),
            Tuple.Create("a code text too long", (Action)(() => Utilities.CalCryption("1234567890123", new byte[12])), 302,
                         "the text is longer than 12 characters"),
            Tuple.Create("an append to a folder", (Action)(() => Utilities.AppendTex("/", "x")), 301,
                         "the text could not be appended to the file"),
        };
        foreach (var failure in failures)
        {
            try
            {
                failure.Item2();
                throw new Exception(failure.Item1 + ": nothing thrown");
            }
            catch (ToblixException e)
            {
                Equal(failure.Item3 + ": " + failure.Item4, e.Code + ": " + e.Meaning, failure.Item1);
            }
        }
    }

    // Every line of share/result_meaning_cases.tsv: worded as every host words it.
    static void ResultsAreWordedAsEveryHostWordsThem()
    {
        var sources = new Dictionary<string, ResultSource>
        {
            { "library", ResultSource.Library }, { "encoder", ResultSource.EncoderStatus }, { "device", ResultSource.DeviceStatus },
        };
        foreach (string line in File.ReadAllLines(Path.Combine(share, "result_meaning_cases.tsv")))
        {
            if (line == "" || line.StartsWith("#")) continue;
            string[] fields = line.Split('\t');
            Equal(fields[2], Results.Meaning(int.Parse(fields[1]), sources[fields[0]]), line);
        }
    }

    static void RefusedArgumentsLeaveTheCardAlone()
    {
        StartSim();
        var encoder = new Encoder(Port);
        byte[] before = encoder.ReadBlock(4);
        var refused = new List<Tuple<string, Action, string>>
        {
            Tuple.Create("a room out of form", (Action)(() => encoder.IssueGuestCard(1, "1-2", Noon)), "expected BUILDING"),
            Tuple.Create("room 100", (Action)(() => encoder.IssueGuestCard(1, "1-2-100", Noon)), "the room must be 0 to 99"),
            Tuple.Create("a year past 2099", (Action)(() => encoder.IssueGuestCard(1, "1-2-003", new DateTime(2100, 1, 1))),
                         "the year must be 2000 to 2099"),
            Tuple.Create("rooms and ranges", (Action)(() => encoder.IssueGuestCard(1, new[] { "1-2-003", "1-2-001..1-2-009" }, Noon)),
                         "cannot be mixed"),
            Tuple.Create("eleven rooms", (Action)(() => encoder.IssueGuestCard(1, Enumerable.Range(1, 11).Select(n => "1-2-" + n).ToList(), Noon)),
                         "at most 10"),
            Tuple.Create("a short key", (Action)(() => encoder.ReadCard("FFFF")), "expected 12 hexadecimal digits"),
            Tuple.Create("level 4", (Action)(() => encoder.IssueStopCard(1, level: 4)), "expected a level"),
            Tuple.Create("a stop value of 17 bits", (Action)(() => encoder.IssueStopCard(1, 0x10000)), "must be 0 to 65535"),
            Tuple.Create("a cipher card without its room", (Action)(() => encoder.IssueCipherCard(1, 3)), "needs one"),
        };
        foreach (var refusal in refused)
        {
            try
            {
                refusal.Item2();
                throw new Exception(refusal.Item1 + ": nothing thrown");
            }
            catch (ArgumentException e)
            {
                Require(e.Message.Contains(refusal.Item3), refusal.Item1 + ": " + e.Message);
            }
        }
        Require(before.SequenceEqual(encoder.ReadBlock(4)), "the card is untouched");
    }

    static void UtilitiesGiveTheLibrarysResults()
    {
        Equal("MF1 20.00-090908", Utilities.LibraryVersion(), "LibraryVersion");
        Equal(Utilities.Xorss("00000001", "00000002"), Utilities.Xorss("1", "2"), "Xorss pads to 8 digits");
        Equal("CB", Utilities.XorDataCheck("12345"), "XorDataCheck");
        Equal("-1", Utilities.XorDataCheck("1"), "XorDataCheck of a short text");
        Equal(-1, Utilities.HexToDec("FFFFFFFF"), "HexToDec");
        Equal(8, Utilities.NumberAnd(12, 10), "NumberAnd");
    }

    // ---- share/binding_argument_cases.tsv: one rule in every binding ----
    static string Unescape(string text)
    {
        var out_ = new StringBuilder();
        for (int i = 0; i < text.Length; i++)
        {
            if (text[i] != '\\') { out_.Append(text[i]); continue; }
            char kind = text[++i];
            switch (kind)
            {
                case 'n': out_.Append('\n'); break;
                case 'r': out_.Append('\r'); break;
                case 't': out_.Append('\t'); break;
                case '0': out_.Append('\0'); break;
                case '\\': out_.Append('\\'); break;
                default:
                    int width = kind == 'x' ? 2 : 4;
                    out_.Append((char)int.Parse(text.Substring(i + 1, width), NumberStyles.HexNumber, CultureInfo.InvariantCulture));
                    i += width;
                    break;
            }
        }
        return out_.ToString();
    }

    static List<string[]> ArgumentCases()
    {
        return File.ReadAllLines(Path.Combine(share, "binding_argument_cases.tsv"), Encoding.UTF8)
                   .Where(line => line != "" && !line.StartsWith("#"))
                   .Select(line => line.Split('\t')).Select(f => new[] { f[0], Unescape(f[1]), f[2], f[3] }).ToList();
    }

    // An int parameter cannot be given a value beyond int: the type refuses it.
    static int AsInt(string value)
    {
        long wide = long.Parse(value, CultureInfo.InvariantCulture);
        if (wide < int.MinValue || wide > int.MaxValue) throw new ArgumentException("beyond int: the parameter's type refuses it");
        return (int)wide;
    }

    static void ArgumentsFollowTheSharedRule()
    {
        StartSim();
        var encoder = new Encoder(Port);
        string log = Path.Combine(Path.GetTempPath(), "toblix-dotnet-cases-" + Process.GetCurrentProcess().Id + ".txt");
        var probes = new Dictionary<string, Action<string>>
        {
            { "key", v => encoder.ReadCard(v) },
            { "code16", v => encoder.IssueClockCard(when: Noon, code16: v) },
            { "code24", v => encoder.IssueClockCard(when: Noon, code24: v) },
            { "card_number", v => encoder.IssueClockCard(long.Parse(v, CultureInfo.InvariantCulture), Noon) },
            { "block", v => encoder.ReadBlock(AsInt(v)) },
            { "sector", v => encoder.FormatNewCard(AsInt(v), Key) },
            { "level", v => encoder.IssueStopCard(when: Noon, level: AsInt(v)) },
            { "port", v => new Encoder(AsInt(v)) },
            { "byte", v => encoder.IssueClearCard(typeByte: AsInt(v), when: Noon) },
            { "word", v => encoder.IssueStopCard(value: AsInt(v), when: Noon) },
            { "room", v => encoder.IssueGuestCard(1, v, Noon) },
            { "text", v => Utilities.AppendTex(log, v) },
            { "date", v => encoder.IssueClockCard(when: DateTime.ParseExact(v, "yyyy-MM-dd HH:mm:ss", CultureInfo.InvariantCulture)) },
        };
        var cases = ArgumentCases();
        Require(new HashSet<string>(cases.Select(c => c[0])).SetEquals(probes.Keys), "the table's kinds are the probes'");
        var wrong = new List<string>();
        foreach (string[] c in cases)
        {
            string outcome;
            try
            {
                probes[c[0]](c[1]);
                outcome = "ok";
            }
            catch (ArgumentException)  // ArgumentOutOfRangeException too
            {
                outcome = "refused";
            }
            catch (ToblixException)
            {
                outcome = "ok";  // it reached the library, which judged the card
            }
            if (outcome != c[2]) wrong.Add(c[0] + " " + Regex.Escape(c[1]) + " (" + c[3] + "): " + outcome);
        }
        File.Delete(log);
        Require(wrong.Count == 0, string.Join("; ", wrong));
    }

    // ---- Errors a program can catch one by one ----
    [DllImport("libc", EntryPoint = "open")] static extern int LibcOpen(string path, int flags);
    [DllImport("libc", EntryPoint = "flock")] static extern int LibcFlock(int fd, int operation);
    [DllImport("libc", EntryPoint = "close")] static extern int LibcClose(int fd);

    sealed class Held : IDisposable
    {
        readonly int fd;
        // The library opens the device with an exclusive flock: a second holder makes it busy.
        public Held(int port)
        {
            fd = LibcOpen(Environment.GetEnvironmentVariable("TOBLIX_COM" + port), 2 | 0x100 | 0x800);
            Require(fd >= 0 && LibcFlock(fd, 2) == 0, "holding the device");
        }
        public void Dispose() { LibcClose(fd); }
    }

    sealed class Nothing : IDisposable { public void Dispose() { } }

    static void EachFailureThrowsItsOwnClass()
    {
        Func<Encoder, IDisposable> none = e => new Nothing();
        Func<Encoder, IDisposable> formatted = e => { e.FormatNewCard(1, Key); return new Nothing(); };
        Func<Encoder, IDisposable> held = e => new Held(Port);
        Func<Encoder, IDisposable> missing = e => { Environment.SetEnvironmentVariable("TOBLIX_COM9", "/nonexistent/ttyUSB9"); return new Nothing(); };
        var cases = new List<Tuple<string, string[], Func<Encoder, IDisposable>, Action<Encoder>, Type, int, PortCause>>
        {
            Tuple.Create("an unmapped port", new string[0], none, (Action<Encoder>)(e => new Encoder(9).ReadCard()), typeof(PortException), 2, PortCause.Unmapped),
            Tuple.Create("a card on an unmapped port", new string[0], none, (Action<Encoder>)(e => new Encoder(9).IssueClockCard()), typeof(PortException), 2, PortCause.Unmapped),
            Tuple.Create("a device that is not there", new string[0], missing, (Action<Encoder>)(e => new Encoder(9).IssueClockCard()), typeof(PortException), 2, PortCause.Missing),
            Tuple.Create("a file that is no serial port", new string[0], (Func<Encoder, IDisposable>)(e => { Environment.SetEnvironmentVariable("TOBLIX_COM9", "/dev/null"); return new Nothing(); }),
                         (Action<Encoder>)(e => new Encoder(9).ReadCard()), typeof(PortException), 2, PortCause.NotSerial),
            Tuple.Create("a port another program holds", new string[0], held, (Action<Encoder>)(e => e.IssueClockCard()), typeof(PortException), 2, PortCause.Busy),
            Tuple.Create("a block read on a busy port", new string[0], held, (Action<Encoder>)(e => e.ReadBlock(4)), typeof(PortException), 2, PortCause.Busy),
            Tuple.Create("garbled frames", new[] { "--fault", "bad-header" }, none, (Action<Encoder>)(e => e.ReadCard()), typeof(NoEncoderException), 235, PortCause.Garbled),
            Tuple.Create("a port where nothing answers", new[] { "--silent" }, none, (Action<Encoder>)(e => e.IssueClockCard()), typeof(NoEncoderException), 253, PortCause.Silent),
            Tuple.Create("the version request refused", new[] { "--fault", "status:10" }, none, (Action<Encoder>)(e => e.ReadCard()), typeof(EncoderRefusedException), 211, PortCause.Unknown),
            Tuple.Create("no card, a card written", new[] { "--card", "none" }, none, (Action<Encoder>)(e => e.IssueClockCard()), typeof(NoCardException), 212, PortCause.Unknown),
            Tuple.Create("no card, a card read", new[] { "--card", "none" }, none, (Action<Encoder>)(e => e.ReadCard()), typeof(NoCardException), 1, PortCause.Unknown),
            Tuple.Create("no card, a card formatted", new[] { "--card", "none" }, none, (Action<Encoder>)(e => e.FormatNewCard(1, Key)), typeof(NoCardException), 104, PortCause.Unknown),
            Tuple.Create("a key that does not open the card, read", new string[0], formatted, (Action<Encoder>)(e => e.ReadCard()), typeof(WrongKeyException), 4, PortCause.Unknown),
            Tuple.Create("a key that does not open the card, written", new string[0], formatted, (Action<Encoder>)(e => e.IssueClockCard()), typeof(WrongKeyException), 212, PortCause.Unknown),
            Tuple.Create("a sector formatted twice", new string[0], formatted, (Action<Encoder>)(e => e.FormatNewCard(1, Key)), typeof(CardException), 103, PortCause.Unknown),
            Tuple.Create("a block the card does not have", new string[0], none, (Action<Encoder>)(e => e.ReadBlock(64)), typeof(EncoderRefusedException), 5, PortCause.Unknown),
        };
        foreach (var c in cases)
        {
            StartSim(c.Item2);
            var encoder = new Encoder(Port);
            Exception thrown = null;
            using (c.Item3(encoder))
            {
                try { c.Item4(encoder); }
                catch (Exception e) { thrown = e; }
            }
            StopSims();
            Require(thrown != null, c.Item1 + ": nothing thrown");
            Equal(c.Item5, thrown.GetType(), c.Item1 + " (" + thrown.Message + ")");
            var error = (ToblixException)thrown;
            Equal(c.Item6, error.Code, c.Item1 + ": code");
            var noEncoder = error as NoEncoderException;
            if (noEncoder != null)
            {
                Equal(c.Item7, noEncoder.Cause, c.Item1 + ": cause");
                Require(noEncoder.CauseText != "", c.Item1 + ": cause in words");
            }
        }
    }

    // ---- Dates until 2099 ----
    static readonly DateTime[] Late = { new DateTime(2030, 6, 15, 12, 0, 0), new DateTime(2069, 1, 1, 0, 0, 2), new DateTime(2099, 12, 31, 23, 59, 58) };

    // A PackedDateTime as a lock writes it, most significant byte first.
    static byte[] Packed(DateTime when)
    {
        uint value = (uint)((when.Year - 2000) << 25 | when.Month << 21 | when.Day << 16 | when.Hour << 11 | when.Minute << 5 | when.Second / 2);
        return new[] { (byte)(value >> 24), (byte)(value >> 16), (byte)(value >> 8), (byte)value };
    }

    static void EventsOf2030_2069And2099ReadBackAsWritten()
    {
        StartSim();
        var encoder = new Encoder(Port);
        encoder.IssueDataRegisterCard(3003, firstBlock: 8);  // its register block is 10
        var records = new List<byte>();
        for (int n = 0; n < 3; n++)
        {
            records.AddRange(new byte[] { 0, 0, 0, (byte)(n + 1) });
            records.AddRange(Packed(Late[n]));
        }
        records.AddRange(new byte[8]);
        encoder.WriteBlock(4, records.Take(16).ToArray());
        encoder.WriteBlock(5, records.Skip(16).ToArray());
        encoder.WriteBlock(10, new byte[] { 0x2B, 0x1A, 103, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 });
        EventLog log = encoder.ReadEvents(8);
        Equal("1a2b 1-2-003 3", log.Code16 + " " + log.Room + " " + log.Count, "ReadEvents");
        for (int n = 0; n < 3; n++)
        {
            Equal((long)(n + 1), log.Events[n].CardNumber, "event " + n);
            Equal((DateTime?)Late[n], log.Events[n].Time, "event " + n + "'s time");
            Equal(Late[n].ToString("yy-MM-ddHH:mm:ss", CultureInfo.InvariantCulture), log.Events[n].Text, "event " + n + "'s text");
        }
        foreach (DateTime when in Late)
        {
            encoder.IssueGuestCard(77, "1-2-003", when);
            CardInfo card = encoder.ReadCard();
            Equal((DateTime?)when.Date, card.Date, "a card of " + when.Year);
        }
        encoder.IssueClockCard(5, Noon);
        Require(encoder.ReadCard().Date == null && encoder.ReadCard().DateText == "00-00-00", "a clock card has no calendar date");
        // A stay runs from its start to validUntil: the start first on the card, then the end.
        encoder.IssueGuestCard(1, "1-2-003", new DateTime(2010, 1, 2, 12, 0, 0),
                               options: new GuestOptions { DateMode = 2, Start = new DateTime(2009, 12, 31, 14, 30, 0) });
        Equal("139F73142260", BitConverter.ToString(encoder.ReadBlock(4), 9, 6).Replace("-", ""), "a stay's date field");
    }

    // ---- Threads: eight tasks, every value checked ----
    const int Rounds = 40;

    static void RunTasks(Func<int, int, Encoder> encoderFor)
    {
        var failures = new ConcurrentBag<string>();
        var tasks = Enumerable.Range(0, 8).Select(thread => Task.Factory.StartNew(() =>
        {
            int first = 4 * (thread + 1);  // a sector of its own on every card
            try
            {
                for (int n = 0; n < Rounds; n++)
                {
                    Encoder encoder = encoderFor(thread, n);
                    long number = thread * 1000 + n;
                    encoder.IssueClockCard(number, Noon, firstBlock: first);
                    long read = encoder.ReadCard(firstBlock: first).CardNumber;
                    byte[] data = Enumerable.Repeat(new[] { (byte)thread, (byte)n }, 8).SelectMany(b => b).ToArray();
                    encoder.WriteBlock(first + 2, data);
                    bool same = encoder.ReadBlock(first + 2).SequenceEqual(data);
                    string version = encoder.EncoderVersion();
                    if (read != number || !same || version != "57EN1.01")
                        failures.Add("task " + thread + " round " + n + " on port " + encoder.Port + ": " + read + " " + same + " " + version);
                }
            }
            catch (Exception e)
            {
                failures.Add("task " + thread + ": " + e.GetType().Name + ": " + e.Message);
            }
        }, TaskCreationOptions.LongRunning)).ToArray();
        Require(Task.WaitAll(tasks, TimeSpan.FromMinutes(4)), "the tasks ended");
        Require(failures.IsEmpty, string.Join("; ", failures.Take(5)));
    }

    static void EightTasksOnFourSimulators()
    {
        StartSim();
        foreach (int port in new[] { 4, 5, 6 }) StartSimOn(port);
        var encoders = new[] { 3, 4, 5, 6 }.Select(p => new Encoder(p)).ToArray();
        RunTasks((thread, n) => encoders[thread % 4]);
    }

    static void EightTasksSharingTwoEncoders()
    {
        StartSim();
        StartSimOn(4);
        var encoders = new[] { new Encoder(3), new Encoder(4) };
        RunTasks((thread, n) => encoders[(thread + n) % 2]);
    }

    // ---- The raw layer refuses what it would write past ----
    static void UnsafeRawCallsAreRefused()
    {
        int number, level, a, b, c, d, e;
        var unsafeCalls = new List<Tuple<string, Action>>
        {
            Tuple.Create("GetDllVersion into 2 bytes", (Action)(() => Native.GetDllVersion(new byte[2]))),
            Tuple.Create("GetEquipmentVersion into 10 bytes", (Action)(() => Native.GetEquipmentVersion(0, new byte[10]))),
            Tuple.Create("LinkEncoder into 10 bytes", (Action)(() => Native.LinkEncoder(4, 0, 0, 3, 0, 0, 0, new byte[10], 0, 0))),
            Tuple.Create("ReadMIFS into 19 bytes", (Action)(() => Native.ReadMIFS(4, FF, new byte[19]))),
            Tuple.Create("ReadMessage's date into 9 bytes", (Action)(() => Native.ReadMessage(3, 4, 0, out number, 0, out level, FF, new byte[5], 0, new byte[9]))),
            Tuple.Create("ReadRecord's list into 7219 bytes", (Action)(() => Native.ReadRecord(3, 8, 0, out a, out b, out c, out d, out e, FF, new byte[5], new byte[17], new byte[7219]))),
            Tuple.Create("XORSS sized for a shorter first text", (Action)(() => Native.XORSS("123456789ABCDEF012345", "1", new byte[Native.XorssBytes("1")]))),
            Tuple.Create("XORDataCheck without room for its check", (Action)(() => Native.XORDataCheck(new byte[] { (byte)'1', 0 }))),
            Tuple.Create("XORDataCheck over a text without its NUL", (Action)(() => Native.XORDataCheck(Encoding.ASCII.GetBytes("1234")))),
            Tuple.Create("CalCryption with 11 data bytes", (Action)(() => Native.CalCryption("ROOM103", new byte[13], new byte[11]))),
            Tuple.Create("CalCryption into 12 bytes", (Action)(() => Native.CalCryption("ROOM103", new byte[12], new byte[12]))),
        };
        foreach (var call in unsafeCalls)
        {
            try
            {
                call.Item2();
                throw new Exception(call.Item1 + ": nothing thrown");
            }
            catch (ArgumentException)
            {
            }
        }
        Equal(0, Native.GetDllVersion(null), "a null output is skipped by the library");
    }

    // ---- Rooms whose code the card cannot hold, as the tools judge them (share/room_cases.tsv) ----
    static void RoomsAreJudgedAsTheToolsJudgeThem()
    {
        StartSim();
        var encoder = new Encoder(Port);
        var rows = File.ReadAllLines(Path.Combine(share, "room_cases.tsv")).Where(l => l != "" && !l.StartsWith("#"))
                       .Select(l => l.Split('\t')).ToList();
        var column = rows[0].Select((name, i) => Tuple.Create(name, i)).ToDictionary(t => t.Item1, t => t.Item2);
        var wrong = new List<string>();
        foreach (bool allow in new[] { false, true })
        {
            foreach (string[] row in rows.Skip(1))
            {
                string text = row[column["building"]] + "-" + row[column["floor"]] + "-" + int.Parse(row[column["room"]]).ToString("D3");
                string verdict = row[column[allow ? "with_allow" : "verdict"]];
                try
                {
                    encoder.IssueGuestCard(1, text, Noon, options: new GuestOptions { AllowWrappedRoom = allow });
                    byte[] block = encoder.ReadBlock(5);
                    int stored = block[2] | block[3] << 8;
                    if (verdict != "accepted" || stored.ToString() != row[column["stored_code"]])
                        wrong.Add(text + " (allow " + allow + "): issued with code " + stored + ", expected " + verdict);
                }
                catch (ArgumentException e)
                {
                    if (verdict == "accepted") wrong.Add(text + " (allow " + allow + "): refused: " + e.Message);
                    else if (row[column["verdict"]] == "wraps" && !e.Message.Contains(row[column["wraps_onto"]]))
                        wrong.Add(text + ": the refusal names no room it lands on: " + e.Message);
                }
            }
        }
        Require(wrong.Count == 0, string.Join("; ", wrong));
        try
        {
            encoder.IssueCipherCard(1, 3, "21-16-036");
            throw new Exception("a cipher card for a wrapping room was issued");
        }
        catch (ArgumentException e)
        {
            Require(e.Message.Contains("1-1-000"), e.Message);
        }
        encoder.IssueCipherCard(1, 3, "21-16-036", allowWrappedRoom: true);
    }

    static void XmlDocumentationBesideTheAssembly()
    {
        string xml = Path.Combine(Path.GetDirectoryName(typeof(Native).Assembly.Location), "Toblix.Net.xml");
        Require(File.Exists(xml), xml + " is missing");
        string text = File.ReadAllText(xml);
        foreach (string member in new[] { "T:Toblix.Encoder", "M:Toblix.Encoder.ReadCard(System.String,System.Int32,System.Boolean)",
                                          "T:Toblix.NoCardException", "F:Toblix.Native.Lock", "P:Toblix.CardInfo.Date" })
            Require(text.Contains("<member name=\"" + member), member + " is undocumented");
    }

    static int Main(string[] args)
    {
        simulator = args[0];
        header = args[1];
        share = args[2];
        links = Path.Combine(Path.GetTempPath(), "toblix-dotnet-" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(links);
        var tests = new List<Tuple<string, Action>>
        {
            Tuple.Create("declarations are the header's", (Action)DeclarationsAreTheHeaders),
            Tuple.Create("every function once, outputs guarded", (Action)EveryFunctionOnce),
            Tuple.Create("guest card round trip and event log", (Action)GuestCardRoundTripAndEventLog),
            Tuple.Create("each card family reads back", (Action)EachCardFamilyReadsBack),
            Tuple.Create("failures throw with their codes", (Action)FailuresThrowWithTheirCodes),
            Tuple.Create("results worded as every host words them", (Action)ResultsAreWordedAsEveryHostWordsThem),
            Tuple.Create("refused arguments leave the card alone", (Action)RefusedArgumentsLeaveTheCardAlone),
            Tuple.Create("utilities", (Action)UtilitiesGiveTheLibrarysResults),
            Tuple.Create("arguments follow the shared rule", (Action)ArgumentsFollowTheSharedRule),
            Tuple.Create("each failure throws its own class", (Action)EachFailureThrowsItsOwnClass),
            Tuple.Create("events of 2030, 2069 and 2099 read back as written", (Action)EventsOf2030_2069And2099ReadBackAsWritten),
            Tuple.Create("eight tasks on four simulators", (Action)EightTasksOnFourSimulators),
            Tuple.Create("eight tasks sharing two encoders", (Action)EightTasksSharingTwoEncoders),
            Tuple.Create("unsafe raw calls are refused", (Action)UnsafeRawCallsAreRefused),
            Tuple.Create("XML documentation beside the assembly", (Action)XmlDocumentationBesideTheAssembly),
            Tuple.Create("rooms are judged as the tools judge them", (Action)RoomsAreJudgedAsTheToolsJudgeThem),
        };
        int failed = 0;
        foreach (var test in tests)
        {
            try
            {
                test.Item2();
                Console.WriteLine("ok: " + test.Item1);
            }
            catch (Exception e)
            {
                failed++;
                Console.WriteLine("FAILED: " + test.Item1 + ": " + e.Message);
            }
            finally
            {
                StopSims();
            }
        }
        Directory.Delete(links, true);
        return failed == 0 ? 0 : 1;
    }
}
