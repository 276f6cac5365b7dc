/*
 * Windows host of TOBLIX.dll, run under Wine against the encoder simulator
 * on a COM port. The same source builds the 32-bit host (i686) and the
 * 64-bit one (x86-64), each beside the DLL of its width.
 *
 * It loads the DLL from its own folder, resolves every export by its plain
 * name and runs a front-desk session.
 *
 * 32-bit: every call goes through CallChecked, which pushes the arguments as
 * a __stdcall caller does and measures the stack pointer across the call: a
 * callee that removes the wrong number of bytes (cdecl, or another argument
 * count) is reported at that very call.
 *
 * 64-bit: every argument is still 32 bits wide except pointers, which are
 * 64. Each integer argument carries noise in the upper half of its 64-bit
 * slot, which a callee must ignore, and every text and buffer the host
 * passes lives above 4 GiB with a changed twin at the address cut to 32 bits
 * (high_buffers.h), so a pointer that loses its high half anywhere in the
 * DLL gives a wrong result or a write the host reports.
 *
 * Usage:
 *   toblix_host.exe offline DEAD-PORT
 *     every export, with arguments that need no encoder: the utilities, the
 *     refusals, and ports that do not open (DEAD-PORT must be mapped to a
 *     device that is not a serial port);
 *   toblix_host.exe session PORT
 *     the front-desk session against the simulator on COM<PORT>;
 *   toblix_host.exe network PORT
 *     the same session against a simulator on the network: TOBLIX_COM<PORT>
 *     in the environment holds its URL, and COM<PORT> is no serial port.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winioctl.h>

#include <ctype.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(__x86_64__)
#include "high_buffers.h"
#define HOST_64 1
#elif defined(__i386__)
#define HOST_64 0
#else
#error "the host is built for i686 or x86-64 Windows"
#endif

/* One argument as the caller passes it: a 32-bit stack slot on i686, a
 * 64-bit register or stack slot on x86-64. */
typedef uintptr_t Arg;

#if !HOST_64
/* ---- Calls through the stack-checking thunk ---------------------------- */

/* Pushes count 32-bit arguments right to left, calls fn and stores in *shift
 * how far the stack pointer moved across the call: 0 when the callee removed
 * exactly its arguments, as __stdcall requires. The stack is restored either
 * way. (cdecl itself; i686 C symbols carry a leading underscore.) */
int32_t CallChecked(FARPROC fn, int32_t count, const Arg* args, int32_t* shift);
__asm__(
    ".text\n"
    ".globl _CallChecked\n"
    "_CallChecked:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 12(%ebp), %ecx\n" /* count */
    "  movl 16(%ebp), %esi\n" /* args */
    "  movl %esp, %edi\n"     /* the stack pointer before the arguments */
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  decl %ecx\n"
    "  pushl (%esi,%ecx,4)\n"
    "  jmp 1b\n"
    "2:\n"
    "  call *8(%ebp)\n"
    "  movl %esp, %ecx\n"
    "  subl %edi, %ecx\n"
    "  movl 20(%ebp), %edx\n"
    "  movl %ecx, (%edx)\n"
    "  movl %edi, %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");
#else
/* ---- Calls in the x64 convention ----------------------------------------- */

enum { kMostArguments = 34 };
typedef int32_t (*WideExport)(Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg,
                              Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg,
                              Arg, Arg);

/* x64 has one convention: the first four arguments in registers, one 8-byte
 * slot each for the rest, the stack reserved and released by the caller. A
 * call with more arguments than the callee takes is therefore sound: it
 * reads its own and never touches the rest. */
static int32_t CallWide(FARPROC fn, int count, const Arg* args) {
  Arg a[kMostArguments] = {0};
  const WideExport export_function = (WideExport)(void (*)(void))fn;
  memcpy(a, args, (size_t)count * sizeof(Arg));
  return export_function(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12],
                         a[13], a[14], a[15], a[16], a[17], a[18], a[19], a[20], a[21], a[22], a[23], a[24],
                         a[25], a[26], a[27], a[28], a[29], a[30], a[31], a[32], a[33]);
}
#endif

typedef struct {
  const char* name;
  int argument_count; /* 32-bit arguments: a stdcall callee removes 4 x this */
  FARPROC address;    /* resolved by its plain name */
  int calls;          /* calls made through CallExport */
} Export;

static Export exports[] = {
    {"LinkEncoder", 10, NULL, 0},
    {"LinkDataRegister", 10, NULL, 0},
    {"GetEquipmentVersion", 2, NULL, 0},
    {"GetDllVersion", 1, NULL, 0},
    {"ReadMIFS", 3, NULL, 0},
    {"WriteMIFS", 3, NULL, 0},
    {"FormatNewCard", 10, NULL, 0},
    {"KeyCard", 25, NULL, 0},
    {"ClearCard", 13, NULL, 0},
    {"CipherCard", 12, NULL, 0},
    {"BlacklistCard", 14, NULL, 0},
    {"StopCard", 13, NULL, 0},
    {"CheckoutCard", 13, NULL, 0},
    {"DelCard", 9, NULL, 0},
    {"InstallationCard", 34, NULL, 0},
    {"InstallationCard2", 34, NULL, 0},
    {"ClockCard", 12, NULL, 0},
    {"FormatDataRegister", 16, NULL, 0},
    {"ReadMessage", 10, NULL, 0},
    {"ReadRecord", 12, NULL, 0},
    {"XORSS", 3, NULL, 0},
    {"XORDataCheck", 1, NULL, 0},
    {"HexToDec", 1, NULL, 0},
    {"NumberAnd", 2, NULL, 0},
    {"CalCryption", 3, NULL, 0},
    {"AppendTex", 2, NULL, 0},
};
enum { kExportCount = sizeof exports / sizeof exports[0] };

static int failures = 0;
static int checks = 0;
static const char* current_step = "";

static void Fail(const char* format, ...) {
  va_list args;
  ++failures;
  printf("  FAIL [%s] ", current_step);
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  printf("\n");
}

#define CHECK(condition, ...)            \
  do {                                   \
    ++checks;                            \
    if (!(condition)) Fail(__VA_ARGS__); \
  } while (0)

static Export* FindExport(const char* name) {
  int i;
  for (i = 0; i < kExportCount; ++i) {
    if (strcmp(exports[i].name, name) == 0) return &exports[i];
  }
  return NULL;
}

#define kNotCalled ((int32_t)0x7EADBEEF)

#if HOST_64
static const char* settling_export = "";
static void ReportPlacement(const char* what, int index) {
  Fail("%s %s (the call's buffer %d, counted as the host placed them)", settling_export, what, index + 1);
}
#endif

