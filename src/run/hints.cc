/*
 * Turns the error a run failed with into a text that tells the operator the likely cause and what
 * to do about it; an empty text means there is nothing to add. HintFor is the way in: it first
 * tries mistakes in the configuration that show up as some other failure later on, and then goes
 * by the place of the failure to a helper. The helpers keep no state between calls. They work from
 * the error, the settings as they were read and questions put to the file system, such as which
 * names a folder holds, and they change nothing on disk.
 */
#include "run/hints.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "core/text_files.h"
#include "header/schemes.h"
#include "run/shown_text.h"
#include "run/warning_log.h"
#include "stats/count_file.h"

namespace dirhead {
namespace {

// Both separators count on every system, so a prefix written with a backslash is not reported as
// lacking one.
bool IsSeparator(char byte) { return byte == '/' || byte == '\\'; }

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
  // Leading separators are copied first, so an absolute path is looked up from its root. For a
  // relative path the first lookup is made with an empty folder name.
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
    // A name that is there as written wins, even if the folder also holds it in another case.
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      const auto other = std::find_if(
          names.begin(), names.end(),
          [&](const std::string& n) { return SameIgnoringCase(n, name); });
      if (other == names.end()) {
        // Found in neither case, so the walk ends and keeps what it has. For "lists/DIR1", where
        // there is a folder LISTS without that file, the result is "LISTS/".
        break;
      }
      found += *other;
      changed = true;
    } else {
      found += name;
    }
    // Runs of separators are copied as they stand, which keeps each position in `found` equal to
    // the same position in `path`. ListingMissingHint relies on this when it cuts by the prefix's
    // length.
    while (end < path.size() && IsSeparator(path[end])) {
      found += path[end++];
    }
    at = end;
  }
  // The path may still be missing, but letter case does not explain it.
  if (!changed) {
    return std::nullopt;
  }
  return found;
}

}  // namespace

std::string LfLineEndsHint() {
  return std::string(kConfigurationPath) +
         " has LF line ends, which end no line here, so the whole file is "
         "line 1: save it with CR LF line ends (unix2dos ZEB.CFG, from the "
         "dos2unix package, or " +
         CrLfCommand() + ")";
}

std::string CrLfCommand() {
  // A line that ends with CR LF already keeps its one CR.
  return "sed -i 's/\\r*$/\\r/' " + std::string(kConfigurationPath);
}

