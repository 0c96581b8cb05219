// The commands that warnings and hints give, run as an operator would run
// them: each mistake of a first night is mended by the command its line
// names, after which a dry run finds nothing and a run writes the headers
// of an area made right by hand.
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "binary_runner.h"

namespace dirhead::testing {
namespace {

using ::testing::HasSubstr;
using Files = std::map<std::string, std::string>;

// Each line gets its own end, the last one too, so a text built here finishes with "\r\n" and an
// empty list gives an empty text.
std::string Crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\r\n";
  }
  return text;
}

// Differs from Crlf only in the missing '\r', so a case can hold the same lines under both line
// ends and expect the same headers.
std::string Lf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\n";
  }
  return text;
}

// A listing line: the name in 14 characters and the size field as given,
// right-aligned in the next 7.
std::string Line(const std::string& name, const std::string& size_field) {
  // The name must fill exactly 14 columns, because the sed command for thousands separators
  // matches one character and then 13 more before it looks for the size. resize pads a short name
  // and would cut a longer one.
  std::string line = name;
  line.resize(14, ' ');
  // A size field may have at most 7 characters: "587,126" just fits and gets no padding, "12.5"
  // gets three spaces. With 8 the unsigned subtraction would wrap round and the string constructor
  // would throw.
  return line + std::string(7 - size_field.size(), ' ') + size_field +
         "  03-01-96  A file worth having";
}

const std::vector<std::string> kListing = {
    "% Utilities", Line("PACK.EXE", "587126"), "   | packs folders",
    Line("VIEW.ZIP", "774905")};

// Little-endian UTF-16 with its mark, of ASCII text.
std::string Utf16(const std::string& text) {
  // Both marks are non-zero bytes, so the literal is copied whole. The zero bytes below have to be
  // added as single characters, since a "\0" literal would append nothing.
  std::string bytes = "\xFF\xFE";
  // Holds only for characters below 0x80, where the high byte of the unit is zero: 'P' becomes 50
  // 00.
  for (const char byte : text) {
    bytes += byte;
    bytes += '\0';
  }
  return bytes;
}

// `count` directories of `listing` under L/, described as `description`.
Files Area(int count, const std::string& listing,
           const std::string& description = "Utilities",
           const std::string& last_line = "Blue\r\n") {
  std::string configuration = std::to_string(count) + "\r\n";
  Files files;
  for (int j = 1; j <= count; ++j) {
    configuration += description + "\r\n";
    files["L/DIR" + std::to_string(j)] = listing;
  }
  files["ZEB.CFG"] = configuration + "L/\r\nWelcome\r\n\r\n" + last_line;
  return files;
}

bool OnPath(const std::string& program) {
  // The lookup is done by the shell that std::system starts, and status 0 means that the program
  // was found.
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) ==
         0;
}

// One row of the table. `files` is mended in place by `commands`, while `right` goes into a folder
// of its own, where a run produces the headers, COUNT and output to compare with. The two areas
// must therefore agree in everything that the commands do not change.
struct Mistake {
  const char* what;
  Files files;  // the area with the mistake
  // Each command as the lines of a dry run give it, run in turn.
  std::vector<std::string> commands;
  Files right;  // the area as it should have been
};

