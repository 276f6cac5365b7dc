/**
 * @file toblix.h
 * @brief The TOBLIX card encoder library: every exported function, its
 *        arguments, its outputs and its result codes.
 *
 * TOBLIX is the host-side driver library of a hotel-lock card encoder. A
 * front-desk program (the host) loads it (`libtoblix.so.1` on Linux,
 * `TOBLIX.dll` on Windows) and calls the 26 functions below to find the
 * encoder on a serial port and to issue and read MIFARE Classic cards.
 *
 * @par Finding the encoder, issuing a guest card, reading it back
 * The example `first_session.c` (in the documentation of the development
 * files, beside this manual), in C89 as the header itself is:
 * @include first_session.c
 * A real system keeps its own key on its cards: FormatNewCard() installs it
 * on a new card, whose sectors open with the transport key FFFFFFFFFFFF.
 *
 * @par Calling convention
 * Every function has C linkage and an undecorated name. On 32-bit x86
 * Windows it is `__stdcall` (the callee removes its arguments from the
 * stack); on 64-bit Windows and on every other platform it is the platform's
 * C convention. Every integer argument is 32 bits wide, every pointer as
 * wide as the process's (32 bits in a 32-bit process, 64 in a 64-bit one),
 * and every function returns a signed 32-bit integer. Declare them so in
 * any language: VB6 `ByVal ... As Long` and `ByVal ... As String`, Delphi
 * `stdcall` with `Integer` and `PAnsiChar`, C# `CallingConvention.StdCall`
 * with `int` and `string` or `StringBuilder` (see the guide).
 *
 * @par Texts and buffers
 * Texts are zero-terminated 8-bit characters and are only read. A null text
 * pointer (VB6's `vbNullString`, a nil `PChar`) reads as the empty text.
 * Output goes into buffers that the caller provides and sizes; their size is
 * not passed, so each function says how many bytes it writes at most (the
 * `TOBLIX_..._BYTES` constants give them). A null output pointer is never
 * written: the call runs and returns what it would, only that output is
 * skipped. The library allocates nothing for the caller and keeps no
 * pointer it is given. Nothing is thrown across the boundary.
 *
 * @par Integer arguments
 * An argument that stands for a block number, the diversify flag or a byte
 * uses only its low 8 bits (256 acts as 0, 260 as block 4); each function
 * says which. The other flags act when the whole value is not 0, so that
 * Visual Basic's `True` (-1) sets them, except where a description says
 * otherwise: InstallationCard() has option flags that act when they are 0,
 * and one that acts only when it is exactly 1.
 *
 * @par Ports
 * A port number n is the device COM<n> on Windows (3 is COM3). On Linux and
 * other POSIX systems it maps, afresh at every open, to the device named by
 * the environment variable `TOBLIX_COM<n>` when that is set
 * (`TOBLIX_COM3=/dev/ttyUSB0`; an empty value marks n as unmapped), else to
 * the numbering Wine gives serial devices, so that a host sees the same
 * numbers under Wine and natively: `/dev/ttyS0`, `/dev/ttyS1`, ... up to
 * the first missing node take COM1, COM2, ...; then `/dev/ttyUSB0`, ... the
 * same way take the next numbers; then `/dev/ttyACM0`, .... Numbers 0 and
 * below never map. Every operation that talks to the encoder opens the port
 * exclusively for each exchange (57600 baud, 8 data bits, no parity, 1 stop
 * bit, no flow control, DTR and RTS off) and closes it again: between calls
 * no port is held. A reply byte is awaited for at most 4 s (0.2 s while
 * LinkEncoder() probes).
 *
 * A late reply is not taken for the next one: after an exchange that ended
 * without its reply (253, or a damaged frame: 235, 240), the next exchange
 * on the same device first waits until the line has been quiet for 0.5 s
 * and discards what arrives meanwhile (at most 4 s, however much comes).
 * After an exchange that got its reply nothing is waited for. Replies carry
 * nothing that names their request, so a reply that comes later still (more
 * than 0.5 s after the reply wait ended, or after the process that sent its
 * request has gone) is read as the reply to the next request: when an
 * encoder has answered that slowly, read again what matters. A reply that follows the closing
 * delimiter of an earlier reply's tail (two delimiters in a row, then the
 * reply's header) is read as itself; two delimiters followed by anything
 * else, or by nothing within the reply wait, give 235. A line that keeps
 * sending without a reply frame (another device on the port, a wrong baud
 * rate) ends the wait after 1080 bytes with 235, however long it goes on.
 *
 * On every platform, `TOBLIX_COM<n>=tcp://HOST:PORT` or
 * `rfc2217://HOST:PORT` leads port n to a serial device server on the
 * network instead (raw TCP, or Telnet with COM-port control; HOST a name,
 * an IPv4 address or an IPv6 address in brackets). Each call connects at
 * its first exchange and closes when it returns, with the same waits; a
 * connect that does not succeed within the reply wait, a name that does not
 * resolve within it (with glibc, and on Windows 8 and later) and a malformed URL give 2; a
 * server that refuses the line settings or confirms others gives 252; a
 * connection closed or reset during a reply is a lost reply (253).
 *
 * @par Which port a call uses
 * The card-issuing and card-reading functions take the port as their first
 * argument (FormatNewCard() as its tenth) and store it before anything else;
 * LinkEncoder() stores the port where it found the encoder. ReadMIFS(),
 * WriteMIFS() and GetEquipmentVersion() take no port: they use the port
 * stored last. Before anything stored one it is 0, which never opens (2).
 *
 * @par Result codes
 * 0 (#TOBLIX_OK) is success. The codes the library produces itself are the
 * `TOBLIX_...` constants of the first enumeration below. Besides these, the
 * block read and write paths (ReadMIFS(), WriteMIFS(), ReadMessage(),
 * ReadRecord(), InstallationCard()) pass on the encoder's own refusal: its
 * raw, non-zero status byte (1 to 255), which may equal one of the codes
 * (a raw 235 looks like a damaged reply). GetEquipmentVersion() alone passes
 * on a mapped device status (the `TOBLIX_DEVICE_STATUS_...` constants).
 * Several codes stand for more than their name says, because a step
 * replaces whatever failed inside it: 212 from the card writers, 104 from
 * FormatNewCard() and 223 from every call with key diversification also mean
 * that no encoder answers on the port, that the port is busy (another
 * program holds it), that no card lies on the encoder, or that the key does
 * not open the card.
 *
 * @par Threads
 * Calls are serialized: every function holds one process-wide lock for its
 * whole run, so calls from several threads never interleave on a line,
 * never share an open port and never leave one open. The stored port stays
 * process-wide, as hosts rely on it (LinkEncoder() on one thread, the card
 * calls on another): ReadMIFS(), WriteMIFS() and GetEquipmentVersion() use
 * the port stored by the last call that stored one, whichever thread made
 * it. A host with several encoders therefore holds a lock of its own
 * around the call that selects the port and the raw call that follows, and
 * takes the same lock around every other call that stores a port (the card
 * calls, LinkEncoder()), shared where it has a reader-writer lock, so that
 * none stores another port in between. The library needs no initialisation
 * call and nothing needs releasing.
 */
#ifndef TOBLIX_H
#define TOBLIX_H

#if defined(_MSC_VER) && _MSC_VER < 1600
/* Visual C++ before 2010 has no <stdint.h>; its int is 32 bits wide. */
typedef int int32_t;
typedef unsigned char uint8_t;
#else
#include <stdint.h>
#endif

/**
 * @name Release
 * The release of this header and of the library it comes with, as the
 * packages number it. GetDllVersion() keeps its fixed text, which hosts
 * compare; a host that needs the release reads these at compile time.
 * @{
 */
/** @brief Major release: stays 1 as long as the 26 functions keep their arguments. */
#define TOBLIX_RELEASE_MAJOR 1
/** @brief Minor release: behaviour added or mended within the same functions. */
#define TOBLIX_RELEASE_MINOR 0
/** @brief Patch release: faults mended. */
#define TOBLIX_RELEASE_PATCH 0
/** @brief The release as text, "MAJOR.MINOR.PATCH". */
#define TOBLIX_RELEASE_TEXT "1.0.0"
/** @} */

/**
 * @brief Marks an exported function: default visibility where the compiler
 *        knows it (libtoblix.so.1 exports nothing else); empty on Windows,
 *        where the module definition names the exports.
 */
#if defined(_WIN32)
#define TOBLIX_API
#elif defined(__GNUC__)
#define TOBLIX_API __attribute__((visibility("default")))
#else
#define TOBLIX_API
#endif

/**
 * @brief The calling convention: `__stdcall` on 32-bit x86 Windows only;
 *        64-bit Windows and every other platform have one C convention.
 */
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define TOBLIX_CALL __stdcall
#else
#define TOBLIX_CALL
#endif

/**
 * @brief Says in C++ that a function never throws: `noexcept` from C++11
 *        on (Visual C++ 2015 and later, whatever `__cplusplus` it reports),
 *        `throw()` before; nothing in C.
 */
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1900))
#define TOBLIX_NOEXCEPT noexcept
#elif defined(__cplusplus)
#define TOBLIX_NOEXCEPT throw()
#else
#define TOBLIX_NOEXCEPT
#endif

