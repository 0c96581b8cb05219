#include "run/diagnosis.h"

#include <algorithm>
#include <cctype>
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
         "line 1: save it with CR LF line ends (unix2dos ZEB.CFG, from the "
         "dos2unix package, or sed -i 's/$/\\r/' ZEB.CFG)";
}

// The configuration line nearest the listing prefix's own that looks like
// a prefix (it ends with \ or /) while the prefix's own does not: what a
// directory count one or two off gives. 0 when there is none.
long PrefixLikeLine(const Configuration& configuration) {
  const Settings& settings = configuration.settings;
  const std::string& prefix = settings.listing_prefix;
  if (prefix.empty() || IsSeparator(prefix.back())) {
    return 0;
  }
  const long own = PrefixLine(settings);
  const long last =
      std::min<long>(configuration.line_count, SchemeLine(settings));
  for (long distance = 1; distance <= last; ++distance) {
    for (const long number : {own - distance, own + distance}) {
      if (number < 2 || number > last) {
        continue;
      }
      const std::string& line = configuration.Line(number);
      if (!line.empty() && IsSeparator(line.back())) {
        return number;
      }
    }
  }
  return 0;
}

std::string CountLooksWrongHint(const Configuration& configuration,
                                long prefix_like) {
  const Settings& settings = configuration.settings;
  const long count = prefix_like - 2;
  return "line 1 asks for " +
         Counted(settings.directory_count, "directory", "directories") +
         ", so " + ConfigurationLine(PrefixLine(settings)) + " " +
         Quoted(settings.listing_prefix) +
         " is taken as the listing prefix, but " +
         ConfigurationLine(prefix_like) + " " +
         Quoted(configuration.Line(prefix_like)) +
         " looks like it: is the count right? With that line as the prefix "
         "line 1 would be " +
         std::to_string(count);
}

std::string LineCountHint(const Configuration& configuration) {
  const Settings& settings = configuration.settings;
  return "line 1 asks for " +
         Counted(settings.directory_count, "directory", "directories") +
         ", so " + kConfigurationPath + " needs " +
         Counted(SchemeLine(settings), "line", "lines") + ", but it has " +
         std::to_string(configuration.line_count);
}

