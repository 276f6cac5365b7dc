/* A host that has only toblix.h: valid C89 and C++98 and needing no C
 * library, so it is compiled in every language mode (freestanding for the
 * Visual C++ modes), and linked to the library and run where it can be. */
#include "toblix.h"

#if defined(__cplusplus) && __cplusplus >= 201103L
static_assert(noexcept(GetDllVersion(0)), "the exports are declared noexcept");
#endif

int main(void) {
  static const char expected[TOBLIX_DLL_VERSION_BYTES] = "MF1 20.00-090908";
  char version[TOBLIX_DLL_VERSION_BYTES];
  int i;
  for (i = 0; i < TOBLIX_DLL_VERSION_BYTES; ++i) version[i] = 'x';
  if (GetDllVersion(version) != TOBLIX_OK) return 1;
  for (i = 0; i < TOBLIX_DLL_VERSION_BYTES; ++i) {
    if (version[i] != expected[i]) return 2;
  }
  if (NumberAnd(12, 10) != 8) return 3;
  if (LinkDataRegister(0, 0, 0, 0, 0, 0, 0, 0, 0, 0) != TOBLIX_NOT_SUPPORTED) return 4;
  return 0;
}
