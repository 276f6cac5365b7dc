// The exported ABI of libtoblix.so.1: exactly the implemented names, each
// reachable through dlsym and behaving as the real function.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "abi/abi_calls.h"
#include "link/sim_fixture.h"

namespace toblix::testing {
namespace {

// An unreadable map gives an empty set, which the test refuses before it compares anything.
std::set<std::string> NamesInExportMap() {
  std::ifstream map(TOBLIX_EXPORT_MAP);
  std::set<std::string> names;
  // Takes a line holding one name and a semicolon, such as "ReadMIFS;". Labels, braces and "*;" do
  // not match, nor do two names on one line.
  const std::regex entry(R"(^\s*([A-Za-z][A-Za-z0-9_]*)\s*;\s*$)");
  for (std::string line; std::getline(map, line);) {
    std::smatch match;
    if (std::regex_match(line, match, entry)) names.insert(match[1]);
  }
  return names;
}

// If nm cannot be started the set stays empty and the comparison fails.
std::set<std::string> DefinedDynamicSymbols() {
  std::set<std::string> names;
  const std::string command = std::string("nm -D --defined-only ") + TOBLIX_SHARED_LIBRARY;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  std::array<char, 512> line{};
  while (std::fgets(line.data(), line.size(), pipe) != nullptr) {
    char type = 0;
    std::array<char, 256> name{};
    // A line reads as address, type, name. The address is skipped and not counted, hence 2, and
    // 255 leaves room for the terminator.
    if (std::sscanf(line.data(), "%*s %c %255s", &type, name.data()) == 2) names.insert(name.data());
  }
  ::pclose(pipe);
  return names;
}

std::set<std::string> NamesWithCalls() {
  std::set<std::string> names;
  for (const auto& call : AbiCalls()) names.insert(call.name);
  return names;
}

TEST(Abi, TheLibraryExportsExactlyTheImplementedNames) {
  if (std::system("command -v nm >/dev/null 2>&1") != 0) GTEST_SKIP() << "nm (binutils) is not installed";
  const auto exported = NamesInExportMap();
  // Without this, an unread map and a failed nm would compare as equal empty sets.
  ASSERT_FALSE(exported.empty());
  EXPECT_EQ(DefinedDynamicSymbols(), exported);
  // Equality works both ways: an export without an entry fails, and so does an entry without an
  // export.
  EXPECT_EQ(NamesWithCalls(), exported) << "every export needs an entry in abi_calls.cpp";
}

TEST(Abi, EveryExportIsCallableThroughDlsym) {
  UnmapAllPorts();
  SimulatedEncoder encoder;
  // One card serves the whole loop, so what an entry writes is there for the later ones.
  encoder.server.InsertCard(sim::CardModel(sim::CardModel::Size::k1K, {0x11, 0x22, 0x33, 0x44}));
  MapPort(kAbiPort, encoder.Path());

  // This handle must stay open during the loop, because the entries look up further exports with
  // RTLD_NOLOAD.
  void* library = ::dlopen(TOBLIX_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  // Runs in table order, which the card entries rely on.
  for (const auto& call : AbiCalls()) {
    SCOPED_TRACE(call.name);
    void* symbol = ::dlsym(library, call.name.c_str());
    ASSERT_NE(symbol, nullptr) << call.name << " is not exported";
    call.call(symbol);
  }
  ::dlclose(library);
}

}  // namespace
}  // namespace toblix::testing