long PrefixLikeLine(const Configuration& configuration) {
  const Settings& settings = configuration.settings;
  const std::string& prefix = settings.listing_prefix;
  // A prefix that ends in a separator looks right already, and an empty one gives no sign of a
  // wrong count.
  if (prefix.empty() || IsSeparator(prefix.back())) {
    return 0;
  }
  const long own = PrefixLine(settings);
  // Looks no further than the line the scheme is expected on, and not past the end of a file that
  // is shorter than that.
  const long last =
      std::min<long>(configuration.line_count, SchemeLine(settings));
  for (long distance = 1; distance <= last; ++distance) {
    for (const long number : {own - distance, own + distance}) {
      if (number < 2 || number > last) {
        continue;
      }
      if (IsSeparator(configuration.Line(number).last_byte)) {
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
         Quoted(configuration.Line(prefix_like).text) +
         " looks like it: is the count right? With that line as the prefix "
         "line 1 would be " +
         std::to_string(count) + ": sed -i '1s/[0-9][0-9]*/" +
         std::to_string(count) + "/' " + kConfigurationPath;
}

namespace {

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
  // The other case is tried first: a file that is here under another spelling explains the failure
  // better than an argument does.
  if (const auto other = InOtherCase(kConfigurationPath, files)) {
    return "letter case counts in names here: " + Shown(*other) +
           " exists; rename it " + kConfigurationPath;
  }
  // Arguments are no options and are ignored; one may have been meant as
  // the folder to run in.
  for (const std::string& operand : operands) {
    // back() below must not be called on an empty string.
    if (operand.empty()) {
      continue;
    }
    // A separator is added only where the operand lacks one: "lists" and "lists/" both give
    // "lists/ZEB.CFG".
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
                     Quoted(configuration.Line(1).text);
  // The opening words are already put together, but for a message other than these three they are
  // dropped and no hint is given.
  switch (message) {
    case Message::kOverflow:
      // The count is held to 16 bits with a sign, so the limit shown is 32767.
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

// Keeps the separator at the end: "A/DIR1" gives "A/". A bare name gives an empty string, which
// the callers take as the current folder.
std::string FolderOf(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && !IsSeparator(path[end - 1])) {
    --end;
  }
  return std::string(path.substr(0, end));
}

// The causes are tried from the most telling to the most general, and the first that fits is
// returned. A wrong count comes first because it makes the prefix itself the wrong line, and
// advice about that prefix would then mislead. The text at the end fits a prefix that is right and
// a listing that has not been made yet.
std::string ListingMissingHint(const std::string& listing_path,
                               const Configuration& configuration,
                               FileSystem& files) {
  const Settings& settings = configuration.settings;
  const std::string& prefix = settings.listing_prefix;
  const std::string prefix_line = ConfigurationLine(PrefixLine(settings));
  if (const long prefix_like = PrefixLikeLine(configuration)) {
    return CountLooksWrongHint(configuration, prefix_like);
  }
  // Without a separator the prefix runs into the file name: "lists" gives "listsDIR1".
  if (!prefix.empty() && !IsSeparator(prefix.back())) {
    return "the listing prefix " + Quoted(prefix) + " on " + prefix_line +
           " does not end with \\ or /, so DIR follows it directly: end it "
           "with one to name a folder";
  }
  if (const auto other = InOtherCase(listing_path, files)) {
    const std::string_view found = *other;
    // All names were found and the prefix is spelled as on disk, so just the file's own name
    // differs and renaming it is enough.
    if (found.size() == listing_path.size() &&
        found.substr(0, prefix.size()) == prefix) {
      return "letter case counts in names here: " + Shown(found) +
             " exists; rename it " + Shown(listing_path);
    }
    // The prefix is respelled as far as names were found and keeps its own text from there on. For
    // the prefix "a/b/" with "A/" found, two characters are taken over and the result is "A/b/".
    const std::size_t kept = std::min(found.size(), prefix.size());
    const std::string new_prefix =
        std::string(found.substr(0, kept)) + prefix.substr(kept);
    return "letter case counts in names here: " + Shown(found) +
           " exists; write the listing prefix on " + prefix_line + " as " +
           Quoted(new_prefix);
  }
  // A name such as "C:" is allowed on a system without drive letters, so the hint is held back if
  // the folder exists. The cast is needed because isalpha is undefined for a negative char.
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
  const std::string folder = FolderOf(listing_path);
  // An empty folder is the current one, which there is no use in telling anyone to make.
  if (!folder.empty() && !files.Inspect(folder).exists) {
    return "the folder " + Shown(folder) + " that the listing prefix on " +
           prefix_line +
           " names does not exist: correct the prefix, or make the folder "
           "and the listings in it (mkdir -p " +
           ShellWord(folder) + ")";
  }
  // An empty listing is one whose directory lists no file yet.
  const std::string create =
      "create the listing (an empty one lists no "
      "files: touch " +
      ShellWord(listing_path) + ")";
  // An empty prefix is accepted and means the current folder, so the text says where the listing
  // was looked for.
  if (prefix.empty()) {
    return "the listing prefix on " + prefix_line +
           " is empty, so the listings are looked for in the current folder: " +
           create + ", or write the prefix of the folder that holds them";
  }
  return "the path is the listing prefix on " + prefix_line +
         ", DIR and the directory number: " + create +
         ", or correct the prefix";
}

std::string LongLineText() {
  return "longer than " + Grouped(kMaxLineLength) + " bytes";
}

std::string ListingLineHint(const FatalError& error) {
  const long number = error.line();
  // A number of 0 means that the error is not tied to one line.
  const std::string line =
      number > 0 ? "line " + std::to_string(number) : std::string("a line");
  switch (error.message()) {
    case Message::kIllegalFunctionCall:
      return line + " is " + LongLineText();
    case Message::kOverflow:
      // Without a line it is the total that overflowed and not a single size, so the size field is
      // not blamed.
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
      // Commas between the names and "and" before the last: three of them read "A, B and C".
      names += i + 1 == schemes.size() ? " and " : ", ";
    }
    names += schemes[i].names[0];
  }
  const std::string& name = settings.scheme_name;
  // The LF is blamed only if the name without it is one of a scheme's names: "Green" and LF
  // qualifies, while a misspelt name with LF gets the list of names below, since mending the line
  // end would not help it.
  if (name.ends_with('\n') &&
      std::ranges::any_of(schemes, [&](const ColourScheme& scheme) {
        return std::ranges::find(scheme.names, std::string_view(name).substr(
                                                   0, name.size() - 1)) !=
               scheme.names.end();
      })) {
    // What "echo Green >> ZEB.CFG" leaves: LF ends no line here.
    return "the scheme name ends in a bare LF, which ends no line here (as "
           "echo leaves it): end its line with CR LF: " +
           CrLfCommand();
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
    case Refusal::kLinkWithOtherNames:
      return "it is a symbolic link owned by " + Shown(status.owner) +
             " with more than one name, and dirhead follows no link with a "
             "second name, which anyone could have given it: make it a link "
             "of one name";
    case Refusal::kPlantedLink:
      return "a symbolic link owned by " + Shown(status.owner) +
             " was put in place of the file dirhead was writing there, while "
             "it ran, and nothing was written through it: someone who may "
             "write that folder changed it";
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
    // A folder is not named here, because reading and writing need different advice for it; both
    // callers test for it themselves.
    default:
      return "";
  }
  return "it is " + std::string(kind) +
         ", not a regular file: dirhead reads and replaces only regular files";
}

// A file that could not be opened for reading, for no reason NotAFileHint
// tells.
std::string ReadRefusedHint(const Status& status) {
  // The kind of the path goes before the access code: a refused link may also carry the code for
  // denied access, and advice about owner and mode would not help there.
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

// Goes from what stands at the path itself to the folder that holds it and last to the file's own
// permissions. The order matters, because more than one of these can be true at once, and making a
// file writable is no help while its folder takes no new one.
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
  // The folder must exist for its missing write permission to count: one that is not there must
  // not be called read-only.
  if (status.refusal == Refusal::kFolderTakesNoFile ||
      (holder.exists && !holder.writable)) {
    const std::string where = folder.empty() ? std::string("the current folder")
                                             : "the folder " + Shown(folder);
    // The usual advice about a new file renamed over the old one would be wrong for COUNT, so it
    // is dealt with before the general cases.
    if (status.path == kCountPath) {
      // Rewritten in place once it is there: only making it needs the
      // folder.
      return where + " is read-only and " + kCountPath +
             " is not there to be rewritten: make the folder writable, or "
             "create an empty " +
             kCountPath + " there";
    }
    // Where the file system names an owner or a group that may write, the folder is not read-only
    // for all, and the text says who may. With both known it reads "its owner X and the group Y",
    // with the group alone "the group Y".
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
  // From here on the folder is not to blame, which leaves the file itself.
  if (status.refusal == Refusal::kReadOnly) {
    return "the file is read-only: make it writable, or delete it";
  }
  if (status.refusal == Refusal::kNotPermitted) {
    return "the user running dirhead may not write the file, though some "
           "may: check its owner, its mode and its attributes";
  }
  return "";
}

// The run's lock: only a run of a user who may write a folder can hold
// the lock there.
std::string LockHint(const FatalError& error) {
  const Message message = error.message();
  const std::string folder = CountFolderOfLock(error.status());
  // This message means that another run holds the lock; failing to make the lock file comes as
  // kPathFileAccessError and is dealt with below.
  if (message == Message::kPermissionDenied) {
    // The lock was refused on COUNT itself, not on a lock file in a folder. CountFolderOfLock
    // gives an empty text for it too, so it must be told apart before `folder` is looked at.
    if (error.status().path == kCountPath) {
      return std::string(kCountPath) +
             " has more than one name, and another dirhead run whose " +
             kCountPath +
             " is the same file holds its lock: let it end before starting "
             "a run here";
    }
    if (!folder.empty()) {
      return "another dirhead run holds the lock of " + Shown(folder) +
             ", the folder " + kCountPath +
             " links into: let it end before starting a run here";
    }
    return "another dirhead run holds this folder's lock: let it end "
           "before starting a run here";
  }
  if (message != Message::kPathFileAccessError) {
    return "";
  }
  // A named folder is the one that COUNT links into, and the text can then say which of the two
  // needs to be writable.
  if (!folder.empty()) {
    return "a run keeps its lock in the file .dirhead.lock in the folder it "
           "runs in and in the folder " +
           std::string(kCountPath) + " links into, " + Shown(folder) +
           ", and the user running dirhead may not make it there: let this "
           "user write that folder";
  }
  return "a run keeps its lock in the file .dirhead.lock in the folder it "
         "runs in (and in the folder COUNT links into), and the user "
         "running dirhead may not make it there: let this user write the "
         "folder";
}

}  // namespace

// Gives the folder that a lock error points to, or an empty text for the run's own folder and for
// a lock on COUNT. "lists/.dirhead.lock" gives "lists/", while ".dirhead.lock" and "." both give
// an empty text. A path that does not end in the lock file's name is taken as the folder itself.
std::string CountFolderOfLock(const Status& status) {
  constexpr std::string_view kLockFile = ".dirhead.lock";
  std::string_view where = status.path;
  if (where == kCountPath) {
    return "";
  }
  if (where.ends_with(kLockFile)) {
    where.remove_suffix(kLockFile.size());
  }
  return where == "." ? "" : std::string(where);
}

// `configuration` is what was read before the failure. The tests ahead of the switch look for a
// mistake in that file, since such a mistake can surface much later, for example as a listing that
// is not found. The switch then goes by the site, and within a site the message decides, because
// one place can fail for several reasons.
std::string HintFor(const FatalError& error, const Configuration& configuration,
                    const std::vector<std::string>& operands,
                    FileSystem& files) {
  const Settings& settings = configuration.settings;
  const Site site = error.site();
  const Message message = error.message();
  const bool missing =
      message == Message::kFileNotFound || message == Message::kPathNotFound;
  const bool too_long = message == Message::kIllegalFunctionCall;
  // Failures that a value read from the wrong line explains (LF line
  // ends also run the following lines' digits into line 1's number).
  const bool misread =
      site == Site::kDirectoryCount || site == Site::kDirectoryCountSign ||
      site == Site::kListingPath || site == Site::kListingOpen ||
      site == Site::kHeaderOverlay || site == Site::kHeaderPath;
  if (misread && configuration.line_count == 1 &&
      configuration.Line(1).text.find('\n') != std::string::npos) {
    return LfLineEndsHint();
  }
  if (site == Site::kListingOpen && missing) {
    if (const long prefix_like = PrefixLikeLine(configuration)) {
      return CountLooksWrongHint(configuration, prefix_like);
    }
  }
  // A file that ends before the scheme's line explains a missing listing or an unknown scheme name
  // better than the path or the name does.
  if (((site == Site::kListingOpen && missing) ||
       site == Site::kHeaderOverlay) &&
      SchemeLine(settings) > configuration.line_count) {
    return LineCountHint(configuration);
  }
  switch (site) {
    case Site::kRunLock:
      return LockHint(error);
    case Site::kConfigurationOpen:
      if (message == Message::kPathFileAccessError) {
        return ReadRefusedHint(error.status());
      }
      return missing ? ConfigurationMissingHint(files, operands) : "";
    case Site::kConfigurationRead:
      return too_long ? "a line may hold at most " + Grouped(kMaxLineLength) +
                            " bytes"
                      : "";
    // Other failures while reading get no hint, as nothing in the listing itself would explain
    // them.
    case Site::kListingRead:
      return too_long ? ListingLineHint(error) : "";
    case Site::kDirectoryCount:
    case Site::kDirectoryCountSign:
      return DirectoryCountHint(message, configuration);
    case Site::kListingPath:
    case Site::kHeaderPath:
      return "the listing prefix is too long for a path";
    case Site::kListingOpen:
      if (message == Message::kPathFileAccessError) {
        return ReadRefusedHint(error.status());
      }
      return missing
                 ? ListingMissingHint(error.status().path, configuration, files)
                 : "";
    // COUNT may be unreadable for other reasons too, but a hint is given just for a link or a path
    // that is no regular file.
    case Site::kCountReadOpen:
      return message == Message::kPathFileAccessError
                 ? NotAFileHint(error.status())
                 : "";
    case Site::kListingSize:
      return ListingLineHint(error);
    case Site::kHeaderOverlay:
      return SchemeHint(settings);
    case Site::kCountWriteOpen:
    case Site::kHeaderOpen:
      return message == Message::kPathFileAccessError
                 ? WriteRefusedHint(error.status(), files)
                 : "";
    // The file was opened without trouble before this point, so the hints about permissions do not
    // apply, but a link put in its place since then is still explained.
    case Site::kCountWrite:
    case Site::kHeaderClose:
      return message == Message::kPathFileAccessError
                 ? NotAFileHint(error.status())
                 : "";
    case Site::kHeaderProgress:
      return "nothing takes the standard output any more (a closed pipe?)";
    case Site::kHeaderFolderSync:
      return "the new headers are in place, but the disk did not confirm "
             "their names: a power loss may still take them back, so check "
             "the disk and run again";
    // A place without advice of its own gives an empty text.
    default:
      return "";
  }
}

}  // namespace dirhead
