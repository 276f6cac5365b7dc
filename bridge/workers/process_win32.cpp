#include <windows.h>

#include <string>

#include "process.h"

namespace toblix::bridge::workers {
namespace {

HANDLE AsHandle(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}  // NOLINT(performance-no-int-to-ptr)
std::intptr_t AsValue(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

void CloseValue(std::intptr_t& value) {
  if (value != -1 && value != 0) CloseHandle(AsHandle(value));
  value = -1;
}

// One argument as CommandLineToArgvW and the C runtime read it back.
std::string Quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

}  // namespace

std::string SelfPath() {
  std::string path(MAX_PATH, '\0');
  const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return path;
}

bool WriteAll(std::intptr_t handle, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(AsHandle(handle), data, static_cast<DWORD>(size), &written, nullptr) || written == 0)
      return false;
    data += written;
    size -= written;
  }
  return true;
}

bool ReadExactly(std::intptr_t handle, char* data, std::size_t size) {
  while (size > 0) {
    DWORD got = 0;
    if (!ReadFile(AsHandle(handle), data, static_cast<DWORD>(size), &got, nullptr) || got == 0) return false;
    data += got;
    size -= got;
  }
  return true;
}

bool Child::Start(const std::string& program, const std::vector<std::string>& args, std::string& why) {
  Stop();
  // Two anonymous pipes; only the child's ends are inheritable, and only
  // they are handed to the one process created here.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE child_in = nullptr, to_child = nullptr, from_child = nullptr, child_out = nullptr;
  if (!CreatePipe(&child_in, &to_child, &inherit, 0) || !CreatePipe(&from_child, &child_out, &inherit, 0)) {
    why = "no pipe for the worker (error " + std::to_string(GetLastError()) + ")";
    for (HANDLE h : {child_in, to_child, from_child, child_out}) {
      if (h != nullptr) CloseHandle(h);
    }
    return false;
  }
  SetHandleInformation(to_child, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(from_child, HANDLE_FLAG_INHERIT, 0);

  std::string line = Quoted(program);
  for (const auto& arg : args) line += " " + Quoted(arg);
  line += " --channel " + std::to_string(AsValue(child_in)) + "," + std::to_string(AsValue(child_out));

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string buffer(size, '\0');
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
  HANDLE handed[2] = {child_in, child_out};
  const bool listed = InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed,
                                                sizeof handed, nullptr, nullptr);
  STARTUPINFOEXA info{};
  info.StartupInfo.cb = sizeof info;
  PROCESS_INFORMATION process{};
  const BOOL created =
      listed && CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                               EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &info.StartupInfo, &process);
  const DWORD error = GetLastError();
  if (listed) DeleteProcThreadAttributeList(attributes);
  CloseHandle(child_in);
  CloseHandle(child_out);
  if (!created) {
    CloseHandle(to_child);
    CloseHandle(from_child);
    why = "the worker " + program + " could not be started (error " + std::to_string(error) + ")";
    return false;
  }
  CloseHandle(process.hThread);
  process_ = AsValue(process.hProcess);
  to_child_ = AsValue(to_child);
  from_child_ = AsValue(from_child);
  return true;
}

bool Child::Running() const {
  return process_ != -1 && WaitForSingleObject(AsHandle(process_), 0) == WAIT_TIMEOUT;
}

long Child::pid() const {
  return process_ == -1 ? -1 : static_cast<long>(GetProcessId(AsHandle(process_)));
}

void Child::Kill() {
  if (process_ != -1) TerminateProcess(AsHandle(process_), 1);
}

void Child::Stop() {
  CloseValue(to_child_);
  CloseValue(from_child_);
  if (process_ == -1) return;
  if (WaitForSingleObject(AsHandle(process_), 3000) != WAIT_OBJECT_0) {
    TerminateProcess(AsHandle(process_), 1);
    WaitForSingleObject(AsHandle(process_), INFINITE);
  }
  CloseValue(process_);
}

bool Channel::Open(const std::string& text) {
  const auto comma = text.find(',');
  if (comma == std::string::npos) return false;
  try {
    in_ = static_cast<std::intptr_t>(std::stoll(text.substr(0, comma)));
    out_ = static_cast<std::intptr_t>(std::stoll(text.substr(comma + 1)));
  } catch (...) {
    return false;
  }
  DWORD flags = 0;
  return GetHandleInformation(AsHandle(in_), &flags) && GetHandleInformation(AsHandle(out_), &flags);
}

}  // namespace toblix::bridge::workers
