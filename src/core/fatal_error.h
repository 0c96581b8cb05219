// Every failure of a run ends it through one report. This unit holds the
// messages, the table of places that can fail with their location codes,
// the exception that carries a failure to the main run, and the report.
#ifndef DIRHEAD_CORE_FATAL_ERROR_H_
#define DIRHEAD_CORE_FATAL_ERROR_H_

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>

namespace dirhead {

class ConsoleText;
class TextFiles;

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
  kCountWriteClose = 0x0210'0030,
  kCountReadOpen = 0x0210'0040,
  kCountRead = 0x0210'0050,
  kCountReadClose = 0x0210'0060,
  kHeaderOverlay = 0x0300'0010,  // putting a field into a header line
  kHeaderPath = 0x0300'0020,     // building a header file's path
  kHeaderOpen = 0x0300'0030,
  kHeaderProgress = 0x0300'0040,  // the progress line on the console
  kHeaderWrite = 0x0300'0050,
  kHeaderClose = 0x0300'0060,
  kRunEnd = 0x0100'0060,  // closing all files at the end
};

struct SiteInfo {
  Site site;
  std::string_view what;  // the step, in an operator's words
};

// Every place that can fail, in the order a run meets them.
std::span<const SiteInfo> AllSites();

// The location code as the report shows it: "0200:0040".
std::string LocationText(Site site);

// Carries a failure from the failing step to the main run.
class FatalError : public std::exception {
 public:
  FatalError(Message message, Site site) : message_(message), site_(site) {}
  const char* what() const noexcept override;
  Message message() const { return message_; }
  Site site() const { return site_; }

 private:
  Message message_;
  Site site_;
};

// Ends the current step: throws FatalError.
[[noreturn]] void Fail(Message message, Site site);

// The report's line: message, " in module DIRHEAD  at address ", location.
std::string ReportLine(const FatalError& error);

// Shows the report line between two line ends, drops every open file (a file
// being written keeps its old content), writes `diagnosis` (one line, for
// the standard error) or, when it is empty, "dirhead: MESSAGE" and LF to the
// standard error, and when a person sits at the terminal asks for a key and
// waits for it. Never throws.
void ReportFatal(const FatalError& error, std::string_view diagnosis,
                 ConsoleText& console, TextFiles& files) noexcept;

}  // namespace dirhead

#endif  // DIRHEAD_CORE_FATAL_ERROR_H_