static int32_t CallExport(const char* name, const Arg* args, int count) {
  Export* entry = FindExport(name);
  int32_t result = kNotCalled;
  if (entry == NULL || entry->address == NULL) {
    Fail("%s is not exported", name);
  } else if (count != entry->argument_count) {
    Fail("the host passes %d arguments to %s, which takes %d", count, name, entry->argument_count);
  } else {
#if HOST_64
    result = CallWide(entry->address, count, args);
#else
    int32_t shift = 0;
    result = CallChecked(entry->address, count, args, &shift);
    if (shift != 0) {
      Fail("%s removed %d bytes of arguments from the stack instead of %d", name, 4 * count + shift,
           4 * count);
    }
#endif
    ++entry->calls;
    ++checks;
  }
#if HOST_64
  settling_export = name;
  SettleHigh(ReportPlacement);
#endif
  return result;
}

/* CALL(name, arguments...): the argument count comes from the list itself and
 * is checked against the table. Arguments are written as
 *   N(number)  a 32-bit integer,
 *   T(text)    a text the export only reads,
 *   B(array)   a buffer (an array of the host's) the export may write,
 *   O(integer) an int32_t the export may write,
 * or as a plain constant for an argument the export ignores. */
#define CALL(name, ...) \
  CallExport(name, (const Arg[]){__VA_ARGS__}, (int)(sizeof((const Arg[]){__VA_ARGS__}) / sizeof(Arg)))
#define P(pointer) ((Arg)(uintptr_t)(pointer))
#if HOST_64
/* Noise in the upper half of each integer's slot: the callee reads 32 bits. */
#define kUpperNoise ((Arg)0xA5C3E1F7u << 32)
#define N(number) ((Arg)(uint32_t)(int32_t)(number) | kUpperNoise)
#define IS_ARRAY(x) (!__builtin_types_compatible_p(__typeof__(x), __typeof__(&(x)[0])))
#define T(text) PlaceOrFail(text, strlen(text) + 1, 0)
#define B(array) ((void)sizeof(char[IS_ARRAY(array) ? 1 : -1]), PlaceOrFail(array, sizeof(array), 1))
#define O(integer) PlaceOrFail(&(integer), sizeof(integer), 1)
static Arg PlaceOrFail(const void* original, size_t size, int writable) {
  const uintptr_t placed = PlaceHigh(original, size, writable);
  if (placed == 0) Fail("the host's arena above 4 GiB is full");
  return (Arg)placed;
}
#else
#define N(number) ((Arg)(uint32_t)(int32_t)(number))
#define T(text) P(text)
#define B(array) P(array)
#define O(integer) P(&(integer))
#endif

/* ---- Checks ------------------------------------------------------------- */

static void ExpectInt(const char* what, int32_t got, int32_t want) {
  CHECK(got == want, "%s: got %ld, want %ld", what, (long)got, (long)want);
}

/* The text in buffer equals want, and nothing after its terminator was
 * written (the buffer was filled with '#' before the call). */
static void ExpectText(const char* what, const char* buffer, size_t size, const char* want) {
  size_t length = strnlen(buffer, size);
  size_t i;
  CHECK(length < size && strcmp(buffer, want) == 0, "%s: got \"%.*s\", want \"%s\"", what, (int)length,
        buffer, want);
  for (i = length + 1; i < size; ++i) {
    if (buffer[i] != '#') {
      Fail("%s: byte %u after the text was written", what, (unsigned)i);
      break;
    }
  }
}

#define X (-1) /* a byte of a card image that no field sets */

/* The 16 bytes of a block against a pattern of byte values and X. */
static void ExpectBlock(const char* what, const uint8_t* got, const int* want) {
  int i;
  char text[80];
  for (i = 0; i < 16; ++i) {
    if (want[i] != X && got[i] != (uint8_t)want[i]) break;
  }
  if (i == 16) {
    ++checks;
    return;
  }
  for (int k = 0; k < 16; ++k) sprintf(text + 3 * k, "%02X ", got[k]);
  CHECK(0, "%s: byte %d is %02X, want %02X (block %s)", what, i, got[i], want[i], text);
}

static void Fill(char* buffer, size_t size) {
  memset(buffer, '#', size);
}

/* ---- Steps of the session ----------------------------------------------- */

/* The port the card functions name: the simulator's, or in the offline run
 * one that does not open. */
static int port = 0;

static const char* kTransportKey = "FFFFFFFFFFFF";
static const char* kSystemKey = "A1B2C3D4E5F6";

typedef struct {
  const char* name;
  void (*run)(void);
} Step;

/* ReadMIFS of one block into 16 bytes; false (and a failure) when it fails. */
static int ReadCardBlock(int block, const char* key, uint8_t* out) {
  uint8_t data[24];
  int32_t result;
  memset(data, 0x55, sizeof data);
  result = CALL("ReadMIFS", N(block), T(key), B(data));
  if (result != 0) {
    Fail("ReadMIFS of block %d: %ld", block, (long)result);
    return 0;
  }
  CHECK(data[20] == 0x55 && data[23] == 0x55, "ReadMIFS wrote past its 20 bytes");
  memcpy(out, data, 16);
  return 1;
}

static void ExpectCardBlock(const char* what, int block, const char* key, const int* want) {
  uint8_t data[16];
  if (ReadCardBlock(block, key, data)) ExpectBlock(what, data, want);
}

#if !HOST_64
static void StepThunk(void) {
  /* The check itself must be able to fail: one argument too many leaves
   * four bytes on the stack. */
  char version[32];
  Arg args[2];
  int32_t shift = 99;
  args[0] = P(version);
  args[1] = 0;
  CallChecked(FindExport("GetDllVersion")->address, 1, args, &shift);
  ExpectInt("stack shift of a call with the right argument count", shift, 0);
  CallChecked(FindExport("GetDllVersion")->address, 2, args, &shift);
  ExpectInt("stack shift of a call with one argument too many", shift, -4);
}
#else
/* The texts and buffers really lie above 4 GiB, and a pointer cut to 32 bits
 * really reaches a twin: HexToDec of "1A" gives 26 through the whole pointer
 * and the twin's 2B (43) through the cut one. The check itself must be able
 * to fail. */
