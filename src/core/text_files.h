// Text files as the run uses them: readers that hand out lines by the
// tool's line-end rules, read in large blocks, and replacements written
// through small buffers and put in place whole. Every failure ends the run
// by throwing FatalError with what the platform said; its statuses become
// messages here alone.
#ifndef DIRHEAD_CORE_TEXT_FILES_H_
#define DIRHEAD_CORE_TEXT_FILES_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Ends the step at `site` when `status` is a failure, with its message.
void Check(Status status, FileOperation operation, Site site);

// Reads take large blocks: a listing costs few calls. Writes are small
// files (a header, "COUNT") and go out in small blocks.
inline constexpr std::size_t kReadBlockSize = 65536;  // 64 KiB
inline constexpr std::size_t kWriteBlockSize = 512;
inline constexpr std::size_t kMaxLineLength = 32766;

// What a reader throws when the run it reads for has stopped (see
// TextReader::StopWhen): no failure of the file, only an end of the work.
class ReadStopped : public std::exception {
 public:
  const char* what() const noexcept override { return "reading stopped"; }
};

// A file open for reading, line by line. Destroying it releases the file.
class TextReader {
 public:
  // Opens `path`. Fails at `site` with the message for the platform's
  // refusal.
  TextReader(FileSystem& file_system, std::string path, Site site);
  // Reads `file`, already open, as `path`.
  TextReader(std::string path, std::unique_ptr<Reader> file);
  TextReader(TextReader&&) noexcept = default;
  TextReader& operator=(TextReader&&) noexcept = default;
  ~TextReader() = default;

  // True when no line is left: the file has no byte left, or its next byte
  // is Ctrl-Z, which ends the data for good. Consumes nothing.
  bool AtEnd(Site site);

  // Reads the next line without its line end: CR ends a line and an LF
  // right after it is taken with it; a bare LF stays in the line, and so
  // does a CR right after it; NUL is dropped; Ctrl-Z or the end of the file
  // ends the line and the data. Fails with "Input past end of file" when no
  // byte is left, "Illegal function call" for a line longer than
  // kMaxLineLength (its number then in the error).
  std::string ReadLine(Site site);
  void ReadLine(std::string* line, Site site);

  // ReadLine without copying where it can: the result views the file's
  // buffer, valid until the next call, or `*spill`, where a line that
  // crosses a block or holds NUL or LF is put together.
  std::string_view ReadLineInPlace(std::string* spill, Site site);

  // Releases the file. Fails as the platform's close does.
  void Close(Site site);

  // From now on, each read of a block first looks at `*stop` and throws
  // ReadStopped once it is set: work ahead ends within one block of the
  // run's end, however large the file.
  void StopWhen(const std::atomic<bool>* stop) { stop_ = stop; }

  const std::string& path() const { return path_; }
  // The lines read so far: the number of the last one.
  long lines_read() const { return lines_read_; }
  // Where in the file the last line read began.
  std::uint64_t line_start() const { return line_start_; }
  // The LFs read so far that ended no line (a line ends only at a CR), and
  // the number of the first line that held one (0 while there is none):
  // counted where such a line is put together, so that a reader of
  // millions of CR LF lines pays nothing for the count.
  long bare_line_feeds() const { return bare_line_feeds_; }
  long first_bare_line_feed_line() const { return first_bare_line_feed_line_; }

 private:
  // Refills an empty buffer; false when the file has no byte left.
  bool Fill(Site site);
  bool HasLine(Site site);
  // ReadLine from the next byte on, byte by byte.
  void ReadLineBytes(std::string* line, Site site);
  [[noreturn]] void FailLine(Message message, Site site) const;
  std::uint64_t Offset() const { return buffer_start_ + position_; }

  std::string path_;
  std::unique_ptr<Reader> file_;
  std::unique_ptr<char[]> buffer_;
  std::size_t position_ = 0;        // next byte to read
  std::size_t valid_ = 0;           // bytes in the buffer
  std::uint64_t buffer_start_ = 0;  // the buffer's offset in the file
  bool data_available_ = true;
  long lines_read_ = 0;
  std::uint64_t line_start_ = 0;
  long bare_line_feeds_ = 0;
  long first_bare_line_feed_line_ = 0;
  const std::atomic<bool>* stop_ = nullptr;
};

