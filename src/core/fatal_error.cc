#include "core/fatal_error.h"

#include <array>
#include <cstdio>

#include "core/console_text.h"
#include "core/text_files.h"
#include "platform/platform.h"

namespace dirhead {
namespace {

// Eight characters, padded with blanks.
constexpr std::string_view kModuleName = "DIRHEAD ";

constexpr std::array kSites = {
    SiteInfo{Site::kRun, "the run itself (memory ran out)"},
    SiteInfo{Site::kRunLock,
             "locking the current folder (another run is using it)"},
    SiteInfo{Site::kConfigurationOpen, "opening ZEB.CFG"},
    SiteInfo{Site::kConfigurationRead, "reading the lines of ZEB.CFG"},
    SiteInfo{Site::kConfigurationClose, "closing ZEB.CFG"},
    SiteInfo{Site::kDirectoryCount, "reading line 1 of ZEB.CFG as a number"},
    SiteInfo{Site::kDirectoryCountSign, "a directory count below 0"},
    SiteInfo{Site::kListingPath, "building a listing file's path"},
    SiteInfo{Site::kListingOpen, "opening a listing file"},
    SiteInfo{Site::kListingRead, "reading a listing file"},
    SiteInfo{Site::kListingSize, "reading a size field as a number"},
    SiteInfo{Site::kListingClose, "closing a listing file"},
    SiteInfo{Site::kCountWriteOpen, "opening COUNT for writing"},
    SiteInfo{Site::kCountWrite, "writing COUNT"},
    SiteInfo{Site::kCountWriteClose, "closing COUNT after writing"},
    SiteInfo{Site::kCountReadOpen, "opening COUNT for reading"},
    SiteInfo{Site::kCountRead, "reading COUNT back"},
    SiteInfo{Site::kCountReadClose, "closing COUNT after reading"},
    SiteInfo{Site::kHeaderOverlay,
             "putting a field into a header line (no colour scheme)"},
    SiteInfo{Site::kHeaderPath, "building a header file's path"},
    SiteInfo{Site::kHeaderOpen, "opening a header file for writing"},
    SiteInfo{Site::kHeaderProgress, "writing the progress line"},
    SiteInfo{Site::kHeaderWrite, "writing a header file"},
    SiteInfo{Site::kHeaderClose, "closing a header file"},
    SiteInfo{Site::kRunEnd, "closing all files at the end of the run"},
};

constexpr std::string_view kHitAnyKey = "Hit any key to return to system";

}  // namespace

std::string_view MessageText(Message message) {
  switch (message) {
    case Message::kFileNotFound:
      return "File not found";
    case Message::kPathNotFound:
      return "Path not found";
    case Message::kPathFileAccessError:
      return "Path/File access error";
    case Message::kPermissionDenied:
      return "Permission denied";
    case Message::kTooManyFiles:
      return "Too many files";
    case Message::kBadFileName:
      return "Bad file name";
    case Message::kFileAlreadyOpen:
      return "File already open";
    case Message::kInputPastEndOfFile:
      return "Input past end of file";
    case Message::kDiskFull:
      return "Disk full";
    case Message::kDeviceIoError:
      return "Device I/O error";
    case Message::kIllegalFunctionCall:
      return "Illegal function call";
    case Message::kOverflow:
      return "Overflow";
    case Message::kTypeMismatch:
      return "Type mismatch";
    case Message::kSubscriptOutOfRange:
      return "Subscript out of range";
    case Message::kOutOfStringSpace:
      return "Out of string space";
    case Message::kOutOfMemory:
      return "Out of memory";
  }
  return "Internal error";
}

std::span<const SiteInfo> AllSites() { return kSites; }

std::string LocationText(Site site) {
  const auto code = static_cast<std::uint32_t>(site);
  std::array<char, 10> text{};
  std::snprintf(text.data(), text.size(), "%04X:%04X", code >> 16U,
                code & 0xFFFFU);
  return {text.data(), 9};
}

const char* FatalError::what() const noexcept {
  return MessageText(message_).data();
}

void Fail(Message message, Site site) { throw FatalError(message, site); }

std::string ReportLine(const FatalError& error) {
  std::string report(MessageText(error.message()));
  report += " in module ";
  report += kModuleName;
  report += " at address ";
  report += LocationText(error.site());
  return report;
}

void ReportFatal(const FatalError& error, std::string_view diagnosis,
                 ConsoleText& console, TextFiles& files) noexcept {
  console.WriteLineEndQuietly();
  try {
    console.WriteQuietly(ReportLine(error));
  } catch (...) {
    // No memory even for the report: the exit status still tells.
  }
  console.WriteLineEndQuietly();
  files.AbandonAll();
  // Nobody can be told more if the standard error fails too.
  Console& raw = console.console();
  if (diagnosis.empty()) {
    // Made without memory, for a run that has none left.
    (void)raw.WriteError("dirhead: ");
    (void)raw.WriteError(MessageText(error.message()));
    (void)raw.WriteError("\n");
  } else {
    (void)raw.WriteError(diagnosis);
  }
  if (console.console().IsTerminal()) {
    console.WriteLineEndQuietly();
    console.WriteQuietly(kHitAnyKey);
    console.console().WaitForKey();
    console.WriteLineEndQuietly();
  }
}

}  // namespace dirhead
