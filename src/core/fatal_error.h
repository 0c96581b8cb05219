// Every failure of a run ends it through one report. This unit holds the
// messages, the places that can fail with their location codes, and the
// exception that carries a failure, with what the failing call knew, to
// the main run.
#ifndef DIRHEAD_CORE_FATAL_ERROR_H_
#define DIRHEAD_CORE_FATAL_ERROR_H_

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace dirhead {

enum class Message {
  kFileNotFound,
  kPathNotFound,
  kPathFileAccessError,
  kPermissionDenied,
  kTooManyFiles,
  kBadFileName,
  kFileAlreadyOpen,
  kInputPastEndOfFile,
  kDiskFull,
  kDeviceIoError,
  kIllegalFunctionCall,
  kOverflow,
  kTypeMismatch,
  kSubscriptOutOfRange,
  kOutOfStringSpace,
  kOutOfMemory,
};

// The exact text of a message as the report shows it.
std::string_view MessageText(Message message);

// The places where a run can stop. The value is the location code the
// report shows: the high half before the colon, the low half after it. The
// codes never change, so an operator can look one up in the README.
enum class Site : std::uint32_t {
  kRun = 0x0100'0000,                // outside any step (memory)
  kRunLock = 0x0100'0008,            // the lock on the current folder
  kConfigurationOpen = 0x0100'0010,  // opening ZEB.CFG
  kConfigurationRead = 0x0100'0020,  // reading the lines of ZEB.CFG
  kConfigurationClose = 0x0100'0030,
  kDirectoryCount = 0x0100'0040,      // line 1 as a number
  kDirectoryCountSign = 0x0100'0050,  // a negative directory count
  kListingPath = 0x0200'0010,         // building a listing file's path
  kListingOpen = 0x0200'0020,
  kListingRead = 0x0200'0030,
  kListingSize = 0x0200'0040,  // a size field as a number
  kListingClose = 0x0200'0050,
  kCountWriteOpen = 0x0210'0010,  // "COUNT" opened for writing
  kCountWrite = 0x0210'0020,
  kCountReadOpen = 0x0210'0040,
  kCountRead = 0x0210'0050,
  kCountReadClose = 0x0210'0060,
  kHeaderOverlay = 0x0300'0010,  // putting a field into a header line
  kHeaderPath = 0x0300'0020,     // building a header file's path
  kHeaderOpen = 0x0300'0030,
  kHeaderProgress = 0x0300'0040,  // the progress line on the console
  kHeaderWrite = 0x0300'0050,
  kHeaderClose = 0x0300'0060,
};

// The location code as the report shows it: "0200:0040".
std::string LocationText(Site site);

// Carries a failure from the failing step to the main run, with what the
// failing call knew: the platform's status (system error, path, what a
// refusal found) and, where a file's lines are concerned, the line.
class FatalError : public std::exception {
 public:
  FatalError(Message message, Site site) : message_(message), site_(site) {}
  FatalError(Message message, Site site, Status status)
      : message_(message), site_(site), status_(std::move(status)) {}

  const char* what() const noexcept override;
  Message message() const { return message_; }
  Site site() const { return site_; }
  const Status& status() const { return status_; }
  // The line concerned (1 for the first), 0 when no one line is, and the
  // offset of its first byte in its file.
  long line() const { return line_; }
  std::uint64_t line_start() const { return line_start_; }

  // For the step around the failing call, which knows the file and the
  // line that the call (reading a number, say) did not.
  void set_path(std::string path) { status_.path = std::move(path); }
  void set_line(long line, std::uint64_t start) {
    line_ = line;
    line_start_ = start;
  }

 private:
  Message message_;
  Site site_;
  Status status_;
  long line_ = 0;
  std::uint64_t line_start_ = 0;
};

// Ends the current step: throws FatalError.
[[noreturn]] void Fail(Message message, Site site);

}  // namespace dirhead

#endif  // DIRHEAD_CORE_FATAL_ERROR_H_
