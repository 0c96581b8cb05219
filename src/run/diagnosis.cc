#include "run/diagnosis.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "core/text_files.h"
#include "header/schemes.h"
#include "stats/count_file.h"
#include "stats/listing_scan.h"

namespace dirhead {
namespace {

constexpr std::size_t kShownValueLength = 40;

bool IsSeparator(char byte) { return byte == '/' || byte == '\\'; }

// Control bytes as "^J", DEL as "^?": the diagnosis stays one line.
std::string Shown(std::string_view text) {
  std::string shown;
  for (const char byte : text) {
    const auto value = static_cast<unsigned char>(byte);
    if (value < 0x20 || value == 0x7F) {
      shown += '^';
      shown += static_cast<char>(value ^ 0x40U);
    } else {
      shown += byte;
    }
  }
  return shown;
}

// A value in quotes, so that blanks around it show; a long one cut short.
std::string Quoted(std::string_view text) {
  const bool cut = text.size() > kShownValueLength;
  std::string quoted = "\"";
  quoted += Shown(cut ? text.substr(0, kShownValueLength) : text);
  quoted += cut ? "...\"" : "\"";
  return quoted;
}

std::string Counted(long count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// A count with its thousands marked: "32,766".
std::string Grouped(std::uint64_t count) {
  std::string digits = std::to_string(count);
  for (std::size_t at = digits.size(); at > 3; at -= 3) {
    digits.insert(at - 3, 1, ',');
  }
  return digits;
}

std::string SizeFieldText() {
  return "characters " + std::to_string(kSizeFieldStart) + " to " +
         std::to_string(kSizeFieldStart + kSizeFieldWidth - 1);
}

std::string ConfigurationLine(long number) {
  return std::string(kConfigurationPath) + " line " + std::to_string(number);
}

long PrefixLine(const Settings& settings) {
  return settings.directory_count + 2L;
}

long SchemeLine(const Settings& settings) {
  return settings.directory_count + 1L + kLinesAfterDescriptions;
}

// ASCII letters match either case; every other byte only itself.
bool SameIgnoringCase(std::string_view first, std::string_view second) {
  auto lower = [](char byte) {
    return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a')
                                      : byte;
  };
  return first.size() == second.size() &&
         std::equal(first.begin(), first.end(), second.begin(),
                    [&](char a, char b) { return lower(a) == lower(b); });
}

// `path` with each name that is missing as written but present in another
// letter case spelled as it is on disk, as far as the names are found
// either way; nothing when no name needed another case. The result is
// never longer than `path`, and as long where every name was found.
std::optional<std::string> InOtherCase(std::string_view path,
                                       FileSystem& files) {
  std::string found;
  std::size_t at = 0;
  while (at < path.size() && IsSeparator(path[at])) {
    found += path[at++];
  }
  bool changed = false;
  while (at < path.size()) {
    std::size_t end = at;
    while (end < path.size() && !IsSeparator(path[end])) {
      ++end;
    }
    const std::string_view name = path.substr(at, end - at);
    const std::vector<std::string> names = files.FolderNames(found);
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      const auto other = std::find_if(
          names.begin(), names.end(),
          [&](const std::string& n) { return SameIgnoringCase(n, name); });
      if (other == names.end()) {
        break;
      }
      found += *other;
      changed = true;
    } else {
      found += name;
    }
    while (end < path.size() && IsSeparator(path[end])) {
      found += path[end++];
    }
    at = end;
  }
  if (!changed) {
    return std::nullopt;
  }
  return found;
}

std::string LfLineEndsHint() {
  return std::string(kConfigurationPath) +
         " has LF line ends, which end no line here, so the whole file is "
         "line 1: save it with CR LF line ends (unix2dos ZEB.CFG)";
}

std::string LineCountHint(const Configuration& configuration) {
  const Settings& settings = configuration.settings;
  return "line 1 asks for " +
         Counted(settings.directory_count, "directory", "directories") +
         ", so " + kConfigurationPath + " needs " +
         Counted(SchemeLine(settings), "line", "lines") + ", but it has " +
         std::to_string(configuration.line_count);
}

std::string ConfigurationMissingHint(FileSystem& files) {
  if (const auto other = InOtherCase(kConfigurationPath, files)) {
    return "letter case counts in names here: " + Shown(*other) +
           " exists; rename it " + kConfigurationPath;
  }
  return std::string("dirhead reads ") + kConfigurationPath +
         " in the current folder: start it in the folder that holds it";
}

std::string DirectoryCountHint(Message message,
                               const Configuration& configuration) {
  std::string hint = "line 1 holds the number of directories, and " +
                     Quoted(configuration.Line(1));
  switch (message) {
    case Message::kOverflow:
      return hint + " is beyond " +
             std::to_string(std::numeric_limits<std::int16_t>::max());
    case Message::kTypeMismatch:
      return hint + " ends in a % or & that the number does not fit";
    case Message::kSubscriptOutOfRange:
      return hint + " is below 0";
    default:
      return "";
  }
}

std::string ListingMissingHint(const std::string& listing_path,
                               const Settings& settings, FileSystem& files) {
  const std::string& prefix = settings.listing_prefix;
  const std::string prefix_line = ConfigurationLine(PrefixLine(settings));
  if (!prefix.empty() && !IsSeparator(prefix.back())) {
    return "the listing prefix " + Quoted(prefix) + " on " + prefix_line +
           " does not end with \\ or /, so DIR follows it directly: end it "
           "with one to name a folder";
  }
  if (const auto other = InOtherCase(listing_path, files)) {
    const std::string_view found = *other;
    if (found.size() == listing_path.size() &&
        found.substr(0, prefix.size()) == prefix) {
      return "letter case counts in names here: " + Shown(found) +
             " exists; rename it " + Shown(listing_path);
    }
    const std::size_t kept = std::min(found.size(), prefix.size());
    const std::string new_prefix =
        std::string(found.substr(0, kept)) + prefix.substr(kept);
    return "letter case counts in names here: " + Shown(found) +
           " exists; write the listing prefix on " + prefix_line + " as " +
           Quoted(new_prefix);
  }
  if (prefix.empty()) {
    return "the listing prefix on " + prefix_line +
           " is empty, so the listings are looked for in the current folder";
  }
  return "the path is the listing prefix on " + prefix_line +
         ", DIR and the directory number";
}

std::string LongLineText() {
  return "longer than " + Grouped(kMaxLineLength) + " bytes";
}

std::string ListingLineHint(const FatalError& error) {
  const long number = error.line();
  const std::string line =
      number > 0 ? "line " + std::to_string(number) : std::string("a line");
  switch (error.message()) {
    case Message::kIllegalFunctionCall:
      return line + " is " + LongLineText();
    case Message::kOverflow:
      if (number == 0) {
        return "the sizes add up to more than can be counted";
      }
      return line + " has a size (" + SizeFieldText() + ") too large a number";
    case Message::kTypeMismatch:
      return line + " has a size (" + SizeFieldText() +
             ") ending in a % or & that the number does not fit";
    default:
      return "";
  }
}

std::string SchemeHint(const Settings& settings) {
  std::string names;
  const auto schemes = ColourSchemes();
  for (std::size_t i = 0; i < schemes.size(); ++i) {
    if (i > 0) {
      names += i + 1 == schemes.size() ? " and " : ", ";
    }
    names += schemes[i].names[0];
  }
  return "no colour scheme is named " + Quoted(settings.scheme_name) +
         "; the names are " + names +
         ", in capitals, capitalised or lower case (Blue, blue), with "
         "nothing before or after";
}

std::string FolderOf(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && !IsSeparator(path[end - 1])) {
    --end;
  }
  return std::string(path.substr(0, end));
}

// What a refused link or a path that is no regular file explains, for a
// file read or written alike; "" for anything else.
std::string NotAFileHint(const Status& status) {
  std::string_view kind;
  switch (status.refusal) {
    case Refusal::kForeignLink:
      return "it is a symbolic link owned by " + Shown(status.owner) +
             ", and dirhead follows only links of its own user or of root";
    case Refusal::kFifo:
      kind = "a FIFO";
      break;
    case Refusal::kSocket:
      kind = "a socket";
      break;
    case Refusal::kCharacterDevice:
      kind = "a character device";
      break;
    case Refusal::kBlockDevice:
      kind = "a block device";
      break;
    default:
      return "";
  }
  return "it is " + std::string(kind) +
         ", not a regular file: dirhead reads and replaces only regular files";
}

std::string WriteRefusedHint(const Status& status, FileSystem& files) {
  if (status.refusal == Refusal::kFolder) {
    return "a folder has the name the file needs: rename or remove the folder";
  }
  if (std::string hint = NotAFileHint(status); !hint.empty()) {
    return hint;
  }
  // A folder that takes no new file refuses every file in it, whatever
  // the file's own permissions: it is the first thing to change.
  const std::string folder = FolderOf(status.path);
  const PathFacts holder = files.Inspect(folder);
  if (status.refusal == Refusal::kFolderTakesNoFile ||
      (holder.exists && !holder.writable)) {
    return (folder.empty() ? std::string("the current folder")
                           : "the folder " + Shown(folder)) +
           " is read-only: the new file is written beside the old one and "
           "renamed over it, so the folder must take new files";
  }
  if (status.refusal == Refusal::kReadOnly) {
    return "the file is read-only: make it writable, or delete it";
  }
  if (status.refusal == Refusal::kNotPermitted) {
    return "the user running dirhead may not write the file, though some "
           "may: check its owner, its mode and its attributes";
  }
  return "";
}

class Diagnoser {
 public:
  Diagnoser(const FatalError& error, const RunState& state, FileSystem& files)
      : error_(error),
        configuration_(state.configuration),
        settings_(state.configuration.settings),
        files_(files) {}

