/*
 * Checks how path names behave through the whole file system interface, not by calling the path
 * helpers one by one. Files are put into a scratch folder, then read, written and listed under
 * other spellings of their names. A test that changes the process's current folder puts it back.
 */
#include "platform/windows/paths.h"

#include <filesystem>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/windows/test_area.h"

namespace dirhead {
namespace {

using ::testing::ElementsAre;

// "\" and "/" both separate folders, and "C:NAME" is relative to drive C's
// current folder.
TEST_F(WindowsFileSystemTest, SeparatorsAndDriveRelativePaths) {
  area_.MakeFolder("AREA");
  area_.Put("AREA\\DIR1", "listing");
  EXPECT_EQ(ReadWhole(Path("AREA\\DIR1")), "listing");
  EXPECT_EQ(ReadWhole(Path("AREA/DIR1")), "listing");
  EXPECT_TRUE(WriteWhole(Path("AREA/DIR1.HED"), "header").ok());
  EXPECT_EQ(area_.Get("AREA\\DIR1.HED"), "header");

  ASSERT_EQ(area_.folder()[1], ':') << "the scratch folder has no drive";
  const std::string drive = area_.folder().substr(0, 2);  // "C:"
  const std::filesystem::path previous = std::filesystem::current_path();
  // Drive-relative names are resolved against this folder, which the whole process shares. The
  // checks until it is put back are EXPECTs: a failed ASSERT would return and leave later tests in
  // the scratch folder.
  std::filesystem::current_path(area_.folder());
  EXPECT_EQ(ReadWhole(drive + "AREA\\DIR1"), "listing");
  EXPECT_TRUE(WriteWhole(drive + "AREA\\COUNT", "1").ok());
  std::filesystem::current_path(previous);
  EXPECT_EQ(area_.Get("AREA\\COUNT"), "1");
  // The exact list also shows that the two writes left no temporary behind.
  EXPECT_THAT(area_.Names("AREA"), ElementsAre("COUNT", "DIR1", "DIR1.HED"));
}

// A pipe is told by its name, so that nothing connects to its server: one
// still listening afterwards shows that none did.
TEST_F(WindowsFileSystemTest, PipesAreNeitherReadNorWritten) {
  // The process id keeps two runs at the same time from sharing a pipe.
  const std::string name =
      "dirhead-" + std::to_string(GetCurrentProcessId()) + "-pipe";
  const std::string pipe = R"(\\.\pipe\)" + name;
  // PIPE_NOWAIT lets ConnectNamedPipe below answer at once; on a blocking pipe it would wait for a
  // client that never comes.
  const HANDLE server =
      CreateNamedPipeW(std::filesystem::path(pipe).c_str(), PIPE_ACCESS_DUPLEX,
                       PIPE_TYPE_BYTE | PIPE_NOWAIT, PIPE_UNLIMITED_INSTANCES,
                       512, 512, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  // The second spelling reaches the pipe check only after "/" has become "\", and matches only if
  // letter case is ignored.
  for (const std::string& path : {pipe, "//./PIPE/" + name}) {
    SCOPED_TRACE(path);
    const Refused expected = {path, IoStatus::kAccessDenied, 0, Refusal::kFifo};
    std::unique_ptr<Replacement> file;
    ExpectRefused(expected, files().Replace(path, Durability::kDurable, &file));
    std::unique_ptr<Reader> reader;
    ExpectRefused(expected, files().OpenForReading(path, &reader));
    EXPECT_EQ(files().KindOf(path), PathKind::kOther);
    EXPECT_TRUE(files().Inspect(path).exists);
  }
  // With a client connected, the error would be another than ERROR_PIPE_LISTENING.
  EXPECT_EQ(ConnectNamedPipe(server, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_LISTENING));
  CloseHandle(server);
}

TEST_F(WindowsFileSystemTest, NameBytesAreTheOemCodePage) {
  if (GetOEMCP() != 437) {
    GTEST_SKIP() << "the OEM code page here is " << GetOEMCP();
  }
  // 0x8E is A with diaeresis in code page 437.
  const std::string name =
      "\x8E"
      "X.HED";
  EXPECT_TRUE(WriteWhole(Path(name), "x").ok());
  // Looked up by its wide name, past the code under test: writing and reading back alone would
  // also agree on a wrong conversion.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(area_.folder()) /
                                      L"\u00C4X.HED"));
  EXPECT_EQ(ReadWhole(Path(name)), "x");
  EXPECT_EQ(files().KindOf(Path(name)), PathKind::kFile);
  // The way back: the wide name in the folder must give the same byte 0x8E again.
  EXPECT_THAT(files().FolderNames(area_.folder()), ElementsAre(name));
}

}  // namespace
}  // namespace dirhead