std::string ConfigurationMissingHint(FileSystem& files,
                                     const std::vector<std::string>& operands) {
  if (const auto other = InOtherCase(kConfigurationPath, files)) {
    return "letter case counts in names here: " + Shown(*other) +
           " exists; rename it " + kConfigurationPath;
  }
  // Arguments are no options and are ignored; one may have been meant as
  // the folder to run in.
  for (const std::string& operand : operands) {
    if (operand.empty()) {
      continue;
    }
    const std::string inside =
        operand + (IsSeparator(operand.back()) ? "" : "/") + kConfigurationPath;
    if (files.KindOf(inside) == PathKind::kFile) {
      return Shown(operand) + " holds a " + kConfigurationPath +
             ", but arguments do not choose the folder: run dirhead -C " +
             Shown(operand);
    }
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

std::string FolderOf(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && !IsSeparator(path[end - 1])) {
    --end;
  }
  return std::string(path.substr(0, end));
}

std::string ListingMissingHint(const std::string& listing_path,
                               const Configuration& configuration,
                               FileSystem& files) {
  const Settings& settings = configuration.settings;
  const std::string& prefix = settings.listing_prefix;
  const std::string prefix_line = ConfigurationLine(PrefixLine(settings));
  if (const long prefix_like = PrefixLikeLine(configuration)) {
    return CountLooksWrongHint(configuration, prefix_like);
  }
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
  if (!kDriveLetters && prefix.size() >= 2 && prefix[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(prefix[0])) != 0 &&
      !files.Inspect(FolderOf(listing_path)).exists) {
    return "the listing prefix " + Quoted(prefix) + " on " + prefix_line +
           " begins with a drive letter, which means nothing on this "
           "system: " +
           prefix.substr(0, 2) +
           " is only the start of a name here; write the prefix as a path "
           "of this system, such as /srv/files/lists/";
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
  const std::string& name = settings.scheme_name;
  if (name.ends_with('\n') &&
      std::ranges::any_of(schemes, [&](const ColourScheme& scheme) {
        return std::ranges::find(scheme.names, std::string_view(name).substr(
                                                   0, name.size() - 1)) !=
               scheme.names.end();
      })) {
    // What "echo Green >> ZEB.CFG" leaves: LF ends no line here.
    return "the scheme name ends in a bare LF, which ends no line here (as "
           "echo leaves it): end the line with CR LF, for example with "
           "printf '" +
           Shown(name.substr(0, name.size() - 1)) + "\\r\\n' >> ZEB.CFG";
  }
  return "no colour scheme is named " + Quoted(settings.scheme_name) +
         "; the names are " + names +
         ", in capitals, capitalised or lower case (Blue, blue), with "
         "nothing before or after";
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

// A file that could not be opened for reading, for no reason NotAFileHint
// tells.
std::string ReadRefusedHint(const Status& status) {
  if (std::string hint = NotAFileHint(status); !hint.empty()) {
    return hint;
  }
  if (status.refusal == Refusal::kFolder) {
    return "it is a folder, not a file: dirhead reads only regular files";
  }
  if (status.code == IoStatus::kAccessDenied) {
    return "the user running dirhead may not read it: check its owner and "
           "mode, and those of the folders above it";
  }
  return "";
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
    const std::string where = folder.empty() ? std::string("the current folder")
                                             : "the folder " + Shown(folder);
    if (status.path == kCountPath) {
      // Rewritten in place once it is there: only making it needs the
      // folder.
      return where + " is read-only and " + kCountPath +
             " is not there to be rewritten: make the folder writable, or "
             "create an empty " +
             kCountPath + " there";
    }
    if (!holder.writing_owner.empty() || !holder.writing_group.empty()) {
      std::string writers;
      if (!holder.writing_owner.empty()) {
        writers = "its owner " + Shown(holder.writing_owner);
      }
      if (!holder.writing_group.empty()) {
        writers += (writers.empty() ? "" : " and ") +
                   std::string("the group ") + Shown(holder.writing_group);
      }
      return where + " may be written by " + writers +
             ", not by the user running dirhead: run dirhead as one who "
             "may, or let this user write the folder";
    }
    return where +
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
        operands_(state.options.operands),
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
    if (site == Site::kListingOpen && missing) {
      if (const long prefix_like = PrefixLikeLine(configuration_)) {
        return CountLooksWrongHint(configuration_, prefix_like);
      }
    }
    if (((site == Site::kListingOpen && missing) ||
         site == Site::kHeaderOverlay) &&
        SchemeLine(settings_) > configuration_.line_count) {
      return LineCountHint(configuration_);
    }
    switch (site) {
      case Site::kRunLock:
        // Only a run of a user who may write the folder can hold the lock.
        if (message == Message::kPermissionDenied) {
          return "another dirhead run holds this folder's lock: let it end "
                 "before starting a run here";
        }
        return message == Message::kPathFileAccessError
                   ? "a run keeps its lock in the file .dirhead.lock in the "
                     "folder it runs in (and in the folder COUNT links "
                     "into), and the user running dirhead may not make it "
                     "there: let this user write the folder"
                   : "";
      case Site::kConfigurationOpen:
        if (message == Message::kPathFileAccessError) {
          return ReadRefusedHint(error_.status());
        }
        return missing ? ConfigurationMissingHint(files_, operands_) : "";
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
          return ReadRefusedHint(error_.status());
        }
        return missing
                   ? ListingMissingHint(FailedFile(), configuration_, files_)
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
  const std::vector<std::string>& operands_;
  FileSystem& files_;
};

}  // namespace

std::string LineOneWarning(const Configuration& configuration) {
  if (configuration.settings.directory_count != 0) {
    return "";
  }
  const std::string start =
      "dirhead: " + ConfigurationLine(1) + ": no directory processed: ";
  if (configuration.line_count == 0) {
    return start + kConfigurationPath + " is empty\n";
  }
  const std::string& line = configuration.Line(1);
  const std::size_t first = line.find_first_not_of(" \t");
  if (first != std::string::npos &&
      std::string_view("0123456789+-.&").find(line[first]) !=
          std::string_view::npos) {
    return "";
  }
  std::string why;
  if (first == std::string::npos) {
    why = "the line holds no number, so the count is 0";
  } else if (line.starts_with("\xEF\xBB\xBF")) {
    why = "it begins with a UTF-8 byte-order mark: save " +
          std::string(kConfigurationPath) + " without one";
  } else if (line.starts_with("\xFF\xFE") || line.starts_with("\xFE\xFF")) {
    why = std::string(kConfigurationPath) +
          " looks like UTF-16 text: save it as plain text (code page 437)";
  } else {
    why = Quoted(line) + " is not a number, so the count is 0";
  }
  return start + why + "\n";
}

namespace {

// True for text with a byte sequence that UTF-8 would make of a character
// beyond ASCII: a lead byte and its continuation bytes.
bool LooksLikeUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || i + length > text.size()) {
      continue;
    }
    bool continued = true;
    for (std::size_t k = 1; k < length; ++k) {
      continued =
          continued && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (continued) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> ConfigurationWarnings(
    const Configuration& configuration) {
  std::vector<std::string> warnings;
  const Settings& settings = configuration.settings;
  const std::string start = "dirhead: ";
  if (configuration.line_count >= 1 &&
      configuration.Line(1).find('\n') != std::string::npos) {
    warnings.push_back(start + ConfigurationLine(1) + ": " + LfLineEndsHint() +
                       "\n");
  }
  // The descriptions and the titles are shown as code page 437.
  std::vector<long> shown_lines;
  for (long number = 2; number <= settings.directory_count + 1L; ++number) {
    shown_lines.push_back(number);
  }
  shown_lines.push_back(PrefixLine(settings) + 1);
  shown_lines.push_back(PrefixLine(settings) + 2);
  long first_utf8 = 0;
  long utf8_lines = 0;
  for (const long number : shown_lines) {
    if (LooksLikeUtf8(configuration.Line(number))) {
      first_utf8 = first_utf8 == 0 ? number : first_utf8;
      ++utf8_lines;
    }
  }
  if (utf8_lines > 0) {
    std::string others;
    if (utf8_lines > 1) {
      others = " (and " + Counted(utf8_lines - 1, "line", "lines") + " more)";
    }
    warnings.push_back(
        start + ConfigurationLine(first_utf8) + others +
        ": looks like UTF-8 text, but headers show code page 437; convert "
        "the file with iconv -f UTF-8 -t CP437 ZEB.CFG > ZEB.437 and put "
        "ZEB.437 in its place\n");
  }
  if (const long prefix_like = PrefixLikeLine(configuration)) {
    warnings.push_back(start + ConfigurationLine(1) + ": " +
                       CountLooksWrongHint(configuration, prefix_like) + "\n");
  }
  return warnings;
}

std::string UnnumberedSizesWarning(std::string_view listing_path,
                                   const ListingTotals& totals) {
  std::string others;
  if (totals.unnumbered_lines > 1) {
    others = " (and " +
             Counted(totals.unnumbered_lines - 1, "file line", "file lines") +
             " more)";
  }
  return "dirhead: " + Shown(listing_path) + " line " +
         std::to_string(totals.first_unnumbered_line) + others +
         ": the size field (" + SizeFieldText() +
         ") holds no number, so the file counts 0 bytes\n";
}

std::string WouldStopLine(int directory, int problems) {
  return "dirhead: a run would stop at directory " + std::to_string(directory) +
         "; " + Counted(problems, "directory", "directories") +
         " would fail, each reported above\n";
}

std::string EnterFolderLine(const std::string& folder, const Status& status) {
  return "dirhead: " + Shown(folder) + ": " +
         std::string(MessageText(
             MessageFor(status.code, FileOperation::kOpenForReading))) +
         "; -C names the folder to run in, the one that holds " +
         kConfigurationPath + "\n";
}

std::string SkippedLine(int skipped) {
  return "dirhead: " + Counted(skipped, "directory was", "directories were") +
         " skipped; the other headers are written\n";
}

std::string StopNote(std::string_view first, std::string_view last, int written,
                     int skipped) {
  if (written == 0) {
    return "no header file is written, all are as they were";
  }
  std::string note = Shown(first);
  if (written + skipped > 1) {
    note += " to " + Shown(last) + " are written";
  } else {
    note += " is written";
  }
  if (skipped > 0) {
    note += " but for " + std::to_string(skipped) + " skipped";
  }
  return note + ", the rest are as they were";
}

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