  std::string Line() {
    std::string line = "dirhead: ";
    const std::string subject = Subject();
    if (!subject.empty()) {
      line += Shown(subject) + ": ";
    }
    line += MessageText(error_.message());
    const std::string hint = Hint();
    if (!hint.empty()) {
      line += "; " + hint;
    }
    return line + "\n";
  }

 private:
  // The file the failing call was about, as the run named it.
  const std::string& FailedFile() const { return error_.status().path; }

  std::string Subject() const {
    switch (error_.site()) {
      case Site::kRun:
        return "";
      case Site::kRunLock:
        return "current folder";
      case Site::kConfigurationOpen:
      case Site::kConfigurationClose:
        return kConfigurationPath;
      case Site::kConfigurationRead:
        // A line too long is the one being read; other failures concern
        // the file.
        return error_.message() == Message::kIllegalFunctionCall
                   ? ConfigurationLine(error_.line())
                   : kConfigurationPath;
      case Site::kDirectoryCount:
      case Site::kDirectoryCountSign:
        return ConfigurationLine(1);
      case Site::kListingPath:
      case Site::kHeaderPath:
        return ConfigurationLine(PrefixLine(settings_));
      case Site::kListingOpen:
      case Site::kListingRead:
      case Site::kListingSize:
      case Site::kListingClose:
        return FailedFile();
      case Site::kCountWriteOpen:
      case Site::kCountWrite:
      case Site::kCountWriteClose:
      case Site::kCountReadOpen:
      case Site::kCountRead:
      case Site::kCountReadClose:
        return kCountPath;
      case Site::kHeaderOverlay:
        return ConfigurationLine(SchemeLine(settings_));
      case Site::kHeaderProgress:
        return "standard output";
      case Site::kHeaderOpen:
      case Site::kHeaderWrite:
      case Site::kHeaderClose:
        return FailedFile();
    }
    return "";
  }

