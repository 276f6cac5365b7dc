// The PMS link on TCP: as a server it listens (loopback unless configured)
// and takes one PMS connection at a time from the allowed addresses; as a
// client it connects to the configured PMS and reconnects with a bounded
// backoff. Records go through the session; key records to the key desk,
// whose answers come back from its threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "key_desk.h"
#include "link_session.h"
#include "pms_settings.h"

namespace toblix::pms {

class PmsLink {
 public:
  struct Hooks {
    std::function<void(const std::string&)> log;  // the service's log, one line
    // Every record in and out (incoming true for the PMS's), for the key log.
    std::function<void(const Record&, bool incoming)> traffic;
    std::function<WallTime()> wall;
  };
  struct Counters {
    std::uint64_t unknown_records = 0;
    std::uint64_t unknown_fields = 0;
    std::uint64_t refused_connections = 0;
    std::uint64_t connections = 0;
    RecordReader::Counters reader;
  };

  // The longest backoff between two connection attempts of a client.
  static constexpr std::chrono::seconds kMaxBackoff{30};

  PmsLink(const PmsSettings& settings, KeyDesk& desk, Hooks hooks);
  ~PmsLink();
  PmsLink(const PmsLink&) = delete;
  PmsLink& operator=(const PmsLink&) = delete;

  // Server: binds the listening socket (port 0: any free one); client: checks
  // the PMS's address. false with the cause when that fails.
  bool Open(std::string& error);
  // Runs the link on a thread of its own until Stop.
  void Start();
  void Stop();
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] Counters counters();

 private:
  void Run();
  void Connected(int fd, const std::string& peer);
  void Disconnect(const std::string& why);
  void Accept();
  void TryConnect();
  void Read();
  void Send(const Record& record);
  void Apply(LinkSession::Step step);
  void SendAnswers();
  void Wake();

  const PmsSettings& settings_;
  KeyDesk& desk_;
  Hooks hooks_;
  int listen_fd_ = -1;
  int conn_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::string peer_;
  LinkSession session_;
  RecordReader reader_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  Clock::time_point next_attempt_{};
  std::chrono::seconds backoff_{1};

  std::mutex mutex_;  // guards what follows
  std::deque<Record> answers_;
  Counters counters_;
};

// The address as a connection shows it, an IPv4 address in IPv6 form as IPv4.
std::string PlainAddress(std::string address);

}  // namespace toblix::pms
