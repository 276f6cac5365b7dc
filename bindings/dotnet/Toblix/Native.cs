// The library's 26 functions, declared exactly as include/toblix.h has them:
// every integer an int, every text the library reads a string, every output
// a caller-allocated byte[] of the size below (integer outputs: out int).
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
    public static partial class Native
    {
        public const string LibraryName = "TOBLIX";

        // The output sizes (TOBLIX_*_BYTES, terminating NUL included) are the
        // header's, under its names, in ResultCodes.cs; these two are inputs' rules.
        public const int CodeDataBytes = 12;      // CalCryption's data bytes (read)
        public const int XorCheckMinBytes = 3;    // XORDataCheck writes 2 characters or "-1" over its input

        /// <summary>XORSS's output size: the first text's digits padded to 8, rounded up to even, and a NUL.</summary>
        public static int XorssBytes(string first)
        {
            int digits = Math.Max(first == null ? 0 : first.Length, 8);
            return digits + digits % 2 + 1;
        }

        private const CallingConvention Convention = CallingConvention.Winapi;

        // ---- Link and versions ----
        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int LinkEncoder(int bound, int a2, int a3, int firstPort, int a5, int a6, int a7,
                                             byte[] version, int a9, int a10);

        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int LinkDataRegister(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8,
                                                  int a9, int a10);

        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int GetEquipmentVersion(int ignored, byte[] version);

        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int GetDllVersion(byte[] version);

        // ---- Raw block access (port stored last) ----
        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int ReadMIFS(int block, string key, byte[] data);

        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int WriteMIFS(int block, string key, string data);

        // ---- Card preparation ----
        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int FormatNewCard(int a1, int a2, int diversify, int a4, string systemKey,
                                               string cardKey, int a7, int sector, int a9, int port);

        // ---- Card issuing ----
        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int KeyCard(int port, int cardNumber, int firstBlock, int diversify, string key,
                                         string code16, int a7, string code24, string rooms, string secondDate,
                                         string secondTime, string date, string time, int level, int modeBits,
                                         int listMode, int recordCount, int dateMode, int extra1, int extra2,
                                         int extra3, int option1, int option0, int a24, int typeByte);

        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int ClearCard(int port, int cardNumber, int firstBlock, int diversify, string key,
                                           string code16, int a7, string code24, string date, string time,
                                           int level, int a12, int typeByte);

        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int CheckoutCard(int port, int cardNumber, int firstBlock, int diversify, string key,
                                              string code16, int a7, string code24, string date, string time,
                                              int level, int a12, int typeByte);

        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int StopCard(int port, int cardNumber, int firstBlock, int diversify, string key,
                                          string code16, int a7, string code24, string date, string time,
                                          int level, int a12, int value);

        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int BlacklistCard(int port, int cardNumber, int firstBlock, int diversify,
                                               string key, string code16, int a7, string code24, string date,
                                               string time, int level, int a12, int value, int flag);

        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int CipherCard(int port, int cardNumber, int firstBlock, int diversify, string key,
                                            string code16, int a7, string code24, string rooms, string date,
                                            string time, int level);

        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int DelCard(int port, int value, int firstBlock, int diversify, string key,
                                         string code16, int a7, string date, string time);

        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int InstallationCard(
            int port, int byte38, int clockFlag, string key, string hex5, int a6, string hex7, string hex8,
            string hex9, string hex10, string hex11, string hex12, string hex13, string hex14, string date,
            string time, int a17, int a18, int a19, int byte30, int word28, int option22, int option23,
            int option24, int a25, int option26, int a27, int a28, int option29, int option30, int a31,
            int option32, int a33, int a34);

        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int InstallationCard2(
            int port, int byte38, int clockFlag, string key, string hex5, int a6, string hex7, string hex8,
            string hex9, string hex10, string hex11, string hex12, string hex13, string hex14, string date,
            string time, int a17, int a18, int a19, int byte30, int word28, int option22, int option23,
            int option24, int a25, int option26, int a27, int a28, int option29, int option30, int a31,
            int option32, int a33, int a34);

        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int ClockCard(int port, int cardNumber, int firstBlock, int diversify, string key,
                                           string code16, int a7, string code24, string date, string time,
                                           int level, int a12);

        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int FormatDataRegister(int port, int cardNumber, int firstBlock, int diversify,
                                                    string key, string code16, int a7, string code24, string a9,
                                                    string a10, int level, int a12, int value13, int value14,
                                                    int a15, int a16);

        // ---- Card reading ----
        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int ReadMessage(int port, int firstBlock, int diversify, out int cardNumber, int a5,
                                             out int level, string key, byte[] code16, int a9, byte[] date);

        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int ReadRecord(int port, int headerBlock, int diversify, out int infoWord,
                                            out int count, out int listed, out int statusBits, out int infoRead,
                                            string key, byte[] code16, byte[] roomCount, byte[] list);

        // ---- Utilities (no encoder) ----
        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int XORSS(string first, string second, byte[] output);

        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int XORDataCheck(byte[] text);

        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int HexToDec(string text);

        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int NumberAnd(int a, int b);

        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int CalCryption(string text, byte[] output, byte[] data);

        [DllImport(LibraryName, CallingConvention = Convention, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int AppendTex(string fileName, string text);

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
