/*
 * Buffers above 4 GiB for the 64-bit host: every text and buffer the host
 * passes is copied into an arena above 4 GiB, and the DLL gets the copy's
 * address. At the arena's address cut to its low 32 bits lies a twin arena
 * holding a changed copy of each buffer (every digit and hex letter moved
 * on by one, binary bytes flipped), so a pointer that lost its high half
 * reads a different text and writes where the host notices.
 */
#ifndef TOBLIX_HIGH_BUFFERS_H
#define TOBLIX_HIGH_BUFFERS_H

#include <stddef.h>
#include <stdint.h>

/* Maps the arena above 4 GiB and its twin below; 0 when no such pair of
 * addresses could be had. */
int HighBuffersSetUp(void);
uintptr_t HighArena(void);
uintptr_t TwinArena(void);

/* The address above 4 GiB of a copy of size bytes of original (and of its
 * twin at the cut address), for the next call; 0 when the arena is full.
 * Writable buffers are copied back after the call. */
uintptr_t PlaceHigh(const void* original, size_t size, int writable);

/* After the call: checks that no twin was written and that no read-only
 * text changed, copies the writable buffers back and empties the arena.
 * Each buffer written where it must not be is told through report(what,
 * index of the buffer among the call's placements). */
void SettleHigh(void (*report)(const char* what, int index));

#endif
