// A table of system calls replaced for one scope: a test changes entries of
// the active table, and the table is put back as it was when the scope ends.
#pragma once

namespace toblix {

template <typename Calls, Calls& (*Active)() noexcept>
class ScopedCalls {
 public:
  ScopedCalls() noexcept : saved_(Active()) {}
  ~ScopedCalls() { Active() = saved_; }
  ScopedCalls(const ScopedCalls&) = delete;
  ScopedCalls& operator=(const ScopedCalls&) = delete;
  Calls* operator->() noexcept { return &Active(); }

 private:
  Calls saved_;
};

}  // namespace toblix