std::vector<Mistake> Mistakes() {
  const std::string listing = Crlf(kListing);
  Files utf16_listings = Area(3, listing);
  // DIR2 stays as it was, so the expected command has to name DIR1 and DIR3 singly and leave out a
  // listing that needs no conversion.
  utf16_listings["L/DIR1"] = Utf16(listing);
  utf16_listings["L/DIR3"] = Utf16(listing);
  Files marked = Area(3, listing);
  marked["L/DIR2"] = "\xEF\xBB\xBF" + listing;
  marked["L/DIR3"] = "\xEF\xBB\xBF" + listing;
  Files lf_configuration = Area(2, listing);
  // Only ZEB.CFG loses its '\r' characters; the listings keep theirs, so the line ends of the
  // configuration are the one mistake. Two cases share this area, each mended by a different
  // command.
  for (auto& [name, content] : lf_configuration) {
    if (name == "ZEB.CFG") {
      std::erase(content, '\r');
    }
  }
  // Lends its ZEB.CFG to the last case, which puts no listing and so has no L/ at first. That case
  // needs two commands in order: touch can make L/DIR1 only after mkdir has made the folder.
  Files no_folder = Area(1, listing);
  no_folder.erase("L/DIR1");
  // The commands are compared character by character with what the tool prints, so a change of its
  // wording or quoting must be repeated here. In the thousands case sed turns "587,126" into "
  // 587126", the added space keeping the field 7 wide, and leaves "12.5" alone because three
  // digits must follow the separator.
  return {
      {"listings with LF line ends",
       Area(6, Lf(kListing)),
       {"unix2dos L/DIR*[0-9]"},
       Area(6, listing)},
      {"listings with a byte-order mark",
       marked,
       {R"(LC_ALL=C sed -i '1s/^\xEF\xBB\xBF//' L/DIR2 L/DIR3)"},
       Area(3, listing)},
      {"listings in UTF-16",
       utf16_listings,
       {"for f in L/DIR1 L/DIR3; do iconv -f UTF-16 -t CP437//TRANSLIT "
        "\"$f\" > \"$f\".437 && mv \"$f\".437 \"$f\"; done"},
       Area(3, listing)},
      {"a listing in UTF-16",
       [&] {
         // With a single listing the expected command is a plain one, without the loop that the
         // case of several files has.
         Files files = Area(1, listing);
         files["L/DIR1"] = Utf16(listing);
         return files;
       }(),
       {"iconv -f UTF-16 -t CP437//TRANSLIT L/DIR1 > L/DIR1.437 && mv "
        "L/DIR1.437 L/DIR1"},
       Area(1, listing)},
      {"sizes with thousands separators",
       Area(1, Crlf({Line("PACK.EXE", "587,126"), Line("VIEW.ZIP", "774.905"),
                     Line("TINY.TXT", "12.5")})),
       {"LC_ALL=C sed -i -E "
        "'s/^([^ %].{13})( *)([0-9]{1,3})[,.]([0-9]{3})([^0-9]|$)/"
        "\\1 \\2\\3\\4\\5/' L/DIR1"},
       Area(1, Crlf({Line("PACK.EXE", "587126"), Line("VIEW.ZIP", "774905"),
                     Line("TINY.TXT", "12.5")}))},
      {"a description in UTF-8",
       Area(1, listing,
            "Caf\xC3\xA9 \xE2\x80\x93 \xE2\x80\x9C"
            "files\xE2\x80\x9D"),
       {"iconv -f UTF-8 -t CP437//TRANSLIT ZEB.CFG > ZEB.437 && mv ZEB.437 "
        "ZEB.CFG"},
       Area(1, listing, "Caf\x82 - \"files\"")},
      {"a description in Windows-1252",
       Area(1, listing, "\x96 \x93zip\x94 caf\xE9"),
       {"iconv -f WINDOWS-1252 -t CP437//TRANSLIT ZEB.CFG > ZEB.437 && mv "
        "ZEB.437 ZEB.CFG"},
       Area(1, listing, "- \"zip\" caf\x82")},
      {"ZEB.CFG with a byte-order mark",
       [&] {
         Files files = Area(1, listing);
         files["ZEB.CFG"].insert(0, "\xEF\xBB\xBF");
         return files;
       }(),
       {R"(LC_ALL=C sed -i '1s/^\xEF\xBB\xBF//' ZEB.CFG)"},
       Area(1, listing)},
      {"ZEB.CFG in UTF-16",
       [&] {
         Files files = Area(1, listing);
         files["ZEB.CFG"] = Utf16(files["ZEB.CFG"]);
         return files;
       }(),
       {"iconv -f UTF-16 -t CP437//TRANSLIT ZEB.CFG > ZEB.437 && mv ZEB.437 "
        "ZEB.CFG"},
       Area(1, listing)},
      {"ZEB.CFG with LF line ends, mended by unix2dos",
       lf_configuration,
       {"unix2dos ZEB.CFG"},
       Area(2, listing)},
      {"ZEB.CFG with LF line ends, mended by sed",
       lf_configuration,
       {"sed -i 's/\\r*$/\\r/' ZEB.CFG"},
       Area(2, listing)},
      {"a scheme name appended by echo",
       Area(2, listing, "Utilities", "Green\n"),
       {"sed -i 's/\\r*$/\\r/' ZEB.CFG"},
       Area(2, listing, "Utilities", "Green\r\n")},
      {"a directory count one too large",
       [&] {
         Files files = Area(2, listing);
         files.erase("L/DIR2");
         // The count says 2 but one description follows, so by the count "L/" would stand as the
         // second description and "Welcome" as the prefix. Changing the 2 to 1 gives exactly the
         // ZEB.CFG of Area(1, listing).
         files["ZEB.CFG"] =
             Crlf({"2", "Utilities", "L/", "Welcome", "", "Blue"});
         return files;
       }(),
       {"sed -i '1s/[0-9][0-9]*/1/' ZEB.CFG"},
       Area(1, listing)},
      {"a listing not made yet",
       [&] {
         // Here, unlike the case above, both descriptions are present and the count is right; only
         // the file is absent. An empty listing made by touch is enough, hence the empty L/DIR2 in
         // the area to compare with.
         Files files = Area(2, listing);
         files.erase("L/DIR2");
         return files;
       }(),
       {"touch L/DIR2"},
       [&] {
         Files files = Area(2, listing);
         files["L/DIR2"] = "";
         return files;
       }()},
      {"the listings' folder not made yet",
       Files{{"ZEB.CFG", no_folder["ZEB.CFG"]}},
       {"mkdir -p L/", "touch L/DIR1"},
       Files{{"ZEB.CFG", no_folder["ZEB.CFG"]}, {"L/DIR1", ""}}},
  };
}

