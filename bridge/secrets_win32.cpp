// The secret files on Windows: a file counts as private when it belongs to
// this user and its access list lets nobody else read or change it (SYSTEM
// and the Administrators group aside, who can take any file anyway). The
// token is created with an access list of this user alone, not inherited
// from its folder, in %LOCALAPPDATA%\toblix-bridge by default.
#include <windows.h>

#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "secrets_platform.h"

namespace toblix::bridge {
namespace {

// The default argument is evaluated at each call, so it picks up the calling thread's latest
// error. When another API call comes between the failure and the message, pass a saved code
// instead, as WritePrivateFile does.
std::string WindowsError(const std::string& what, const std::string& path, DWORD error = ::GetLastError()) {
  return what + " " + path + ": Windows error " + std::to_string(error);
}

struct HandleCloser {
  void operator()(void* handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// For memory that the security functions allocate and leave to the caller to free, such as the
// descriptor in Exposure.
struct LocalFreer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// This process's user, as a SID in a buffer of its own; empty on failure.
std::vector<unsigned char> UserSid() {
  HANDLE raw = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw) == FALSE) return {};
  const Handle token(raw);
  // The first query has no buffer and serves only to learn the size needed; a size still 0
  // afterwards means that it failed for another reason.
  DWORD size = 0;
  ::GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> info(size);
  if (size == 0 || ::GetTokenInformation(raw, TokenUser, info.data(), size, &size) == FALSE) return {};
  // This pointer leads into info, which is gone when the function returns, so the SID is copied
  // into a buffer that the caller owns.
  const PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  std::vector<unsigned char> copy(::GetLengthSid(sid));
  ::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
  return copy;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  return ::IsWellKnownSid(sid, type) != FALSE;
}

// Rights that read or change the file, or its access list.
constexpr DWORD kReachingRights = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_READ |
                                  GENERIC_WRITE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER | DELETE;

// Empty when only the user reaches the file; else why not.
std::string Exposure(HANDLE file, const std::vector<unsigned char>& user) {
  // owner and dacl will point into descriptor, not to memory of their own, so held must keep the
  // descriptor until the last entry has been looked at.
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "its access list cannot be read";
  }
  const std::unique_ptr<void, LocalFreer> held(descriptor);
  const PSID self = const_cast<unsigned char*>(user.data());
  if (owner == nullptr || ::EqualSid(owner, self) == FALSE) return "it belongs to another user";
  // A missing list grants everyone full access, while a list with no entries grants nobody any;
  // the latter passes through the loop below without a finding.
  if (dacl == nullptr) return "it has no access list, so everyone may use it";
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (::GetAce(dacl, i, &entry) == FALSE) return "its access list cannot be read";
    const auto* header = static_cast<ACE_HEADER*>(entry);
    // An inherit-only entry applies to objects below this one, not to the object itself, and a
    // denying entry grants nothing.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kReachingRights) == 0) continue;
    const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (::EqualSid(sid, self) != FALSE || IsWellKnown(sid, WinLocalSystemSid) ||
        IsWellKnown(sid, WinBuiltinAdministratorsSid)) {
      continue;
    }
    // The SID in text form, such as S-1-1-0 for Everyone, tells the user which entry to remove; if
    // the conversion fails, the general words stay.
    char* name = nullptr;
    std::string who = "another account";
    if (::ConvertSidToStringSidA(sid, &name) != FALSE) {
      who = name;
      ::LocalFree(name);
    }
    return "its access list lets " + who + " reach it";
  }
  return {};
}

// An access list that grants this user alone everything, shielded from the folder's.
struct PrivateSecurity {
  std::vector<unsigned char> acl;
  SECURITY_DESCRIPTOR descriptor{};
  SECURITY_ATTRIBUTES attributes{};

  bool Make(const std::vector<unsigned char>& user) {
    PSID self = const_cast<unsigned char*>(user.data());
    // Room for the list's header, one entry and the user's SID. ACCESS_ALLOWED_ACE already counts
    // the SID's first DWORD as SidStart, so this is slightly more than needed.
    acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(self));
    auto* list = reinterpret_cast<PACL>(acl.data());
    // The inherit flags pass the user's access on to what is later made in a folder created with
    // this list. SE_DACL_PROTECTED keeps entries of the parent folder from being added to it.
    if (::InitializeAcl(list, static_cast<DWORD>(acl.size()), ACL_REVISION) == FALSE ||
        ::AddAccessAllowedAceEx(list, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, GENERIC_ALL,
                                self) == FALSE ||
        ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) == FALSE ||
        ::SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) == FALSE ||
        ::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) == FALSE) {
      return false;
    }
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &descriptor;
    return true;
  }
};

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// Creates the folders above path that are missing, each this user's alone.
void MakeParents(const std::string& path, SECURITY_ATTRIBUTES& attributes) {
  // For C:\a\b\token this creates C:\a and then C:\a\b: the separator after the colon is the
  // drive's root, and a doubled separator would only name the same folder again. Results are not
  // looked at, since a folder that exists also fails; if one is really missing, creating the file
  // reports it.
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (!IsSeparator(path[i]) || path[i - 1] == ':' || IsSeparator(path[i - 1])) continue;
    ::CreateDirectoryA(path.substr(0, i).c_str(), &attributes);
  }
}

}  // namespace

