using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;

namespace Toblix
{
    /// <summary>Where a code came from decides what else it can be besides a library code.</summary>
    public enum ResultSource
    {
        /// <summary>Only the library's own codes.</summary>
        Library,
        /// <summary>Block reads and writes, the readers, the installation card: a raw status byte too.</summary>
        EncoderStatus,
        /// <summary>The encoder's version read: a device status mapped to a code.</summary>
        DeviceStatus,
    }

    /// <summary>Result codes in words, as the command-line tool words them.</summary>
    public static class Results
    {
        /// <summary>The meaning of a code the library produces itself; "" for any other.</summary>
        public static string LibraryMeaning(int code)
        {
            int index = Array.IndexOf(ResultCodes.Codes, code);
            return index < 0 ? "" : ResultCodes.Meanings[index];
        }

        private static string DeviceStatusesFor(int code)
        {
            if (code == 6) return "a device status the library does not name";
            var statuses = new List<string>();
            for (int i = 0; i < ResultCodes.DeviceStatuses.Length; i += 2)
            {
                int status = ResultCodes.DeviceStatuses[i];
                if (ResultCodes.DeviceStatuses[i + 1] == code && status != 0) statuses.Add(status.ToString());
            }
            return statuses.Count == 0 ? "" : "device status " + string.Join(" or ", statuses);
        }

        /// <summary>The meaning of a result code of a call whose results come from source.</summary>
        public static string Meaning(int code, ResultSource source = ResultSource.Library)
        {
            string library = LibraryMeaning(code);
            if (code == 0) return library;
            if (source == ResultSource.EncoderStatus && code >= 1 && code <= 255)
            {
                int simulated = Array.IndexOf(ResultCodes.SimulatorStatuses, code);
                string status = "encoder status " + code + " (the encoder refused the command" +
                                (simulated < 0 ? ")" : "; in the simulator: " + ResultCodes.SimulatorMeanings[simulated] + ")");
                return library != "" ? library + ", or " + status : status;
            }
            if (source == ResultSource.DeviceStatus)
            {
                string statuses = DeviceStatusesFor(code);
                if (statuses != "")
                    return library != "" ? library + ", or the encoder's " + statuses
                                         : "the encoder refused the command (" + statuses + ")";
            }
            return library != "" ? library : "library code " + code + ", which the library does not document";
        }
    }

    /// <summary>Why no encoder answered, where the binding can tell.</summary>
    public enum PortCause
    {
        /// <summary>The binding cannot tell.</summary>
        Unknown,
        /// <summary>The port number maps to no device.</summary>
        Unmapped,
        /// <summary>The device it maps to does not exist.</summary>
        Missing,
        /// <summary>Another program holds the device.</summary>
        Busy,
        /// <summary>This user may not open the device.</summary>
        Permission,
        /// <summary>The device did not open, for a reason the binding cannot see.</summary>
        OpenFailed,
        /// <summary>The device opens but refuses serial settings.</summary>
        NotSerial,
        /// <summary>The port opens but nothing answers.</summary>
        Silent,
        /// <summary>Something answers, but not with the encoder's frames.</summary>
        Garbled,
    }

    /// <summary>A call of the library failed: Code is its result code, Meaning says what it
    /// means, Function names the library function, Detail what the binding found out besides.
    /// Its subclasses say what failed: <see cref="NoEncoderException"/> (and
    /// <see cref="PortException"/>), <see cref="CardException"/> (<see cref="NoCardException"/>,
    /// <see cref="WrongKeyException"/>), <see cref="EncoderRefusedException"/>. A malformed argument
    /// throws ArgumentException before anything reaches the library.</summary>
    public class ToblixException : Exception
    {
        /// <summary>The library's result code.</summary>
        public int Code { get; }
        /// <summary>The words the command-line tool uses for the code.</summary>
        public string Meaning { get; }
        /// <summary>The library function that gave the code.</summary>
        public string Function { get; }
        /// <summary>What the binding found out besides the code ("" when nothing).</summary>
        public string Detail { get; }

        /// <summary>A failure of function with code and its meaning.</summary>
        public ToblixException(int code, string meaning, string function, string detail = "")
            : base(function + ": " + code + ": " + meaning + (string.IsNullOrEmpty(detail) ? "" : " (" + detail + ")"))
        {
            Code = code;
            Meaning = meaning;
            Function = function;
            Detail = detail ?? "";
        }

