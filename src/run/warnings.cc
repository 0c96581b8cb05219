/*
 * Looks at a configuration that has been read, and at the totals of each listing, and adds a
 * warning to the log for whatever the headers will show otherwise than meant.
 * AddConfigurationWarnings goes through ZEB.CFG once, and AddDirectoryWarnings takes the report of
 * one directory at a time. Both change nothing but the log. They add in a fixed order, which
 * matters because the log writes a kind's line at its first warning. Commands carry "{}" where the
 * log is to put the file names.
 */
#include "run/warnings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <utility>

#include "header/header_writer.h"
#include "run/hints.h"
#include "run/shown_text.h"
#include "stats/listing_scan.h"

namespace dirhead {
namespace {

// The whole of `text` in quotes, however long, as a header shows it.
std::string Quote(std::string_view text) {
  std::string quoted = "\"";
  quoted += Shown(text);
  quoted += '"';
  return quoted;
}

std::string Characters(std::size_t count) {
  return Counted(static_cast<long>(count), "character", "characters");
}

// A number of bytes or kilobytes as the lines show them: "1,234", "12.5".
std::string Amount(double value) {
  // Below 1e15 a double holds whole numbers exactly and the cast stays in range, so these are
  // shown with grouped digits. Negative numbers, fractions and larger values go to %g, which keeps
  // six significant digits: 12.5 stays "12.5".
  if (value >= 0 && value < 1e15 && value == std::floor(value)) {
    return Grouped(static_cast<std::uint64_t>(value));
  }
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%g", value);
  return text.data();
}

std::string FilesText(double count) {
  return Amount(count) + (count == 1 ? " file" : " files");
}

std::string KilobytesText(double bytes) {
  return Amount(RoundToKilobytes(bytes)) + " kB";
}

// Conversion goes through this second file, because a shell empties the target of ">" before iconv
// could read it as its source.
const char* const kConvertedConfiguration = "ZEB.437";

// The "&&" lets mv replace the configuration only after iconv has succeeded.
std::string ConvertCommand(std::string_view from) {
  return "iconv -f " + std::string(from) + " -t CP437//TRANSLIT " +
         kConfigurationPath + " > " + kConvertedConfiguration + " && mv " +
         kConvertedConfiguration + " " + kConfigurationPath;
}

// Removes a UTF-8 byte-order mark from the start of a file; bytes, not
// characters, whatever the locale.
const char* const kRemoveMarkCommand =
    R"(LC_ALL=C sed -i '1s/^\xEF\xBB\xBF//' {})";

// Why a line 1 that cannot begin a number gives no directory, and what
// mends it; "" for one that can.
std::string NoDirectoryText(const Configuration& configuration,
                            std::string* command) {
  if (configuration.settings.directory_count != 0) {
    return "";
  }
  const std::string start = "no directory processed: ";
  if (configuration.line_count == 0) {
    return start + kConfigurationPath +
           " is empty: line 1 holds the number of directories";
  }
  const std::string& line = configuration.Line(1).text;
  // Blanks before the number do not count, so "  five" is judged by its "f".
  const std::size_t first = line.find_first_not_of(" \t");
  if (first != std::string::npos &&
      std::string_view("0123456789+-.&").find(line[first]) !=
          std::string_view::npos) {
    return "";  // a count of 0, or what begins like one, is meant
  }
  // Reached with no position found, the line is empty or holds blanks and tabs alone.
  if (first == std::string::npos) {
    return start + "the line holds no number, so the count is 0";
  }
  // The mark's first byte is not one that can begin a number, so a line such as a mark followed by
  // "1" gets as far as this test.
  if (line.starts_with("\xEF\xBB\xBF")) {
    *command = kRemoveMarkCommand;
    return start + "it begins with a UTF-8 byte-order mark: save " +
           kConfigurationPath + " without one";
  }
  // The two byte orders of a UTF-16 mark. The command names plain "UTF-16", so iconv takes the
  // order from the mark itself.
  if (line.starts_with("\xFF\xFE") || line.starts_with("\xFE\xFF")) {
    *command = ConvertCommand("UTF-16");
    return start + kConfigurationPath +
           " looks like UTF-16 text: save it as plain text in code page 437";
  }
  return start + Quoted(line) +
         " is not a number, so the count is 0: write the number of "
         "directories in digits";
}

// Adds what a configuration text holds of another character set.
void AddCharacterSetWarning(const Configuration& configuration, long number,
                            int directory, WarningLog* log) {
  const KeptLine& text = configuration.Line(number);
  const char* set = nullptr;
  std::string shows;
  // UTF-8 is tested first, so a text that fits both sets is reported once, as UTF-8.
  if (text.looks_like_utf8) {
    set = "UTF-8";
    shows = "each of its characters beyond ASCII as two or three others";
  } else if (text.looks_like_windows_1252) {
    set = "WINDOWS-1252";
    shows = "its accented letters, quotes and dashes as other characters";
  } else {
    return;
  }
  // `set` holds the name iconv gets, in capitals; the text for the reader spells Windows-1252 in
  // the usual way.
  const bool utf8 = std::string_view(set) == "UTF-8";
  log->Add(
      {.kind = utf8 ? WarningKind::kUtf8Text : WarningKind::kWindows1252Text,
       .directory = directory,
       .file = kConfigurationPath,
       .line = number,
       .text = "looks like " + std::string(utf8 ? "UTF-8" : "Windows-1252") +
               " text, but the headers show code page 437, so a caller "
               "sees " +
               shows + ": convert the file",
       .command = ConvertCommand(set)});
}

void AddTitleWarnings(const Configuration& configuration, WarningLog* log) {
  const Settings& settings = configuration.settings;
  const std::string& title_1 = settings.title_text_1;
  const std::string& title_2 = settings.title_text_2;
  // Title text 1 follows the prefix line and title text 2 comes right after it. The prefix line
  // itself moves with the directory count.
  const long line_1 = PrefixLine(settings) + 1;
  // The titles' kept starts are longer than the header shows; their
  // lengths are the whole lines'.
  const std::size_t length_1 = configuration.Line(line_1).length;
  const std::size_t length_2 = configuration.Line(line_1 + 1).length;
  // Title 2 begins in title 1's last column.
  const std::size_t room = title_2.empty() ? kTitle1Width : kTitle1Width - 1;
  if (length_1 > room) {
    // Rebuilds what the header shows. With a second title of "Files updated nightly", the first 19
    // characters of "Night Owl BBS of the Valley Area" give "Night Owl BBS of thFiles updated
    // nightly".
    const std::string area =
        title_1.substr(0, room) + title_2.substr(0, kTitle2Width);
    const std::string why =
        title_2.empty() ? ", and the header shows only its first " +
                              std::to_string(room) + ": "
                        : ", but only " + std::to_string(room) +
                              " show before title text 2 begins, so the "
                              "header shows ";
    log->Add({.kind = WarningKind::kTitle1Cut,
              .file = kConfigurationPath,
              .line = line_1,
              .text = "title text 1 has " + Characters(length_1) + why +
                      Quote(area) + ": shorten it to " + std::to_string(room)});
  }
  // Independent of the first title: both may be too long, and as two kinds they get a line each.
  if (length_2 > kTitle2Width) {
    log->Add({.kind = WarningKind::kTitle2Cut,
              .file = kConfigurationPath,
              .line = line_1 + 1,
              .text = "title text 2 has " + Characters(length_2) +
                      ", and the header shows only its first " +
                      std::to_string(kTitle2Width) + ": " +
                      Quote(title_2.substr(0, kTitle2Width)) +
                      ": shorten it to " + std::to_string(kTitle2Width)});
  }
}

}  // namespace

void AddConfigurationWarnings(const Configuration& configuration,
                              WarningLog* log) {
  const Settings& settings = configuration.settings;
  if (configuration.line_count >= 1 &&
      configuration.Line(1).text.find('\n') != std::string::npos) {
    log->Add({.kind = WarningKind::kConfigurationLineEnds,
              .file = kConfigurationPath,
              .line = 1,
              .text = LfLineEndsHint()});
  }
  // Filled by NoDirectoryText, and only for a line that begins with a byte-order mark; otherwise
  // it stays empty and the log writes no command. It must be declared before the call that fills
  // it.
  std::string command;
  if (std::string text = NoDirectoryText(configuration, &command);
      !text.empty()) {
    log->Add({.kind = WarningKind::kNoDirectory,
              .file = kConfigurationPath,
              .line = 1,
              .text = std::move(text),
              .command = std::move(command)});
  }
  // 0 means that no other line looks like the prefix; any other result is the number of the line
  // that does.
  if (const long prefix_like = PrefixLikeLine(configuration)) {
    log->Add({.kind = WarningKind::kCountLooksWrong,
              .file = kConfigurationPath,
              .line = 1,
              .text = CountLooksWrongHint(configuration, prefix_like)});
  }
  for (int directory = 1; directory <= settings.directory_count; ++directory) {
    const std::string_view description = configuration.Description(directory);
    const std::size_t length = configuration.Line(directory + 1L).length;
    if (length > kDescriptionWidth) {
      log->Add(
          {.kind = WarningKind::kDescriptionCut,
           .directory = directory,
           .file = kConfigurationPath,
           .line = directory + 1L,
           .text = "the description of directory " + std::to_string(directory) +
                   " has " + Characters(length) +
                   ", and the header shows only its first " +
                   std::to_string(kDescriptionWidth) + ": " +
                   Quote(description.substr(0, kDescriptionWidth)) +
                   ": shorten it to " + std::to_string(kDescriptionWidth)});
    }
    // Descriptions come before the titles, so a character set warning is written at the lowest
    // line concerned and the others are counted beside it.
    AddCharacterSetWarning(configuration, directory + 1L, directory, log);
  }
  AddTitleWarnings(configuration, log);
  // Both titles belong to no single directory, hence the 0.
  AddCharacterSetWarning(configuration, PrefixLine(settings) + 1, 0, log);
  AddCharacterSetWarning(configuration, PrefixLine(settings) + 2, 0, log);
  constexpr int kFirstCut = 1000;  // the first number of four digits
  // Ties the 1000 above and the "999" in the text to a field of three digits; a change of the
  // width stops the build here until both are changed.
  static_assert(kNumberWidth == 3);
  if (settings.directory_count >= kFirstCut) {
    const std::string first = NumberText(kFirstCut);
    log->Add({.kind = WarningKind::kNumberCut,
              .file = kConfigurationPath,
              .line = 1,
              .text = "directories " + first + " to " +
                      std::to_string(settings.directory_count) +
                      " show only the first " + std::to_string(kNumberWidth) +
                      " digits of their number (directory " + first + " as " +
                      Quote(first.substr(0, kNumberWidth)) +
                      "): keep an area to 999 directories"});
  }
}

void AddDirectoryWarnings(const HeaderReport& report, WarningLog* log) {
  const ListingTotals& totals = report.totals;
  // Must let through whatever a test below warns of: a new kind of warning needs its condition
  // here too, or it is not reached. The test for LF is wider than the one below, so a single stray
  // LF passes here and still gives no warning.
  if (totals.mark == TextMark::kNone && totals.bare_line_feeds == 0 &&
      totals.separated_sizes == 0 && totals.unnumbered_lines == 0 &&
      report.count_text.size() <= kFileCountWidth &&
      report.kilobyte_text.size() <= kKilobytesWidth) {
    return;  // nearly every listing: nothing to make
  }
  const std::string listing(report.listing_path);
  const int directory = report.directory;
  // Built only when a warning needs it, from the path up to its last "DIR".
  const auto every_listing = [&] {
    // Only the folder part goes through ShellWord; the rest must stay outside quotes to work as a
    // pattern. "L/DIR1" gives L/DIR*[0-9], and the digit at the end keeps out files such as
    // L/DIR1.HED. An empty folder part gives ''DIR*[0-9], which a shell expands like DIR*[0-9].
    return ShellWord(listing.substr(0, listing.rfind("DIR"))) + "DIR*[0-9]";
  };
  // This kind gets no pattern: converting a listing that is not UTF-16 would spoil it, so the
  // command names its files even when they are many. The "{}" does not end the command, so several
  // files make a loop.
  if (totals.mark == TextMark::kUtf16) {
    // Its line ends and sizes are all misread: nothing else is worth
    // telling until it is converted.
    log->Add({.kind = WarningKind::kListingUtf16,
              .directory = directory,
              .file = listing,
              .line = 1,
              .text = "the listing is UTF-16 text, which reads here as a file "
                      "on nearly every line with its size misplaced: its "
                      "header shows " +
                      FilesText(totals.file_count) + " and " +
                      KilobytesText(totals.byte_total) + "; convert it",
              .command = "iconv -f UTF-16 -t CP437//TRANSLIT {} > {}.437 && "
                         "mv {}.437 {}"});
    return;
  }
  // Compares LFs with the lines as they are read here. One line with CR LF and three with LF alone
  // read as 2 lines with 3 bare LFs, and warn; three CR LF lines with one stray LF have 1 against
  // 3, and do not.
  if (totals.bare_line_feeds > 0 && totals.bare_line_feeds >= totals.lines) {
    log->Add({.kind = WarningKind::kListingLineEnds,
              .directory = directory,
              .file = listing,
              .line = totals.first_bare_line_feed_line,
              .text = "its lines end with LF alone, which ends no line here, "
                      "so the listing reads as " +
                      Counted(totals.lines, "line", "lines") +
                      " and its header shows " + FilesText(totals.file_count) +
                      ": save it with CR LF line ends (unix2dos comes with "
                      "the dos2unix package)",
              .command = "unix2dos {}",
              .every_listing = every_listing()});
  }
  // Not an alternative to the test above: a listing may have both faults and then gets both
  // warnings.
  if (totals.mark == TextMark::kUtf8ByteOrderMark) {
    std::string text =
        "the listing begins with a UTF-8 byte-order mark, which shifts line "
        "1 by three characters";
    const double meant_files = totals.file_count + totals.unmarked_file_change;
    const double meant_bytes = totals.byte_total + totals.unmarked_byte_change;
    // A mark may leave both totals as they are; then the text tells of the shift alone.
    if (totals.unmarked_file_change != 0 || totals.unmarked_byte_change != 0) {
      text += ", so its header shows " + FilesText(totals.file_count) +
              " and " + KilobytesText(totals.byte_total) + " instead of " +
              FilesText(meant_files) + " and " + KilobytesText(meant_bytes);
    }
    log->Add({.kind = WarningKind::kListingMark,
              .directory = directory,
              .file = listing,
              .line = 1,
              .text = text + "; save it without the mark",
              .command = kRemoveMarkCommand,
              .every_listing = every_listing()});
  }
  if (totals.separated_sizes > 0) {
    const std::string& field = totals.first_separated_field;
    const std::optional<double> meant = SeparatedSize(field);
    // SizeOf wants a whole line, so the field is set behind filler characters at the column where
    // it stands in a listing. "  5,888" counts 5.
    const double counted = SizeOf(std::string(kSizeFieldStart - 1, 'X') + field,
                                  Site::kListingSize);
    // Swaps what the separated sizes counted for what they meant. For 5,888 and 12.345 beside 2500
    // and 12.5, the total of 2529.845 loses 17.345 and gains 18233, which gives 20745.5: 21 kB
    // instead of 3.
    const double meant_total = totals.byte_total -
                               totals.separated_counted_bytes +
                               totals.separated_meant_bytes;
    // The command drops the separator and puts one blank in front of the field, so "  5,888"
    // becomes "   5888" and the columns behind it stay in place. It wants three digits after the
    // separator and none after those, so 12.5 is left alone, as are lines that begin with a blank
    // or "%".
    log->Add(
        {.kind = WarningKind::kSeparatedSize,
         .directory = directory,
         .file = listing,
         .line = totals.first_separated_line,
         .more_lines = totals.separated_sizes - 1,
         .text = "the size field " + Quote(field) +
                 " holds a thousands separator, but a size is read only up "
                 "to a comma and a point begins a fraction, so the file "
                 "counts " +
                 Amount(counted) + (counted == 1 ? " byte" : " bytes") +
                 " instead of " + Amount(meant.value_or(0)) +
                 " and the header shows " + KilobytesText(totals.byte_total) +
                 " instead of " + KilobytesText(meant_total) +
                 ": write sizes in digits alone",
         .command = "LC_ALL=C sed -i -E "
                    "'s/^([^ %].{13})( *)([0-9]{1,3})[,.]([0-9]{3})([^0-9]|$)/"
                    "\\1 \\2\\3\\4\\5/' {}",
         .every_listing = every_listing()});
  }
  // These warnings carry no command, since the size that belongs there can't be worked out from
  // the line.
  if (totals.unnumbered_lines > 0) {
    const std::string& line = totals.first_unnumbered_text;
    // A line that begins with a tab is most likely meant as a continuation, so it gets advice of
    // its own and the size field is not mentioned.
    std::string text =
        line.starts_with('\t')
            ? Quoted(line) +
                  " begins with a tab, so it counts as a file, of 0 bytes: "
                  "begin a line that lists no file with a blank"
            : "the size field (" + SizeFieldText() + ") of " + Quoted(line) +
                  " holds no digit, so the line counts as a file of 0 bytes: "
                  "put the size there, or begin a line that lists no file "
                  "with a blank";
    log->Add({.kind = WarningKind::kSizeWithoutDigits,
              .directory = directory,
              .file = listing,
              .line = totals.first_unnumbered_line,
              .more_lines = totals.unnumbered_lines - 1,
              .text = std::move(text)});
  }
  // The text includes its leading "%", which takes one of the 4 places: "%10000" is shown as
  // "%100". No line is given, because the count concerns the whole listing.
  if (report.count_text.size() > kFileCountWidth) {
    log->Add({.kind = WarningKind::kFileCountCut,
              .directory = directory,
              .file = listing,
              .text = "the header shows the file count " +
                      Quote(report.count_text) + " as " +
                      Quote(report.count_text.substr(0, kFileCountWidth)) +
                      ": its field holds " + Characters(kFileCountWidth) +
                      "; split the directory"});
  }
  // Tested apart from the file count, so a large directory may get both warnings.
  if (report.kilobyte_text.size() > kKilobytesWidth) {
    log->Add({.kind = WarningKind::kKilobytesCut,
              .directory = directory,
              .file = listing,
              .text = "the header shows the kilobyte total " +
                      Quote(report.kilobyte_text) + " as " +
                      Quote(report.kilobyte_text.substr(0, kKilobytesWidth)) +
                      ": its field holds " + Characters(kKilobytesWidth) +
                      "; split the directory"});
  }
}

}  // namespace dirhead
