#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "process.h"

extern char** environ;

namespace toblix::bridge::workers {
namespace {

// The child's end of the socketpair is always this descriptor there.
constexpr int kChildChannel = 3;

void CloseFd(std::intptr_t& fd) {
  if (fd >= 0) ::close(static_cast<int>(fd));
  fd = -1;
}

}  // namespace

// The running program itself, even once a newer one has been installed
// over its file: a worker always speaks the service's own version.
std::string SelfPath() {
  return "/proc/self/exe";
}

bool WriteAll(std::intptr_t handle, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL: a dead worker is an error here, never a SIGPIPE.
    const ssize_t n = ::send(static_cast<int>(handle), data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadExactly(std::intptr_t handle, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(static_cast<int>(handle), data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool Child::Start(const std::string& program, const std::vector<std::string>& args, std::string& why) {
  Stop();
  std::array<int, 2> pair{};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()) != 0) {
    why = std::string("no socketpair for the worker: ") + std::strerror(errno);
    return false;
  }
  // Only the child's end, as descriptor 3, crosses into the new program:
  // every other descriptor of the service is close-on-exec.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], kChildChannel);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
  // And whatever a library opened without close-on-exec stays behind too.
  posix_spawn_file_actions_addclosefrom_np(&actions, kChildChannel + 1);
#endif
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  all.emplace_back("--channel");
  all.emplace_back(std::to_string(kChildChannel));
  std::vector<char*> argv;
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  if (spawned != 0) {
    ::close(pair[0]);
    why = "the worker " + program + " could not be started: " + std::strerror(spawned);
    return false;
  }
  process_ = pid;
  to_child_ = pair[0];
  from_child_ = pair[0];
  return true;
}

void Child::Stop() {
  CloseFd(to_child_);
  from_child_ = -1;
  if (process_ < 0) return;
  const auto pid = static_cast<pid_t>(process_);
  process_ = -1;
  // A worker ends at the end of its channel; one that does not within a
  // few seconds (an operation under way) is killed.
  int status = 0;
  for (int i = 0; i < 300; ++i) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

bool Channel::Open(const std::string& text) {
  if (text != std::to_string(kChildChannel)) return false;
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(kChildChannel, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
    return false;
  ::fcntl(kChildChannel, F_SETFD, FD_CLOEXEC);
  in_ = kChildChannel;
  out_ = kChildChannel;
  return true;
}

}  // namespace toblix::bridge::workers
