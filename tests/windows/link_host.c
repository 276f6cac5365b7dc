/*
 * A host linked to TOBLIX.dll through toblix.h and the import library
 * libTOBLIX.dll.a, as a C program for 32-bit Windows is built: the header's
 * __stdcall prototypes must resolve to the DLL's plain export names.
 */
#include <stdio.h>
#include <string.h>

#include "toblix.h"

int main(void) {
  char version[32];
  int failures = 0;
  memset(version, '#', sizeof version);
  if (GetDllVersion(version) != 0 || strcmp(version, "MF1 20.00-090908") != 0) {
    printf("FAIL GetDllVersion: \"%.16s\"\n", version);
    ++failures;
  }
  if (LinkDataRegister(1, 2, 3, 4, 5, 6, 7, 8, 9, 10) != TOBLIX_NOT_SUPPORTED) {
    printf("FAIL LinkDataRegister\n");
    ++failures;
  }
  printf("%s linked host\n", failures == 0 ? "ok  " : "FAIL");
  return failures == 0 ? 0 : 1;
}
