// Text files addressed by small file numbers, read in large blocks and
// written through small buffers, with the tool's line-end rules. Every failure
// ends the run through Fail(); the platform's statuses become messages here
// alone.
#ifndef DIRHEAD_CORE_TEXT_FILES_H_
#define DIRHEAD_CORE_TEXT_FILES_H_

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/fatal_error.h"
#include "platform/platform.h"

namespace dirhead {

// What the file system was asked to do when it answered `status`.
enum class FileOperation {
  kOpenForReading,
  kOpenForWriting,
  kRead,
  kWrite,
  kClose,
  kLock,
};

// The one mapping from platform statuses to the tool's messages.
Message MessageFor(IoStatus status, FileOperation operation);

class TextFiles {
 public:
  // Reads take large blocks: a listing costs few calls. Writes are small
  // files (a header, "COUNT") and go out in small blocks.
  static constexpr std::size_t kReadBlockSize = 65536;  // 64 KiB
  static constexpr std::size_t kWriteBlockSize = 512;
  static constexpr std::size_t kMaxLineLength = 32766;
  // Enough for the header files a run keeps open while it syncs them in
  // groups.
  static constexpr int kMaxFileNumber = 63;

  explicit TextFiles(FileSystem& file_system);
  TextFiles(const TextFiles&) = delete;
  TextFiles& operator=(const TextFiles&) = delete;
  // Drops what is still open; a file being written keeps its old content.
  ~TextFiles();

  // Opens `path` for reading under `number` (1 to kMaxFileNumber). Fails
  // with "File already open" when the number is in use, else with the
  // message for the platform's refusal.
  void OpenForReading(int number, const std::string& path, Site site);

  // Opens `path` for writing under `number`; after Close the file holds
  // exactly the bytes written since. Fails with "File already open" also
  // when the same path is being written under another number.
  void OpenForWriting(int number, const std::string& path,
                      Durability durability, Site site);

  // Writes out what is buffered and closes; a number not open is no error.
  void Close(int number, Site site);

  // Closes every open file as Close does.
  void CloseAll(Site site);

  // Takes the run's lock on the current folder, for as long as the file
  // system lives. Fails with "Permission denied" when another run holds it.
  void LockWorkingFolder(Site site);

  // Drops every open file without writing out or putting anything in
  // place: what a fatal error does. Never fails.
  void AbandonAll() noexcept;

  // Writes out what is buffered for a file being written.
  void Flush(int number, Site site);

  // Drops one file as AbandonAll does; a number not open is no error.
  void Abandon(int number) noexcept;

  // Writes out what is buffered for each of the files being written under
  // `numbers` and syncs them together, so that their Close only puts them
  // in place. On a failure, which is the one their Close would have met,
  // `*synced` tells how many succeeded before the failing one; the files
  // stay open.
  void Sync(std::span<const int> numbers, std::size_t* synced, Site site);

  // Puts the folders of files put in place after a Sync on disk.
  void SyncFolders() noexcept { file_system_.SyncFolders(); }

  // True when no line is left: the file has no byte left, or its next byte
  // is Ctrl-Z, which ends the data for good. Consumes nothing.
  bool AtEnd(int number, Site site);

  // Reads the next line into `*line`, without its line end: CR ends a line
  // and an LF right after it is taken with it; a bare LF stays in the line,
  // and so does a CR right after it; NUL is dropped; Ctrl-Z or the end of
  // the file ends the line and the data. Fails with "Input past end of
  // file" when no byte is left, "Illegal function call" for a line longer
  // than kMaxLineLength.
  void ReadLine(int number, std::string* line, Site site);
  std::string ReadLine(int number, Site site);

  // Read line without copying where it can: the result views the file's
  // buffer, valid until the next operation on the file, or `*spill`, where
  // a line that crosses a block or holds NUL or LF is put together.
  std::string_view ReadLineInPlace(int number, std::string* spill, Site site);

  // Appends the bytes unchanged.
  void WriteText(int number, std::string_view text, Site site);

  // Appends the bytes and CR LF.
  void WriteLine(int number, std::string_view text, Site site);

 private:
  struct OpenFile;

  OpenFile& Reading(int number);
  OpenFile& Writing(int number);
  std::unique_ptr<OpenFile>& Slot(int number);
  void Check(IoStatus status, FileOperation operation, Site site);
  // Refills an empty read buffer; false when the file has no byte left.
  bool Fill(OpenFile& file, Site site);
  // The opposite of At end, for a file already looked up.
  bool HasLine(OpenFile& file, Site site);
  // Read line from the next byte on, byte by byte.
  void ReadLineBytes(OpenFile& file, std::string* line, Site site);
  void Flush(OpenFile& file, Site site);

  FileSystem& file_system_;
  std::array<std::unique_ptr<OpenFile>, kMaxFileNumber + 1> slots_;
};

}  // namespace dirhead

#endif  // DIRHEAD_CORE_TEXT_FILES_H_
