/*
 * Drives whole runs through MainRun on a fake platform and compares what they leave on the
 * standard error, byte for byte, with the line expected. The tables give the files a run starts
 * with, an optional step that plans a fault or changes the fake, and the expected text; Check
 * plays one such case on a fake of its own. Subject, message and hint are therefore tested
 * together, as an operator would read them. The last test looks at the rest instead: report,
 * files, open handles and write events of a run that failed.
 */
#include "run/diagnosis.h"

#include <algorithm>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "run/main_run.h"
#include "testing/fake_platform.h"

namespace dirhead {
namespace {

std::string Config(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    // The last line gets its CR LF too, or an empty last element would not count as a line.
    // Config({"1", "One", "", "Title", ""}) has to give 5 lines, as the case of the missing scheme
    // line expects.
    text += line + "\r\n";
  }
  return text;
}

// A listing line the run accepts: its size, 100, stands in characters 18 to 20, within the size
// field of characters 15 to 21. Put before a bad line, it also moves that line down, which shows
// that the reported line number is really counted.
const std::string kGoodListing = "ONE.ZIP          100  01-01-96  x\r\n";

// The platform refuses to open `path`, for reading and for writing, with
// what it found out while it looked.
void Refuse(FakePlatform& fake, const std::string& path, Refusal refusal,
            const std::string& owner = "") {
  // Both ways of opening are refused, so one helper serves files the run reads (ZEB.CFG, a
  // listing) and files it writes (COUNT, a header).
  for (const Op op : {Op::kOpenForReading, Op::kOpenForWriting}) {
    // The status is the same for each refusal, so the message is "Path/File access error"
    // throughout; only the refusal and the owner tell the hints apart.
    fake.files.Plan({.path = path,
                     .op = op,
                     .from_then_on = true,
                     .status = IoStatus::kAccessDenied,
                     .refusal = refusal,
                     .owner = owner});
  }
}

// What a whole run on the fake leaves on the standard error.
struct Case {
  // Names the case in a failed expectation, through SCOPED_TRACE.
  const char* what;
  std::map<std::string, std::string> files;
  // May be nullptr when the files alone bring the failure about. It runs after they are added, so
  // it can change one of them or add more.
  std::function<void(FakePlatform&)> arrange;
  // The whole of the standard error, final LF included. Any further output fails the case.
  std::string diagnosis;
};

// Plays one case from an empty platform to its diagnosis. The fake is made anew on each call, so a
// fault planned for one case cannot reach the next, and the order of a table does not matter.
void Check(const Case& c) {
  SCOPED_TRACE(c.what);
  FakePlatform fake;
  for (const auto& [name, bytes] : c.files) {
    fake.files.Add(name, bytes);
  }
  // A case built with nullptr holds an empty std::function, and calling that would throw
  // std::bad_function_call.
  if (c.arrange) {
    c.arrange(fake);
  }
  Platform platform = fake.platform();
  // The tables hold failing runs only. A planned fault that the run never met would show here as a
  // wrong exit code, not just as missing text.
  EXPECT_EQ(MainRun(platform), kExitFailure);
  EXPECT_EQ(fake.console.error_output(), c.diagnosis);
}

TEST(DiagnosisTest, ConfigurationValues) {
  const Case cases[] = {
      {"negative count",
       {{"ZEB.CFG", "-1\r\n"}},
       nullptr,
       "dirhead: ZEB.CFG line 1: Subscript out of range; line 1 holds the "
       "number of directories, and \"-1\" is below 0\n"},
      {"count too large",
       {{"ZEB.CFG", "40000 directories\r\n"}},
       nullptr,
       "dirhead: ZEB.CFG line 1: Overflow; line 1 holds the number of "
       "directories, and \"40000 directories\" is beyond 32767\n"},
      {"LF line ends run line 2's digits into the count",
       {{"ZEB.CFG", "2\n40000 files\nlists/\n"}},
       nullptr,
       "dirhead: ZEB.CFG line 1: Overflow; ZEB.CFG has LF line ends, which "
       "end no line here, so the whole file is line 1: save it with CR LF "
       "line ends (unix2dos ZEB.CFG, from the dos2unix package, or sed -i "
       "'s/\\r*$/\\r/' ZEB.CFG)\n"},
      {"count past the end of the file",
       {{"ZEB.CFG", Config({"3", "One", "lists/", "Title", "", "Blue"})},
        {"lists/DIR1", kGoodListing}},
       nullptr,
       "dirhead: DIR1: File not found; line 1 asks for 3 directories, so "
       "ZEB.CFG needs 8 lines, but it has 6\n"},
      {"scheme line missing",
       {{"ZEB.CFG", Config({"1", "One", "", "Title", ""})},
        {"DIR1", kGoodListing}},
       nullptr,
       "dirhead: ZEB.CFG line 6: Illegal function call; line 1 asks for 1 "
       "directory, so ZEB.CFG needs 6 lines, but it has 5\n"},
      {"unknown scheme",
       {{"ZEB.CFG", Config({"1", "One", "", "Title", "", "Blue "})},
        {"DIR1", kGoodListing}},
       nullptr,
       "dirhead: ZEB.CFG line 6: Illegal function call; no colour scheme is "
       "named \"Blue \"; the names are BLUE, GREEN, CYAN, RED, MAGENTA, BROWN "
       "and SILVER, in capitals, capitalised or lower case (Blue, blue), with "
       "nothing before or after\n"},
      {"scheme name with a bare LF, as echo appends it",
       {{"ZEB.CFG", "1\r\nOne\r\n\r\nTitle\r\n\r\nGreen\n"},
        {"DIR1", kGoodListing}},
       nullptr,
       "dirhead: ZEB.CFG line 6: Illegal function call; the scheme name ends "
       "in a bare LF, which ends no line here (as echo leaves it): end its "
       "line with CR LF: sed -i 's/\\r*$/\\r/' ZEB.CFG\n"},
      {"count one too large",
       {{"ZEB.CFG", Config({"2", "One", "lists/", "Title", "", "Blue"})},
        {"lists/DIR1", kGoodListing}},
       nullptr,
       "dirhead: TitleDIR1: File not found; line 1 asks for 2 directories, so "
       "ZEB.CFG line 4 \"Title\" is taken as the listing prefix, but ZEB.CFG "
       "line 3 \"lists/\" looks like it: is the count right? With that line "
       "as the prefix line 1 would be 1: sed -i '1s/[0-9][0-9]*/1/' "
       "ZEB.CFG\n"},
      {"count one too small",
       {{"ZEB.CFG", Config({"1", "One", "Two", "lists/", "Title", "", "Blue"})},
        {"lists/DIR1", kGoodListing}},
       nullptr,
       "dirhead: TwoDIR1: File not found; line 1 asks for 1 directory, so "
       "ZEB.CFG line 3 \"Two\" is taken as the listing prefix, but ZEB.CFG "
       "line 4 \"lists/\" looks like it: is the count right? With that line "
       "as the prefix line 1 would be 2: sed -i '1s/[0-9][0-9]*/2/' "
       "ZEB.CFG\n"},
      {"drive letter where none means anything",
       {{"ZEB.CFG", Config({"1", "One", "C:\\LISTS\\", "Title", "", "Blue"})}},
       nullptr,
       kDriveLetters
           ? "dirhead: C:\\LISTS\\DIR1: Path not found; the folder "
             "C:\\LISTS\\ that the listing prefix on ZEB.CFG line 3 names "
             "does not exist: correct the prefix, or make the folder and the "
             "listings in it (mkdir -p 'C:\\LISTS\\')\n"
           : "dirhead: C:\\LISTS\\DIR1: Path not found; the listing prefix "
             "\"C:\\LISTS\\\" on ZEB.CFG line 3 begins with a drive letter, "
             "which means nothing on this system: C: is only the start of a "
             "name here; write the prefix as a path of this system, such as "
             "/srv/files/lists/\n"},
      {"empty prefix",
       {{"ZEB.CFG", Config({"1", "One", "", "Title", "", "Blue"})}},
       nullptr,
       "dirhead: DIR1: File not found; the listing prefix on ZEB.CFG line 3 "
       "is empty, so the listings are looked for in the current folder: "
       "create the listing (an empty one lists no files: touch DIR1), or "
       "write the prefix of the folder that holds them\n"},
      {"control bytes shown, the line kept one",
       {{"ZEB.CFG", Config({"1", "One", "a\x01z/", "Title", "", "Blue"})}},
       [](FakePlatform& fake) { fake.files.AddFolder("a\x01z"); },
       "dirhead: a^Az/DIR1: File not found; the path is the listing prefix "
       "on ZEB.CFG line 3, DIR and the directory number: create the listing "
       "(an empty one lists no files: touch 'a^Az/DIR1'), or correct the "
       "prefix\n"},
      {"configuration line too long",
       {{"ZEB.CFG", "1\r\nOne\r\n" + std::string(40000, 'x') + "\r\n"}},
       nullptr,
       "dirhead: ZEB.CFG line 3: Illegal function call; a line may hold at "
       "most 32,766 bytes\n"},
      {"another run in the folder",
       {{"ZEB.CFG", "0\r\n"}},
       [](FakePlatform& fake) {
         // With no `.named` the failure carries no folder of COUNT's, so the subject is "current
         // folder". The count of 0 leaves no listing whose absence could be reported instead.
         fake.files.Plan(
             {.path = ".", .op = Op::kLock, .status = IoStatus::kLocked});
       },
       "dirhead: current folder: Permission denied; another dirhead run "
       "holds this folder's lock: let it end before starting a run here\n"},
      {"a folder where the lock file cannot be made",
       {{"ZEB.CFG", "0\r\n"}},
       [](FakePlatform& fake) {
         // The same operation as in the case before, with another status: kAccessDenied means the
         // lock file could not be made, not that another run holds it, so both message and hint
         // change.
         fake.files.Plan(
             {.path = ".", .op = Op::kLock, .status = IoStatus::kAccessDenied});
       },
       "dirhead: current folder: Path/File access error; a run keeps its "
       "lock in the file .dirhead.lock in the folder it runs in (and in the "
       "folder COUNT links into), and the user running dirhead may not make "
       "it there: let this user write the folder\n"},
      {"another run holds the lock of the folder COUNT links into",
       {{"ZEB.CFG", "0\r\n"}},
       [](FakePlatform& fake) {
         // `.named` says where the lock failed. A folder there turns the subject into "COUNT's
         // folder", and the hint spells the folder out.
         fake.files.Plan({.path = ".",
                          .op = Op::kLock,
                          .status = IoStatus::kLocked,
                          .named = "../shared/"});
       },
       "dirhead: COUNT's folder: Permission denied; another dirhead run "
       "holds the lock of ../shared/, the folder COUNT links into: let it "
       "end before starting a run here\n"},
      {"the lock file cannot be made in the folder COUNT links into",
       {{"ZEB.CFG", "0\r\n"}},
       [](FakePlatform& fake) {
         // Here the lock file is named, not its folder; the diagnosis still has to show the folder
         // alone, "../shared/".
         fake.files.Plan({.path = ".",
                          .op = Op::kLock,
                          .status = IoStatus::kAccessDenied,
                          .named = "../shared/.dirhead.lock"});
       },
       "dirhead: COUNT's folder: Path/File access error; a run keeps its "
       "lock in the file .dirhead.lock in the folder it runs in and in the "
       "folder COUNT links into, ../shared/, and the user running dirhead "
       "may not make it there: let this user write that folder\n"},
      {"another run holds COUNT, one file by two names",
       {{"ZEB.CFG", "0\r\n"}},
       [](FakePlatform& fake) {
         // Subject compares the path with COUNT before it looks for a folder, so this name gives
         // "COUNT" as the subject and not "COUNT's folder".
         fake.files.Plan({.path = ".",
                          .op = Op::kLock,
                          .status = IoStatus::kLocked,
                          .named = "COUNT"});
       },
       "dirhead: COUNT: Permission denied; COUNT has more than one name, "
       "and another dirhead run whose COUNT is the same file holds its "
       "lock: let it end before starting a run here\n"},
      {"configuration unreadable",
       {{"ZEB.CFG", "1\r\n"}},
       [](FakePlatform& fake) {
         // A failed read concerns the file, not a line, so the subject has no line number. No hint
         // is expected either: the text ends with the message.
         fake.files.Plan({.path = "ZEB.CFG", .op = Op::kRead});
       },
       "dirhead: ZEB.CFG: Device I/O error\n"},
  };
  for (const Case& c : cases) {
    Check(c);
  }
}

// Failures inside a listing, where the hint has to give the line at fault. The subject is the
// listing's path, and the hint counts lines from 1 within that listing.
TEST(DiagnosisTest, ListingLines) {
  const std::string config = Config({"2", "One", "Two", "", "T", "", "Red"});
  const Case cases[] = {
      {"size with a type mark it does not fit",
       {{"ZEB.CFG", config},
        {"DIR1", kGoodListing},
        {"DIR2", "% comment\r\n" + kGoodListing +
                     "BAD.ZIP        40000%  01-01-96  x\r\n"}},
       nullptr,
       "dirhead: DIR2: Type mismatch; line 3 has a size (characters 15 to "
       "21) ending in a % or & that the number does not fit\n"},
      {"size too large",
       {{"ZEB.CFG", config},
        {"DIR1", "BIG.ZIP         9E999\r\n"},
        {"DIR2", kGoodListing}},
       nullptr,
       "dirhead: DIR1: Overflow; line 1 has a size (characters 15 to 21) too "
       "large a number\n"},
      {"line too long",
       {{"ZEB.CFG", config},
        {"DIR1", kGoodListing + kGoodListing + std::string(33000, 'x')}},
       nullptr,
       "dirhead: DIR1: Illegal function call; line 3 is longer than 32,766 "
       "bytes\n"},
  };
  for (const Case& c : cases) {
    Check(c);
  }
}

// Failures on what a run writes: COUNT, a header, the progress line. Most differ only in why the
// platform refused, which the hint must tell.
TEST(DiagnosisTest, FilesWritten) {
  // The prefix puts the listing and its header in the folder A, while COUNT stays in the current
  // folder. A fault can so be set on one of the two folders without touching the other.
  const std::string config = Config({"1", "One", "A/", "T", "", "Cyan"});
  const std::map<std::string, std::string> files = {{"ZEB.CFG", config},
                                                    {"A/DIR1", kGoodListing}};
  const Case cases[] = {
      {"read-only COUNT", files,
       [](FakePlatform& fake) {
         // COUNT has to exist before it is made read-only, since a COUNT that is missing from a
         // read-only folder gets a different hint, as the next case shows.
         fake.files.Add("COUNT", "old");
         fake.files.SetReadOnly("COUNT");
       },
       "dirhead: COUNT: Path/File access error; the file is read-only: make "
       "it writable, or delete it\n"},
      {"read-only current folder", files,
       [](FakePlatform& fake) { fake.files.SetReadOnly(""); },
       "dirhead: COUNT: Path/File access error; the current folder is "
       "read-only and COUNT is not there to be rewritten: make the folder "
       "writable, or create an empty COUNT there\n"},
      {"header folder that its owner and group may write, but not this user",
       files,
       [](FakePlatform& fake) {
         // SetReadOnly makes the write fail; SetFacts supplies the owner and the group that the
         // hint names. The two must agree that the folder is not writable, or the failure and its
         // explanation would contradict each other.
         fake.files.SetReadOnly("A");
         fake.files.SetFacts("A", {.exists = true,
                                   .folder = true,
                                   .writable = false,
                                   .writing_owner = "alice",
                                   .writing_group = "staff"});
       },
       "dirhead: A/DIR1.HED: Path/File access error; the folder A/ may be "
       "written by its owner alice and the group staff, not by the user "
       "running dirhead: run dirhead as one who may, or let this user write "
       "the folder\n"},
      {"COUNT that others may write, but not this user", files,
       [](FakePlatform& fake) {
         // This COUNT is not marked read-only. The refusal alone tells the hint that some user may
         // write the file, so it speaks of owner and mode and not of a read-only file.
         fake.files.Add("COUNT", "old");
         Refuse(fake, "COUNT", Refusal::kNotPermitted);
       },
       "dirhead: COUNT: Path/File access error; the user running dirhead may "
       "not write the file, though some may: check its owner, its mode and "
       "its attributes\n"},
      {"header a link of another user's, to a read-only file", files,
       [](FakePlatform& fake) {
         // Only the header is refused, so the listing A/DIR1 can still be read and the run gets as
         // far as writing.
         Refuse(fake, "A/DIR1.HED", Refusal::kForeignLink, "nobody");
       },
       "dirhead: A/DIR1.HED: Path/File access error; it is a symbolic link "
       "owned by nobody, and dirhead follows only links of its own user or "
       "of root\n"},
      {"header a link of root's with a second name", files,
       [](FakePlatform& fake) {
         // A link of root's would be followed by the rule in the case before. The second name
         // alone is the ground for refusing it here, and the hint must say so.
         Refuse(fake, "A/DIR1.HED", Refusal::kLinkWithOtherNames, "root");
       },
       "dirhead: A/DIR1.HED: Path/File access error; it is a symbolic link "
       "owned by root with more than one name, and dirhead follows no link "
       "with a second name, which anyone could have given it: make it a "
       "link of one name\n"},
      {"a link put in place of the header's temporary", files,
       [](FakePlatform& fake) {
         // The fault sits on the rename, not on an opening, because the link appears only while
         // the run is writing. The path given is the header's own, and the diagnosis shows that
         // one, not a temporary's.
         fake.files.Plan({.path = "A/DIR1.HED",
                          .op = Op::kRename,
                          .status = IoStatus::kAccessDenied,
                          .refusal = Refusal::kPlantedLink,
                          .owner = "mallory"});
       },
       "dirhead: A/DIR1.HED: Path/File access error; a symbolic link owned "
       "by mallory was put in place of the file dirhead was writing there, "
       "while it ran, and nothing was written through it: someone who may "
       "write that folder changed it\n"},
      {"header a FIFO", files,
       [](FakePlatform& fake) { Refuse(fake, "A/DIR1.HED", Refusal::kFifo); },
       "dirhead: A/DIR1.HED: Path/File access error; it is a FIFO, not a "
       "regular file: dirhead reads and replaces only regular files\n"},
      {"header a device this user may not write, which would be written "
       "in place",
       files,
       [](FakePlatform& fake) {
         // The fake holds no device here: the refusal alone chooses the hint, so the wording is
         // the same as for the COUNT above.
         Refuse(fake, "A/DIR1.HED", Refusal::kNotPermitted);
       },
       "dirhead: A/DIR1.HED: Path/File access error; the user running "
       "dirhead may not write the file, though some may: check its owner, "
       "its mode and its attributes\n"},
      {"header name taken by a folder", files,
       [](FakePlatform& fake) { fake.files.AddFolder("A/DIR1.HED"); },
       "dirhead: A/DIR1.HED: Path/File access error; a folder has the name "
       "the file needs: rename or remove the folder\n"},
      {"full disk", files,
       [](FakePlatform& fake) {
         // Planned on the sync, so the header could be opened and the lack of space comes out only
         // later. "Disk full" needs no advice, and the line ends with the message.
         fake.files.Plan({.path = "A/DIR1.HED",
                          .op = Op::kSync,
                          .from_then_on = true,
                          .status = IoStatus::kNoSpace});
       },
       "dirhead: A/DIR1.HED: Disk full\n"},
      {"progress line", files,
       [](FakePlatform& fake) { fake.console.set_failing(true); },
       "dirhead: standard output: Device I/O error; nothing takes the "
       "standard output any more (a closed pipe?)\n"},
  };
  for (const Case& c : cases) {
    Check(c);
  }
}

// Failures to open what a run reads: ZEB.CFG and the listings. The statuses are alike, so the hint
// has to tell a link, a FIFO, a device, a folder and a lack of permission apart.
TEST(DiagnosisTest, FilesRead) {
  const std::string config = Config({"1", "One", "A/", "T", "", "Cyan"});
  // Shared by the cases in which the listing exists. The two folder cases bring their own maps,
  // since the name a folder is to take must not already be a file's.
  const std::map<std::string, std::string> files = {{"ZEB.CFG", config},
                                                    {"A/DIR1", kGoodListing}};
  const Case cases[] = {
      {"ZEB.CFG a FIFO", files,
       [](FakePlatform& fake) { Refuse(fake, "ZEB.CFG", Refusal::kFifo); },
       "dirhead: ZEB.CFG: Path/File access error; it is a FIFO, not a "
       "regular file: dirhead reads and replaces only regular files\n"},
      {"listing a link of a user the system has no name for", files,
       [](FakePlatform& fake) {
         // The owner is passed on as text, so a bare number is quoted in the hint just as a name
         // would be.
         Refuse(fake, "A/DIR1", Refusal::kForeignLink, "1234");
       },
       "dirhead: A/DIR1: Path/File access error; it is a symbolic link owned "
       "by 1234, and dirhead follows only links of its own user or of "
       "root\n"},
      {"listing a device", files,
       [](FakePlatform& fake) {
         Refuse(fake, "A/DIR1", Refusal::kCharacterDevice);
       },
       "dirhead: A/DIR1: Path/File access error; it is a character device, "
       "not a regular file: dirhead reads and replaces only regular files\n"},
      {"listing a file this user may not read", files,
       [](FakePlatform& fake) {
         // Planned directly and not through Refuse, because no refusal is to be given: with the
         // status alone the hint falls back on the permission to read.
         fake.files.Plan({.path = "A/DIR1",
                          .op = Op::kOpenForReading,
                          .status = IoStatus::kAccessDenied});
       },
       "dirhead: A/DIR1: Path/File access error; the user running dirhead "
       "may not read it: check its owner and mode, and those of the folders "
       "above it\n"},
      {"listing a folder",
       {{"ZEB.CFG", config}},
       [](FakePlatform& fake) { fake.files.AddFolder("A/DIR1"); },
       "dirhead: A/DIR1: Path/File access error; it is a folder, not a file: "
       "dirhead reads only regular files\n"},
      {"ZEB.CFG a folder",
       {},
       [](FakePlatform& fake) { fake.files.AddFolder("ZEB.CFG"); },
       "dirhead: ZEB.CFG: Path/File access error; it is a folder, not a "
       "file: dirhead reads only regular files\n"},
  };
  for (const Case& c : cases) {
    Check(c);
  }
}

// The diagnosis looks, and only looks: the report and the files are those
// of the same run without it.
TEST(DiagnosisTest, ChangesNothing) {
  FakePlatform fake;
  fake.files.Add("ZEB.CFG", Config({"2", "One", "Two", "A/", "T", "", "Red"}));
  fake.files.Add("A/DIR1", kGoodListing);
  fake.files.Add("A/DIR2", "BAD.ZIP        40000%\r\n");
  // An older header under the second directory's name shows whether the failed run, or the
  // diagnosis after it, touched it.
  fake.files.Add("A/DIR2.HED", "old");
  Platform platform = fake.platform();
  ASSERT_EQ(MainRun(platform), kExitFailure);
  // The report goes to the standard output and the diagnosis to the standard error. Nothing of the
  // diagnosis may turn up here, not even a line end.
  EXPECT_EQ(fake.console.output(),
            "Creating & Updating  A/DIR1.HED\r\n"
            "\r\nType mismatch in module DIRHEAD  at address 0200:0040\r\n");
  // The full list of names, so a temporary left behind or a file made while looking for a hint
  // would fail this.
  EXPECT_EQ(fake.files.Names(),
            (std::vector<std::string>{"A/DIR1", "A/DIR1.HED", "A/DIR2",
                                      "A/DIR2.HED", "COUNT", "ZEB.CFG"}));
  EXPECT_EQ(fake.files.Content("A/DIR2.HED"), "old");
  EXPECT_EQ(fake.files.Content("COUNT"), "   1\r\n     0\r\n");
  // The failure leaves a listing half read; each file must be closed by the time MainRun returns.
  EXPECT_EQ(fake.files.open_count(), 0);
  // The events catch what the contents cannot: a file opened for writing and left with the same
  // bytes.
  EXPECT_EQ(std::count_if(fake.events.begin(), fake.events.end(),
                          [](const std::string& event) {
                            return event.starts_with("open-write");
                          }),
            1);  // A/DIR1.HED, as ever; COUNT is rewritten in place
  // Shows that a diagnosis with a hint was really made in this run; without it the checks above
  // would prove nothing about its effects.
  EXPECT_EQ(fake.console.error_output(),
            "dirhead: A/DIR2: Type mismatch; line 1 has a size (characters 15 "
            "to 21) ending in a % or & that the number does not fit\n");
}

}  // namespace
}  // namespace dirhead
