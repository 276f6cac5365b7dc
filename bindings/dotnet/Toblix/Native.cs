// The library's 26 functions, declared exactly as include/toblix.h has them:
// every integer an int, every text the library reads a string, every output
// a caller-allocated byte[] of the size below (integer outputs: out int).
// Each public function checks its buffers against the header's sizes and
// calls the library under Native.Lock, the process-wide lock.
// "TOBLIX" is TOBLIX.dll on Windows (stdcall on 32-bit: CallingConvention.Winapi
// is stdcall there and the platform's C convention elsewhere); on Linux it
// maps to libtoblix.so.1: Toblix.Net.dll.config for Mono, the resolver below
// (built with TOBLIX_NATIVE_RESOLVER) for current .NET.
using System;
using System.Runtime.InteropServices;
#if TOBLIX_NATIVE_RESOLVER
using System.IO;
using System.Reflection;
#endif

namespace Toblix
{
    /// <summary>The library's 26 functions as include/toblix.h declares them. Each call
    /// holds <see cref="Lock"/> and refuses, with ArgumentException, an output buffer
    /// shorter than the library may write (null outputs are skipped by the library).</summary>
    public static partial class Native
    {
        /// <summary>The library's name for DllImport: TOBLIX.dll, libtoblix.so.1 through the map.</summary>
        public const string LibraryName = "TOBLIX";

        /// <summary>The process-wide lock around every call of the library (re-entrant, as
        /// every Monitor is). Hold it yourself around a call that stores the port and the
        /// ReadMIFS, WriteMIFS or GetEquipmentVersion that uses it; the Encoder does.</summary>
        public static readonly object Lock = new object();

        // The output sizes (TOBLIX_*_BYTES, terminating NUL included) are the
        // header's, under its names, in ResultCodes.cs; these two are inputs' rules.
        /// <summary>CalCryption's data bytes (read).</summary>
        public const int CodeDataBytes = 12;
        /// <summary>XORDataCheck writes 2 characters or "-1" over its input.</summary>
        public const int XorCheckMinBytes = 3;

        /// <summary>XORSS's output size: the first text's digits padded to 8, rounded up to even, and a NUL.</summary>
        public static int XorssBytes(string first)
        {
            int digits = Math.Max(first == null ? 0 : first.Length, 8);
            return digits + digits % 2 + 1;
        }

        private const CallingConvention Convention = CallingConvention.Winapi;

        private static void Room(byte[] buffer, int size, string function, string name)
        {
            if (buffer != null && buffer.Length < size)
                throw new ArgumentException(function + ": " + name + " holds " + buffer.Length + " bytes; the library may write " + size, name);
        }

        private static void XorText(byte[] text)
        {
            if (text == null) return;
            int end = Array.IndexOf(text, (byte)0);
            if (end < 0) throw new ArgumentException("XORDataCheck: the text has no NUL inside its buffer", "text");
            Room(text, Math.Max(end + 1, XorCheckMinBytes), "XORDataCheck", "text");
        }