class TextFiles;

// A file being replaced: the old content stays in place until Commit.
// Destroying it uncommitted drops the new content, so a failed run leaves
// the old file whole.
class TextReplacement {
 public:
  TextReplacement(TextReplacement&& other) noexcept;
  TextReplacement& operator=(TextReplacement&&) = delete;
  ~TextReplacement();

  // Appends the bytes unchanged.
  void WriteText(std::string_view text, Site site);
  // Appends the bytes and CR LF.
  void WriteLine(std::string_view text, Site site);
  // Sends what is buffered to the file system.
  void Flush(Site site);
  // Writes out what is buffered and lets the file's descriptor go until
  // Sync or Commit (see Replacement::Finish).
  void Finish(Site site);
  // Writes out what is buffered and makes it durable now, so that Commit
  // only puts it in place (see Replacement::Sync).
  void Sync(Site site);
  // Writes out what is buffered and puts the file in place. A failure
  // leaves the old content.
  void Commit(Site site);

  const std::string& path() const { return path_; }

 private:
  friend class TextFiles;
  TextReplacement(TextFiles& files, std::string path,
                  std::unique_ptr<Replacement> file);

  TextFiles* files_;
  std::string path_;
  std::unique_ptr<Replacement> file_;
  std::vector<char> buffer_;
};

// A scratch file, rewritten in place and read back: kept open from the
// first rewrite to its destruction, it keeps its owner, mode and links.
class TextScratch {
 public:
  TextScratch(TextScratch&&) noexcept = default;
  TextScratch& operator=(TextScratch&&) noexcept = default;
  ~TextScratch() = default;

  // Makes the file hold exactly `bytes`. Fails at `site` as a write does.
  void Rewrite(std::string_view bytes, Site site);
  // A reader of the file from its start. Fails at `site` as an open for
  // reading does.
  TextReader ReadBack(Site site);

 private:
  friend class TextFiles;
  TextScratch(std::string path, std::unique_ptr<ScratchFile> file)
      : path_(std::move(path)), file_(std::move(file)) {}

  std::string path_;
  std::unique_ptr<ScratchFile> file_;
};

// Hands out readers and replacements over one file system, and keeps one
// path from being replaced twice at once: the second would silently undo
// the first.
class TextFiles {
 public:
  explicit TextFiles(FileSystem& file_system) : file_system_(file_system) {}
  TextFiles(const TextFiles&) = delete;
  TextFiles& operator=(const TextFiles&) = delete;

  // Opens `path` for reading; see TextReader. May be called from several
  // threads at once.
  TextReader OpenForReading(const std::string& path, Site site) {
    return {file_system_, path, site};
  }

  // Starts replacing `path`. Fails with "File already open" while `path`
  // is being replaced already, else with the message for the platform's
  // refusal; a refused start creates nothing.
  TextReplacement Replace(const std::string& path, Durability durability,
                          Site site);

  // Makes every one of `files` durable, their buffers written out first
  // (see FileSystem::SyncAll). A failure names the file it concerns, and
  // `*failed` is that file's index.
  void SyncAll(std::span<TextReplacement* const> files, Site site,
               std::size_t* failed);

  // Opens the scratch file `path`, creating it when missing. Fails at
  // `site` with the message for the platform's refusal.
  TextScratch OpenScratch(const std::string& path, Site site);

  // Takes the run's lock on the current folder, held until ReleaseLock or
  // the file system's end. Fails with "Permission denied" when another run
  // holds it.
  void LockWorkingFolder(Site site);
  void ReleaseLock() noexcept { file_system_.ReleaseLock(); }

  FileSystem& file_system() { return file_system_; }

 private:
  friend class TextReplacement;

  FileSystem& file_system_;
  std::set<std::string> being_replaced_;
};

}  // namespace dirhead

#endif  // DIRHEAD_CORE_TEXT_FILES_H_
