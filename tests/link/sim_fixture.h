// A simulated encoder on a pseudo-terminal, reached by the library through
// the real serial path. Every port number 1..kUnmappedPorts is mapped to
// nothing first, so the automatic numbering never reaches a real device.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "simulator.h"
#ifndef TOBLIX_FIXTURE_WITHOUT_LINK
#include "keys/sector_key.h"
#include "link/link_state.h"
#endif

namespace toblix::testing {

inline constexpr int kUnmappedPorts = 64;

inline void UnmapAllPorts() {
  for (int n = 1; n <= kUnmappedPorts; ++n) {
    ::setenv(("TOBLIX_COM" + std::to_string(n)).c_str(), "", 1);
  }
}

inline void MapPort(int n, const std::string& path) {
  ::setenv(("TOBLIX_COM" + std::to_string(n)).c_str(), path.c_str(), 1);
}

// One simulator on one pty, reached through a link in a folder of its own
// that goes when the pty closes: /dev/pts numbers are reused at once, and a
// test that opens its port after its simulator hung up must find nothing
// there, never another test's simulator.
struct SimulatedEncoder {
  sim::ProtocolServer server;
  std::unique_ptr<sim::PtyEndpoint> endpoint;
  explicit SimulatedEncoder(sim::PtyEndpoint::Options options = {}) {
    endpoint = std::make_unique<sim::PtyEndpoint>(server, options);
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/toblix-sim-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) throw std::runtime_error("mkdtemp: " + folder);
    ::chmod(folder.c_str(), 0755);  // reached by an unprivileged opener too
    folder_ = folder;
    link_ = folder_ + "/encoder";
    if (!endpoint->Link(link_)) throw std::runtime_error("link: " + link_);
  }
  ~SimulatedEncoder() {
    endpoint.reset();
    ::rmdir(folder_.c_str());
  }
  SimulatedEncoder(const SimulatedEncoder&) = delete;
  SimulatedEncoder& operator=(const SimulatedEncoder&) = delete;
  // The path tests map their port to.
  [[nodiscard]] const std::string& Path() const { return link_; }

 private:
  std::string folder_;
  std::string link_;
};

// The command bytes of the requests, in order.
inline std::vector<int> Commands(const std::vector<sim::RequestRecord>& history) {
  std::vector<int> commands;
  for (const auto& request : history) commands.push_back(request.command);
  return commands;
}

// The block numbers of the block writes (command 0x94), in order.
inline std::vector<int> WrittenBlocks(const std::vector<sim::RequestRecord>& history) {
  std::vector<int> blocks;
  for (const auto& request : history) {
    if (request.command == 0x94 && !request.payload.empty()) blocks.push_back(request.payload[0]);
  }
  return blocks;
}

inline sim::Block Filled(std::uint8_t value) {
  sim::Block block{};
  block.fill(value);
  return block;
}

#ifndef TOBLIX_FIXTURE_WITHOUT_LINK
// A key text in the scrambled form requests carry.
inline SectorKey Scrambled(const char* text) {
  SectorKey key{};
  ParseHexKey(text, key, 12);
  ScrambleKey(key);
  return key;
}

// The usual fixture: one encoder with a 1K card on port 3, which the link
// state holds.
class SimFixture : public ::testing::Test {
 protected:
  static constexpr int kPort = 3;
  static constexpr std::array<std::uint8_t, 4> kUid{0xA1, 0xB2, 0xC3, 0xD4};

  void SetUp() override {
    UnmapAllPorts();
    encoder_ = std::make_unique<SimulatedEncoder>();
    encoder_->server.InsertCard(sim::CardModel(sim::CardModel::Size::k1K, kUid));
    MapPort(kPort, encoder_->Path());
    CurrentLink() = LinkState{};
    CurrentLink().port_number = kPort;
  }
  void TearDown() override {
    EndCall(CurrentLink().port);
    encoder_.reset();
  }

  sim::ProtocolServer& Server() { return encoder_->server; }
  sim::Block Peek(int block) {
    return Server().WithCard([&](sim::CardModel* card) { return card->Peek(block); });
  }
  void Poke(int block, const sim::Block& data) {
    Server().WithCard([&](sim::CardModel* card) { card->Poke(block, data); });
  }

  std::unique_ptr<SimulatedEncoder> encoder_;
};
#endif

}  // namespace toblix::testing
