#include "platform/windows/lock.h"

#include <string>
#include <utility>

#include "platform/windows/errors.h"
#include "platform/windows/paths.h"
#include "platform/windows/win32.h"

namespace dirhead::windows {
namespace {

constexpr wchar_t kLockName[] = L".dirhead.lock";

// Security for a new file that this user alone may open: one entry, for
// the user the process runs as, and nothing inherited. Where the token
// cannot say who that is, the folder's inheritance decides.
class OwnUserOnly {
 public:
  OwnUserOnly() {
    if (!ReadUser()) {
      return;
    }
    const PSID user = reinterpret_cast<TOKEN_USER*>(user_)->User.Sid;
    auto* acl = reinterpret_cast<ACL*>(acl_);
    if (InitializeAcl(acl, sizeof acl_, ACL_REVISION) == 0 ||
        AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user) == 0 ||
        InitializeSecurityDescriptor(&descriptor_,
                                     SECURITY_DESCRIPTOR_REVISION) == 0 ||
        SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) == 0 ||
        SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED,
                                     SE_DACL_PROTECTED) == 0) {
      return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    ready_ = true;
  }
  OwnUserOnly(const OwnUserOnly&) = delete;
  OwnUserOnly& operator=(const OwnUserOnly&) = delete;

  SECURITY_ATTRIBUTES* attributes() { return ready_ ? &attributes_ : nullptr; }

 private:
  // The user the process runs as, into user_; false when the token cannot
  // say.
  bool ReadUser() {
    HANDLE opened = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened) == 0) {
      return false;
    }
    const Handle token(opened);
    DWORD size = 0;
    return GetTokenInformation(token.get(), TokenUser, user_, sizeof user_,
                               &size) != 0;
  }

  alignas(TOKEN_USER) unsigned char user_[sizeof(TOKEN_USER) +
                                          SECURITY_MAX_SID_SIZE];
  alignas(ACL) unsigned char acl_[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) +
                                  SECURITY_MAX_SID_SIZE];
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

// Takes the lock file `path`, or says why not; `name` is what a failure
// names.
Status TakeLockFile(const std::wstring& path, const std::string& name,
                    Handle* lock) {
  // A link or a junction of that name could send the lock, and the delete
  // at its close, anywhere: it is refused, not followed.
  constexpr DWORD kNotAFile =
      FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
  if (const DWORD attributes = GetFileAttributesW(path.c_str());
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & kNotAFile) != 0) {
    return Failure(IoStatus::kAccessDenied, 0, name);
  }
  // Sharing nothing, it keeps every other run out while it is open; deleted
  // at its close, it goes when the process ends, however that ends. One
  // left by a run that died (on a machine that lost power) holds nobody.
  OwnUserOnly security;
  Handle handle(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0,
                            security.attributes(), OPEN_ALWAYS,
                            FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE |
                                FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr));
  if (!handle.valid()) {
    return SystemFailure(GetLastError(), name);
  }
  // Made a link in the meantime: given up (the delete takes the link, not
  // what it names).
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(handle.get(), &information) == 0 ||
      (information.dwFileAttributes & kNotAFile) != 0) {
    return Failure(IoStatus::kAccessDenied, 0, name);
  }
  *lock = std::move(handle);
  return {};
}

// What TakeLockFile would answer for `path` now, taking nothing.
Status ProbeLockFile(const std::wstring& path, const std::string& name) {
  constexpr DWORD kNotAFile =
      FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) {
      return SystemFailure(error, name);
    }
    // To be made: the folder must take a new file.
    std::wstring folder = FolderOf(path);
    if (folder.empty()) {
      folder = L".";
    }
    const Handle handle(CreateFileW(
        folder.c_str(), FILE_ADD_FILE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid() && GetLastError() != ERROR_SHARING_VIOLATION) {
      return SystemFailure(GetLastError(), name);
    }
    return {};
  }
  if ((attributes & kNotAFile) != 0) {
    return Failure(IoStatus::kAccessDenied, 0, name);
  }
  // A run holds it sharing nothing: an open that shares everything fails
  // as Take's would.
  const Handle handle(CreateFileW(
      path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) {
    return SystemFailure(GetLastError(), name);
  }
  return {};
}

// The identity of the folder `path`, links followed.
bool FolderIdentity(const std::wstring& path, FileIdentity* identity) {
  const Handle handle(
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle.valid() && IdentityOf(handle.get(), identity);
}

// The folder, with its final separator, of the file that "COUNT" names
// through a symbolic link, when that is not the current folder; "" when
// "COUNT" is no link, names nothing yet, or names a file here.
std::wstring LinkedCountFolder() {
  const DWORD attributes = GetFileAttributesW(L"COUNT");
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return {};
  }
  std::wstring final_path;
  {
    const Handle count(CreateFileW(
        L"COUNT", FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!count.valid() || !FinalPathOf(count.get(), &final_path)) {
      return {};
    }
  }
  std::wstring folder = FolderOf(final_path);
  FileIdentity here;
  FileIdentity there;
  if (!FolderIdentity(L".", &here) || !FolderIdentity(folder, &there) ||
      here == there) {
    return {};
  }
  return folder;
}

}  // namespace

Status WorkingFolderLock::Take() {
  if (lock_.valid()) {
    return {};
  }
  Handle lock;
  if (Status status = TakeLockFile(kLockName, OemBytes(kLockName), &lock);
      !status.ok()) {
    return status;
  }
  // A "COUNT" that another folder's run writes too is that folder's as much
  // as this one's.
  if (const std::wstring folder = LinkedCountFolder(); !folder.empty()) {
    const std::wstring path = folder + kLockName;
    Handle count_lock;
    if (Status status = TakeLockFile(
            path, OemBytes(WithoutLongPrefix(path).c_str()), &count_lock);
        !status.ok()) {
      return status;
    }
    count_lock_ = std::move(count_lock);
  }
  lock_ = std::move(lock);
  return {};
}

Status WorkingFolderLock::Probe() const {
  if (lock_.valid()) {
    return {};
  }
  if (Status status = ProbeLockFile(kLockName, OemBytes(kLockName));
      !status.ok()) {
    return status;
  }
  if (const std::wstring folder = LinkedCountFolder(); !folder.empty()) {
    const std::wstring path = folder + kLockName;
    return ProbeLockFile(path, OemBytes(WithoutLongPrefix(path).c_str()));
  }
  return {};
}

void WorkingFolderLock::Release() noexcept {
  count_lock_.Reset();
  lock_.Reset();
}

}  // namespace dirhead::windows