        /// <summary>Probes port firstPort, then 1 to bound-1; the port found, or -1. version: at least TOBLIX_VERSION_TEXT_BYTES bytes.</summary>
        public static int LinkEncoder(int bound, int a2, int a3, int firstPort, int a5, int a6, int a7, byte[] version, int a9, int a10)
        {
            lock (Lock)
            {
                Room(version, TOBLIX_VERSION_TEXT_BYTES, "LinkEncoder", "version");
                return Imports.LinkEncoder(bound, a2, a3, firstPort, a5, a6, a7, version, a9, a10);
            }
        }
        /// <summary>Returns 121 at once.</summary>
        public static int LinkDataRegister(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10)
        {
            lock (Lock)
            {
                return Imports.LinkDataRegister(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10);
            }
        }
        /// <summary>The encoder's version text, on the port stored last, into version (at least TOBLIX_VERSION_TEXT_BYTES bytes).</summary>
        public static int GetEquipmentVersion(int ignored, byte[] version)
        {
            lock (Lock)
            {
                Room(version, TOBLIX_VERSION_TEXT_BYTES, "GetEquipmentVersion", "version");
                return Imports.GetEquipmentVersion(ignored, version);
            }
        }
        /// <summary>The library's version text into version (at least TOBLIX_DLL_VERSION_BYTES bytes).</summary>
        public static int GetDllVersion(byte[] version)
        {
            lock (Lock)
            {
                Room(version, TOBLIX_DLL_VERSION_BYTES, "GetDllVersion", "version");
                return Imports.GetDllVersion(version);
            }
        }
        /// <summary>Reads block with key on the port stored last: its 16 bytes and 4 more into data (at least TOBLIX_BLOCK_READ_BYTES bytes).</summary>
        public static int ReadMIFS(int block, string key, byte[] data)
        {
            lock (Lock)
            {
                Room(data, TOBLIX_BLOCK_READ_BYTES, "ReadMIFS", "data");
                return Imports.ReadMIFS(block, key, data);
            }
        }
        /// <summary>Writes 32 hexadecimal digits to block with key, on the port stored last.</summary>
        public static int WriteMIFS(int block, string key, string data)
        {
            lock (Lock)
            {
                return Imports.WriteMIFS(block, key, data);
            }
        }
        /// <summary>Installs systemKey as key A of sector, opening it with cardKey.</summary>
        public static int FormatNewCard(int a1, int a2, int diversify, int a4, string systemKey, string cardKey, int a7, int sector, int a9, int port)
        {
            lock (Lock)
            {
                return Imports.FormatNewCard(a1, a2, diversify, a4, systemKey, cardKey, a7, sector, a9, port);
            }
        }
        /// <summary>Issues a guest key card.</summary>
        public static int KeyCard(int port, int cardNumber, int firstBlock, int diversify, string key, string code16, int a7, string code24, string rooms, string secondDate, string secondTime, string date, string time, int level, int modeBits, int listMode, int recordCount, int dateMode, int extra1, int extra2, int extra3, int option1, int option0, int a24, int typeByte)
        {
            lock (Lock)
            {
                return Imports.KeyCard(port, cardNumber, firstBlock, diversify, key, code16, a7, code24, rooms, secondDate, secondTime, date, time, level, modeBits, listMode, recordCount, dateMode, extra1, extra2, extra3, option1, option0, a24, typeByte);
            }
        }
        /// <summary>Issues a clear card.</summary>
        public static int ClearCard(int port, int cardNumber, int firstBlock, int diversify, string key, string code16, int a7, string code24, string date, string time, int level, int a12, int typeByte)
        {
            lock (Lock)
            {
                return Imports.ClearCard(port, cardNumber, firstBlock, diversify, key, code16, a7, code24, date, time, level, a12, typeByte);
            }
        }
        /// <summary>Issues a checkout card.</summary>
        public static int CheckoutCard(int port, int cardNumber, int firstBlock, int diversify, string key, string code16, int a7, string code24, string date, string time, int level, int a12, int typeByte)
        {
            lock (Lock)
            {
                return Imports.CheckoutCard(port, cardNumber, firstBlock, diversify, key, code16, a7, code24, date, time, level, a12, typeByte);
            }
        }
        /// <summary>Issues a stop card.</summary>
        public static int StopCard(int port, int cardNumber, int firstBlock, int diversify, string key, string code16, int a7, string code24, string date, string time, int level, int a12, int value)
        {
            lock (Lock)
            {
                return Imports.StopCard(port, cardNumber, firstBlock, diversify, key, code16, a7, code24, date, time, level, a12, value);
            }
        }
        /// <summary>Issues a blacklist card.</summary>
        public static int BlacklistCard(int port, int cardNumber, int firstBlock, int diversify, string key, string code16, int a7, string code24, string date, string time, int level, int a12, int value, int flag)
        {
            lock (Lock)
            {
                return Imports.BlacklistCard(port, cardNumber, firstBlock, diversify, key, code16, a7, code24, date, time, level, a12, value, flag);
            }
        }
        /// <summary>Issues a cipher card.</summary>
        public static int CipherCard(int port, int cardNumber, int firstBlock, int diversify, string key, string code16, int a7, string code24, string rooms, string date, string time, int level)
        {
            lock (Lock)
            {
                return Imports.CipherCard(port, cardNumber, firstBlock, diversify, key, code16, a7, code24, rooms, date, time, level);
            }
        }
        /// <summary>Issues a delete card.</summary>
        public static int DelCard(int port, int value, int firstBlock, int diversify, string key, string code16, int a7, string date, string time)
        {
            lock (Lock)
            {
                return Imports.DelCard(port, value, firstBlock, diversify, key, code16, a7, date, time);
            }
        }
        /// <summary>Writes the installation card (blocks 60-62).</summary>
        public static int InstallationCard(int port, int byte38, int clockFlag, string key, string hex5, int a6, string hex7, string hex8, string hex9, string hex10, string hex11, string hex12, string hex13, string hex14, string date, string time, int a17, int a18, int a19, int byte30, int word28, int option22, int option23, int option24, int a25, int option26, int a27, int a28, int option29, int option30, int a31, int option32, int a33, int a34)
        {
            lock (Lock)
            {
                return Imports.InstallationCard(port, byte38, clockFlag, key, hex5, a6, hex7, hex8, hex9, hex10, hex11, hex12, hex13, hex14, date, time, a17, a18, a19, byte30, word28, option22, option23, option24, a25, option26, a27, a28, option29, option30, a31, option32, a33, a34);
            }
        }
        /// <summary>Returns 121 at once.</summary>
        public static int InstallationCard2(int port, int byte38, int clockFlag, string key, string hex5, int a6, string hex7, string hex8, string hex9, string hex10, string hex11, string hex12, string hex13, string hex14, string date, string time, int a17, int a18, int a19, int byte30, int word28, int option22, int option23, int option24, int a25, int option26, int a27, int a28, int option29, int option30, int a31, int option32, int a33, int a34)
        {
            lock (Lock)
            {
                return Imports.InstallationCard2(port, byte38, clockFlag, key, hex5, a6, hex7, hex8, hex9, hex10, hex11, hex12, hex13, hex14, date, time, a17, a18, a19, byte30, word28, option22, option23, option24, a25, option26, a27, a28, option29, option30, a31, option32, a33, a34);
            }
        }
        /// <summary>Issues a clock card.</summary>
        public static int ClockCard(int port, int cardNumber, int firstBlock, int diversify, string key, string code16, int a7, string code24, string date, string time, int level, int a12)
        {
            lock (Lock)
            {
                return Imports.ClockCard(port, cardNumber, firstBlock, diversify, key, code16, a7, code24, date, time, level, a12);
            }
        }
        /// <summary>Prepares a data-register card.</summary>
        public static int FormatDataRegister(int port, int cardNumber, int firstBlock, int diversify, string key, string code16, int a7, string code24, string a9, string a10, int level, int a12, int value13, int value14, int a15, int a16)
        {
            lock (Lock)
            {
                return Imports.FormatDataRegister(port, cardNumber, firstBlock, diversify, key, code16, a7, code24, a9, a10, level, a12, value13, value14, a15, a16);
            }
        }
        /// <summary>Reads a card back: code16 at least TOBLIX_CODE16_TEXT_BYTES bytes, date at least TOBLIX_DATE_TEXT_BYTES.</summary>
        public static int ReadMessage(int port, int firstBlock, int diversify, out int cardNumber, int a5, out int level, string key, byte[] code16, int a9, byte[] date)
        {
            lock (Lock)
            {
                Room(code16, TOBLIX_CODE16_TEXT_BYTES, "ReadMessage", "code16");
                Room(date, TOBLIX_DATE_TEXT_BYTES, "ReadMessage", "date");
                return Imports.ReadMessage(port, firstBlock, diversify, out cardNumber, a5, out level, key, code16, a9, date);
            }
        }
        /// <summary>The event records a lock left: code16, roomCount and list at least TOBLIX_CODE16_TEXT_BYTES, TOBLIX_ROOM_COUNT_TEXT_BYTES and TOBLIX_RECORD_LIST_BYTES bytes.</summary>
        public static int ReadRecord(int port, int headerBlock, int diversify, out int infoWord, out int count, out int listed, out int statusBits, out int infoRead, string key, byte[] code16, byte[] roomCount, byte[] list)
        {
            lock (Lock)
            {
                Room(code16, TOBLIX_CODE16_TEXT_BYTES, "ReadRecord", "code16");
                Room(roomCount, TOBLIX_ROOM_COUNT_TEXT_BYTES, "ReadRecord", "roomCount");
                Room(list, TOBLIX_RECORD_LIST_BYTES, "ReadRecord", "list");
                return Imports.ReadRecord(port, headerBlock, diversify, out infoWord, out count, out listed, out statusBits, out infoRead, key, code16, roomCount, list);
            }
        }
        /// <summary>first XOR second XOR a constant into output (at least XorssBytes(first) bytes).</summary>
        public static int XORSS(string first, string second, byte[] output)
        {
            lock (Lock)
            {
                Room(output, XorssBytes(first), "XORSS", "output");
                return Imports.XORSS(first, second, output);
            }
        }
        /// <summary>The XOR check of the text in text, written over it (a NUL inside, room for at least XorCheckMinBytes).</summary>
        public static int XORDataCheck(byte[] text)
        {
            lock (Lock)
            {
                XorText(text);
                return Imports.XORDataCheck(text);
            }
        }
        /// <summary>The value of a hexadecimal text as a signed 32-bit number.</summary>
        public static int HexToDec(string text)
        {
            lock (Lock)
            {
                return Imports.HexToDec(text);
            }
        }
        /// <summary>a AND b.</summary>
        public static int NumberAnd(int a, int b)
        {
            lock (Lock)
            {
                return Imports.NumberAnd(a, b);
            }
        }
        /// <summary>A 12-character code into output (at least TOBLIX_CODE_TEXT_BYTES bytes) from text and data (at least CodeDataBytes bytes).</summary>
        public static int CalCryption(string text, byte[] output, byte[] data)
        {
            lock (Lock)
            {
                Room(output, TOBLIX_CODE_TEXT_BYTES, "CalCryption", "output");
                Room(data, CodeDataBytes, "CalCryption", "data");
                return Imports.CalCryption(text, output, data);
            }
        }
        /// <summary>Appends text to the file, creating it when needed.</summary>
        public static int AppendTex(string fileName, string text)
        {
            lock (Lock)
            {
                return Imports.AppendTex(fileName, text);
            }
        }

