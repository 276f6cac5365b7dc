// The result vocabulary, generated from share/*.tsv; edit those files.

namespace Toblix
{
    /// <summary>The library's result codes under the header's names.</summary>
    public static class ResultCodes
    {
        /// <summary>0: success.</summary>
        public const int TOBLIX_OK = 0;
        /// <summary>-1: no encoder answered on any port tried.</summary>
        public const int TOBLIX_NO_ENCODER = -1;
        /// <summary>2: opening the serial port failed, or reading its settings failed.</summary>
        public const int TOBLIX_PORT_OPEN_FAILED = 2;
        /// <summary>101: the library refused the combination of the card's arguments.</summary>
        public const int TOBLIX_ARGUMENTS_REFUSED = 101;
        /// <summary>102: the card key is not 12 characters long.</summary>
        public const int TOBLIX_CARD_KEY_LENGTH = 102;
        /// <summary>103: the sector already opens with the system key.</summary>
        public const int TOBLIX_ALREADY_FORMATTED = 103;
        /// <summary>104: the sector does not open with the card key given.</summary>
        public const int TOBLIX_CARD_KEY_REFUSED = 104;
        /// <summary>105: writing the new sector trailer failed.</summary>
        public const int TOBLIX_TRAILER_WRITE_FAILED = 105;
        /// <summary>106: the sector is outside 0 to 39.</summary>
        public const int TOBLIX_SECTOR_OUT_OF_RANGE = 106;
        /// <summary>121: not supported: the function returns at once and does nothing.</summary>
        public const int TOBLIX_NOT_SUPPORTED = 121;
        /// <summary>212: writing a block of the card failed.</summary>
        public const int TOBLIX_BLOCK_WRITE_FAILED = 212;
        /// <summary>223: reading the card's serial number for key diversification failed.</summary>
        public const int TOBLIX_SERIAL_READ_FAILED = 223;
        /// <summary>235: the reply frame does not begin with the fixed header.</summary>
        public const int TOBLIX_BAD_HEADER = 235;
        /// <summary>239: the reply's length byte is not the one expected.</summary>
        public const int TOBLIX_BAD_LENGTH = 239;
        /// <summary>240: the reply frame's check value is wrong.</summary>
        public const int TOBLIX_BAD_CHECK = 240;
        /// <summary>252: applying the serial port's settings or read time-outs failed.</summary>
        public const int TOBLIX_PORT_SETTINGS_FAILED = 252;
        /// <summary>253: no reply from the encoder, or the reply stopped before its end.</summary>
        public const int TOBLIX_TIMEOUT = 253;
        /// <summary>301: the text could not be appended to the file.</summary>
        public const int TOBLIX_APPEND_FAILED = 301;
        /// <summary>302: the text is longer than 12 characters.</summary>
        public const int TOBLIX_TEXT_TOO_LONG = 302;

        internal static readonly int[] Codes = {
            0,
            -1,
            2,
            101,
            102,
            103,
            104,
            105,
            106,
            121,
            212,
            223,
            235,
            239,
            240,
            252,
            253,
            301,
            302,
        };

        internal static readonly string[] Meanings = {
            "success",
            "no encoder answered on any port tried",
            "opening the serial port failed, or reading its settings failed",
            "the library refused the combination of the card's arguments",
            "the card key is not 12 characters long",
            "the sector already opens with the system key",
            "the sector does not open with the card key given",
            "writing the new sector trailer failed",
            "the sector is outside 0 to 39",
            "not supported: the function returns at once and does nothing",
            "writing a block of the card failed",
            "reading the card's serial number for key diversification failed",
            "the reply frame does not begin with the fixed header",
            "the reply's length byte is not the one expected",
            "the reply frame's check value is wrong",
            "applying the serial port's settings or read time-outs failed",
            "no reply from the encoder, or the reply stopped before its end",
            "the text could not be appended to the file",
            "the text is longer than 12 characters",
        };

        // Device status, then the code it maps to; every other status gives 6.
        internal static readonly int[] DeviceStatuses = {
            0, 0,
            10, 211,
            128, 235,
            129, 236,
            130, 230,
            131, 233,
            132, 240,
            133, 215,
            134, 216,
            138, 242,
            144, 2,
            145, 254,
            146, 253,
            147, 252,
            148, 251,
            149, 250,
            150, 249,
            151, 248,
            152, 247,
            153, 246,
            154, 244,
            155, 242,
            156, 242,
            157, 240,
            158, 238,
            159, 237,
            160, 236,
            161, 235,
            162, 234,
            163, 246,
            164, 222,
            165, 212,
            166, 219,
            167, 208,
            168, 207,
            249, 239,
            250, 243,
            251, 209,
            252, 210,
            253, 230,
            254, 232,
        };

        // The simulator's status bytes and their meanings: a refusal names them "in the simulator".
        internal static readonly int[] SimulatorStatuses = {
            1,
            4,
            5,
            9,
        };

        internal static readonly string[] SimulatorMeanings = {
            "no card on the encoder",
            "authentication failed: the key does not open the block's sector",
            "block refused: the access bits forbid it, or the card has no such block",
            "bad request: unknown command, wrong payload length or a damaged frame",
        };
    }

    public static partial class Native
    {
        // The output buffer sizes of include/toblix.h, terminating NUL included.
        /// <summary>The header's TOBLIX_VERSION_TEXT_BYTES: 11 bytes, the terminating NUL included.</summary>
        public const int TOBLIX_VERSION_TEXT_BYTES = 11;
        /// <summary>The header's TOBLIX_DLL_VERSION_BYTES: 17 bytes, the terminating NUL included.</summary>
        public const int TOBLIX_DLL_VERSION_BYTES = 17;
        /// <summary>The header's TOBLIX_BLOCK_READ_BYTES: 20 bytes, the terminating NUL included.</summary>
        public const int TOBLIX_BLOCK_READ_BYTES = 20;
        /// <summary>The header's TOBLIX_CODE16_TEXT_BYTES: 5 bytes, the terminating NUL included.</summary>
        public const int TOBLIX_CODE16_TEXT_BYTES = 5;
        /// <summary>The header's TOBLIX_DATE_TEXT_BYTES: 10 bytes, the terminating NUL included.</summary>
        public const int TOBLIX_DATE_TEXT_BYTES = 10;
        /// <summary>The header's TOBLIX_ROOM_COUNT_TEXT_BYTES: 17 bytes, the terminating NUL included.</summary>
        public const int TOBLIX_ROOM_COUNT_TEXT_BYTES = 17;
        /// <summary>The header's TOBLIX_MAX_EVENT_RECORDS: 240 records a listing holds at most.</summary>
        public const int TOBLIX_MAX_EVENT_RECORDS = 240;
        /// <summary>The header's TOBLIX_RECORD_LIST_BYTES: 7220 bytes, the terminating NUL included.</summary>
        public const int TOBLIX_RECORD_LIST_BYTES = 7220;
        /// <summary>The header's TOBLIX_CODE_TEXT_BYTES: 13 bytes, the terminating NUL included.</summary>
        public const int TOBLIX_CODE_TEXT_BYTES = 13;
    }
}
