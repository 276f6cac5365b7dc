// One entry per export: a call through the pointer that dlsym gave, with the
// checks that prove the export is the real function.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace toblix::testing {

struct AbiCall {
  std::string name;
  int argument_count;  // the 32-bit arguments the host pushes (stdcall: 4 bytes each)
  std::function<void(void* symbol)> call;
};

// Every export's call; the test compares the names with the export list.
const std::vector<AbiCall>& AbiCalls();

// The simulator's pty is mapped to this port for the calls that need an encoder.
inline constexpr int kAbiPort = 5;

template <typename F>
F* As(void* symbol) {
  return reinterpret_cast<F*>(symbol);
}

}  // namespace toblix::testing