        // The encoder's status bytes for "no card" and "the key does not open the
        // block's sector" (the simulator answers with the same bytes).
        internal const int StatusNoCard = 1;
        internal const int StatusAuthFailed = 4;

        private static bool IsPortCode(int code) { return code == 2 || code == 252; }

        private static bool IsLinkCode(int code)
        {
            return code == -1 || code == 235 || code == 239 || code == 240 || code == 253;
        }

        /// <summary>The exception of the class that fits a non-zero result code.</summary>
        internal static ToblixException For(int code, string function, ResultSource source = ResultSource.Library,
                                            int? port = null)
        {
            string meaning = Results.Meaning(code, source);
            if (IsPortCode(code)) return new PortException(code, meaning, function, port, PortCause.Unknown, "");
            if (IsLinkCode(code)) return new NoEncoderException(code, meaning, function, port, PortCause.Unknown, "");
            if (code == 104) return new WrongKeyException(code, meaning, function);
            if (source == ResultSource.EncoderStatus && code == StatusNoCard) return new NoCardException(code, meaning, function);
            if (source == ResultSource.EncoderStatus && code == StatusAuthFailed) return new WrongKeyException(code, meaning, function);
            if (code == 101 || code == 102 || code == 103 || code == 105 || code == 106 || code == 212 || code == 223)
                return new CardException(code, meaning, function);
            if (source == ResultSource.EncoderStatus && code >= 1 && code <= 255 || source == ResultSource.DeviceStatus)
                return new EncoderRefusedException(code, meaning, function);
            return new ToblixException(code, meaning, function);
        }

        /// <summary>The exception for a version request that failed on port (null: a scan).</summary>
        internal static ToblixException ForVersion(int code, string function, int? port)
        {
            if (port == null) return new NoEncoderException(code, Results.Meaning(code), function, null, PortCause.Unknown, "");
            string meaning = Results.Meaning(code, ResultSource.DeviceStatus);
            if (!IsPortCode(code) && !IsLinkCode(code)) return new EncoderRefusedException(code, meaning, function);
            PortCause cause = PortCause.Garbled;
            string text = "something answers, but not with the encoder's frames";
            if (code == 2) cause = PortCheck.CauseOfOpenFailure(port.Value, out text);
            else if (code == 252) { cause = PortCause.NotSerial; text = "the device opens but refuses serial settings"; }
            else if (code == 253) { cause = PortCause.Silent; text = "the port opens but nothing answers: is the encoder switched on?"; }
            if (IsPortCode(code)) return new PortException(code, meaning, function, port, cause, text);
            return new NoEncoderException(code, meaning, function, port, cause, text);
        }

        internal static void Check(int code, string function, ResultSource source = ResultSource.Library)
        {
            if (code != 0) throw For(code, function, source);
        }
    }

    /// <summary>No encoder answered on the port: Port (null for a scan), Cause where the binding
    /// can tell it, CauseText in words.</summary>
    public class NoEncoderException : ToblixException
    {
        /// <summary>The port asked; null for a scan.</summary>
        public int? Port { get; }
        /// <summary>Why no encoder answered, where the binding can tell.</summary>
        public PortCause Cause { get; }
        /// <summary>The cause in words ("" when unknown).</summary>
        public string CauseText { get; }

        /// <summary>No encoder answered function's request on port.</summary>
        public NoEncoderException(int code, string meaning, string function, int? port, PortCause cause, string causeText)
            : base(code, meaning, function, causeText)
        {
            Port = port;
            Cause = cause;
            CauseText = causeText ?? "";
        }
    }

    /// <summary>The port did not open (code 2) or refused its settings (252).</summary>
    public class PortException : NoEncoderException
    {
        /// <summary>The port did not open for function.</summary>
        public PortException(int code, string meaning, string function, int? port, PortCause cause, string causeText)
            : base(code, meaning, function, port, cause, causeText) { }
    }

    /// <summary>The encoder answered, and the card call failed at the card.</summary>
    public class CardException : ToblixException
    {
        /// <summary>A card failure of function.</summary>
        public CardException(int code, string meaning, string function, string detail = "")
            : base(code, meaning, function, detail) { }
    }