static void StepHighBuffers(void) {
  Arg text;
  CHECK(HighArena() > 0xFFFFFFFFu && (HighArena() & 0xFFFFFFFFu) == TwinArena(),
        "the arena lies at %p and its twin at %p", (void*)HighArena(), (void*)TwinArena());
  text = T("1A");
  CHECK(text > 0xFFFFFFFFu, "a placed text lies at %p, below 4 GiB", (void*)text);
  ExpectInt("HexToDec of a text above 4 GiB", CALL("HexToDec", text), 26);
  text = T("1A");
  ExpectInt("HexToDec through the same pointer cut to 32 bits", CALL("HexToDec", text & 0xFFFFFFFFu), 0x2B);
  /* An integer's upper half is noise the callee ignores. */
  ExpectInt("NumberAnd with noise in the upper halves", CALL("NumberAnd", N(12), N(10)), 8);
}
#endif

static void StepVersions(void) {
  char version[32];
  Fill(version, sizeof version);
  ExpectInt("GetDllVersion", CALL("GetDllVersion", B(version)), 0);
  ExpectText("GetDllVersion text", version, sizeof version, "MF1 20.00-090908");
  ExpectInt("LinkDataRegister", CALL("LinkDataRegister", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10), 121);
  ExpectInt("InstallationCard2 with null pointers",
            CALL("InstallationCard2", N(port), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
            121);
}

/* Before anything stored a port the link state names port 0, which never
 * opens. */
static void StepNoPortYet(void) {
  uint8_t data[24];
  memset(data, 0x55, sizeof data);
  ExpectInt("ReadMIFS on port 0", CALL("ReadMIFS", 1, T(kTransportKey), B(data)), 2);
  CHECK(data[0] == 0x55 && data[19] == 0x55, "ReadMIFS wrote its buffer although it failed");
  ExpectInt("WriteMIFS on port 0",
            CALL("WriteMIFS", 1, T(kTransportKey), T("00112233445566778899AABBCCDDEEFF")), 2);
}

/* Ports that do not open: a COM number whose device is no serial port, 0 and
 * a negative one. FormatNewCard stores the port, and its card-key read then
 * fails (104); GetEquipmentVersion on that port gives the open failure 2. */
static void StepPortsThatDoNotOpen(void) {
  const int kPorts[] = {port, 0, -3};
  size_t i;
  for (i = 0; i < sizeof kPorts / sizeof kPorts[0]; ++i) {
    char what[64];
    char version[16];
    Fill(version, sizeof version);
    sprintf(what, "FormatNewCard on port %d", kPorts[i]);
    ExpectInt(what, CALL("FormatNewCard", 0, 0, 0, 0, T(kSystemKey), T(kTransportKey), 0, 1, 0, N(kPorts[i])),
              104);
    sprintf(what, "GetEquipmentVersion on port %d", kPorts[i]);
    ExpectInt(what, CALL("GetEquipmentVersion", 0, B(version)), 2);
    CHECK(version[0] == '#', "GetEquipmentVersion wrote its buffer although it failed");
  }
}

/* A port as another program may leave it: XON/XOFF and the modem-line
 * handshakes on, null stripping, error replacement and abort on error on.
 * Every exchange after this, whose replies carry 0x00 and 0x11 (XON) bytes,
 * must go through as before: the library sets each of these itself. (Wine
 * keeps the handshakes in the terminal settings and drops the rest, which the
 * serial backend's own test covers.) */
static void StepPortLeftByAnotherProgram(void) {
  char name[32];
  DCB dcb;
  HANDLE handle;
  sprintf(name, "\\\\.\\COM%d", port);
  handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
  CHECK(handle != INVALID_HANDLE_VALUE, "%s does not open", name);
  if (handle == INVALID_HANDLE_VALUE) return;
  memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  CHECK(GetCommState(handle, &dcb), "GetCommState of %s failed", name);
  dcb.fOutX = TRUE;
  dcb.fInX = TRUE;
  dcb.fOutxCtsFlow = TRUE;
  dcb.fOutxDsrFlow = TRUE;
  dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
  dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  dcb.fNull = TRUE;
  dcb.fDsrSensitivity = TRUE;
  dcb.fTXContinueOnXoff = FALSE;
  dcb.fErrorChar = TRUE;
  dcb.fAbortOnError = TRUE;
  CHECK(SetCommState(handle, &dcb), "SetCommState of %s failed", name);
  memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  GetCommState(handle, &dcb);
  CHECK(dcb.fOutX && dcb.fInX, "%s did not keep XON/XOFF on: the step shows nothing", name);
  CloseHandle(handle);
}

/* Bound 1: the simulator's port alone is probed. A wider scan would go on to
 * COM1 and up, which are the test machine's own devices. */
static void StepLink(void) {
  char version[16];
  int32_t found;
  Fill(version, sizeof version);
  found = CALL("LinkEncoder", 1, 0, 0, N(port), 0, 0, 0, B(version), 0, 0);
  ExpectInt("LinkEncoder", found, port);
  ExpectText("LinkEncoder version", version, sizeof version, "57EN1.01");
  Fill(version, sizeof version);
  ExpectInt("GetEquipmentVersion", CALL("GetEquipmentVersion", 0, B(version)), 0);
  ExpectText("GetEquipmentVersion text", version, sizeof version, "57EN1.01");
}

static void StepRawBlocks(void) {
  static const int kWritten[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                   0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  static const int kZero[16] = {0};
  uint8_t block0[16];
  ExpectInt("WriteMIFS block 1",
            CALL("WriteMIFS", 1, T(kTransportKey), T("00112233445566778899aabbccddeeff")), 0);
  ExpectCardBlock("block 1 after WriteMIFS", 1, kTransportKey, kWritten);
  /* Only the low byte of the block number counts. */
  ExpectInt("WriteMIFS block 2 named 0x102", CALL("WriteMIFS", 0x102, T(kTransportKey), T("0")), 0);
  ExpectCardBlock("block 2 after WriteMIFS of a single 0 digit", 2, kTransportKey, kZero);
  ExpectInt("WriteMIFS with a key the sector refuses",
            CALL("WriteMIFS", 1, T(kSystemKey), T("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF")), 4);
  ExpectCardBlock("block 1 after the refused write", 1, kTransportKey, kWritten);
  if (ReadCardBlock(0, kTransportKey, block0)) {
    CHECK(block0[4] == (block0[0] ^ block0[1] ^ block0[2] ^ block0[3]),
          "block 0: byte 4 is not the XOR of the serial bytes");
  }
}

static void StepFormatNewCard(void) {
  /* Key A reads back as zeros; the transport access bits stay as they were. */
  static const int kTrailer[16] = {0, 0, 0, 0, 0, 0, 0xFF, 0x07, 0x80, 0x69, X, X, X, X, X, X};
  uint8_t data[24];
  ExpectInt("FormatNewCard with an 11-character card key",
            CALL("FormatNewCard", 0, 0, 0, 0, T(kSystemKey), T("FFFFFFFFFFF"), 0, 5, 0, N(port)), 102);
  ExpectInt("FormatNewCard sector 5",
            CALL("FormatNewCard", 0, 0, 0, 0, T(kSystemKey), T(kTransportKey), 0, 5, 0, N(port)), 0);
  ExpectInt("FormatNewCard sector 5 again",
            CALL("FormatNewCard", 0, 0, 0, 0, T(kSystemKey), T(kTransportKey), 0, 5, 0, N(port)), 103);
  ExpectCardBlock("trailer of sector 5 with the system key", 23, kSystemKey, kTrailer);
  ExpectInt("ReadMIFS of sector 5 with the transport key", CALL("ReadMIFS", 20, T(kTransportKey), B(data)),
            4);
  /* Diversified by the card serial: readable only with the derived key,
   * which the card builders and readers derive the same way (next step). */
  ExpectInt("FormatNewCard sector 6, diversified",
            CALL("FormatNewCard", 0, 0, 1, 0, T(kSystemKey), T(kTransportKey), 0, 6, 0, N(port)), 0);
  ExpectInt("ReadMIFS of sector 6 with the undiversified system key",
            CALL("ReadMIFS", 24, T(kSystemKey), B(data)), 4);
}

static int32_t IssueGuestCard(int block, int diversify, const char* key, int list_mode, int level) {
  /* The worked example: card 5, Code16 12, Code24 abc, building 1, floor 2,
   * room 3, extra number 5, level 2, date mode 0, option flag 22, type 7. */
  return CALL("KeyCard", N(port), 5, N(block), N(diversify), T(key), T("12"), 0, T("abc"), T("00010200305"),
              T(""), T(""), T("09-12-31"), T("14:30:58"), N(level), 1, N(list_mode), 1, 0, 0, 0, 0, 1, 0, 0,
              7);
}

static void ExpectCardMessage(const char* what, int block, int diversify, const char* key,
                              int32_t card_number, int32_t level, const char* code16, const char* date) {
  int32_t got_number = -1;
  int32_t got_level = -1;
  char got_code16[16];
  char got_date[24];
  char label[96];
  Fill(got_code16, sizeof got_code16);
  Fill(got_date, sizeof got_date);
  sprintf(label, "ReadMessage of the %s", what);
  ExpectInt(label,
            CALL("ReadMessage", N(port), N(block), N(diversify), O(got_number), 0, O(got_level), T(key),
                 B(got_code16), 0, B(got_date)),
            0);
  sprintf(label, "card number of the %s", what);
  ExpectInt(label, got_number, card_number);
  sprintf(label, "level of the %s", what);
  ExpectInt(label, got_level, level);
  sprintf(label, "Code16 of the %s", what);
  ExpectText(label, got_code16, sizeof got_code16, code16);
  if (date != NULL) {
    sprintf(label, "date of the %s", what);
    ExpectText(label, got_date, sizeof got_date, date);
  }
}

static void StepGuestCard(void) {
  static const int kFirst[16] = {0x12, 0x00, 0x02, 0x09, 0x00, 0x00, 0x00, 0x05,
                                 0x07, 0x13, 0x9F, 0x73, 0xDD, X,    0x00, 0x00};
  static const int kSecond[16] = {0x0A, 0xBC, 0x67, 0x00, 0x05, 0x00, X, X, X, X, X, X, X, X, X, X};
  ExpectInt("KeyCard on sector 5", IssueGuestCard(20, 0, kSystemKey, 0, 2), 0);
  ExpectCardBlock("guest card block 20", 20, kSystemKey, kFirst);
  ExpectCardBlock("guest card block 21", 21, kSystemKey, kSecond);
  ExpectCardMessage("guest card", 20, 0, kSystemKey, 5, 2, "12", "09-12-31");
  /* List mode 3 with level 11 is refused before any exchange. */
  ExpectInt("KeyCard list mode 3, level 11", IssueGuestCard(20, 0, kSystemKey, 3, 11), 101);
  ExpectCardBlock("guest card block 20 after the refusal", 20, kSystemKey, kFirst);
  /* The diversified sector of the previous step takes the diversified key. */
  ExpectInt("KeyCard on sector 6, diversified", IssueGuestCard(24, 1, kSystemKey, 0, 2), 0);
  ExpectCardMessage("diversified guest card", 24, 1, kSystemKey, 5, 2, "12", "09-12-31");
}

typedef struct {
  const char* name;
  int level;
  const char* date; /* what ReadMessage reports; NULL: not compared */
  int blocks[3][16];
} ServiceCard;

static int32_t IssueServiceCard(const char* name) {
  const Arg key = T(kTransportKey), c16 = T("1A2B"), c24 = T("ABCDEF12");
  const Arg date = T("09-12-18"), time = T("12:30:45");
  if (strcmp(name, "ClearCard") == 0)
    return CALL("ClearCard", N(port), 1001, 8, 0, key, c16, 0, c24, date, time, 3, 0, 0x44);
  if (strcmp(name, "CheckoutCard") == 0)
    return CALL("CheckoutCard", N(port), 1002, 8, 0, key, c16, 0, c24, date, time, 10, 0, 0x45);
  if (strcmp(name, "StopCard") == 0)
    return CALL("StopCard", N(port), 1003, 8, 0, key, c16, 0, c24, date, time, 13, 0, 0x12345);
  if (strcmp(name, "BlacklistCard") == 0)
    return CALL("BlacklistCard", N(port), 1004, 8, 0, key, c16, 0, c24, date, time, 0, 0, 258, 5);
  if (strcmp(name, "CipherCard") == 0)
    return CALL("CipherCard", N(port), 1005, 8, 0, key, c16, 0, c24, T("00020300500"), date, time, 1);
  return CALL("DelCard", N(port), 1006, 8, 0, key, c16, 0, date, time);
}

static void StepServiceCards(void) {
  /* Code16 1A2B, Code24 ABCDEF12 (CD EF 12), 09-12-18 12:30:45 packed
   * 13 92 63 D6; written from block 8, the two-block cards first so that
   * block 10 is still blank for them. */
  static const ServiceCard kCards[] = {
      {"ClearCard",
       3,
       "09-12-18",
       {{0x2B, 0x1A, 0x24, 0x0C, 0, 0, 0x03, 0xE9, 0x44, 0x13, 0x92, 0x63, 0xD6, X, 0, 0xCD},
        {0xEF, 0x12, 0, 0, 0, 0, X, X, X, X, X, X, X, X, X, X},
        {0}}},
      {"CheckoutCard",
       10,
       "09-12-18",
       {{0x2B, 0x1A, 0x27, 0x10, 0, 0, 0x03, 0xEA, 0x45, 0x13, 0x92, 0x63, 0xD6, X, 0, 0xCD},
        {0xEF, 0x12, 0, 0, 0, 0, X, X, X, X, X, X, X, X, X, X},
        {0}}},
      {"StopCard",
       13,
       "09-12-18",
       {{0x2B, 0x1A, 0x22, 0x1C, 0, 0, 0x03, 0xEB, 0x01, 0x13, 0x92, 0x63, 0xD6, X, 0, 0xCD},
        {0xEF, 0x12, 0, 0, 0, 0, 0x45, 0x23, X, X, X, X, X, X, X, X},
        {0}}},
      {"BlacklistCard",
       0,
       "09-12-18",
       {{0x2B, 0x1A, 0x26, 0x00, 0, 0, 0x03, 0xEC, 0x55, 0x13, 0x92, 0x63, 0xD6, X, 0, 0xCD},
        {0xEF, 0x12, 0, 0, 0, 0, 0x00, 0x00, 0x01, 0x02, X, X, X, X, X, X},
        {0}}},
      {"CipherCard",
       1,
       "09-12-18",
       {{0x2B, 0x1A, 0x60, 0x07, 0, 0, 0x03, 0xED, 0x03, 0x13, 0x92, 0x63, 0xD6, X, 0, 0xCD},
        {0xEF, 0x12, 0x4D, 0x0D, 0xCD, 0x19, 0xCD, 0xEF, 0x12, 0x01, X, X, X, X, X, X},
        {0}}},
      {"DelCard", 0, NULL, {{0x2B, 0x1A, 0, 0, 0, 0, 0x03, 0xEE, 9, 12, 18, 12, 30, 45, X, 0}, {0}, {0}}},
  };
  size_t i;
  for (i = 0; i < sizeof kCards / sizeof kCards[0]; ++i) {
    const ServiceCard* card = &kCards[i];
    const int block_count =
        (strcmp(card->name, "CipherCard") == 0 || strcmp(card->name, "DelCard") == 0) ? 3 : 2;
    char what[64];
    int b;
    ExpectInt(card->name, IssueServiceCard(card->name), 0);
    for (b = 0; b < block_count; ++b) {
      sprintf(what, "%s block %d", card->name, 8 + b);
      ExpectCardBlock(what, 8 + b, kTransportKey, card->blocks[b]);
    }
    ExpectCardMessage(card->name, 8, 0, kTransportKey, 1001 + (int32_t)i, card->level, "1a2b", card->date);
  }
}

/* All option arguments 0: options 0x43; argument 3 = 1 sets bit 7 of the
 * weekday byte (Friday, 5). */
static int32_t IssueInstallationCard(void) {
  return CALL("InstallationCard", N(port), 0x38, 1, T("112233445566"), T("1A2B3C4D"), 0, T("010203"),
              T("040506"), T("070809"), T("0A0B0C"), T("0D0E0F"), T("101112"), T("131415"), T("1A2B3C4D"),
              T("09-12-18"), T("12:30:45"), 0, 0, 0, 0x1FF, 0x12345, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

static void StepInstallationCard(void) {
  static const int kBlocks[3][16] = {
      {0xAA, 0x43, 0x4D, 0x3C, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C},
      {0x2B, 0x3C, 0x4D, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x45, 0x23, 0xFF, 0x00},
      {X, X, X, X, X, X, 0x38, 0x45, 0x30, 0x12, 0x18, 0x12, 0x09, 0x85, 0x00, 0x08},
  };
  uint8_t key_bytes[16];
  uint8_t again[16];
  int b;
  ExpectInt("InstallationCard", IssueInstallationCard(), 0);
  for (b = 0; b < 3; ++b) {
    char what[48];
    sprintf(what, "installation card block %d", 60 + b);
    ExpectCardBlock(what, 60 + b, kTransportKey, kBlocks[b]);
  }
  /* The key travels scrambled: not as typed, and the same for the same text. */
  if (ReadCardBlock(62, kTransportKey, key_bytes)) {
    static const uint8_t kTyped[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    CHECK(memcmp(key_bytes, kTyped, 6) != 0, "installation card: the sector key is stored unscrambled");
    ExpectInt("InstallationCard again", IssueInstallationCard(), 0);
    if (ReadCardBlock(62, kTransportKey, again)) {
      CHECK(memcmp(key_bytes, again, 6) == 0, "installation card: the scrambled key differs between calls");
    }
  }
}

static void StepClockCard(void) {
  static const int kFirst[16] = {0x2B, 0x1A, 0x21, 0xAC, 0,    0,    0,    42,
                                 0,    0x58, 0x30, 0x14, 0x31, 0x12, 0x09, 0xCD};
  static const int kSecond[16] = {0xEF, 0x12, 0, 0, 0, 0, X, X, X, X, X, X, X, X, X, X};
  ExpectInt("ClockCard",
            CALL("ClockCard", N(port), 42, 12, 0, T(kTransportKey), T("1A2B"), 0, T("ABCDEF12"),
                 T("09-12-31"), T("14:30:58"), 3, 0),
            0);
  ExpectCardBlock("clock card block 12", 12, kTransportKey, kFirst);
  ExpectCardBlock("clock card block 13", 13, kTransportKey, kSecond);
  ExpectCardMessage("clock card", 12, 0, kTransportKey, 42, 3, "1a2b", "00-00-00");
}

static void StepDataRegister(void) {
  static const int kFirst[16] = {0x2B, 0x1A, 0x23, 0xBB, 0, 0, 0, 99, 6, X, X, X, X, X, X, 0xCD};
  static const int kSecond[16] = {0xEF, 0x12, 0, 0, 0, 0, 0x23, 0x45, 0x96, 0x00, X, X, X, X, X, X};
  /* What a lock leaves on the card, written here with WriteMIFS: the register
   * information at block 6 (the header's TypeByte): Code16 00AB, RoomCode 103,
   * status word 0x8403 (the count in bytes 8-9: 3), info word 0x1234; then the
   * event records from block 8, two a block, in the reader's scan order. The
   * second record's year field is 127, so it gets no line; the fourth lies
   * beyond the count. */
  static const struct {
    int block;
    const char* data;
  } kLockWrites[] = {
      {6, "AB006700038434120300000000000000"},
      {8, "00BC614E139F73DDFFFFFFFFFFFFFFFF"},
      {9, "00000000000000002222222233333333"},
  };
  static const char kRoomCount[] = "01010200300003";
  static const char kList[] =
      "###01010200300003"
      "001234567810U09-12-3114:30:580"
      "000000000010U00-00-0000:00:000";
  char code16[16];
  char room_count[32];
  char list[128];
  int32_t info_word = -1, count = -1, listed = -1, status_bits = -1, info_read = -1;
  size_t i;

  /* Header at block 4; its TypeByte 6 names the register block. */
  ExpectInt("FormatDataRegister",
            CALL("FormatDataRegister", N(port), 99, 4, 0, T(kTransportKey), T("1A2B"), 0, T("ABCDEF12"), 0, 0,
                 12, 0, 0x12345, 301, 0, 0),
            0);
  ExpectCardBlock("data-register block 4", 4, kTransportKey, kFirst);
  ExpectCardBlock("data-register block 5", 5, kTransportKey, kSecond);
  ExpectCardMessage("data-register card", 4, 0, kTransportKey, 99, 12, "1a2b", "00-00-00");

  for (i = 0; i < sizeof kLockWrites / sizeof kLockWrites[0]; ++i) {
    char what[48];
    sprintf(what, "WriteMIFS of the lock's block %d", kLockWrites[i].block);
    ExpectInt(what, CALL("WriteMIFS", N(kLockWrites[i].block), T(kTransportKey), T(kLockWrites[i].data)), 0);
  }
  Fill(code16, sizeof code16);
  Fill(room_count, sizeof room_count);
  Fill(list, sizeof list);
  ExpectInt("ReadRecord",
            CALL("ReadRecord", N(port), 4, 0, O(info_word), O(count), O(listed), O(status_bits), O(info_read),
                 T(kTransportKey), B(code16), B(room_count), B(list)),
            0);
  ExpectInt("ReadRecord info word", info_word, 0x1234);
  ExpectInt("ReadRecord count", count, 3);
  ExpectInt("ReadRecord listed", listed, 1);
  ExpectInt("ReadRecord status bits", status_bits, 0x403);
  ExpectInt("ReadRecord register read", info_read, 1);
  ExpectText("ReadRecord Code16", code16, sizeof code16, "ab");
  ExpectText("ReadRecord room and count", room_count, sizeof room_count, kRoomCount);
  ExpectText("ReadRecord list", list, sizeof list, kList);
}

static int IsUpperHex(const char* text, size_t length) {
  size_t i;
  if (strlen(text) != length) return 0;
  for (i = 0; i < length; ++i) {
    if (!isdigit((unsigned char)text[i]) && !(text[i] >= 'A' && text[i] <= 'F')) return 0;
  }
  return 1;
}

static void StepHexUtilities(void) {
  static const struct {
    const char* text;
    const char* check;
  } kChecks[] = {{"1234", "8A"}, {"12345", "CB"}, {"abcd", "CA"}, {"0000", "AC"}, {"123", "-1"}, {"", "-1"}};
  static const struct {
    const char* text;
    int32_t value;
  } kHex[] = {{"1A", 26}, {"1a", 26}, {"0x1A", 26}, {"12G", 18}, {"FFFFFFFF", -1}};
  static const struct {
    int32_t a, b, result;
  } kAnd[] = {{12, 10, 8}, {-1, 0x1234, 0x1234}, {(int32_t)0xF0F0F0F0, 0x0FF00FF0, 0x00F000F0}};
  char constant[32], out[32];
  unsigned long c;
  size_t i;
  for (i = 0; i < sizeof kChecks / sizeof kChecks[0]; ++i) {
    char buffer[32];
    char what[48];
    Fill(buffer, sizeof buffer);
    strcpy(buffer, kChecks[i].text);
    sprintf(what, "XORDataCheck \"%s\"", kChecks[i].text);
    ExpectInt(what, CALL("XORDataCheck", B(buffer)), 0);
    CHECK(strcmp(buffer, kChecks[i].check) == 0, "%s: got \"%s\", want \"%s\"", what, buffer,
          kChecks[i].check);
  }
  for (i = 0; i < sizeof kHex / sizeof kHex[0]; ++i) {
    char what[48];
    sprintf(what, "HexToDec \"%s\"", kHex[i].text);
    ExpectInt(what, CALL("HexToDec", T(kHex[i].text)), kHex[i].value);
  }
  for (i = 0; i < sizeof kAnd / sizeof kAnd[0]; ++i) {
    char what[64];
    sprintf(what, "NumberAnd(%ld, %ld)", (long)kAnd[i].a, (long)kAnd[i].b);
    ExpectInt(what, CALL("NumberAnd", N(kAnd[i].a), N(kAnd[i].b)), kAnd[i].result);
  }
  /* XORSS: first XOR second XOR a built-in constant, which XORSS(0, 0) shows. */
  Fill(constant, sizeof constant);
  ExpectInt("XORSS 0 0", CALL("XORSS", T("0"), T("0"), B(constant)), 0);
  CHECK(IsUpperHex(constant, 8), "XORSS 0 0: \"%s\" is not 8 upper-case hex digits", constant);
  c = strtoul(constant, NULL, 16);
  {
    static const struct {
      const char *first, *second;
      unsigned long value;
    } kXor[] = {{"1", "2", 3},
                {"deadbeef", "12345678", 0xDEADBEEFUL ^ 0x12345678UL},
                {"FFFFFFFF", "0", 0xFFFFFFFFUL}};
    for (i = 0; i < sizeof kXor / sizeof kXor[0]; ++i) {
      char want[16];
      Fill(out, sizeof out);
      sprintf(want, "%08lX", kXor[i].value ^ c);
      ExpectInt("XORSS", CALL("XORSS", T(kXor[i].first), T(kXor[i].second), B(out)), 0);
      CHECK(strcmp(out, want) == 0, "XORSS %s %s: got \"%s\", want \"%s\"", kXor[i].first, kXor[i].second,
            out, want);
    }
  }
  Fill(out, sizeof out);
  ExpectInt("XORSS of a ten-digit text", CALL("XORSS", T("0123456789"), T("0"), B(out)), 0);
  CHECK(IsUpperHex(out, 10) && strcmp(out + 8, "FF") == 0,
        "XORSS of a ten-digit text: got \"%s\", want ten digits ending in FF", out);
}

static int IsAlphanumeric(const char* text, size_t length) {
  size_t i;
  if (strlen(text) != length) return 0;
  for (i = 0; i < length; ++i) {
    if (!isalnum((unsigned char)text[i])) return 0;
  }
  return 1;
}

static void StepCalCryption(void) {
  uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  char code[32], spaces[32], changed[32];
  int k;
  Fill(code, sizeof code);
  ExpectInt("CalCryption", CALL("CalCryption", T("ROOM0101"), B(code), B(data)), 0);
  CHECK(IsAlphanumeric(code, 12), "CalCryption: \"%s\" is not 12 letters and digits", code);
  ExpectText("CalCryption buffer", code, sizeof code, code);
  /* Short texts are padded with spaces: the empty text is twelve spaces. */
  Fill(code, sizeof code);
  Fill(spaces, sizeof spaces);
  CALL("CalCryption", T(""), B(code), B(data));
  CALL("CalCryption", T("            "), B(spaces), B(data));
  CHECK(strcmp(code, spaces) == 0, "CalCryption: the empty text gives \"%s\", twelve spaces \"%s\"", code,
        spaces);
  /* Data byte 4 acts on character 0 alone. */
  data[4] ^= 0x5A;
  Fill(changed, sizeof changed);
  CALL("CalCryption", T(""), B(changed), B(data));
  for (k = 1; k < 12; ++k) {
    CHECK(changed[k] == code[k], "CalCryption: data byte 4 changed character %d", k);
  }
  Fill(code, sizeof code);
  ExpectInt("CalCryption of a 13-character text", CALL("CalCryption", T("ABCDEFGHIJKLM"), B(code), B(data)),
            302);
  CHECK(code[0] == '\0', "CalCryption of a 13-character text: the output is not the empty text");
}

/* A log of more than 4 GiB (sparse) is still appended to, at its end. */
static void StepAppendToALargeFile(const char* name) {
  LARGE_INTEGER size, at, moved;
  HANDLE file;
  char tail[2] = {0, 0};
  DWORD got = 0;
  WIN32_FILE_ATTRIBUTE_DATA info;
  size.QuadPart = ((LONGLONG)1 << 32) + 5;
  file = CreateFileA(name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  CHECK(file != INVALID_HANDLE_VALUE, "AppendTex: %s cannot be created", name);
  if (file == INVALID_HANDLE_VALUE) return;
  DeviceIoControl(file, FSCTL_SET_SPARSE, NULL, 0, NULL, 0, &got, NULL);
  if (!SetFilePointerEx(file, size, NULL, FILE_BEGIN) || !SetEndOfFile(file)) {
    CloseHandle(file);
    DeleteFileA(name);
    printf("skipped: no file of 4 GiB here\n");
    return;
  }
  CloseHandle(file);
  ExpectInt("AppendTex to a file of 4 GiB", CALL("AppendTex", T(name), T("ab")), 0);
  CHECK(GetFileAttributesExA(name, GetFileExInfoStandard, &info) &&
            ((ULONGLONG)info.nFileSizeHigh << 32 | info.nFileSizeLow) == (ULONGLONG)size.QuadPart + 2,
        "AppendTex: the file of 4 GiB did not grow by the two bytes at its end");
  file = CreateFileA(name, GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  at.QuadPart = size.QuadPart;
  if (file != INVALID_HANDLE_VALUE && SetFilePointerEx(file, at, &moved, FILE_BEGIN))
    ReadFile(file, tail, 2, &got, NULL);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  CHECK(got == 2 && tail[0] == 'a' && tail[1] == 'b', "AppendTex: the text is not at the end of the 4 GiB file");
  DeleteFileA(name);
}

static void StepAppendTex(void) {
  char name[MAX_PATH];
  char content[16];
  FILE* file;
  size_t got;
  DWORD length = GetTempPathA(sizeof name, name);
  if (length == 0 || length + 24 > 63)
    strcpy(name, "toblix_append.txt");
  else
    strcat(name, "toblix_append.txt");
  DeleteFileA(name);
  ExpectInt("AppendTex ab", CALL("AppendTex", T(name), T("ab")), 0);
  ExpectInt("AppendTex cd", CALL("AppendTex", T(name), T("cd")), 0);
  ExpectInt("AppendTex of the empty text", CALL("AppendTex", T(name), T("")), 0);
  file = fopen(name, "rb");
  CHECK(file != NULL, "AppendTex: %s was not created", name);
  if (file == NULL) return;
  got = fread(content, 1, sizeof content, file);
  fclose(file);
  CHECK(got == 4 && memcmp(content, "abcd", 4) == 0,
        "AppendTex: the file holds %u bytes \"%.*s\", want \"abcd\"", (unsigned)got, (int)got, content);
  DeleteFileA(name);
  StepAppendToALargeFile(name);
}

/* The card functions on a port that does not open: each stores the port,
 * and its first exchange fails. A failed block write of a card image becomes
 * 212, a card serial that cannot be read for diversification 223; the
 * installation card and the readers pass the open failure 2 on. Readers
 * leave their outputs alone, and a scan that finds nothing gives -1. */
static void StepCardsWithoutEncoder(void) {
  static const char* const kServiceCards[] = {"ClearCard",     "CheckoutCard", "StopCard",
                                              "BlacklistCard", "CipherCard",   "DelCard"};
  int32_t number = -7, level = -7, info_word = -7, count = -7, listed = -7, status_bits = -7, info_read = -7;
  char version[16], code16[16], date[24], room_count[32], list[64];
  size_t i;
  ExpectInt("KeyCard", IssueGuestCard(20, 0, kSystemKey, 0, 2), 212);
  ExpectInt("KeyCard, diversified", IssueGuestCard(20, 1, kSystemKey, 0, 2), 223);
  ExpectInt("KeyCard list mode 3, level 11", IssueGuestCard(20, 0, kSystemKey, 3, 11), 101);
  for (i = 0; i < sizeof kServiceCards / sizeof kServiceCards[0]; ++i) {
    ExpectInt(kServiceCards[i], IssueServiceCard(kServiceCards[i]), 212);
  }
  ExpectInt("InstallationCard", IssueInstallationCard(), 2);
  ExpectInt("ClockCard",
            CALL("ClockCard", N(port), 42, 12, 0, T(kTransportKey), T("1A2B"), 0, T("ABCDEF12"),
                 T("09-12-31"), T("14:30:58"), 3, 0),
            212);
  ExpectInt("FormatDataRegister",
            CALL("FormatDataRegister", N(port), 99, 4, 0, T(kTransportKey), T("1A2B"), 0, T("ABCDEF12"), 0, 0,
                 12, 0, 0x12345, 301, 0, 0),
            212);
  Fill(code16, sizeof code16);
  Fill(date, sizeof date);
  ExpectInt("ReadMessage",
            CALL("ReadMessage", N(port), 20, 0, O(number), 0, O(level), T(kSystemKey), B(code16), 0, B(date)),
            2);
  ExpectInt("ReadMessage, diversified",
            CALL("ReadMessage", N(port), 20, 1, O(number), 0, O(level), T(kSystemKey), B(code16), 0, B(date)),
            223);
  CHECK(number == -7 && level == -7 && code16[0] == '#' && date[0] == '#',
        "ReadMessage wrote its outputs although it failed");
  Fill(code16, sizeof code16);
  Fill(room_count, sizeof room_count);
  Fill(list, sizeof list);
  ExpectInt("ReadRecord",
            CALL("ReadRecord", N(port), 4, 0, O(info_word), O(count), O(listed), O(status_bits), O(info_read),
                 T(kTransportKey), B(code16), B(room_count), B(list)),
            2);
  CHECK(count == -7 && listed == -7 && info_read == -7 && code16[0] == '#' && list[0] == '#',
        "ReadRecord wrote its outputs although it failed");
  /* Bound 1: the first port alone is probed. */
  Fill(version, sizeof version);
  ExpectInt("LinkEncoder", CALL("LinkEncoder", 1, 0, 0, N(port), 0, 0, 0, B(version), 0, 0), -1);
  CHECK(version[0] == '#', "LinkEncoder wrote the version text although no encoder answered");
}

/* The offline run reaches every export. */
static void StepEveryExportCalled(void) {
  int i;
  for (i = 0; i < kExportCount; ++i) {
    CHECK(exports[i].calls > 0, "%s was not called", exports[i].name);
  }
}

/* Every export, with arguments that need no encoder. */
static const Step kOffline[] = {
#if HOST_64
    {"buffers above 4 GiB", StepHighBuffers},
#else
    {"stack check", StepThunk},
#endif
    {"versions", StepVersions},
    {"no port yet", StepNoPortYet},
    {"ports that do not open", StepPortsThatDoNotOpen},
    {"card functions without an encoder", StepCardsWithoutEncoder},
    {"hex utilities", StepHexUtilities},
    {"code derivation", StepCalCryption},
    {"text append", StepAppendTex},
    {"every export called", StepEveryExportCalled},
};

/* Before the session on a serial port (a network port has no line settings). */
static const Step kSerialPortFirst[] = {
    {"a port another program left with handshakes on", StepPortLeftByAnotherProgram},
};

/* The front-desk session against the simulator. */
static const Step kSession[] = {
#if HOST_64
    {"buffers above 4 GiB", StepHighBuffers},
#endif
    {"link", StepLink},
    {"raw block access", StepRawBlocks},
    {"format new card", StepFormatNewCard},
    {"guest card", StepGuestCard},
    {"service cards", StepServiceCards},
    {"installation card", StepInstallationCard},
    {"clock card", StepClockCard},
    {"data register and event records", StepDataRegister},
};

/* The DLL from the host's own folder, as a front-desk program ships it. */
static HMODULE LoadToblix(void) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(NULL, path, sizeof path);
  char* slash;
  if (length == 0 || length >= sizeof path) return NULL;
  slash = strrchr(path, '\\');
  if (slash == NULL || (size_t)(slash + 1 - path) + sizeof "TOBLIX.dll" > sizeof path) return NULL;
  strcpy(slash + 1, "TOBLIX.dll");
  printf("loading %s\n", path);
  return LoadLibraryA(path);
}

/* Whether COM<number> is a serial port: it opens and its settings read. The
 * simulator's port must be one before LinkEncoder may scan (a scan that
 * finds nothing goes on to ports 1 and up, which are real devices), and the
 * offline run's port must not be one. */
static int IsSerialPort(int number) {
  char name[32];
  DCB dcb;
  HANDLE handle;
  BOOL readable;
  sprintf(name, "\\\\.\\COM%d", number);
  handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  readable = GetCommState(handle, &dcb);
  CloseHandle(handle);
  return readable != FALSE;
}

static void RunSteps(const Step* steps, size_t count) {
  size_t i;
  for (i = 0; i < count; ++i) {
    const int before = failures;
    current_step = steps[i].name;
    steps[i].run();
    printf("%s %s\n", failures == before ? "ok  " : "FAIL", steps[i].name);
  }
}

static int Usage(void) {
  printf("usage: toblix_host.exe offline DEAD-PORT | session PORT | network PORT\n");
  return 2;
}

int main(int argc, char** argv) {
  HMODULE dll;
  int i;
  const int offline = argc == 3 && strcmp(argv[1], "offline") == 0;
  const int network = argc == 3 && strcmp(argv[1], "network") == 0;
  char variable[32];
  char url[256];
  setvbuf(stdout, NULL, _IONBF, 0);
  if (!offline && !network && !(argc == 3 && strcmp(argv[1], "session") == 0)) return Usage();
  port = atoi(argv[2]);
#if HOST_64
  if (!HighBuffersSetUp()) {
    printf("FAIL: no memory could be mapped above 4 GiB with a twin at its low 32 bits\n");
    return 1;
  }
#endif
  if (network) {
    sprintf(variable, "TOBLIX_COM%d", port);
    if (GetEnvironmentVariableA(variable, url, sizeof url) == 0) {
      printf("FAIL: %s is not set in the environment\n", variable);
      return 1;
    }
    printf("%s=%s\n", variable, url);
  }

  dll = LoadToblix();
  if (dll == NULL) {
    printf("FAIL: TOBLIX.dll does not load (error %lu)\n", (unsigned long)GetLastError());
    return 1;
  }
  for (i = 0; i < kExportCount; ++i) {
    exports[i].address = GetProcAddress(dll, exports[i].name);
    if (exports[i].address == NULL) {
      printf("FAIL: TOBLIX.dll does not export %s\n", exports[i].name);
      return 1;
    }
  }
  if (IsSerialPort(port) != (!offline && !network)) {
    printf(offline || network ? "FAIL: COM%d is a serial port; this run needs one that does not open\n"
                              : "FAIL: COM%d is no serial port: the simulator is not mapped to it\n",
           port);
    return 1;
  }
  if (offline) {
    RunSteps(kOffline, sizeof kOffline / sizeof kOffline[0]);
  } else {
    if (!network) RunSteps(kSerialPortFirst, sizeof kSerialPortFirst / sizeof kSerialPortFirst[0]);
    RunSteps(kSession, sizeof kSession / sizeof kSession[0]);
  }
  printf("%d checks, %d failures\n", checks, failures);
  FreeLibrary(dll);
  return failures == 0 ? 0 : 1;
}
