// The Windows system-call table: the platform's calls, each wrapped so that
// every entry has the default calling convention and the arguments the
// backend varies.
#include "ports/win32_calls.h"

namespace toblix {
namespace {

constexpr Win32Calls kSystemCalls{
    .create_file =
        [](const char* path, DWORD access, DWORD share, DWORD disposition) noexcept {
          return ::CreateFileA(path, access, share, nullptr, disposition, 0, nullptr);
        },
    .get_comm_state = [](HANDLE handle, DCB* dcb) noexcept { return ::GetCommState(handle, dcb); },
    .set_comm_state = [](HANDLE handle, DCB* dcb) noexcept { return ::SetCommState(handle, dcb); },
    .set_comm_timeouts = [](HANDLE handle,
                            COMMTIMEOUTS* timeouts) noexcept { return ::SetCommTimeouts(handle, timeouts); },
    .purge_comm = [](HANDLE handle, DWORD flags) noexcept { return ::PurgeComm(handle, flags); },
    .write_file = [](HANDLE handle, const void* bytes, DWORD count,
                     DWORD* written) noexcept { return ::WriteFile(handle, bytes, count, written, nullptr); },
    .read_file = [](HANDLE handle, void* bytes, DWORD count,
                    DWORD* got) noexcept { return ::ReadFile(handle, bytes, count, got, nullptr); },
    .close_handle = [](HANDLE handle) noexcept { return ::CloseHandle(handle); },
};

Win32Calls active_calls = kSystemCalls;

}  // namespace

const Win32Calls& SystemWin32Calls() noexcept {
  return kSystemCalls;
}

Win32Calls& ActiveWin32Calls() noexcept {
  return active_calls;
}

}  // namespace toblix
