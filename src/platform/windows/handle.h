// Win32 handles, each owned by the object that holds it and closed when
// that object goes, and what a handle tells of its file. This header names
// no Win32 type: a HANDLE is a void*, a DWORD an unsigned long.
#ifndef DIRHEAD_PLATFORM_WINDOWS_HANDLE_H_
#define DIRHEAD_PLATFORM_WINDOWS_HANDLE_H_

namespace dirhead::windows {

// A handle that CloseHandle ends (a file's, a process's, a token's), or
// none. The calls that make handles fail with INVALID_HANDLE_VALUE or with
// a null handle: both are none.
class Handle {
 public:
  Handle() = default;
  // Takes `handle` over, none as well as a real one.
  explicit Handle(void* handle) noexcept : handle_(handle) {}
  // Closes what it holds, whatever CloseHandle says: an owner that must
  // know calls Close first.
  ~Handle() { Reset(); }
  // Takes over what `other` holds, leaving it none.
  Handle(Handle&& other) noexcept;
  // Closes what it holds (as Reset does), then takes over what `other`
  // holds, leaving it none.
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // The handle, still owned by this object.
  void* get() const noexcept { return handle_; }
  // Whether it holds a handle.
  bool valid() const noexcept;
  // Closes the handle now and holds none: false, with the last error set,
  // when CloseHandle fails (where a full disk may show first); true, and
  // the last error untouched, when it held none.
  [[nodiscard]] bool Close() noexcept;
  // Closes the handle now, whatever CloseHandle says, and holds none.
  void Reset() noexcept;

 private:
  void* handle_ = nullptr;
};

// A search of a folder that FindClose ends (FindFirstFileExW's), or none
// (INVALID_HANDLE_VALUE, as a failed search gives).
class FolderSearch {
 public:
  // Takes `search` over; ends it when this object goes.
  explicit FolderSearch(void* search) noexcept : search_(search) {}
  ~FolderSearch();
  FolderSearch(const FolderSearch&) = delete;
  FolderSearch& operator=(const FolderSearch&) = delete;

  // The search, still owned by this object.
  void* get() const noexcept { return search_; }
  // Whether the search began (found a first name).
  bool valid() const noexcept;

 private:
  void* search_;
};

// A file as NTFS tells it apart from every other: its volume and its
// index. All zero is no file's.
struct FileIdentity {
  unsigned long volume = 0;
  unsigned long index_high = 0;
  unsigned long index_low = 0;

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `handle` has open; false, with the last error
// set, when Windows cannot say.
bool IdentityOf(void* handle, FileIdentity* identity);

}  // namespace dirhead::windows

#endif  // DIRHEAD_PLATFORM_WINDOWS_HANDLE_H_