namespace platform {

const char* const kSeparator = "\\";
// A set of characters for find_last_of, not a string to search for: Windows paths may use either.
const char* const kSeparators = "\\/";
// Goes into FindTokenFiles' error text, so it must name the variables that DefaultTokenFolder
// reads.
const char* const kFolderVariables = "LOCALAPPDATA and USERPROFILE";

// The type check, the access check and the reading all use one handle, so the file that was
// checked is the file that is read, even if the path is given to another meanwhile. READ_CONTROL
// is what lets Exposure query the owner and the access list.
SecretFile ReadPrivateFile(const std::string& path) {
  // A link is opened as itself, never followed, and then refused.
  const HANDLE raw = ::CreateFileA(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // Tested before Handle takes over, because unique_ptr regards only null as empty and would close
  // this value.
  if (raw == INVALID_HANDLE_VALUE) return {{}, WindowsError("cannot open", path)};
  const Handle file(raw);
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.get()) != FILE_TYPE_DISK ||
      ::GetFileInformationByHandle(file.get(), &info) == FALSE ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return {{}, path + " is not a regular file"};
  }
  const std::vector<unsigned char> user = UserSid();
  if (user.empty()) return {{}, "cannot tell which user this is"};
  if (const std::string why = Exposure(file.get(), user); !why.empty()) {
    return {{},
            path + " can be read or changed by others (" + why +
                "): it must be this user's alone, e.g. icacls \"" + path +
                "\" /inheritance:r /grant:r %USERNAME%:F"};
  }
  std::string text;
  char buffer[512];
  for (;;) {
    DWORD got = 0;
    if (::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) == FALSE) {
      return {{}, WindowsError("cannot read", path)};
    }
    if (got == 0) break;
    text.append(buffer, got);
    // Checked after each block, so text may pass the limit by at most one buffer before it is
    // refused; exactly 4096 bytes are still accepted.
    if (text.size() > kMaxSecretFile) return {{}, path + " is too long for a secret"};
  }
  return {std::move(text), {}};
}

bool NothingAt(const std::string& path) {
  if (::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  // Other errors, such as denied access, count as something being there: LoadOrCreateToken then
  // tries to read the file and reports why it can't, instead of creating a token.
  const DWORD error = ::GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::string WritePrivateFile(const std::string& path, const std::string& text) {
  const std::vector<unsigned char> user = UserSid();
  PrivateSecurity security;
  if (user.empty() || !security.Make(user)) return "cannot make an access list for " + path;
  MakeParents(path, security.attributes);
  // CREATE_NEW fails when the path exists, even if the file appeared after NothingAt looked. Share
  // mode 0 keeps others from opening the file until it is closed.
  const HANDLE raw = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, &security.attributes, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return WindowsError("cannot create", path);
  DWORD written = 0;
  const bool whole =
      ::WriteFile(raw, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != FALSE &&
      written == text.size();
  // Saved at once, since CloseHandle and DeleteFileA may replace the thread's last error.
  const DWORD error = ::GetLastError();
  const bool closed = ::CloseHandle(raw) != FALSE;
  // The handle is closed by now, as deletion needs with share mode 0. A partial token left behind
  // would be found at the next start, and no new one would be made.
  if (!whole || !closed) {
    ::DeleteFileA(path.c_str());
    return WindowsError("cannot write", path, error);
  }
  return {};
}

std::string RandomBytes(std::array<unsigned char, kTokenBytes>& bytes) {
  const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // NTSTATUS values of zero and above mean success; failures are negative.
  return status >= 0 ? std::string() : "the system's random generator failed";
}

}  // namespace platform

std::string DefaultTokenFolder() {
  if (const char* local = std::getenv("LOCALAPPDATA"); local != nullptr && *local != '\0') {
    return std::string(local) + "\\toblix-bridge";
  }
  // The usual place of the local application data, worked out from the profile when LOCALAPPDATA
  // is unset or empty.
  if (const char* profile = std::getenv("USERPROFILE"); profile != nullptr && *profile != '\0') {
    return std::string(profile) + "\\AppData\\Local\\toblix-bridge";
  }
  return {};
}

}  // namespace toblix::bridge
