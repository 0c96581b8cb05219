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
// codes never change, so an operator can look one up in the manual;
// kLocations says what each place is.
enum class Site : std::uint32_t {
  kRun = 0x0100'0000,
  kRunLock = 0x0100'0008,
  kConfigurationOpen = 0x0100'0010,
  kConfigurationRead = 0x0100'0020,
  kConfigurationClose = 0x0100'0030,
  kDirectoryCount = 0x0100'0040,
  kDirectoryCountSign = 0x0100'0050,
  kListingPath = 0x0200'0010,
  kListingOpen = 0x0200'0020,
  kListingRead = 0x0200'0030,
  kListingSize = 0x0200'0040,
  kListingClose = 0x0200'0050,
  kCountWriteOpen = 0x0210'0010,
  kCountWrite = 0x0210'0020,
  kCountReadOpen = 0x0210'0040,
  kCountRead = 0x0210'0050,
  kCountReadClose = 0x0210'0060,
  kHeaderOverlay = 0x0300'0010,
  kHeaderPath = 0x0300'0020,
  kHeaderOpen = 0x0300'0030,
  kHeaderProgress = 0x0300'0040,
  kHeaderWrite = 0x0300'0050,
  kHeaderClose = 0x0300'0060,
  kHeaderFolderSync = 0x0300'0070,
};

// A place where a run can stop, and what the run was doing there.
struct Location {
  Site site;
  std::string_view step;
};

// Every place where a run can stop, in the order of their codes, each with
// the words the manual (man/dirhead.1) explains its code with. The manual
// lists exactly these, and the README, should it list any, all of them.
inline constexpr Location kLocations[] = {
    {Site::kRun, "the run itself (memory ran out)"},
    {Site::kRunLock, "locking the current folder, COUNT's folder or COUNT"},
    {Site::kConfigurationOpen, "opening ZEB.CFG"},
    {Site::kConfigurationRead, "reading the lines of ZEB.CFG"},
    {Site::kConfigurationClose, "closing ZEB.CFG"},
    {Site::kDirectoryCount, "reading line 1 of ZEB.CFG as a number"},
    {Site::kDirectoryCountSign, "a directory count below 0"},
    {Site::kListingPath, "building a listing file's path"},
    {Site::kListingOpen, "opening a listing file"},
    {Site::kListingRead, "reading a listing file"},
    {Site::kListingSize, "reading a size field as a number"},
    {Site::kListingClose, "closing a listing file"},
    {Site::kCountWriteOpen, "opening COUNT for writing"},
    {Site::kCountWrite, "writing COUNT"},
    {Site::kCountReadOpen, "opening COUNT for reading"},
    {Site::kCountRead, "reading COUNT back"},
    {Site::kCountReadClose, "closing COUNT after reading"},
    {Site::kHeaderOverlay,
     "putting a field into a header line (no colour scheme)"},
    {Site::kHeaderPath, "building a header file's path"},
    {Site::kHeaderOpen, "opening a header file for writing"},
    {Site::kHeaderProgress, "writing the progress line"},
    {Site::kHeaderWrite, "writing a header file"},
    {Site::kHeaderClose, "closing a header file: synced, then put in place"},
    {Site::kHeaderFolderSync, "syncing the header files' folders, at the end"},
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