#if defined(__cplusplus)
extern "C" {
#endif

/**
 * @brief The result codes that the library produces itself.
 *
 * Every function returns one of these or, where it says so, the encoder's
 * raw status byte (1 to 255) or a mapped device status.
 */
enum toblix_result {
  TOBLIX_OK = 0,                  /**< Success. */
  TOBLIX_NO_ENCODER = -1,         /**< LinkEncoder(): no encoder answered on any port tried. */
  TOBLIX_PORT_OPEN_FAILED = 2,    /**< The port could not be opened (missing, unmapped, held by another
                                       program) or its settings could not be read. */
  TOBLIX_ARGUMENTS_REFUSED = 101, /**< KeyCard(), CipherCard(): the arguments were refused before any
                                       exchange; the card is untouched. */
  TOBLIX_CARD_KEY_LENGTH = 102,   /**< FormatNewCard(): the card key text is not 12 characters once blanks
                                       at both ends are removed. */
  TOBLIX_ALREADY_FORMATTED = 103, /**< FormatNewCard(): the sector already opens with the system key. */
  TOBLIX_CARD_KEY_REFUSED = 104,  /**< FormatNewCard(): the sector's trailer could not be read with the card
                                       key (also: no encoder, no card), or it read back inconsistent
                                       access bytes. Nothing was written. */
  TOBLIX_TRAILER_WRITE_FAILED = 105, /**< FormatNewCard(): writing the new sector trailer failed. */
  TOBLIX_SECTOR_OUT_OF_RANGE = 106,  /**< FormatNewCard(): the sector is outside 0 to 39. */
  TOBLIX_NOT_SUPPORTED = 121,        /**< LinkDataRegister(), InstallationCard2(): returned at once. */
  TOBLIX_BLOCK_WRITE_FAILED = 212,   /**< A block of the card image could not be written: no encoder on the
                                          port, the port busy (another program holds it), no card, a key that
                                          does not open the sector, or the encoder refused. The blocks before
                                          it stay written. */
  TOBLIX_SERIAL_READ_FAILED = 223,   /**< Key diversification asked for and the card's serial number could not
                                          be read: no encoder on the port, no card, or a damaged reply. */
  TOBLIX_BAD_HEADER = 235, /**< The reply frame does not begin with the fixed header (or is too long, or
                                1080 bytes came without a reply frame). */
  TOBLIX_BAD_LENGTH = 239, /**< The reply's length byte is not the one expected, or fewer bytes came
                                (a block read reply of fewer than the block's 16 bytes included). */
  TOBLIX_BAD_CHECK = 240,  /**< The reply frame's check value is wrong. */
  TOBLIX_PORT_SETTINGS_FAILED = 252, /**< The port refused its settings or read time-outs. */
  TOBLIX_TIMEOUT = 253,              /**< No reply, or the reply stopped before its end (read time-out). */
  TOBLIX_APPEND_FAILED = 301, /**< AppendTex(): the text could not be appended; it is not in the file. */
  TOBLIX_TEXT_TOO_LONG = 302  /**< CalCryption(): the input text is longer than 12 characters. */
};

/**
 * @brief The codes GetEquipmentVersion() returns when the encoder refuses
 *        the version request with a status byte: one constant per status
 *        byte, named by that byte, holding the code the host sees.
 *
 * Several status bytes share a code (128 and 161 give 235, 129 and 160 give
 * 236, 130 and 253 give 230, 132 and 157 give 240, 138, 155 and 156 give
 * 242, 153 and 163 give 246), and some codes equal codes that the library
 * produces for its own failures (144 gives 2, 146 gives 253, 147 gives 252,
 * 165 gives 212, 249 gives 239): the host cannot tell those apart.
 */
enum toblix_device_status {
  TOBLIX_DEVICE_STATUS_OTHER = 6, /**< Every status byte not listed below, 255 included. */
  TOBLIX_DEVICE_STATUS_10 = 211,  /**< Status byte 10. */
  TOBLIX_DEVICE_STATUS_128 = 235, /**< Status byte 128. */
  TOBLIX_DEVICE_STATUS_129 = 236, /**< Status byte 129. */
  TOBLIX_DEVICE_STATUS_130 = 230, /**< Status byte 130. */
  TOBLIX_DEVICE_STATUS_131 = 233, /**< Status byte 131. */
  TOBLIX_DEVICE_STATUS_132 = 240, /**< Status byte 132. */
  TOBLIX_DEVICE_STATUS_133 = 215, /**< Status byte 133. */
  TOBLIX_DEVICE_STATUS_134 = 216, /**< Status byte 134. */
  TOBLIX_DEVICE_STATUS_138 = 242, /**< Status byte 138. */
  TOBLIX_DEVICE_STATUS_144 = 2,   /**< Status byte 144: the same code as a port that cannot be opened. */
  TOBLIX_DEVICE_STATUS_145 = 254, /**< Status byte 145. */
  TOBLIX_DEVICE_STATUS_146 = 253, /**< Status byte 146: the same code as a read time-out. */
  TOBLIX_DEVICE_STATUS_147 = 252, /**< Status byte 147: the same code as refused port settings. */
  TOBLIX_DEVICE_STATUS_148 = 251, /**< Status byte 148. */
  TOBLIX_DEVICE_STATUS_149 = 250, /**< Status byte 149. */
  TOBLIX_DEVICE_STATUS_150 = 249, /**< Status byte 150. */
  TOBLIX_DEVICE_STATUS_151 = 248, /**< Status byte 151. */
  TOBLIX_DEVICE_STATUS_152 = 247, /**< Status byte 152. */
  TOBLIX_DEVICE_STATUS_153 = 246, /**< Status byte 153. */
  TOBLIX_DEVICE_STATUS_154 = 244, /**< Status byte 154. */
  TOBLIX_DEVICE_STATUS_155 = 242, /**< Status byte 155. */
  TOBLIX_DEVICE_STATUS_156 = 242, /**< Status byte 156. */
  TOBLIX_DEVICE_STATUS_157 = 240, /**< Status byte 157. */
  TOBLIX_DEVICE_STATUS_158 = 238, /**< Status byte 158. */
  TOBLIX_DEVICE_STATUS_159 = 237, /**< Status byte 159. */
  TOBLIX_DEVICE_STATUS_160 = 236, /**< Status byte 160. */
  TOBLIX_DEVICE_STATUS_161 = 235, /**< Status byte 161. */
  TOBLIX_DEVICE_STATUS_162 = 234, /**< Status byte 162. */
  TOBLIX_DEVICE_STATUS_163 = 246, /**< Status byte 163. */
  TOBLIX_DEVICE_STATUS_164 = 222, /**< Status byte 164. */
  TOBLIX_DEVICE_STATUS_165 = 212, /**< Status byte 165: the same code as a failed block write. */
  TOBLIX_DEVICE_STATUS_166 = 219, /**< Status byte 166. */
  TOBLIX_DEVICE_STATUS_167 = 208, /**< Status byte 167. */
  TOBLIX_DEVICE_STATUS_168 = 207, /**< Status byte 168. */
  TOBLIX_DEVICE_STATUS_249 = 239, /**< Status byte 249: the same code as an unexpected reply length. */
  TOBLIX_DEVICE_STATUS_250 = 243, /**< Status byte 250. */
  TOBLIX_DEVICE_STATUS_251 = 209, /**< Status byte 251. */
  TOBLIX_DEVICE_STATUS_252 = 210, /**< Status byte 252. */
  TOBLIX_DEVICE_STATUS_253 = 230, /**< Status byte 253. */
  TOBLIX_DEVICE_STATUS_254 = 232  /**< Status byte 254. */
};

/**
 * @brief Sizes of the caller's output buffers: the most each function
 *        writes, its terminating zero included.
 */
enum toblix_buffer_size {
  TOBLIX_VERSION_TEXT_BYTES = 11, /**< LinkEncoder(), GetEquipmentVersion(): "57UD163.83" at the longest. */
  TOBLIX_DLL_VERSION_BYTES = 17,  /**< GetDllVersion(): "MF1 20.00-090908". */
  TOBLIX_BLOCK_READ_BYTES = 20,   /**< ReadMIFS(): the block's 16 bytes, then 4 more (bytes, no text). */
  TOBLIX_CODE16_TEXT_BYTES = 5,   /**< ReadMessage(), ReadRecord(): Code16 as 1 to 4 lower-case digits. */
  TOBLIX_DATE_TEXT_BYTES = 10,    /**< ReadMessage(): "YY-MM-DD", 9 characters with a year of 100 to 127. */
  TOBLIX_ROOM_COUNT_TEXT_BYTES = 17, /**< ReadRecord(): the room text (11) and the count (3 to 5 digits). */
  TOBLIX_MAX_EVENT_RECORDS = 240,    /**< ReadRecord(): the most records a list holds (120 blocks of two). */
  TOBLIX_RECORD_LIST_BYTES = 7220, /**< ReadRecord(): "###", room and count (at most 16), 240 lines of 30. */
  TOBLIX_CODE_TEXT_BYTES = 13      /**< CalCryption(): the 12-character code. */
};

/** @name Link and versions
 *  @{ */

/**
 * @brief Finds the encoder: probes ports with the version request until one
 *        answers, stores that port for later calls, and reads the encoder's
 *        version text.
 *
 * The first port is probed first, then ports 1, 2, ... up to but not
 * including @p bound; port 1 is always probed, even when @p bound is 1 or
 * less. A port that does not open is passed over at once; one that opens but
 * does not answer costs a 0.2 s wait. On the port found the library sends
 * the end-of-operation command, then reads the version (normal time-outs).
 *
 * @param bound      Argument 1: the scan covers ports 1 to @p bound - 1 after
 *                   the first port (17 probes COM1 to COM16).
 * @param ignored2   Argument 2: ignored.
 * @param ignored3   Argument 3: ignored.
 * @param first_port Argument 4: the port probed first, usually the one found
 *                   last time. 0 or below never opens and is passed over.
 * @param ignored5   Argument 5: ignored.
 * @param ignored6   Argument 6: ignored.
 * @param ignored7   Argument 7: ignored.
 * @param[out] version Argument 8: buffer of at least
 *                   #TOBLIX_VERSION_TEXT_BYTES (11) bytes; receives the
 *                   encoder's version text as GetEquipmentVersion() writes it.
 *                   Left untouched when no encoder is found, and also when
 *                   the encoder was found but the version read then failed.
 * @param ignored9   Argument 9: ignored.
 * @param ignored10  Argument 10: ignored.
 * @return The port number where the encoder answered (it is now the stored
 *         port), or #TOBLIX_NO_ENCODER (-1) when none answered; the stored
 *         port is then 1.
 */
TOBLIX_API int32_t TOBLIX_CALL LinkEncoder(int32_t bound, int32_t ignored2, int32_t ignored3,
                                           int32_t first_port, int32_t ignored5, int32_t ignored6,
                                           int32_t ignored7, char* version, int32_t ignored9,
                                           int32_t ignored10) TOBLIX_NOEXCEPT;

/**
 * @brief Does nothing, whatever its arguments.
 *
 * @param ignored1  Argument 1: ignored.
 * @param ignored2  Argument 2: ignored.
 * @param ignored3  Argument 3: ignored.
 * @param ignored4  Argument 4: ignored.
 * @param ignored5  Argument 5: ignored.
 * @param ignored6  Argument 6: ignored.
 * @param ignored7  Argument 7: ignored.
 * @param ignored8  Argument 8: ignored.
 * @param ignored9  Argument 9: ignored.
 * @param ignored10 Argument 10: ignored.
 * @return #TOBLIX_NOT_SUPPORTED (121), at once; neither the stored port nor
 *         the encoder is touched.
 */
TOBLIX_API int32_t TOBLIX_CALL LinkDataRegister(int32_t ignored1, int32_t ignored2, int32_t ignored3,
                                                int32_t ignored4, int32_t ignored5, int32_t ignored6,
                                                int32_t ignored7, int32_t ignored8, int32_t ignored9,
                                                int32_t ignored10) TOBLIX_NOEXCEPT;

/**
 * @brief Reads the encoder's version on the stored port and writes it as
 *        text.
 *
 * The text is the baud code "57" (57600 baud), the type code chosen by the
 * top two bits of the encoder's version word ("EN", "UD", "DR", "UD" for 00,
 * 01, 10, 11), then the low 14 bits as a version number with two decimals:
 * word 0x0065 gives "57EN1.01", 0x8203 gives "57DR5.15", 0xC000 gives
 * "57UD0.00". At most 10 characters.
 *
 * @param ignored1     Argument 1: ignored; the stored port is used (the one
 *                     LinkEncoder() found or a card call stored).
 * @param[out] version Argument 2: buffer of at least
 *                     #TOBLIX_VERSION_TEXT_BYTES (11) bytes; receives the
 *                     version text. Written only when the result is 0.
 * @retval 0   The version text was written.
 * @retval 2   The port could not be opened (no port stored yet, unmapped,
 *             missing or in use).
 * @retval 252 The port refused its settings.
 * @retval 253 No reply (no encoder on the port), or the reply stopped short.
 * @retval 235 The reply did not begin with the fixed header.
 * @retval 240 The reply's check value was wrong.
 * @retval 239 The reply did not carry the 2 bytes of a version word.
 * @return Otherwise the encoder refused the request and its status byte is
 *         passed on mapped: one of the `TOBLIX_DEVICE_STATUS_...` codes
 *         (#TOBLIX_DEVICE_STATUS_OTHER, 6, for a byte not in the table).
 */
TOBLIX_API int32_t TOBLIX_CALL GetEquipmentVersion(int32_t ignored1, char* version) TOBLIX_NOEXCEPT;

/**
 * @brief Writes the library's own version text. Does not talk to the
 *        encoder.
 *
 * @param[out] version Argument 1: buffer of at least
 *                     #TOBLIX_DLL_VERSION_BYTES (17) bytes; receives
 *                     "MF1 20.00-090908" and its terminating zero.
 * @return 0 (#TOBLIX_OK), always.
 */
TOBLIX_API int32_t TOBLIX_CALL GetDllVersion(char* version) TOBLIX_NOEXCEPT;

/** @} */

/** @name Raw block access
 *  Any single block, on the stored port, with a key given as text: the key
 *  is never diversified and no sector trailer is stepped over.
 *  @{ */

/**
 * @brief Reads one block of the card on the encoder.
 *
 * @param block     Argument 1: the block number, low 8 bits (0 to 255,
 *                  counted over the whole card, trailers included; a 1K card
 *                  has blocks 0 to 63, a 4K card 0 to 255).
 * @param key       Argument 2: key A of the block's sector as 12 hexadecimal
 *                  digits (either case), first pair first. Only the first 12
 *                  characters count; a shorter text counts as continued with
 *                  '0' digits ("FFFF" gives FF FF 00 00 00 00).
 * @param[out] data Argument 3: buffer of at least #TOBLIX_BLOCK_READ_BYTES
 *                  (20) bytes; receives the block's 16 bytes, then 4 bytes
 *                  that carry no meaning (0 when the encoder sent none).
 *                  Written only when the result is 0.
 * @retval 0   The block was read.
 * @retval 2   The port could not be opened (no port stored yet, unmapped,
 *             missing or in use).
 * @retval 252 The port refused its settings.
 * @retval 253 No reply (no encoder on the port), or the reply stopped short.
 * @retval 235 The reply did not begin with the fixed header.
 * @retval 240 The reply's check value was wrong.
 * @retval 239 The reply carried fewer than the block's 16 bytes.
 * @return Otherwise the encoder's raw status byte (1 to 255): it refused,
 *         for instance because no card lies on it, the key does not open
 *         the sector or the access bits forbid the read.
 */
TOBLIX_API int32_t TOBLIX_CALL ReadMIFS(int32_t block, const char* key, uint8_t* data) TOBLIX_NOEXCEPT;

/**
 * @brief Writes one block of the card on the encoder, then sends the
 *        end-of-operation command.
 *
 * A sector trailer (block 3, 7, ..., 127, 143, ..., 255) is written as
 * asked: a trailer with access bytes that do not agree with their inverted
 * copies locks its sector for good.
 *
 * @param block Argument 1: the block number, low 8 bits (0 to 255, trailers
 *              included); that very block is written.
 * @param key   Argument 2: key A of the block's sector, 12 hexadecimal
 *              digits, as for ReadMIFS().
 * @param data  Argument 3: the block's new content as 32 hexadecimal digits,
 *              first pair first. Only the first 32 characters count; a
 *              shorter text counts as continued with '0' digits ("0" writes
 *              sixteen zero bytes).
 * @retval 0   The block was written.
 * @retval 2   The port could not be opened.
 * @retval 252 The port refused its settings.
 * @retval 253 No reply (no encoder on the port), or the reply stopped short.
 * @retval 235 The reply did not begin with the fixed header.
 * @retval 240 The reply's check value was wrong.
 * @return Otherwise the encoder's raw status byte (1 to 255): it refused
 *         (no card, a key that does not open the sector, access bits that
 *         forbid the write); no end of operation was sent.
 */
TOBLIX_API int32_t TOBLIX_CALL WriteMIFS(int32_t block, const char* key, const char* data) TOBLIX_NOEXCEPT;

/** @} */

/** @name Card preparation
 *  @{ */

/**
 * @brief Prepares one sector of a new card for the system: installs the
 *        system key as key A of the sector, opening it with the key it
 *        opens with now (for a new card the transport key FFFFFFFFFFFF).
 *
 * The sector's trailer is read with the card key, its key A replaced by the
 * system key and written back; its access bytes and key B stay as read. A
 * card whose sector already opens with the system key is refused (103)
 * without being written. Steps, in order: the card key's length (102) and
 * the sector (106) are checked before anything else, the port included;
 * then the port is stored, the system key selected (223), the trailer read
 * with the system key (103 when that works), read with the card key (104),
 * its access bytes checked (104) and the trailer written (105).
 *
 * @param ignored1   Argument 1: ignored.
 * @param ignored2   Argument 2: ignored.
 * @param diversify  Argument 3: low 8 bits not 0: the system key is
 *                   diversified by the card's serial number (one more
 *                   exchange).
 * @param ignored4   Argument 4: ignored.
 * @param system_key Argument 5: the system key, 12 hexadecimal digits (read
 *                   as for ReadMIFS()).
 * @param card_key   Argument 6: the key the sector opens with now, exactly 12
 *                   hexadecimal digits once characters 0x20 and below
 *                   (blanks, control characters) at both ends are removed;
 *                   never diversified.
 * @param ignored7   Argument 7: ignored.
 * @param sector     Argument 8: the sector, 0 to 39 (trailer block 4s + 3
 *                   below 32, then 128 + 16(s - 32) + 15: sector 0 is block
 *                   3, 31 is 127, 32 is 143, 39 is 255).
 * @param ignored9   Argument 9: ignored.
 * @param port       Argument 10: the encoder's port; stored after the two
 *                   argument checks.
 * @retval 0   The sector now opens with the system key.
 * @retval 102 The card key text is not 12 characters once trimmed; nothing
 *             was done, the port is not stored.
 * @retval 106 The sector is outside 0 to 39; nothing was done, the port is
 *             not stored.
 * @retval 223 Diversification asked for and the card's serial number could
 *             not be read (no encoder, no card, a damaged reply).
 * @retval 103 The sector already opens with the system key; the card is
 *             unchanged.
 * @retval 104 The trailer could not be read with the card key: a wrong card
 *             key, but also no encoder on the port (or the port would not
 *             open) and no card on the encoder; or the reply carried less
 *             than the whole 16-byte trailer, or access bytes that are not a
 *             consistent triple. The card is unchanged.
 * @retval 105 The encoder refused or did not confirm the trailer write.
 */
TOBLIX_API int32_t TOBLIX_CALL FormatNewCard(int32_t ignored1, int32_t ignored2, int32_t diversify,
                                             int32_t ignored4, const char* system_key, const char* card_key,
                                             int32_t ignored7, int32_t sector, int32_t ignored9,
                                             int32_t port) TOBLIX_NOEXCEPT;

/** @} */

/** @name Card issuing
 *
 * Every card is written from a first block with the encoder's block write,
 * one exchange per block, stepping over sector trailers (below block 128 a
 * block whose number modulo 4 is 3, from 128 on one whose number modulo 16
 * is 15): a two-block card from block 4 goes to 4 and 5, from block 6 to 6
 * and 8. Use a data block at the start of a sector (4, 8, 12, ...) so that
 * ReadMessage() reads back what was written. After the last block the
 * end-of-operation command is sent.
 *
 * The first eight arguments are the same for all but InstallationCard()
 * (DelCard() takes its date at position 8):
 * 1 the port (stored first, and kept even when the call fails), 2 the card
 * number, 3 the first block (low 8 bits), 4 the diversify flag (low 8 bits
 * not 0: the key is diversified by the card's serial number), 5 the sector
 * key text (12 hexadecimal digits, as for ReadMIFS()), 6 Code16 (a
 * hexadecimal text, read as "%lx" reads it: blanks, a sign and "0x" allowed,
 * up to the first other character; its low 16 bits), 7 ignored, 8 Code24
 * (a hexadecimal text; its low 24 bits).
 *
 * Date and time texts are "YY-MM-DD" and "HH:MM:SS" (09-12-31 and 14:30:58):
 * the two are joined with a space and cut at every space, ":" and "-"; each
 * piece is read as a decimal number and only its low 8 bits are kept. Pass
 * the year as two digits (00 to 99 for 2000 to 2099: a four-digit 2009
 * would be stored as 89), the month 01 to 12, the day 01 to 31, the hour 00
 * to 23, the minute and second 00 to 59. Nothing is checked: a value wider
 * than its field keeps its low bits (year 7 bits, month 4, day and hour 5,
 * minute 6), the second is stored halved (an odd second is rounded down),
 * and a missing piece counts as 0.
 *
 * The level is one of 0, 1, 2, 3, 10, 11, 12 and 13, stored as a 3-bit code
 * (0 to 3, then 4 to 7 for 10 to 13) that the locks judge. Another value
 * is stored as its formula gives (level - 6 from 10 on): KeyCard() keeps
 * the code's low 3 bits, CipherCard() refuses it (101), and on the other
 * cards it spills into the date-mode bits. KeyCard() and CipherCard() also
 * take the room span from the level: 0 the whole house, 1 the room's
 * building, 2 its floor (see each).
 *
 * Results of every card writer: 0; 223 when diversification was asked for
 * and the card's serial number could not be read (nothing was written);
 * 212 when a block could not be written, which is also what no encoder on
 * the port (or an unopenable port, or one another program holds), no card
 * on the encoder or a key that
 * does not open the sector give, the blocks before it staying written; and
 * for KeyCard() and CipherCard() 101 for arguments refused before any
 * exchange. InstallationCard() differs: see there.
 *  @{ */

/**
 * @brief Issues a guest key card: one room, a room range or a list of rooms
 *        (list mode 0 to 4), a date in date mode 0, 1 or 2, a level, two
 *        mode bits, two option flags and a type byte.
 *
 * The room text (argument 9) is a run of 11-character room records with no
 * separator, record k at characters 11k + 1 to 11k + 11. Each record reads
 * `00BBFFRRRXX`: characters 1-2 are not read (write "00"), BB the building
 * (2 digits), FF the floor (2), RRR the room (3), XX the extra number (2,
 * read in list modes 0 and 2 only). Every group that is read must be the
 * digits 0 to 9, and every record read must lie inside the text, or the
 * call is refused with 101. A room is stored as the 16-bit room code
 * ((BB - 1) x 32 + (FF - 1)) x 100 + RRR, cut to 16 bits: building 01 floor
 * 01 room 001 is code 1, and each building spans 3200 codes (32 floors of
 * 100 rooms). The cut makes rooms wrap: from building 21, floor 16, room 036
 * (code 65536) on, a room's card holds the code of the room 65536 codes
 * below it and opens that room's door (21-16-036 onto 01-01-000, 21-17-063
 * onto 01-02-027, 21-32-099 onto 01-17-063), and every room of building 22
 * and above wraps so. Buildings 01 to 20 and building 21 up to floor 16,
 * room 035 give codes that do not overlap, with floors 01 to 32 and rooms
 * 000 to 099; a floor above 32 or a room above 099 takes the code of a room
 * of the next building or floor. The every-room range of list mode 1 ends at
 * 65000, building 21, floor 11, room 000. Where the description says
 * "clamped", a building, floor or room of 0 counts as 1 first. The library
 * stores whatever these give; the toblix tools refuse the rooms that wrap or
 * lie past 65000 unless told otherwise (share/room_cases.tsv).
 *
 * List modes (argument 16), the records each reads and the blocks written:
 * | Mode | Records read | On the card | Blocks |
 * |---|---|---|---|
 * | 0, one room | record 0, extra number included | its room code and extra number | 2 |
 * | 1, a range | record 0; also record 1 for levels but 0, 1, 2 | a first and a last room code | 2 |
 * | 2, a list | records 0 to @p record_count - 1, extras too | a room code and extra number each | 3 |
 * | 3, ranges | records 0 to @p record_count - 1 | a first room code and a span each | 3 |
 * | 4, no room | none: the room text is not read | room code 0, read back as list mode 0 | 2 |
 *
 * - List mode 1 by level: 0 gives the range 0 to 65000 (the whole house;
 *   record 0 must still be there and decimal); 1 the clamped code of record
 *   0 to that code + 3200 (its building); 2 to that code + 100 (its floor);
 *   any other level the clamped code of record 0 to the code of record 1.
 * - List mode 3 by level: 12 takes one record per entry, with the span 99
 *   (a floor's rooms); 11 is refused (101) as soon as there is a record;
 *   any other level takes two records per entry, the first room (clamped)
 *   and the last, and the span last - first must be 0 to 255 (101 for more,
 *   for a last room below the first and for an odd count).
 * - A list mode outside 0 to 4 is refused (101).
 * - In list mode 2 ten entries fit the card; with 11 or more, nine stay on
 *   it and its last byte names the first block + 4, where the list would go
 *   on (nothing is written there). In list mode 3 nine entries fit; with 10
 *   or more, nine stay and the same link is set. Every record up to
 *   @p record_count is checked even when it does not reach the card.
 *
 * @param port         Argument 1: the encoder's port, stored first.
 * @param card_number  Argument 2: the card number (32 bits, card bytes 4-7).
 * @param first_block  Argument 3: the first block written, low 8 bits; a
 *                     trailer is stepped over.
 * @param diversify    Argument 4: low 8 bits not 0: the key is diversified by
 *                     the card's serial number.
 * @param key          Argument 5: the sector key, 12 hexadecimal digits.
 * @param code16       Argument 6: Code16, a hexadecimal text; its low 16 bits.
 * @param ignored7     Argument 7: ignored.
 * @param code24       Argument 8: Code24, a hexadecimal text; its low 24 bits.
 * @param rooms        Argument 9: the room text, a run of `00BBFFRRRXX`
 *                     records as above; not read in list mode 4.
 * @param second_date  Argument 10: the second date "YY-MM-DD", read in date
 *                     mode 2 only.
 * @param second_time  Argument 11: the second time "HH:MM:SS", read in date
 *                     mode 2 only.
 * @param date         Argument 12: the date "YY-MM-DD", read in date modes 0,
 *                     1 and 2.
 * @param time         Argument 13: the time "HH:MM:SS", read in date modes 0,
 *                     1 and 2.
 * @param level        Argument 14: the level, 0, 1, 2, 3, 10, 11, 12 or 13;
 *                     stored as its 3-bit code (low 3 bits of the code for
 *                     another value) and steering list modes 1 and 3.
 * @param mode_bits    Argument 15: two bits of the lock's own; the low 2 bits
 *                     become bits 1-0 of the card's mode byte.
 * @param list_mode    Argument 16: the list mode, 0 to 4 (table above).
 * @param record_count Argument 17: the number of room records, read in list
 *                     modes 2 and 3 only; 0 or below reads none (the list is
 *                     then empty). More records than the text holds: 101.
 * @param date_mode    Argument 18: 0 the date and time of argument 12 and
 *                     13; 1 their date only, followed by the three bytes of
 *                     arguments 19 to 21; 2 a stay from the date and time of
 *                     12 and 13 to that of 10 and 11, each to the hour and to
 *                     the minute rounded down to a multiple of 8. Its low 3
 *                     bits become the card's date mode: any value but 0, 1
 *                     and 2 writes no date, and ReadMessage() then reports
 *                     none when those bits are 3, 4, 6 or 7, else 00-00-00.
 * @param extra1       Argument 19: date mode 1 only: a byte (low 8 bits)
 *                     stored inverted in card byte 11.
 * @param extra2       Argument 20: date mode 1 only: a byte stored inverted
 *                     in card byte 12.
 * @param extra3       Argument 21: date mode 1 only: a byte stored inverted
 *                     in card byte 13.
 * @param option1      Argument 22: option flag: not 0 sets bit 1 of the card
 *                     type.
 * @param option0      Argument 23: option flag: not 0 sets bit 0 of the card
 *                     type.
 * @param ignored24    Argument 24: ignored.
 * @param type_byte    Argument 25: the card's type byte (card byte 8), low 8
 *                     bits, for the lock.
 * @retval 0   The card was written.
 * @retval 101 The arguments were refused before any exchange (list mode
 *             outside 0 to 4, a room record missing or not decimal, level
 *             11 or a span above 255 in list mode 3); the card is untouched.
 * @retval 223 Diversification asked for and the card's serial number could
 *             not be read (no encoder, no card); nothing was written.
 * @retval 212 A block could not be written: also no encoder on the port, the
 *             port busy (another program holds it), no card, or a key that
 *             does not open the sector. The blocks before it stay written.
 */
TOBLIX_API int32_t TOBLIX_CALL KeyCard(int32_t port, int32_t card_number, int32_t first_block,
                                       int32_t diversify, const char* key, const char* code16,
                                       int32_t ignored7, const char* code24, const char* rooms,
                                       const char* second_date, const char* second_time, const char* date,
                                       const char* time, int32_t level, int32_t mode_bits, int32_t list_mode,
                                       int32_t record_count, int32_t date_mode, int32_t extra1,
                                       int32_t extra2, int32_t extra3, int32_t option1, int32_t option0,
                                       int32_t ignored24, int32_t type_byte) TOBLIX_NOEXCEPT;

/**
 * @brief Issues a clear card (two blocks, date mode 0).
 *
 * @param port        Argument 1: the encoder's port, stored first.
 * @param card_number Argument 2: the card number (32 bits).
 * @param first_block Argument 3: the first block written, low 8 bits; a
 *                    trailer is stepped over.
 * @param diversify   Argument 4: low 8 bits not 0: the key is diversified by
 *                    the card's serial number.
 * @param key         Argument 5: the sector key, 12 hexadecimal digits.
 * @param code16      Argument 6: Code16, a hexadecimal text; its low 16 bits.
 * @param ignored7    Argument 7: ignored.
 * @param code24      Argument 8: Code24, a hexadecimal text; its low 24 bits.
 * @param date        Argument 9: the date "YY-MM-DD".
 * @param time        Argument 10: the time "HH:MM:SS".
 * @param level       Argument 11: the level, 0, 1, 2, 3, 10, 11, 12 or 13.
 * @param ignored12   Argument 12: ignored.
 * @param type_byte   Argument 13: the card's type byte, low 8 bits.
 * @retval 0   The card was written.
 * @retval 223 Diversification asked for and the serial number could not be
 *             read; nothing was written.
 * @retval 212 A block could not be written (also: no encoder, the port busy
 *             with another program, no card, a wrong key); the blocks before
 *             it stay written.
 */
TOBLIX_API int32_t TOBLIX_CALL ClearCard(int32_t port, int32_t card_number, int32_t first_block,
                                         int32_t diversify, const char* key, const char* code16,
                                         int32_t ignored7, const char* code24, const char* date,
                                         const char* time, int32_t level, int32_t ignored12,
                                         int32_t type_byte) TOBLIX_NOEXCEPT;

/**
 * @brief Issues a checkout card: the clear card's layout with another card
 *        type (two blocks, date mode 0).
 *
 * @param port        Argument 1: the encoder's port, stored first.
 * @param card_number Argument 2: the card number (32 bits).
 * @param first_block Argument 3: the first block written, low 8 bits; a
 *                    trailer is stepped over.
 * @param diversify   Argument 4: low 8 bits not 0: the key is diversified by
 *                    the card's serial number.
 * @param key         Argument 5: the sector key, 12 hexadecimal digits.
 * @param code16      Argument 6: Code16, a hexadecimal text; its low 16 bits.
 * @param ignored7    Argument 7: ignored.
 * @param code24      Argument 8: Code24, a hexadecimal text; its low 24 bits.
 * @param date        Argument 9: the date "YY-MM-DD".
 * @param time        Argument 10: the time "HH:MM:SS".
 * @param level       Argument 11: the level, 0, 1, 2, 3, 10, 11, 12 or 13.
 * @param ignored12   Argument 12: ignored.
 * @param type_byte   Argument 13: the card's type byte, low 8 bits.
 * @retval 0   The card was written.
 * @retval 223 Diversification asked for and the serial number could not be
 *             read; nothing was written.
 * @retval 212 A block could not be written (also: no encoder, the port busy
 *             with another program, no card, a wrong key); the blocks before
 *             it stay written.
 */
TOBLIX_API int32_t TOBLIX_CALL CheckoutCard(int32_t port, int32_t card_number, int32_t first_block,
                                            int32_t diversify, const char* key, const char* code16,
                                            int32_t ignored7, const char* code24, const char* date,
                                            const char* time, int32_t level, int32_t ignored12,
                                            int32_t type_byte) TOBLIX_NOEXCEPT;

/**
 * @brief Issues a stop card (two blocks, date mode 0): a 16-bit value, and
 *        a type byte of 1 when the value is not 0, else 0.
 *
 * @param port        Argument 1: the encoder's port, stored first.
 * @param card_number Argument 2: the card number (32 bits).
 * @param first_block Argument 3: the first block written, low 8 bits; a
 *                    trailer is stepped over.
 * @param diversify   Argument 4: low 8 bits not 0: the key is diversified by
 *                    the card's serial number.
 * @param key         Argument 5: the sector key, 12 hexadecimal digits.
 * @param code16      Argument 6: Code16, a hexadecimal text; its low 16 bits.
 * @param ignored7    Argument 7: ignored.
 * @param code24      Argument 8: Code24, a hexadecimal text; its low 24 bits.
 * @param date        Argument 9: the date "YY-MM-DD".
 * @param time        Argument 10: the time "HH:MM:SS".
 * @param level       Argument 11: the level, 0, 1, 2, 3, 10, 11, 12 or 13.
 * @param ignored12   Argument 12: ignored.
 * @param value       Argument 13: its low 16 bits go to card bytes 22-23
 *                    (low byte first); the type byte is 1 when the whole
 *                    value is not 0.
 * @retval 0   The card was written.
 * @retval 223 Diversification asked for and the serial number could not be
 *             read; nothing was written.
 * @retval 212 A block could not be written (also: no encoder, the port busy
 *             with another program, no card, a wrong key); the blocks before
 *             it stay written.
 */
TOBLIX_API int32_t TOBLIX_CALL StopCard(int32_t port, int32_t card_number, int32_t first_block,
                                        int32_t diversify, const char* key, const char* code16,
                                        int32_t ignored7, const char* code24, const char* date,
                                        const char* time, int32_t level, int32_t ignored12,
                                        int32_t value) TOBLIX_NOEXCEPT;

/**
 * @brief Issues a blacklist card (two blocks, date mode 0): a 32-bit value
 *        and a flag.
 *
 * @param port        Argument 1: the encoder's port, stored first.
 * @param card_number Argument 2: the card number (32 bits).
 * @param first_block Argument 3: the first block written, low 8 bits; a
 *                    trailer is stepped over.
 * @param diversify   Argument 4: low 8 bits not 0: the key is diversified by
 *                    the card's serial number.
 * @param key         Argument 5: the sector key, 12 hexadecimal digits.
 * @param code16      Argument 6: Code16, a hexadecimal text; its low 16 bits.
 * @param ignored7    Argument 7: ignored.
 * @param code24      Argument 8: Code24, a hexadecimal text; its low 24 bits.
 * @param date        Argument 9: the date "YY-MM-DD".
 * @param time        Argument 10: the time "HH:MM:SS".
 * @param level       Argument 11: the level, 0, 1, 2, 3, 10, 11, 12 or 13.
 * @param ignored12   Argument 12: ignored.
 * @param value       Argument 13: 32 bits to card bytes 22-25, most
 *                    significant byte first (usually the card number to
 *                    bar).
 * @param flag        Argument 14: not 0 (any bit) gives the type byte 0x55,
 *                    0 gives 0x2A.
 * @retval 0   The card was written.
 * @retval 223 Diversification asked for and the serial number could not be
 *             read; nothing was written.
 * @retval 212 A block could not be written (also: no encoder, the port busy
 *             with another program, no card, a wrong key); the blocks before
 *             it stay written.
 */
TOBLIX_API int32_t TOBLIX_CALL BlacklistCard(int32_t port, int32_t card_number, int32_t first_block,
                                             int32_t diversify, const char* key, const char* code16,
                                             int32_t ignored7, const char* code24, const char* date,
                                             const char* time, int32_t level, int32_t ignored12,
                                             int32_t value, int32_t flag) TOBLIX_NOEXCEPT;

/**
 * @brief Issues a cipher card (three blocks, date mode 0): the level also
 *        chooses a room entry from one room record.
 *
 * | Level | Room entry | Room text |
 * |---|---|---|
 * | 0, 10, 11, 12, 13 | none | not read (may be empty) |
 * | 1 | a range: the clamped room code of the record to that + 3200 (its building) | building, floor, room |
 * | 2 | a range: the clamped room code to that + 100 (its floor) | building, floor, room |
 * | 3 | one room: its room code and extra number | building, floor, room, extra |
 *
 * @param port        Argument 1: the encoder's port, stored first.
 * @param card_number Argument 2: the card number (32 bits).
 * @param first_block Argument 3: the first block written, low 8 bits; a
 *                    trailer is stepped over.
 * @param diversify   Argument 4: low 8 bits not 0: the key is diversified by
 *                    the card's serial number.
 * @param key         Argument 5: the sector key, 12 hexadecimal digits.
 * @param code16      Argument 6: Code16, a hexadecimal text; its low 16 bits.
 * @param ignored7    Argument 7: ignored.
 * @param code24      Argument 8: Code24, a hexadecimal text; its low 24 bits
 *                    (written twice).
 * @param rooms       Argument 9: one `00BBFFRRRXX` room record as for
 *                    KeyCard(), read for levels 1, 2 and 3 only.
 * @param date        Argument 10: the date "YY-MM-DD".
 * @param time        Argument 11: the time "HH:MM:SS".
 * @param level       Argument 12: the level, 0, 1, 2, 3, 10, 11, 12 or 13
 *                    (table above); any other value is refused (101).
 * @retval 0   The card was written.
 * @retval 101 A level outside the eight, or a room record the level needs
 *             that is missing or not decimal; refused before any exchange.
 * @retval 223 Diversification asked for and the serial number could not be
 *             read; nothing was written.
 * @retval 212 A block could not be written (also: no encoder, the port busy
 *             with another program, no card, a wrong key); the blocks before
 *             it stay written.
 */
TOBLIX_API int32_t TOBLIX_CALL CipherCard(int32_t port, int32_t card_number, int32_t first_block,
                                          int32_t diversify, const char* key, const char* code16,
                                          int32_t ignored7, const char* code24, const char* rooms,
                                          const char* date, const char* time, int32_t level) TOBLIX_NOEXCEPT;

/**
 * @brief Issues a delete card: three blocks of card type 0 holding a value,
 *        Code16 and the six date and time numbers unpacked, one byte each.
 *
 * @param port        Argument 1: the encoder's port, stored first.
 * @param value       Argument 2: 32 bits to card bytes 4-7, most significant
 *                    byte first (where other cards hold the card number).
 * @param first_block Argument 3: the first block written, low 8 bits; a
 *                    trailer is stepped over.
 * @param diversify   Argument 4: low 8 bits not 0: the key is diversified by
 *                    the card's serial number.
 * @param key         Argument 5: the sector key, 12 hexadecimal digits.
 * @param code16      Argument 6: Code16, a hexadecimal text; its low 16 bits.
 * @param ignored7    Argument 7: ignored.
 * @param date        Argument 8: the date "YY-MM-DD" (year, month, day to
 *                    card bytes 8-10).
 * @param time        Argument 9: the time "HH:MM:SS" (hour, minute, second to
 *                    card bytes 11-13).
 * @retval 0   The card was written.
 * @retval 223 Diversification asked for and the serial number could not be
 *             read; nothing was written.
 * @retval 212 A block could not be written (also: no encoder, the port busy
 *             with another program, no card, a wrong key); the blocks before
 *             it stay written.
 */
TOBLIX_API int32_t TOBLIX_CALL DelCard(int32_t port, int32_t value, int32_t first_block, int32_t diversify,
                                       const char* key, const char* code16, int32_t ignored7,
                                       const char* date, const char* time) TOBLIX_NOEXCEPT;

/**
 * @brief Issues the installation card: 48 bytes in blocks 60, 61 and 62
 *        (sector 15), written with the card's transport key FFFFFFFFFFFF,
 *        never diversified; no card header.
 *
 * Sector 15 of the card must still open with the transport key. The card
 * carries the system's sector key to the locks, the option bits, a clock
 * setting and the values below, in this order on the card:
 * | Card bytes | Content |
 * |---|---|
 * | 0 | 0xAA |
 * | 1 | option bits 0 to 6 from arguments 22, 29, 24, 30, 26, 32, 23 (below); bit 7 is 0 |
 * | 2-3 | argument 5: low 16 bits of a hexadecimal text, low byte first |
 * | 4-6, 7-9, 10-12, 13-15 | arguments 7, 8, 9, 10: low 24 bits of hex texts, high byte first |
 * | 16-18 | argument 14 (fifth, before argument 11) |
 * | 19-21, 22-24, 25-27 | arguments 11, 12, 13 |
 * | 28-29 | argument 21: low 16 bits, low byte first |
 * | 30 | argument 20: low 8 bits |
 * | 31 | 0 |
 * | 32-37 | argument 4: the sector key, in the scrambled form the encoder uses |
 * | 38 | argument 2: low 8 bits |
 * | 39-41 | argument 16: seconds, minutes, hours in BCD |
 * | 42-44 | argument 15: day, month, year in BCD |
 * | 45 | the weekday of the date (1 Monday to 7 Sunday) in bits 2-0; bit 7 when argument 3 is exactly 1 |
 * | 46, 47 | 0 and 8 |
 *
 * Option bits: arguments 24, 26, 30 and 32 set their bit when they are not
 * 0. Arguments 22, 23 and 29 act the other way round: they set their bit
 * when they are 0 and clear it when they are not (all seven 0 give 0x43,
 * all seven 1 give 0x3C). Argument 3 acts only when it is exactly 1: a
 * Visual Basic host that passes `True`, which is -1, does not set the bit;
 * pass 1.
 *
 * The date and time are cut by position, not by separator: characters 1-2,
 * 4-5 and 7 to the end; characters 3 and 6 are not read. Pass "YY-MM-DD"
 * (years 2000 to 2099, for the weekday) and "HH:MM:SS", two digits each.
 *
 * @param port       Argument 1: the encoder's port, stored first.
 * @param byte38     Argument 2: a byte for the locks (card byte 38), low 8
 *                   bits.
 * @param clock_flag Argument 3: exactly 1 sets bit 7 of card byte 45; any
 *                   other value (-1, `True` in Visual Basic, included) does
 *                   not.
 * @param key        Argument 4: the system's sector key the locks are to
 *                   use, 12 hexadecimal digits (card bytes 32-37).
 * @param hex5       Argument 5: a hexadecimal text, low 16 bits (card bytes
 *                   2-3).
 * @param ignored6   Argument 6: ignored.
 * @param hex7       Argument 7: a hexadecimal text, low 24 bits (bytes 4-6).
 * @param hex8       Argument 8: a hexadecimal text, low 24 bits (bytes 7-9).
 * @param hex9       Argument 9: a hexadecimal text, low 24 bits (bytes 10-12).
 * @param hex10      Argument 10: a hexadecimal text, low 24 bits (bytes
 *                   13-15).
 * @param hex11      Argument 11: a hexadecimal text, low 24 bits (bytes
 *                   19-21).
 * @param hex12      Argument 12: a hexadecimal text, low 24 bits (bytes
 *                   22-24).
 * @param hex13      Argument 13: a hexadecimal text, low 24 bits (bytes
 *                   25-27).
 * @param hex14      Argument 14: a hexadecimal text, low 24 bits (bytes
 *                   16-18).
 * @param date       Argument 15: the date "YY-MM-DD" for the locks' clocks
 *                   (bytes 42-45).
 * @param time       Argument 16: the time "HH:MM:SS" (bytes 39-41).
 * @param ignored17  Argument 17: ignored.
 * @param ignored18  Argument 18: ignored.
 * @param ignored19  Argument 19: ignored.
 * @param byte30     Argument 20: a byte, low 8 bits (byte 30).
 * @param word28     Argument 21: a 16-bit value, low 16 bits (bytes 28-29).
 * @param option22   Argument 22: option bit 0, set when this is 0.
 * @param option23   Argument 23: option bit 6, set when this is 0.
 * @param option24   Argument 24: option bit 2, set when this is not 0.
 * @param ignored25  Argument 25: ignored.
 * @param option26   Argument 26: option bit 4, set when this is not 0.
 * @param ignored27  Argument 27: ignored.
 * @param ignored28  Argument 28: ignored.
 * @param option29   Argument 29: option bit 1, set when this is 0.
 * @param option30   Argument 30: option bit 3, set when this is not 0.
 * @param ignored31  Argument 31: ignored.
 * @param option32   Argument 32: option bit 5, set when this is not 0.
 * @param ignored33  Argument 33: ignored.
 * @param ignored34  Argument 34: ignored.
 * @retval 0   The three blocks were written.
 * @retval 2   The port could not be opened (no encoder there).
 * @retval 252 The port refused its settings.
 * @retval 253 No reply (no encoder on the port), or the reply stopped short.
 * @retval 235 The reply did not begin with the fixed header.
 * @retval 240 The reply's check value was wrong.
 * @return Otherwise the encoder's raw status byte (1 to 255) for the first
 *         block it refused: no card, or sector 15 no longer opens with the
 *         transport key. The blocks before it stay written.
 */
TOBLIX_API int32_t TOBLIX_CALL
InstallationCard(int32_t port, int32_t byte38, int32_t clock_flag, const char* key, const char* hex5,
                 int32_t ignored6, const char* hex7, const char* hex8, const char* hex9, const char* hex10,
                 const char* hex11, const char* hex12, const char* hex13, const char* hex14, const char* date,
                 const char* time, int32_t ignored17, int32_t ignored18, int32_t ignored19, int32_t byte30,
                 int32_t word28, int32_t option22, int32_t option23, int32_t option24, int32_t ignored25,
                 int32_t option26, int32_t ignored27, int32_t ignored28, int32_t option29, int32_t option30,
                 int32_t ignored31, int32_t option32, int32_t ignored33, int32_t ignored34) TOBLIX_NOEXCEPT;

/**
 * @brief Does nothing: the argument list of InstallationCard(), all of it
 *        ignored.
 *
 * @param ignored1  Argument 1: ignored; the port is not stored.
 * @param ignored2  Argument 2: ignored.
 * @param ignored3  Argument 3: ignored.
 * @param ignored4  Argument 4: ignored (never read; may be null).
 * @param ignored5  Argument 5: ignored (never read).
 * @param ignored6  Argument 6: ignored.
 * @param ignored7  Argument 7: ignored (never read).
 * @param ignored8  Argument 8: ignored (never read).
 * @param ignored9  Argument 9: ignored (never read).
 * @param ignored10 Argument 10: ignored (never read).
 * @param ignored11 Argument 11: ignored (never read).
 * @param ignored12 Argument 12: ignored (never read).
 * @param ignored13 Argument 13: ignored (never read).
 * @param ignored14 Argument 14: ignored (never read).
 * @param ignored15 Argument 15: ignored (never read).
 * @param ignored16 Argument 16: ignored (never read).
 * @param ignored17 Argument 17: ignored.
 * @param ignored18 Argument 18: ignored.
 * @param ignored19 Argument 19: ignored.
 * @param ignored20 Argument 20: ignored.
 * @param ignored21 Argument 21: ignored.
 * @param ignored22 Argument 22: ignored.
 * @param ignored23 Argument 23: ignored.
 * @param ignored24 Argument 24: ignored.
 * @param ignored25 Argument 25: ignored.
 * @param ignored26 Argument 26: ignored.
 * @param ignored27 Argument 27: ignored.
 * @param ignored28 Argument 28: ignored.
 * @param ignored29 Argument 29: ignored.
 * @param ignored30 Argument 30: ignored.
 * @param ignored31 Argument 31: ignored.
 * @param ignored32 Argument 32: ignored.
 * @param ignored33 Argument 33: ignored.
 * @param ignored34 Argument 34: ignored.
 * @return #TOBLIX_NOT_SUPPORTED (121), at once; neither the stored port,
 *         the encoder nor the card is touched.
 */
TOBLIX_API int32_t TOBLIX_CALL InstallationCard2(
    int32_t ignored1, int32_t ignored2, int32_t ignored3, const char* ignored4, const char* ignored5,
    int32_t ignored6, const char* ignored7, const char* ignored8, const char* ignored9, const char* ignored10,
    const char* ignored11, const char* ignored12, const char* ignored13, const char* ignored14,
    const char* ignored15, const char* ignored16, int32_t ignored17, int32_t ignored18, int32_t ignored19,
    int32_t ignored20, int32_t ignored21, int32_t ignored22, int32_t ignored23, int32_t ignored24,
    int32_t ignored25, int32_t ignored26, int32_t ignored27, int32_t ignored28, int32_t ignored29,
    int32_t ignored30, int32_t ignored31, int32_t ignored32, int32_t ignored33,
    int32_t ignored34) TOBLIX_NOEXCEPT;

/**
 * @brief Issues a clock card (two blocks, date mode 5), which sets the
 *        locks' clocks to the date and time it carries.
 *
 * The date and time are cut like the other cards' (at spaces, ":" and "-"),
 * but each piece is read as a hexadecimal number, so decimal digits give
 * BCD: 58 becomes the byte 0x58, and a four-digit year 2009 gives 0x09.
 * ReadMessage() reports its date as 00-00-00.
 *
 * @param port        Argument 1: the encoder's port, stored first.
 * @param card_number Argument 2: the card number (32 bits).
 * @param first_block Argument 3: the first block written, low 8 bits; a
 *                    trailer is stepped over.
 * @param diversify   Argument 4: low 8 bits not 0: the key is diversified by
 *                    the card's serial number.
 * @param key         Argument 5: the sector key, 12 hexadecimal digits.
 * @param code16      Argument 6: Code16, a hexadecimal text; its low 16 bits.
 * @param ignored7    Argument 7: ignored.
 * @param code24      Argument 8: Code24, a hexadecimal text; its low 24 bits.
 * @param date        Argument 9: the date "YY-MM-DD".
 * @param time        Argument 10: the time "HH:MM:SS".
 * @param level       Argument 11: the level, 0, 1, 2, 3, 10, 11, 12 or 13.
 * @param ignored12   Argument 12: ignored.
 * @retval 0   The card was written.
 * @retval 223 Diversification asked for and the serial number could not be
 *             read; nothing was written.
 * @retval 212 A block could not be written (also: no encoder, the port busy
 *             with another program, no card, a wrong key); the blocks before
 *             it stay written.
 */
TOBLIX_API int32_t TOBLIX_CALL ClockCard(int32_t port, int32_t card_number, int32_t first_block,
                                         int32_t diversify, const char* key, const char* code16,
                                         int32_t ignored7, const char* code24, const char* date,
                                         const char* time, int32_t level, int32_t ignored12) TOBLIX_NOEXCEPT;

/**
 * @brief Prepares a data-register card, on which a lock leaves its event
 *        log: writes only the card's header (two blocks, date mode 5).
 *
 * The header's type byte is the first block + 2 (plain arithmetic, low 8
 * bits, no trailer stepped over): the block where the lock keeps its
 * register information. From the first block of a sector (4, 8, ...) that
 * is the sector's third block, which this call does not write; the lock
 * fills it and the data blocks, and ReadRecord() lists them.
 *
 * @param port        Argument 1: the encoder's port, stored first.
 * @param card_number Argument 2: the card number (32 bits).
 * @param first_block Argument 3: the first block written, low 8 bits; a
 *                    trailer is stepped over. Pass the same block to
 *                    ReadRecord().
 * @param diversify   Argument 4: low 8 bits not 0: the key is diversified by
 *                    the card's serial number.
 * @param key         Argument 5: the sector key, 12 hexadecimal digits.
 * @param code16      Argument 6: Code16, a hexadecimal text; its low 16 bits.
 * @param ignored7    Argument 7: ignored.
 * @param code24      Argument 8: Code24, a hexadecimal text; its low 24 bits.
 * @param ignored9    Argument 9: ignored, never read (may be null).
 * @param ignored10   Argument 10: ignored, never read (may be null).
 * @param level       Argument 11: the level, 0, 1, 2, 3, 10, 11, 12 or 13.
 * @param ignored12   Argument 12: ignored.
 * @param value13     Argument 13: its low 16 bits go to card bytes 22-23,
 *                    most significant byte first.
 * @param value14     Argument 14: its half (divided by 2, rounded toward 0)
 *                    goes to card bytes 24-25, low 16 bits, low byte first.
 * @param ignored15   Argument 15: ignored.
 * @param ignored16   Argument 16: ignored.
 * @retval 0   The card was written.
 * @retval 223 Diversification asked for and the serial number could not be
 *             read; nothing was written.
 * @retval 212 A block could not be written (also: no encoder, the port busy
 *             with another program, no card, a wrong key); the blocks before
 *             it stay written.
 */
TOBLIX_API int32_t TOBLIX_CALL FormatDataRegister(int32_t port, int32_t card_number, int32_t first_block,
                                                  int32_t diversify, const char* key, const char* code16,
                                                  int32_t ignored7, const char* code24, const char* ignored9,
                                                  const char* ignored10, int32_t level, int32_t ignored12,
                                                  int32_t value13, int32_t value14, int32_t ignored15,
                                                  int32_t ignored16) TOBLIX_NOEXCEPT;

/** @} */

/** @name Card reading
 *  @{ */

/**
 * @brief Reads a card back: its card number, level, Code16 and date.
 *
 * Reads blocks @p first_block, +1 and +2 exactly (block numbers wrap from
 * 255 to 0; no trailer is stepped over), and one block more when the last
 * byte of the third holds a list continuation (its content is not
 * reported). A card reads back as written when @p first_block is the first
 * block of a sector for a three-block card (guest cards in list modes 2 and
 * 3, cipher and delete cards), or the first or second block of a sector for
 * a two-block card. The card's content is not validated: a blank or foreign
 * card gives whatever its bytes decode to, with result 0. No
 * end-of-operation command is sent. On any failure no output is written.
 *
 * The date text by the card's date mode: 0 and 1 the date written; 2 (a
 * stay) not the second date but the start date-time plus the second date's
 * first two bytes taken as a number; 5 (clock and data-register cards)
 * "00-00-00"; 3, 4, 6, 7 none. A delete card gives its level as 0 and a
 * date decoded from its unpacked numbers.
 *
 * @param port             Argument 1: the encoder's port, stored first.
 * @param first_block      Argument 2: the card's first block, low 8 bits.
 * @param diversify        Argument 3: low 8 bits not 0: the key is diversified
 *                         by the card's serial number (note: third here,
 *                         fourth on the card writers).
 * @param[out] card_number Argument 4: receives the card number (card bytes
 *                         4-7, all 32 bits: above 2147483647 it reads
 *                         negative as a signed integer).
 * @param ignored5         Argument 5: ignored.
 * @param[out] level       Argument 6: receives the level: 0, 1, 2, 3, 10, 11,
 *                         12 or 13.
 * @param key              Argument 7: the sector key, 12 hexadecimal digits
 *                         (note: seventh here).
 * @param[out] code16      Argument 8: buffer of at least
 *                         #TOBLIX_CODE16_TEXT_BYTES (5) bytes; receives Code16
 *                         in lower-case hexadecimal without leading zeros
 *                         ("12", "abcd", "0").
 * @param ignored9         Argument 9: ignored.
 * @param[out] date        Argument 10: buffer of at least
 *                         #TOBLIX_DATE_TEXT_BYTES (10) bytes; receives the
 *                         date "YY-MM-DD" (each number at least two digits;
 *                         a year field of 100 to 127 takes three). Left as it
 *                         was in date modes 3, 4, 6 and 7, while the other
 *                         outputs are still written.
 * @retval 0   The card was read and the outputs written.
 * @retval 223 Diversification asked for and the card's serial number could
 *             not be read (no encoder, no card); nothing was read.
 * @retval 2   The port could not be opened (no encoder there).
 * @retval 252 The port refused its settings.
 * @retval 253 No reply (no encoder on the port), or the reply stopped short.
 * @retval 235 The reply did not begin with the fixed header.
 * @retval 240 The reply's check value was wrong.
 * @retval 239 A block reply carried fewer than the block's 16 bytes.
 * @return Otherwise the encoder's raw status byte (1 to 255) for the first
 *         block it refused: no card, a key that does not open the sector,
 *         access bits that forbid the read.
 */
TOBLIX_API int32_t TOBLIX_CALL ReadMessage(int32_t port, int32_t first_block, int32_t diversify,
                                           int32_t* card_number, int32_t ignored5, int32_t* level,
                                           const char* key, char* code16, int32_t ignored9,
                                           char* date) TOBLIX_NOEXCEPT;

/**
 * @brief Lists the event records that a lock left on a data-register card
 *        (see FormatDataRegister()).
 *
 * Reads the header block, then the register information block that the
 * header's type byte names, and reports the register's Code16, its room,
 * the record count and two words of its status. With a count that is not 0
 * it then reads the data blocks, two event records each (a card number and
 * a date and time): every block from 4 to 255 except the sector trailers
 * and the four blocks from @p header_block on, until 120 blocks have been
 * read; a block the encoder refuses (a key that does not open it, a block
 * beyond the card's end) adds nothing. That takes one exchange per block,
 * up to 213. Then it sends the end-of-operation command.
 *
 * The list is "###", the room and count text, then one 30-character line
 * per record, with no separator and no line end. A line is the card number
 * as 10 decimal digits with leading zeros, "10", "U", the time
 * "YY-MM-DDhh:mm:ss" (no separator between day and hour) and "0":
 * `001234567810U09-12-3114:30:580`. The first count records read are
 * listed, in the order their blocks were read; a record whose year field is
 * 100 or more gets no line. The count may name more records than the card
 * gave (at most #TOBLIX_MAX_EVENT_RECORDS, 240, are ever read): only those
 * read are listed, while the count outputs keep the register's count.
 * A buffer of #TOBLIX_RECORD_LIST_BYTES (7220) bytes holds every list.
 *
 * The room text is 11 characters in the room record layout of KeyCard():
 * "01", building, floor, room, "00" (room code 103 gives "01010200300").
 *
 * @param port             Argument 1: the encoder's port, stored first.
 * @param header_block     Argument 2: the card's header block, the first
 *                         block given to FormatDataRegister(); its low 8 bits
 *                         name the block read, while the scan compares block
 *                         numbers with the whole value.
 * @param diversify        Argument 3: low 8 bits not 0: the key is diversified
 *                         by the card's serial number.
 * @param[out] info_word   Argument 4: receives the register's word at bytes
 *                         6-7 of its information block, unchanged (0 to
 *                         65535).
 * @param[out] count       Argument 5: receives the record count (0 to 65535).
 * @param[out] listed      Argument 6: receives 1 when the count is not 0 and
 *                         the list was written, 0 when the count is 0 or the
 *                         scan failed.
 * @param[out] status_bits Argument 7: receives bits 10-0 of the register's
 *                         status word (0 to 2047).
 * @param[out] info_read   Argument 8: receives 1 once the register
 *                         information block was read; left untouched before.
 * @param key              Argument 9: the sector key, 12 hexadecimal digits,
 *                         used for every block.
 * @param[out] code16      Argument 10: buffer of at least
 *                         #TOBLIX_CODE16_TEXT_BYTES (5) bytes; receives the
 *                         register's Code16 in lower-case hexadecimal without
 *                         leading zeros.
 * @param[out] room_count  Argument 11: buffer of at least
 *                         #TOBLIX_ROOM_COUNT_TEXT_BYTES (17) bytes; receives
 *                         the room text followed by the count with at least
 *                         three digits ("01010200300001").
 * @param[out] list        Argument 12: buffer of at least 20 + 30 x n bytes,
 *                         n being the count but at most 240, so
 *                         #TOBLIX_RECORD_LIST_BYTES (7220) for any count;
 *                         receives the list. Written only when the
 *                         result is 0 and the count is not 0.
 * @retval 0   The register was read (and, with a count, the list written).
 * @retval 223 Diversification asked for and the card's serial number could
 *             not be read (no encoder, no card); no output was written.
 * @retval 2   The port could not be opened (no encoder there).
 * @retval 252 The port refused its settings.
 * @retval 253 No reply (no encoder on the port), or the reply stopped short.
 * @retval 235 The reply did not begin with the fixed header.
 * @retval 240 The reply's check value was wrong.
 * @retval 239 A block reply carried fewer than the block's 16 bytes.
 * @return Otherwise the encoder's raw status byte (1 to 255) when it refused
 *         the header block or the information block (no card, a wrong
 *         key). On a failure of those first reads no output was written. A
 *         link code (2, 252, 253, 235, 240, 239) can also come after the
 *         information block was read, when the encoder stopped answering
 *         during the scan before the records the count names were read:
 *         then arguments 4, 5, 7, 8, 10 and 11 are written, @p listed is 0,
 *         the list is untouched and no end of operation is sent.
 */
TOBLIX_API int32_t TOBLIX_CALL ReadRecord(int32_t port, int32_t header_block, int32_t diversify,
                                          int32_t* info_word, int32_t* count, int32_t* listed,
                                          int32_t* status_bits, int32_t* info_read, const char* key,
                                          char* code16, char* room_count, char* list) TOBLIX_NOEXCEPT;

/** @} */

/** @name Utilities
 *  Text and number utilities for the host; none of them talks to the
 *  encoder or touches the stored port.
 *  @{ */

/**
 * @brief XOR of two hexadecimal texts and a built-in constant, as
 *        upper-case hexadecimal text.
 *
 * Both texts are filled with '0' digits on the left to 8 characters. For
 * two texts of at most 8 hexadecimal digits (either case) the result is
 * the 8-digit text of first XOR second XOR the constant as 32-bit numbers.
 * A first text longer than 8 gives as many digits as it has (rounded up to
 * even), every digit after the eighth "F"; a second text is read only as
 * far as the first. A character that is not a hexadecimal digit gives no
 * bits, and each bit compared with a missing one gives 1.
 *
 * @param first    Argument 1: the first hexadecimal text.
 * @param second   Argument 2: the second hexadecimal text.
 * @param[out] out Argument 3: buffer of at least 9 bytes, or the first
 *                 text's length rounded up to even, plus 1, when that is
 *                 more; receives the result and a terminating zero, and
 *                 nothing beyond. It may be the buffer of @p first or
 *                 @p second: the result is built whole before it is written.
 * @return 0 (#TOBLIX_OK), always.
 */
TOBLIX_API int32_t TOBLIX_CALL XORSS(const char* first, const char* second, char* out) TOBLIX_NOEXCEPT;

/**
 * @brief Replaces a hexadecimal text by its two-digit XOR check: 0xAC XOR
 *        every byte the text spells ("1234" gives "8A").
 *
 * A text of odd length is read with one '0' in front ("12345" as "012345"
 * gives "CB"). Lower-case digits count as upper-case ones ("abcd" gives
 * "CA"); a character that is not a hexadecimal digit gives no bits ("12G4"
 * gives "FF").
 *
 * @param[in,out] text Argument 1: the hexadecimal text, in a buffer of at
 *                     least 3 bytes; overwritten with the two check digits
 *                     and a terminating zero, or with "-1" when the text has
 *                     fewer than 4 characters.
 * @return 0 (#TOBLIX_OK), always.
 */
TOBLIX_API int32_t TOBLIX_CALL XORDataCheck(char* text) TOBLIX_NOEXCEPT;

/**
 * @brief The value of a hexadecimal text.
 *
 * @param text Argument 1: the text; its first 63 characters are read as the
 *             C conversion "%lx" reads them: leading blanks skipped, an
 *             optional sign, an optional "0x", then digits of either case
 *             up to the first other character ("1A", "1a" and "0x1A" give
 *             26, "12G" gives 18, "-1A" gives -26).
 * @return The value as a signed 32-bit integer ("FFFFFFFF" gives -1); 0 when
 *         the text holds no hexadecimal number; -1 (all bits set) when the
 *         number does not fit 32 bits.
 */
TOBLIX_API int32_t TOBLIX_CALL HexToDec(const char* text) TOBLIX_NOEXCEPT;

/**
 * @brief Bitwise AND of two integers.
 *
 * @param a Argument 1: the first integer (all 32 bits).
 * @param b Argument 2: the second integer (all 32 bits).
 * @return @p a AND @p b (12 and 10 give 8).
 */
TOBLIX_API int32_t TOBLIX_CALL NumberAnd(int32_t a, int32_t b) TOBLIX_NOEXCEPT;

/**
 * @brief Derives a 12-character code of digits and letters from a short
 *        text and 12 data bytes. The same text and data always give the
 *        same code, in every build.
 *
 * @param text     Argument 1: the input text, at most 12 characters; a
 *                 shorter one counts as filled with spaces to 12 (the empty
 *                 text as 12 spaces).
 * @param[out] out Argument 2: buffer of at least #TOBLIX_CODE_TEXT_BYTES
 *                 (13) bytes; receives the 12 characters (0-9, a-z, A-Z)
 *                 and a terminating zero, or only the terminating zero when
 *                 the result is 302. It may be the buffer of @p text: the
 *                 code is built whole before it is written.
 * @param data     Argument 3: 12 bytes, any values (not a text); null
 *                 counts as 12 zero bytes.
 * @retval 0   The code was written.
 * @retval 302 The text is longer than 12 characters: it would share the
 *             code of its first 12.
 */
TOBLIX_API int32_t TOBLIX_CALL CalCryption(const char* text, char* out, const uint8_t* data) TOBLIX_NOEXCEPT;

/**
 * @brief Appends a text to a file, creating the file when it does not
 *        exist. The file is opened and closed inside the call.
 *
 * @param file_name Argument 1: the file, as the platform's file functions
 *                  take it (a relative name counts from the host's current
 *                  directory). An existing file is never truncated.
 * @param text      Argument 2: the text; its bytes are appended without the
 *                  terminating zero and without any line break of its own,
 *                  and the file is synced to its device before the call
 *                  returns. The empty text only creates the file if needed.
 * @retval 0   The whole text was appended.
 * @retval 301 The file could not be created, opened, written or synced (a
 *             missing folder, no permission, a full disk, a link that leads
 *             nowhere, which stays as it is): the text is not in the file.
 *             A file this call created is removed again, an existing one
 *             cut back to its former length (should even that fail, the
 *             bytes that did get written stay); nothing else is touched.
 */
TOBLIX_API int32_t TOBLIX_CALL AppendTex(const char* file_name, const char* text) TOBLIX_NOEXCEPT;

/** @} */

#if defined(__cplusplus)
}
#endif

#endif /* TOBLIX_H */
