/*
 * toblix.h - host-side driver library of the hotel-lock card encoder.
 *
 * Every function takes only 32-bit arguments (signed integers, pointers to
 * zero-terminated 8-bit text, pointers to caller buffers) and returns a
 * 32-bit result code, 0 for success. Output is written into buffers that the
 * caller provides; each function below says how much it writes at most.
 * A null text pointer reads as the empty text; a null output pointer is not
 * written (the call runs and returns what it would).
 *
 * Calling convention: __stdcall on 32-bit x86 Windows (TOBLIX.dll, exported
 * under plain undecorated names), the platform's C convention elsewhere
 * (libtoblix.so.1).
 *
 * Serial ports: a port number n is the device COM<n> on Windows. On POSIX
 * systems it maps, afresh at every open, to the device named by the
 * environment variable TOBLIX_COM<n> when that is set (an empty value marks
 * n as unmapped); otherwise to the numbering Wine gives serial devices:
 * /dev/ttyS0, /dev/ttyS1, ... up to the first missing node take COM1, COM2,
 * ...; then /dev/ttyUSB0, ... take the next numbers the same way; then
 * /dev/ttyACM0, .... Numbers 0 and below never map (the open fails with 2).
 *
 * The library is not re-entrant: call it from one thread at a time.
 */
#ifndef TOBLIX_H
#define TOBLIX_H

#include <stdint.h>

#if defined(_WIN32)
#define TOBLIX_API
#elif defined(__GNUC__)
#define TOBLIX_API __attribute__((visibility("default")))
#else
#define TOBLIX_API
#endif

#if defined(_WIN32) && defined(__i386__)
#define TOBLIX_CALL __stdcall
#elif defined(_WIN32) && defined(_M_IX86)
#define TOBLIX_CALL __stdcall
#else
#define TOBLIX_CALL
#endif