        /// <summary>The bare declarations: no checks, no lock.</summary>
        internal static class Imports
        {
            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int LinkEncoder(int bound, int a2, int a3, int firstPort, int a5, int a6, int a7, byte[] version, int a9, int a10);

            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int LinkDataRegister(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10);

            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int GetEquipmentVersion(int ignored, byte[] version);

            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int GetDllVersion(byte[] version);

            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int ReadMIFS(int block, string key, byte[] data);

            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int WriteMIFS(int block, string key, string data);

            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int FormatNewCard(int a1, int a2, int diversify, int a4, string systemKey, string cardKey, int a7, int sector, int a9, int port);

            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int KeyCard(int port, int cardNumber, int firstBlock, int diversify, string key, string code16, int a7, string code24, string rooms, string secondDate, string secondTime, string date, string time, int level, int modeBits, int listMode, int recordCount, int dateMode, int extra1, int extra2, int extra3, int option1, int option0, int a24, int typeByte);

            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int ClearCard(int port, int cardNumber, int firstBlock, int diversify, string key, string code16, int a7, string code24, string date, string time, int level, int a12, int typeByte);

            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int CheckoutCard(int port, int cardNumber, int firstBlock, int diversify, string key, string code16, int a7, string code24, string date, string time, int level, int a12, int typeByte);

            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int StopCard(int port, int cardNumber, int firstBlock, int diversify, string key, string code16, int a7, string code24, string date, string time, int level, int a12, int value);

            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int BlacklistCard(int port, int cardNumber, int firstBlock, int diversify, string key, string code16, int a7, string code24, string date, string time, int level, int a12, int value, int flag);

            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int CipherCard(int port, int cardNumber, int firstBlock, int diversify, string key, string code16, int a7, string code24, string rooms, string date, string time, int level);

            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int DelCard(int port, int value, int firstBlock, int diversify, string key, string code16, int a7, string date, string time);

            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int InstallationCard(int port, int byte38, int clockFlag, string key, string hex5, int a6, string hex7, string hex8, string hex9, string hex10, string hex11, string hex12, string hex13, string hex14, string date, string time, int a17, int a18, int a19, int byte30, int word28, int option22, int option23, int option24, int a25, int option26, int a27, int a28, int option29, int option30, int a31, int option32, int a33, int a34);

            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int InstallationCard2(int port, int byte38, int clockFlag, string key, string hex5, int a6, string hex7, string hex8, string hex9, string hex10, string hex11, string hex12, string hex13, string hex14, string date, string time, int a17, int a18, int a19, int byte30, int word28, int option22, int option23, int option24, int a25, int option26, int a27, int a28, int option29, int option30, int a31, int option32, int a33, int a34);

            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int ClockCard(int port, int cardNumber, int firstBlock, int diversify, string key, string code16, int a7, string code24, string date, string time, int level, int a12);

            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int FormatDataRegister(int port, int cardNumber, int firstBlock, int diversify, string key, string code16, int a7, string code24, string a9, string a10, int level, int a12, int value13, int value14, int a15, int a16);

            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int ReadMessage(int port, int firstBlock, int diversify, out int cardNumber, int a5, out int level, string key, byte[] code16, int a9, byte[] date);

            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int ReadRecord(int port, int headerBlock, int diversify, out int infoWord, out int count, out int listed, out int statusBits, out int infoRead, string key, byte[] code16, byte[] roomCount, byte[] list);

            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int XORSS(string first, string second, byte[] output);

            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int XORDataCheck(byte[] text);

            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int HexToDec(string text);

            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int NumberAnd(int a, int b);

            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int CalCryption(string text, byte[] output, byte[] data);

