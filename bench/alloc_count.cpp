/*
 * Puts a counting step in front of glibc's malloc, calloc and realloc and the aligned operator new
 * forms. Each call adds one to a per-thread total while an AllocationCount on that thread keeps
 * counting on. The total is never reset: each object reports its growth since construction, so
 * objects can nest.
 */
#include "alloc_count.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Plain data, so reading them from inside malloc needs no initialisation.
constinit thread_local bool t_counting = false;
constinit thread_local std::uint64_t t_allocations = 0;

inline void Note() noexcept {
  if (t_counting) ++t_allocations;
}

void* AlignedAllocation(std::size_t size, std::align_val_t alignment) noexcept {
  Note();
  // Rounds up: 40 bytes at alignment 32 give 71 / 32 * 32 = 64.
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment.
  return std::aligned_alloc(align, (size + align - 1) / align * align);
}

}  // namespace

extern "C" {
// Forwarding to these glibc entry points keeps the replacements from calling themselves.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);

void* malloc(std::size_t size) noexcept {
  Note();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
  Note();
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) noexcept {
  Note();
  return __libc_realloc(pointer, size);
}
}

void* operator new(std::size_t size, std::align_val_t alignment) {
  void* p = AlignedAllocation(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  void* p = AlignedAllocation(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

namespace toblix::bench {

// Only the outermost object finds counting off, so only its destructor turns it off again.
AllocationCount::AllocationCount() noexcept : start_(t_allocations), outer_(!t_counting) {
  t_counting = true;
}

AllocationCount::~AllocationCount() {
  if (outer_) t_counting = false;
}

std::uint64_t AllocationCount::Count() const noexcept {
  return t_allocations - start_;
}

bool AllocationCountWorks() {
  std::uint64_t by_new = 0;
  std::uint64_t by_libc = 0;
  {
    AllocationCount count;
    // The volatile pointer keeps the compiler from dropping the otherwise useless new and delete.
    int* volatile p = new int(1);
    delete p;
    by_new = count.Count();
  }
  {
    AllocationCount count;
    char* volatile copy = ::strdup("counted");
    std::free(copy);
    by_libc = count.Count();
  }
  return by_new >= 1 && by_libc >= 1;
}

}  // namespace toblix::bench
