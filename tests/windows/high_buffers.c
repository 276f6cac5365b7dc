#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string.h>

#include "high_buffers.h"

enum { kArenaSize = 1 << 16, kMaxPlacements = 40 };

typedef struct {
  void* original;
  size_t size;
  size_t offset;
  int writable;
} Placement;

static unsigned char* high_arena;
static unsigned char* twin_arena;
static Placement placements[kMaxPlacements];
static int placement_count;
static size_t arena_used;

/* The twin of a byte: a digit or hex letter moved on by one within its kind,
 * a terminator kept (so a twin text ends where the text does), other text
 * characters kept and binary bytes flipped. */
static unsigned char TwinByte(unsigned char c) {
  if (c >= '0' && c <= '9') return (unsigned char)('0' + (c - '0' + 1) % 10);
  if (c >= 'A' && c <= 'F') return (unsigned char)('A' + (c - 'A' + 1) % 6);
  if (c >= 'a' && c <= 'f') return (unsigned char)('a' + (c - 'a' + 1) % 6);
  if (c == 0 || (c >= 0x20 && c < 0x7F)) return c;
  return (unsigned char)(c ^ 0x5A);
}

static void* MapAt(uintptr_t address) {
  return VirtualAlloc((void*)address, kArenaSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

/* The twin lies below 2 GiB, so that a pointer cut to 32 bits lands on it
 * whether it is then zero- or sign-extended. */
int HighBuffersSetUp(void) {
  uintptr_t low;
  for (low = 0x10000000u; low < 0x80000000u; low += 0x01000000u) {
    void* twin = MapAt(low);
    uintptr_t high;
    if (twin == NULL) continue;
    for (high = low + ((uintptr_t)1 << 32); high < ((uintptr_t)1 << 40); high += (uintptr_t)1 << 32) {
      void* arena = MapAt(high);
      if (arena == NULL) continue;
      high_arena = arena;
      twin_arena = twin;
      return 1;
    }
    VirtualFree(twin, 0, MEM_RELEASE);
  }
  return 0;
}

uintptr_t HighArena(void) {
  return (uintptr_t)high_arena;
}
uintptr_t TwinArena(void) {
  return (uintptr_t)twin_arena;
}

uintptr_t PlaceHigh(const void* original, size_t size, int writable) {
  const size_t offset = (arena_used + 15) & ~(size_t)15;
  const unsigned char* bytes = original;
  Placement* placement;
  size_t i;
  if (high_arena == NULL || placement_count == kMaxPlacements || offset + size > kArenaSize) return 0;
  placement = &placements[placement_count++];
  placement->original = (void*)original;
  placement->size = size;
  placement->offset = offset;
  placement->writable = writable;
  memcpy(high_arena + offset, original, size);
  for (i = 0; i < size; ++i) twin_arena[offset + i] = TwinByte(bytes[i]);
  arena_used = offset + size;
  return (uintptr_t)(high_arena + offset);
}

void SettleHigh(void (*report)(const char* what, int index)) {
  int k;
  for (k = 0; k < placement_count; ++k) {
    const Placement* placement = &placements[k];
    const unsigned char* original = placement->original;
    size_t i;
    for (i = 0; i < placement->size; ++i) {
      if (twin_arena[placement->offset + i] != TwinByte(original[i])) break;
    }
    if (i < placement->size) {
      report("wrote through the pointer cut to its low 32 bits", k);
    }
    if (placement->writable) {
      memcpy(placement->original, high_arena + placement->offset, placement->size);
    } else if (memcmp(placement->original, high_arena + placement->offset, placement->size) != 0) {
      report("changed a text it may only read", k);
    }
  }
  placement_count = 0;
  arena_used = 0;
}