            [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern int AppendTex(string fileName, string text);
        }

#if TOBLIX_NATIVE_RESOLVER
        // Current .NET: libtoblix.so.1 by its real name (or TOBLIX_LIBRARY) on
        // Linux; on Windows the DLL of the process's width from win32/ or win64/
        // beside the program, else TOBLIX.dll by the usual search.
        static Native()
        {
            NativeLibrary.SetDllImportResolver(typeof(Native).Assembly, Resolve);
        }

        private static IntPtr Resolve(string name, Assembly assembly, DllImportSearchPath? searchPath)
        {
            if (name != LibraryName) return IntPtr.Zero;
            IntPtr handle;
            if (RuntimeInformation.IsOSPlatform(OSPlatform.Windows))
            {
                string folder = Environment.Is64BitProcess ? "win64" : "win32";
                string candidate = Path.Combine(AppContext.BaseDirectory, folder, "TOBLIX.dll");
                if (File.Exists(candidate) && NativeLibrary.TryLoad(candidate, out handle)) return handle;
                return IntPtr.Zero;
            }
            string explicitPath = Environment.GetEnvironmentVariable("TOBLIX_LIBRARY");
            if (!string.IsNullOrEmpty(explicitPath) && NativeLibrary.TryLoad(explicitPath, out handle)) return handle;
            if (NativeLibrary.TryLoad("libtoblix.so.1", assembly, searchPath, out handle)) return handle;
            return IntPtr.Zero;
        }
#endif
    }
}