    /// <summary>No card lies on the encoder.</summary>
    public class NoCardException : CardException
    {
        /// <summary>No card for function.</summary>
        public NoCardException(int code, string meaning, string function, string detail = "")
            : base(code, meaning, function, detail) { }
    }

    /// <summary>The key given does not open the card's sector.</summary>
    public class WrongKeyException : CardException
    {
        /// <summary>The key of function's call does not open the card.</summary>
        public WrongKeyException(int code, string meaning, string function, string detail = "")
            : base(code, meaning, function, detail) { }
    }

    /// <summary>The encoder refused the command with a status of its own.</summary>
    public class EncoderRefusedException : ToblixException
    {
        /// <summary>The encoder refused function's command.</summary>
        public EncoderRefusedException(int code, string meaning, string function)
            : base(code, meaning, function) { }
    }

    /// <summary>What a port number maps to, and why it did not open: as the library maps it.</summary>
    internal static class PortCheck
    {
        [DllImport("libc", EntryPoint = "open", SetLastError = true)]
        private static extern int Open(string path, int flags);

        [DllImport("libc", EntryPoint = "flock", SetLastError = true)]
        private static extern int Flock(int fd, int operation);

        [DllImport("libc", EntryPoint = "close")]
        private static extern int Close(int fd);

        [DllImport("libc", EntryPoint = "isatty")]
        private static extern int IsATerminal(int fd);

        private const int ReadWriteNoCttyNonBlock = 2 | 0x100 | 0x800;  // O_RDWR | O_NOCTTY | O_NONBLOCK (Linux)
        private const int LockExclusiveNonBlock = 2 | 4;               // LOCK_EX | LOCK_NB
        private const int PermissionDenied = 13, Busy = 16, WouldBlock = 11;

        private static bool IsWindows
        {
            get { return Environment.OSVersion.Platform != PlatformID.Unix && Environment.OSVersion.Platform != PlatformID.MacOSX; }
        }

        /// <summary>TOBLIX_COM&lt;port&gt; when set (empty: nothing), else the port-th of
        /// /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* that exist.</summary>
        internal static string MappedDevice(int port)
        {
            string variable = Environment.GetEnvironmentVariable("TOBLIX_COM" + port);
            if (variable != null) return variable == "" ? null : variable;
            if (IsWindows) return "COM" + port;
            int remaining = port - 1;
            foreach (string family in new[] { "/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM" })
            {
                for (int index = 0; File.Exists(family + index); index++)
                {
                    if (remaining == 0) return family + index;
                    remaining--;
                }
            }
            return null;
        }

        internal static PortCause CauseOfOpenFailure(int port, out string text)
        {
            string device = MappedDevice(port);
            if (device == null)
            {
                // An empty variable reads as unset on some runtimes: the words cover both.
                text = "port " + port + " maps to no device: set TOBLIX_COM" + port + " to its device";
                return PortCause.Unmapped;
            }
            if (device.Contains("://")) { text = "the network port " + device + " could not be reached"; return PortCause.OpenFailed; }
            if (IsWindows) { text = ""; return PortCause.Unknown; }
            if (!File.Exists(device)) { text = "the device " + device + " does not exist: is the encoder plugged in?"; return PortCause.Missing; }
            int fd = Open(device, ReadWriteNoCttyNonBlock);
            if (fd < 0)
            {
                int error = Marshal.GetLastWin32Error();
                if (error == PermissionDenied) { text = "this user may not open " + device; return PortCause.Permission; }
                if (error == Busy) { text = "the device " + device + " is busy: another program holds it"; return PortCause.Busy; }
                text = "opening " + device + " failed";
                return PortCause.OpenFailed;
            }
            try
            {
                if (Flock(fd, LockExclusiveNonBlock) != 0 && Marshal.GetLastWin32Error() == WouldBlock)
                {
                    text = "the device " + device + " is busy: another program holds it";
                    return PortCause.Busy;
                }
                if (IsATerminal(fd) != 1)
                {
                    text = "the device " + device + " opens but is not a serial port";
                    return PortCause.NotSerial;
                }
            }
            finally
            {
                Close(fd);  // the lock, if taken, goes with the descriptor
            }
            text = "opening " + device + " failed";
            return PortCause.OpenFailed;
        }
    }
}
