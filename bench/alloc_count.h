// Heap allocations counted on the calling thread around calls of the
// library. malloc, calloc and realloc are interposed for the whole process,
// so operator new (which allocates through malloc) and the C library's own
// allocations are seen too; the aligned forms of operator new are replaced.
// Other threads (the simulator's) are never counted.
#pragma once

#include <cstdint>

namespace toblix::bench {

// Counts what the calling thread allocates between construction and Count().
class AllocationCount {
 public:
  AllocationCount() noexcept;
  ~AllocationCount();
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;
  [[nodiscard]] std::uint64_t Count() const noexcept;

 private:
  std::uint64_t start_;
  bool outer_;
};

// True when the count sees an allocation by operator new and one made
// inside the C library (strdup): a count of 0 then means none was made.
bool AllocationCountWorks();

}  // namespace toblix::bench
