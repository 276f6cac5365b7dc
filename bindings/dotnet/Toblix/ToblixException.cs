using System;
using System.Collections.Generic;

namespace Toblix
{
    /// <summary>Where a code came from decides what else it can be besides a library code.</summary>
    public enum ResultSource
    {
        Library,        // only the library's own codes
        EncoderStatus,  // block reads and writes, the readers, the installation card: a raw status byte too
        DeviceStatus,   // the encoder's version read: a device status mapped to a code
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

    /// <summary>A call of the library failed: Code is its result code, Meaning says what it means.</summary>
    public class ToblixException : Exception
    {
        public int Code { get; }
        public string Meaning { get; }
        public string Function { get; }

        public ToblixException(int code, string meaning, string function)
            : base(function + ": " + code + ": " + meaning)
        {
            Code = code;
            Meaning = meaning;
            Function = function;
        }

        internal static void Check(int code, string function, ResultSource source = ResultSource.Library)
        {
            if (code != 0) throw new ToblixException(code, Results.Meaning(code, source), function);
        }
    }
}
