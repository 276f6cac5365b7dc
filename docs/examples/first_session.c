#include <stdio.h>
#include <toblix.h>

int main(void) {
  char version[TOBLIX_VERSION_TEXT_BYTES] = "", code16[TOBLIX_CODE16_TEXT_BYTES] = "";
  char date[TOBLIX_DATE_TEXT_BYTES] = "";
  int32_t card_number = 0, level = 0, result;
  int32_t port = LinkEncoder(17, 0, 0, 1, 0, 0, 0, version, 0, 0); /* COM1, then COM1 to COM16 */
  if (port < 0) return 1;                                         /* no encoder answered */
  /* Card 1001 from block 4 with key FFFFFFFFFFFF: building 01, floor 02, room 003, level 3,
     one room (list mode 0), the date and time in date mode 0. */
  result = KeyCard(port, 1001, 4, 0, "FFFFFFFFFFFF", "1A2B", 0, "ABC", "00010200305", "", "",
                   "25-06-14", "12:00:00", 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  if (result == TOBLIX_OK)
    result = ReadMessage(port, 4, 0, &card_number, 0, &level, "FFFFFFFFFFFF", code16, 0, date);
  printf("encoder %s on COM%d: result %d, card %d, level %d, Code16 %s, date %s\n",
         version, (int)port, (int)result, (int)card_number, (int)level, code16, date);
  return result == TOBLIX_OK ? 0 : 2;
}