  std::string Hint() const {
    const Site site = error_.site();
    const Message message = error_.message();
    const bool missing =
        message == Message::kFileNotFound || message == Message::kPathNotFound;
    const bool too_long = message == Message::kIllegalFunctionCall;
    // Failures that a value read from the wrong line explains (LF line
    // ends also run the following lines' digits into line 1's number).
    const bool misread =
        site == Site::kDirectoryCount || site == Site::kDirectoryCountSign ||
        site == Site::kListingPath || site == Site::kListingOpen ||
        site == Site::kHeaderOverlay || site == Site::kHeaderPath;
    if (misread && configuration_.line_count == 1 &&
        configuration_.Line(1).find('\n') != std::string::npos) {
      return LfLineEndsHint();
    }
    if (((site == Site::kListingOpen && missing) ||
         site == Site::kHeaderOverlay) &&
        SchemeLine(settings_) > configuration_.line_count) {
      return LineCountHint(configuration_);
    }
    switch (site) {
      case Site::kRunLock:
        // Any process that may read the folder can lock it, not only a run.
        return message == Message::kPermissionDenied
                   ? "another dirhead run, or another program, holds a lock "
                     "on this folder: let it end before starting a run here"
                   : "";
      case Site::kConfigurationOpen:
        if (message == Message::kPathFileAccessError) {
          return NotAFileHint(error_.status());
        }
        return missing ? ConfigurationMissingHint(files_) : "";
      case Site::kConfigurationRead:
        return too_long ? "a line may hold at most " + Grouped(kMaxLineLength) +
                              " bytes"
                        : "";
      case Site::kListingRead:
        return too_long ? ListingLineHint(error_) : "";
      case Site::kDirectoryCount:
      case Site::kDirectoryCountSign:
        return DirectoryCountHint(message, configuration_);
      case Site::kListingPath:
      case Site::kHeaderPath:
        return "the listing prefix is too long for a path";
      case Site::kListingOpen:
        if (message == Message::kPathFileAccessError) {
          return NotAFileHint(error_.status());
        }
        return missing ? ListingMissingHint(FailedFile(), settings_, files_)
                       : "";
      case Site::kCountReadOpen:
        return message == Message::kPathFileAccessError
                   ? NotAFileHint(error_.status())
                   : "";
      case Site::kListingSize:
        return ListingLineHint(error_);
      case Site::kHeaderOverlay:
        return SchemeHint(settings_);
      case Site::kCountWriteOpen:
      case Site::kHeaderOpen:
        return message == Message::kPathFileAccessError
                   ? WriteRefusedHint(error_.status(), files_)
                   : "";
      case Site::kHeaderProgress:
        return "nothing takes the standard output any more (a closed pipe?)";
      default:
        return "";
    }
  }

  const FatalError& error_;
  const Configuration& configuration_;
  const Settings& settings_;
  FileSystem& files_;
};

}  // namespace

std::string Diagnosis(const FatalError& error, const RunState& state,
                      FileSystem& files) {
  try {
    return Diagnoser(error, state, files).Line();
  } catch (const FatalError&) {
    // Should a hint's path be too long to make, the message alone.
    return "dirhead: " + std::string(MessageText(error.message())) + "\n";
  }
}

}  // namespace dirhead
