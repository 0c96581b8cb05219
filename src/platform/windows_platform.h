// The real machine on Windows: Win32 files, the console and the local clock.
// This header names no Win32 type, so that nothing outside
// windows_platform.cc includes <windows.h>.
#ifndef DIRHEAD_PLATFORM_WINDOWS_PLATFORM_H_
#define DIRHEAD_PLATFORM_WINDOWS_PLATFORM_H_

#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace dirhead {

// Paths are bytes in the OEM code page, as a DOS program's were, and reach
// the wide-character API converted from it; "\" and "/" both separate
// folders, and "C:" names a drive. A name Windows cannot hold (control
// bytes, < > " | ? *, a ":" other than after a drive letter) is a bad name.
// Files are replaced whole or not at all: writing goes to a temporary file
// beside the target, named ".<name>.dirhead-XXXXXX", which Close flushes
// (when durable) and moves over the target, keeping the target's
// attributes; a read-only target is refused. Devices (NUL, CON, COM1, ...)
// are written directly.
class WindowsFileSystem : public FileSystem {
 public:
  // Installs a console control handler, so that Ctrl+C, Ctrl+Break and
  // closing the console remove the temporary files before the process
  // ends.
  WindowsFileSystem();
  ~WindowsFileSystem() override;
  WindowsFileSystem(const WindowsFileSystem&) = delete;
  WindowsFileSystem& operator=(const WindowsFileSystem&) = delete;

  IoStatus OpenForReading(const std::string& path, FileId* id) override;
  IoStatus Read(FileId id, char* buffer, std::size_t capacity,
                std::size_t* count) override;
  IoStatus OpenForWriting(const std::string& path, Durability durability,
                          FileId* id) override;
  IoStatus Write(FileId id, std::string_view bytes) override;
  IoStatus Close(FileId id) override;
  void Abandon(FileId id) noexcept override;
  // The lock is a named kernel object made from the folder's volume and
  // file number, so that every path to the folder finds it; it goes with
  // the process however that ends.
  IoStatus LockWorkingFolder() override;
  // Names come back in the OEM code page, as paths go in.
  PathFacts Inspect(const std::string& path) override;
  std::vector<std::string> FolderNames(const std::string& path) override;

 private:
  struct File {
    void* handle = nullptr;  // a Win32 HANDLE
    bool writing = false;
    bool device = false;  // written in place, no temporary file
    Durability durability = Durability::kScratch;
    unsigned long attributes = 0;  // the replaced file's, for the new one
    std::wstring target;           // the file that Close replaces
    std::wstring temporary;        // the file being written
  };

  std::map<FileId, File> files_;
  FileId next_id_ = 1;
  void* lock_ = nullptr;  // the run lock's HANDLE, once taken
};

// Standard output and the console window.
class WindowsConsole : public Console {
 public:
  IoStatus Write(std::string_view bytes) override;
  IoStatus WriteError(std::string_view bytes) override;
  void ClearScreen() override;
  bool IsTerminal() override;
  bool OutputIsTerminal() override;
  void WaitForKey() override;
};

class WindowsClock : public Clock {
 public:
  std::chrono::year_month_day Today() override;
};

}  // namespace dirhead

#endif  // DIRHEAD_PLATFORM_WINDOWS_PLATFORM_H_