#if defined(__cplusplus)
#define TOBLIX_NOEXCEPT noexcept
extern "C" {
#else
#define TOBLIX_NOEXCEPT
#endif

/* Result codes produced by the library itself. Besides these, the block read
 * and write paths (ReadMIFS, WriteMIFS, ReadMessage, ReadRecord,
 * InstallationCard) pass on the encoder's raw non-zero status byte (1-255),
 * and GetEquipmentVersion passes on a mapped device status. */
enum {
  TOBLIX_OK = 0,
  TOBLIX_NO_ENCODER = -1,             /* LinkEncoder: no encoder answered on any port tried */
  TOBLIX_PORT_OPEN_FAILED = 2,        /* the port could not be opened or its settings read */
  TOBLIX_ARGUMENTS_REFUSED = 101,     /* KeyCard, CipherCard: arguments refused, before any exchange */
  TOBLIX_CARD_KEY_LENGTH = 102,       /* FormatNewCard: card key text not 12 characters once trimmed */
  TOBLIX_ALREADY_FORMATTED = 103,     /* FormatNewCard: the sector already opens with the system key */
  TOBLIX_CARD_KEY_REFUSED = 104,      /* FormatNewCard: the sector does not open with the card key,
                                         or its trailer reads without sound access bits (nothing written) */
  TOBLIX_TRAILER_WRITE_FAILED = 105,  /* FormatNewCard: writing the new sector trailer failed */
  TOBLIX_SECTOR_OUT_OF_RANGE = 106,   /* FormatNewCard: sector outside 0 to 39 */
  TOBLIX_NOT_SUPPORTED = 121,         /* LinkDataRegister, InstallationCard2: returned at once */
  TOBLIX_BLOCK_WRITE_FAILED = 212,    /* writing one of the blocks of a card image failed */
  TOBLIX_SERIAL_READ_FAILED = 223,    /* reading the card serial for key diversification failed */
  TOBLIX_BAD_HEADER = 235,            /* the reply frame does not begin with the fixed header */
  TOBLIX_BAD_LENGTH = 239,            /* the reply's length byte is not the one expected */
  TOBLIX_BAD_CHECK = 240,             /* the reply frame's check value is wrong */
  TOBLIX_PORT_SETTINGS_FAILED = 252,  /* applying the port's settings or read time-outs failed */
  TOBLIX_TIMEOUT = 253,               /* no reply, or the reply stopped before its end */
  TOBLIX_APPEND_FAILED = 301,         /* AppendTex: the text could not be appended */
  TOBLIX_TEXT_TOO_LONG = 302          /* CalCryption: input text longer than 12 characters */
};

/* ---- Link and versions ------------------------------------------------- */

/* Probes port first_port, then ports 1 .. bound-1, with the version command
 * until an encoder answers; stores that port for later calls and writes the
 * encoder's version text (at most 10 characters + NUL) into version.
 * Returns the port number found, or -1. Arguments 2, 3, 5-7, 9, 10 ignored. */
TOBLIX_API int32_t TOBLIX_CALL LinkEncoder(int32_t bound, int32_t a2, int32_t a3, int32_t first_port,
                                           int32_t a5, int32_t a6, int32_t a7, char* version,
                                           int32_t a9, int32_t a10) TOBLIX_NOEXCEPT;

/* Does nothing; returns 121 whatever its arguments. */
TOBLIX_API int32_t TOBLIX_CALL LinkDataRegister(int32_t a1, int32_t a2, int32_t a3, int32_t a4,
                                                int32_t a5, int32_t a6, int32_t a7, int32_t a8,
                                                int32_t a9, int32_t a10) TOBLIX_NOEXCEPT;

/* Reads the encoder's version on the port stored last and writes its text,
 * such as "57EN1.01" (at most 10 characters + NUL), into version.
 * Returns 0, or 2, 252, 253, 235, 240, 239 or a mapped device status. */
TOBLIX_API int32_t TOBLIX_CALL GetEquipmentVersion(int32_t ignored, char* version) TOBLIX_NOEXCEPT;

/* Writes the library's version text "MF1 20.00-090908" (16 characters + NUL)
 * into version; returns 0. Does not talk to the encoder. */
TOBLIX_API int32_t TOBLIX_CALL GetDllVersion(char* version) TOBLIX_NOEXCEPT;

/* ---- Raw block access (port stored last) ------------------------------- */

/* Reads block (low 8 bits) with the key text (12 hex digits) into data
 * (20 bytes: the block's 16, then 4 more). Returns 0, a link code or the
 * encoder's raw status byte; data is written only on success. */
TOBLIX_API int32_t TOBLIX_CALL ReadMIFS(int32_t block, const char* key, uint8_t* data) TOBLIX_NOEXCEPT;

/* Writes block (low 8 bits, trailers included) with the key text and the
 * data text (32 hex digits). Returns 0, a link code or a raw status byte. */
TOBLIX_API int32_t TOBLIX_CALL WriteMIFS(int32_t block, const char* key, const char* data) TOBLIX_NOEXCEPT;

/* ---- Card preparation -------------------------------------------------- */

/* Installs the system key (system_key, diversified when the low byte of
 * diversify is not 0) as key A of sector 0-39, opening it with card_key.
 * Returns 0, 102, 103, 104, 105, 106 or 223; 102 and 106 come before the
 * port (argument 10) is stored. Arguments 1, 2, 4, 7, 9 ignored. */
TOBLIX_API int32_t TOBLIX_CALL FormatNewCard(int32_t a1, int32_t a2, int32_t diversify, int32_t a4,
                                             const char* system_key, const char* card_key,
                                             int32_t a7, int32_t sector, int32_t a9,
                                             int32_t port) TOBLIX_NOEXCEPT;

/* ---- Card issuing ------------------------------------------------------
 * Common leading arguments: port, card number, first block (low 8 bits),
 * diversify flag (low 8 bits), sector key text, Code16 hex text, ignored,
 * Code24 hex text. Each returns 0, or 223 (card serial unreadable) or 212
 * (a block write failed); the image is checked before any exchange. */

/* Issues a guest key card: one room, a room range or a room list (list mode
 * 0-4), date mode 0-2, level and option flags. Returns 0, 101, 212 or 223. */
TOBLIX_API int32_t TOBLIX_CALL KeyCard(int32_t port, int32_t card_number, int32_t first_block,
                                       int32_t diversify, const char* key, const char* code16,
                                       int32_t a7, const char* code24, const char* rooms,
                                       const char* second_date, const char* second_time,
                                       const char* date, const char* time, int32_t level,
                                       int32_t mode_bits, int32_t list_mode, int32_t record_count,
                                       int32_t date_mode, int32_t extra1, int32_t extra2,
                                       int32_t extra3, int32_t option1, int32_t option0, int32_t a24,
                                       int32_t type_byte) TOBLIX_NOEXCEPT;

/* Clear card: type_byte is the card's TypeByte (low 8 bits). */
TOBLIX_API int32_t TOBLIX_CALL ClearCard(int32_t port, int32_t card_number, int32_t first_block,
                                         int32_t diversify, const char* key, const char* code16,
                                         int32_t a7, const char* code24, const char* date,
                                         const char* time, int32_t level, int32_t a12,
                                         int32_t type_byte) TOBLIX_NOEXCEPT;

/* Checkout card: as ClearCard, another card type. */
TOBLIX_API int32_t TOBLIX_CALL CheckoutCard(int32_t port, int32_t card_number, int32_t first_block,
                                            int32_t diversify, const char* key, const char* code16,
                                            int32_t a7, const char* code24, const char* date,
                                            const char* time, int32_t level, int32_t a12,
                                            int32_t type_byte) TOBLIX_NOEXCEPT;

/* Stop card: value (low 16 bits) to bytes 22-23, TypeByte 1 when it is not 0. */
TOBLIX_API int32_t TOBLIX_CALL StopCard(int32_t port, int32_t card_number, int32_t first_block,
                                        int32_t diversify, const char* key, const char* code16,
                                        int32_t a7, const char* code24, const char* date,
                                        const char* time, int32_t level, int32_t a12,
                                        int32_t value) TOBLIX_NOEXCEPT;

/* Blacklist card: value (32 bits) to bytes 22-25; flag not 0 gives TypeByte 0x55, else 0x2A. */
TOBLIX_API int32_t TOBLIX_CALL BlacklistCard(int32_t port, int32_t card_number, int32_t first_block,
                                             int32_t diversify, const char* key, const char* code16,
                                             int32_t a7, const char* code24, const char* date,
                                             const char* time, int32_t level, int32_t a12,
                                             int32_t value, int32_t flag) TOBLIX_NOEXCEPT;

/* Cipher card: a room entry from one room record chosen by the level.
 * Returns 0, 101 (room record or level refused), 212 or 223. */
TOBLIX_API int32_t TOBLIX_CALL CipherCard(int32_t port, int32_t card_number, int32_t first_block,
                                          int32_t diversify, const char* key, const char* code16,
                                          int32_t a7, const char* code24, const char* rooms,
                                          const char* date, const char* time,
                                          int32_t level) TOBLIX_NOEXCEPT;

/* Delete card: a blanked three-block image of card type 0 with the date and
 * time numbers unpacked. */
TOBLIX_API int32_t TOBLIX_CALL DelCard(int32_t port, int32_t value, int32_t first_block,
                                       int32_t diversify, const char* key, const char* code16,
                                       int32_t a7, const char* date, const char* time) TOBLIX_NOEXCEPT;

/* Installation card: blocks 60-62 written with the factory transport key.
 * Returns 0 or the first failing block write's code (link code or raw status). */
TOBLIX_API int32_t TOBLIX_CALL InstallationCard(
    int32_t port, int32_t byte38, int32_t clock_flag, const char* key, const char* hex5, int32_t a6,
    const char* hex7, const char* hex8, const char* hex9, const char* hex10, const char* hex11,
    const char* hex12, const char* hex13, const char* hex14, const char* date, const char* time,
    int32_t a17, int32_t a18, int32_t a19, int32_t byte30, int32_t word28, int32_t option22,
    int32_t option23, int32_t option24, int32_t a25, int32_t option26, int32_t a27, int32_t a28,
    int32_t option29, int32_t option30, int32_t a31, int32_t option32, int32_t a33,
    int32_t a34) TOBLIX_NOEXCEPT;

/* Does nothing; returns 121 whatever its arguments (the same list as InstallationCard). */
TOBLIX_API int32_t TOBLIX_CALL InstallationCard2(
    int32_t port, int32_t byte38, int32_t clock_flag, const char* key, const char* hex5, int32_t a6,
    const char* hex7, const char* hex8, const char* hex9, const char* hex10, const char* hex11,
    const char* hex12, const char* hex13, const char* hex14, const char* date, const char* time,
    int32_t a17, int32_t a18, int32_t a19, int32_t byte30, int32_t word28, int32_t option22,
    int32_t option23, int32_t option24, int32_t a25, int32_t option26, int32_t a27, int32_t a28,
    int32_t option29, int32_t option30, int32_t a31, int32_t option32, int32_t a33,
    int32_t a34) TOBLIX_NOEXCEPT;

/* Clock card: the date and time pieces read as hexadecimal (BCD), date mode 5. */
TOBLIX_API int32_t TOBLIX_CALL ClockCard(int32_t port, int32_t card_number, int32_t first_block,
                                         int32_t diversify, const char* key, const char* code16,
                                         int32_t a7, const char* code24, const char* date,
                                         const char* time, int32_t level, int32_t a12) TOBLIX_NOEXCEPT;

/* Data-register card: its header only; TypeByte = first block + 2 names the
 * block where a lock keeps its register information. value13 (low 16 bits,
 * high byte first) to bytes 22-23, value14 / 2 (low byte first) to bytes
 * 24-25. Arguments 7, 9, 10, 12, 15 and 16 are ignored (9 and 10 are never
 * read). */
TOBLIX_API int32_t TOBLIX_CALL FormatDataRegister(int32_t port, int32_t card_number,
                                                  int32_t first_block, int32_t diversify,
                                                  const char* key, const char* code16, int32_t a7,
                                                  const char* code24, const char* a9,
                                                  const char* a10, int32_t level, int32_t a12,
                                                  int32_t value13, int32_t value14, int32_t a15,
                                                  int32_t a16) TOBLIX_NOEXCEPT;

/* ---- Card reading ------------------------------------------------------ */

/* Reads blocks first_block .. +2 (and +3 when byte 47 is not 0) and reports
 * the card number, the level, Code16 as lower-case hex (at most 4 characters
 * + NUL) and the date "YY-MM-DD" (at most 9 characters + NUL; in date modes
 * 3, 4, 6 and 7 the date buffer is left as it was). On failure nothing is
 * written. Returns 0, 223, a link code or a raw status. */
TOBLIX_API int32_t TOBLIX_CALL ReadMessage(int32_t port, int32_t first_block, int32_t diversify,
                                           int32_t* card_number, int32_t a5, int32_t* level,
                                           const char* key, char* code16, int32_t a9,
                                           char* date) TOBLIX_NOEXCEPT;

/* Lists the event records a lock left on a data-register card whose header
 * is at header_block. code16: at most 4 characters + NUL; room_count: at most
 * 16 + NUL; list: at most 19 + 30 x count characters + NUL, written only when
 * the count is not 0. Returns 0, 223, a link code or a raw status. */
TOBLIX_API int32_t TOBLIX_CALL ReadRecord(int32_t port, int32_t header_block, int32_t diversify,
                                          int32_t* info_word, int32_t* count, int32_t* listed,
                                          int32_t* status_bits, int32_t* info_read,
                                          const char* key, char* code16, char* room_count,
                                          char* list) TOBLIX_NOEXCEPT;

/* ---- Utilities (no encoder) -------------------------------------------- */

/* out = first XOR second XOR a built-in constant, as upper-case hex text
 * (at least 8 digits; as many as the first text has, rounded up to even)
 * and a NUL, nothing more. Returns 0. */
TOBLIX_API int32_t TOBLIX_CALL XORSS(const char* first, const char* second, char* out) TOBLIX_NOEXCEPT;

/* Replaces the hex text in text by its two-digit XOR check, or by "-1" when
 * it has fewer than 4 characters (3 bytes written with the NUL). Returns 0. */
TOBLIX_API int32_t TOBLIX_CALL XORDataCheck(char* text) TOBLIX_NOEXCEPT;

/* Returns the value of a hexadecimal text (first 63 characters, as "%lx"):
 * 0 when it holds no number, -1 (all bits set) when it is too large. */
TOBLIX_API int32_t TOBLIX_CALL HexToDec(const char* text) TOBLIX_NOEXCEPT;

/* Returns a AND b. */
TOBLIX_API int32_t TOBLIX_CALL NumberAnd(int32_t a, int32_t b) TOBLIX_NOEXCEPT;

/* Derives a 12-character alphanumeric code (+ NUL, 13 bytes) from a text of
 * at most 12 characters and 12 data bytes. Returns 0, or 302 for a longer
 * text (out then receives the empty text). */
TOBLIX_API int32_t TOBLIX_CALL CalCryption(const char* text, char* out, const uint8_t* data) TOBLIX_NOEXCEPT;

/* Appends text to the file, creating it when needed. Returns 0 when the whole
 * text was appended, else 301 with the file left as it was. */
TOBLIX_API int32_t TOBLIX_CALL AppendTex(const char* file_name, const char* text) TOBLIX_NOEXCEPT;

#if defined(__cplusplus)
}
#endif

#endif /* TOBLIX_H */