void PutAll(const ScratchFolder& folder, const Files& files) {
  for (const auto& [name, content] : files) {
    folder.Put(name, content);
  }
}

TEST(MendingTest, EachMistakeMendedByTheCommandItsLineGives) {
  if (kWindows) {
    GTEST_SKIP() << "the commands are for a POSIX shell";
  }
  for (const Mistake& mistake : Mistakes()) {
    SCOPED_TRACE(mistake.what);
    bool runnable = true;
    for (const std::string& command : mistake.commands) {
      // Looked up before any folder is made, so that a case is either run with all its commands or
      // not at all.
      if (command.starts_with("unix2dos") && !OnPath("unix2dos")) {
        runnable = false;
      }
    }
    if (!runnable) {
      // A missing unix2dos fails the test rather than skipping it, and the loop still goes on to
      // the other mistakes; GTEST_SKIP would leave the whole test here.
      ADD_FAILURE() << "unix2dos is missing: apt-get install dos2unix";
      continue;
    }
    ScratchFolder folder;
    PutAll(folder, mistake.files);
    for (const std::string& command : mistake.commands) {
      // Repeated before each command, since the hint depends on what is on disk by then: "touch
      // L/DIR1" is looked for only after "mkdir -p L/" has been run.
      const RunResult dry = RunDirhead(folder.path(), {"-n"});
      EXPECT_THAT(dry.error_output, HasSubstr(command));
      // As an operator's shell would run it, in a UTF-8 locale.
      const RunResult mended =
          RunShell(folder.path(), "export LC_ALL=C.UTF-8; " + command);
      EXPECT_EQ(mended.exit_status, 0) << command << "\n"
                                       << mended.error_output;
    }
    const RunResult dry = RunDirhead(folder.path(), {"-n"});
    EXPECT_EQ(dry.exit_status, 0);
    // Stricter than the exit status: one warning left over, even a harmless one, means that the
    // commands did not mend everything.
    EXPECT_EQ(dry.error_output, "");
    const RunResult run = RunDirhead(folder.path());
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.error_output, "");
    ScratchFolder right;
    PutAll(right, mistake.right);
    const RunResult reference = RunDirhead(right.path());
    // Without a good reference the comparisons below would mean nothing, so this ends the test,
    // later mistakes included.
    ASSERT_EQ(reference.exit_status, 0) << reference.error_output;
    EXPECT_EQ(run.output, reference.output);
    // Goes by the names in the right area, so extra files that the commands leave in the mended
    // folder are not noticed. ZEB.CFG and the listings are not compared either; only what the run
    // wrote counts.
    for (const std::string& name : right.Names()) {
      if (name.ends_with(".HED") || name == "COUNT") {
        EXPECT_EQ(folder.Get(name), right.Get(name)) << name;
      }
    }
  }
}

TEST(MendingTest, AFolderGivenAsAnArgument) {
  if (kWindows) {
    GTEST_SKIP() << "the commands are for a POSIX shell";
  }
  ScratchFolder folder;
  PutAll(folder, Area(1, Crlf(kListing)));
  ScratchFolder above;
  // Both the argument and the expected command are built from this one string, as the tool must
  // repeat the folder just as it was given.
  const std::string area = folder.path().substr(0, folder.path().size() - 1);
  const RunResult refused = RunDirhead(above.path(), {area});
  EXPECT_EQ(refused.exit_status, 1);
  const std::string command = "dirhead -C " + area;
  // The "\n" makes sure that the command ends its line, with nothing after the folder. If it is
  // not there, the test stops, as the run below would try a command that the tool never gave.
  ASSERT_THAT(refused.error_output, HasSubstr("run " + command + "\n"));
  // substr(7) drops the word "dirhead" and keeps " -C " and the folder, so the built binary takes
  // the place of one found on the PATH. The folder is not quoted, so a space in its path would
  // split it.
  const RunResult run =
      RunShell(above.path(), "\"$DIRHEAD\"" + command.substr(7));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.error_output, "");
  // The shell was started in `above`, so a header in `folder` shows that -C moved the run there.
  EXPECT_TRUE(folder.Exists("L/DIR1.HED"));
}

}  // namespace
}  // namespace dirhead::testing
