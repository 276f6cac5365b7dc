/*
 * A host linked to TOBLIX.dll through toblix.h and the import library
 * libTOBLIX.dll.a, as a C program for Windows is built: the header's
 * prototypes (__stdcall on 32-bit) must resolve to the DLL's plain export
 * names.
 *
 * Every prototype of the header is referenced, so the link itself fails when
 * one decorates differently from the import library (another argument
 * count). Each reference lands on the import thunk, a jump through the
 * import address table; the slot must hold what GetProcAddress gives for the
 * plain name.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "toblix.h"

typedef void (*AnyFunction)(void);

#define LINKED(name) \
  { #name, (AnyFunction)name }
static const struct {
  const char* name;
  AnyFunction address;
} kLinked[] = {
    LINKED(LinkEncoder),       LINKED(LinkDataRegister), LINKED(GetEquipmentVersion),
    LINKED(GetDllVersion),     LINKED(ReadMIFS),         LINKED(WriteMIFS),
    LINKED(FormatNewCard),     LINKED(KeyCard),          LINKED(ClearCard),
    LINKED(CipherCard),        LINKED(BlacklistCard),    LINKED(StopCard),
    LINKED(CheckoutCard),      LINKED(DelCard),          LINKED(InstallationCard),
    LINKED(InstallationCard2), LINKED(ClockCard),        LINKED(FormatDataRegister),
    LINKED(ReadMessage),       LINKED(ReadRecord),       LINKED(XORSS),
    LINKED(XORDataCheck),      LINKED(HexToDec),         LINKED(NumberAnd),
    LINKED(CalCryption),       LINKED(AppendTex),
};

/* The function an import thunk jumps to, or 0 when the code there is not
 * such a thunk: FF 25 and then the slot's address (jmp dword ptr [slot]) on
 * i686, the slot's distance from the next instruction (jmp qword ptr
 * [rip + distance]) on x86-64. */
static uintptr_t ThunkTarget(AnyFunction function) {
  uintptr_t address;
  const unsigned char* code;
  uintptr_t slot;
  uintptr_t target;
  memcpy(&address, &function, sizeof address);
  code = (const unsigned char*)address;
  if (code[0] != 0xFF || code[1] != 0x25) return 0;
#if defined(__x86_64__)
  {
    int32_t distance;
    memcpy(&distance, code + 2, sizeof distance);
    slot = address + 6 + (uintptr_t)(intptr_t)distance;
  }
#else
  memcpy(&slot, code + 2, sizeof slot);
#endif
  memcpy(&target, (const void*)slot, sizeof target);
  return target;
}

int main(void) {
  char version[32];
  int failures = 0;
  size_t i;
  HMODULE dll = GetModuleHandleA("TOBLIX.dll");
  if (dll == NULL) {
    printf("FAIL TOBLIX.dll is not loaded\n");
    return 1;
  }
  for (i = 0; i < sizeof kLinked / sizeof kLinked[0]; ++i) {
    FARPROC exported = GetProcAddress(dll, kLinked[i].name);
    uintptr_t want;
    memcpy(&want, &exported, sizeof want);
    if (exported == NULL || ThunkTarget(kLinked[i].address) != want) {
      printf("FAIL %s: the header's symbol does not import the DLL's export of that name\n", kLinked[i].name);
      ++failures;
    }
  }
  memset(version, '#', sizeof version);
  if (GetDllVersion(version) != 0 || strcmp(version, "MF1 20.00-090908") != 0) {
    printf("FAIL GetDllVersion: \"%.16s\"\n", version);
    ++failures;
  }
  if (LinkDataRegister(1, 2, 3, 4, 5, 6, 7, 8, 9, 10) != TOBLIX_NOT_SUPPORTED) {
    printf("FAIL LinkDataRegister\n");
    ++failures;
  }
  if (HexToDec("1A") != 26 || NumberAnd(12, 10) != 8) {
    printf("FAIL HexToDec or NumberAnd\n");
    ++failures;
  }
  printf("%s linked host: %u functions imported by plain name\n", failures == 0 ? "ok  " : "FAIL",
         (unsigned)(sizeof kLinked / sizeof kLinked[0]));
  return failures == 0 ? 0 : 1;
}
