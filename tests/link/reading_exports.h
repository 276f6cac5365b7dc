// The card-issuing and card-reading exports, loaded from the shared library
// the way a host loads it, for tests that issue a card and read it back.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "link/sim_fixture.h"
#include "toblix.h"

namespace toblix::testing {

// The shared library is built into the build directory, one level above
// the directory of the test executables.
inline std::string SharedLibraryPath() {
  std::array<char, PATH_MAX> exe{};
  const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  std::string path(exe.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
  for (int up = 0; up < 2; ++up) path.erase(path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
  return path + "/libtoblix.so.1";
}

inline void* SharedLibrary() {
  static void* library = ::dlopen(SharedLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  return library;
}

template <typename F>
F* Exported(const char* name) {
  void* library = SharedLibrary();
  return library == nullptr ? nullptr : reinterpret_cast<F*>(::dlsym(library, name));
}

// TOBLIX_EXPORT(KeyCard)(...) calls the library's KeyCard.
#define TOBLIX_EXPORT(name) (*::toblix::testing::Exported<decltype(::name)>(#name))

inline constexpr char kTransportKey[] = "FFFFFFFFFFFF";
inline constexpr std::int32_t kSentinel = 0x5A5A5A5A;
inline constexpr char kSentinelByte = '\x55';

// SimFixture with the exports at hand; blocks requested with 0x93 in order.
class ReadingFixture : public SimFixture {
 public:
  static constexpr std::int32_t kEncoderPort = kPort;

 protected:
  void SetUp() override {
    SimFixture::SetUp();
    ASSERT_NE(SharedLibrary(), nullptr) << SharedLibraryPath() << ": " << ::dlerror();
  }

  std::vector<int> BlocksRead() {
    std::vector<int> blocks;
    for (const auto& request : Server().History()) {
      if (request.command == 0x93 && !request.payload.empty()) blocks.push_back(request.payload[0]);
    }
    return blocks;
  }

  // Whether end of operation was sent. When it was, it must be the last
  // request, the only one, and carry the byte 1.
  bool EndOperationSent() {
    const auto history = Server().History();
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < history.size(); ++i) {
      if (history[i].command == 0x8C) at.push_back(i);
    }
    if (at.empty()) return false;
    EXPECT_EQ(at.size(), 1U) << "end of operation sent more than once";
    EXPECT_EQ(at.back() + 1, history.size()) << "a request after the end of operation";
    EXPECT_EQ(history[at.back()].payload, std::vector<std::uint8_t>{1})
        << "end of operation without the byte 1";
    return true;
  }

  // Lets the next n block reads through before the fault that follows.
  void PassBlockReads(int n) {
    for (int i = 0; i < n; ++i) Server().QueueFault({sim::Fault::Kind::kDelay, 0, 0x93});
  }
};

}  // namespace toblix::testing
