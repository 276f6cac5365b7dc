// The system calls of the Windows serial backend, behind one table of
// function pointers like the POSIX one (posix_calls.h): the library always
// calls through the table, and a test can replace any entry to see what the
// backend asks of the system or to make that call fail.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "ports/scoped_calls.h"

namespace toblix {

struct Win32Calls {
  HANDLE (*create_file)(const char* path, DWORD access, DWORD share, DWORD disposition) noexcept;
  BOOL (*get_comm_state)(HANDLE handle, DCB* dcb) noexcept;
  BOOL (*set_comm_state)(HANDLE handle, DCB* dcb) noexcept;
  BOOL (*set_comm_timeouts)(HANDLE handle, COMMTIMEOUTS* timeouts) noexcept;
  BOOL (*purge_comm)(HANDLE handle, DWORD flags) noexcept;
  BOOL (*write_file)(HANDLE handle, const void* bytes, DWORD count, DWORD* written) noexcept;
  BOOL (*read_file)(HANDLE handle, void* bytes, DWORD count, DWORD* got) noexcept;
  BOOL (*close_handle)(HANDLE handle) noexcept;
};

// The platform's own calls.
const Win32Calls& SystemWin32Calls() noexcept;

// The table in use; starts as SystemWin32Calls().
Win32Calls& ActiveWin32Calls() noexcept;

// Replaces entries of the table for one scope and restores it after.
using ScopedWin32Calls = ScopedCalls<Win32Calls, ActiveWin32Calls>;

}  // namespace toblix
