#include "platform/windows/scratch_file.h"

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/windows/test_area.h"

namespace dirhead {
namespace {

using ::testing::ElementsAre;

// "COUNT" is made when missing and rewritten in place: each Rewrite leaves
// exactly its own bytes, longer or shorter than before, with no temporary.
TEST_F(WindowsFileSystemTest, ScratchIsRewrittenInPlace) {
  std::unique_ptr<ScratchFile> count;
  ASSERT_TRUE(files().OpenScratch(Path("COUNT"), &count).ok());
  EXPECT_EQ(area_.Get("COUNT"), "");
  for (const std::string& bytes :
       {std::string("   2\r\n     3\r\n"), std::string("1\r\n"),
        std::string(5000, 'x'), std::string(), std::string("  12\r\n")}) {
    SCOPED_TRACE(bytes.size());
    ASSERT_TRUE(count->Rewrite(bytes).ok());
    EXPECT_EQ(area_.Get("COUNT"), bytes);
    std::unique_ptr<Reader> reader;
    ASSERT_TRUE(count->ReadBack(&reader).ok());
    EXPECT_EQ(ReadAll(*reader), bytes);
    EXPECT_THAT(area_.Names(""), ElementsAre("COUNT"));
  }
  // Others may read it meanwhile, but not write it.
  const HANDLE writer =
      CreateFileW(area_.Native("COUNT").c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) {
    CloseHandle(writer);
  }
  count.reset();
  EXPECT_EQ(area_.Get("COUNT"), "  12\r\n");

  // An existing one keeps its attributes, and is not emptied by opening.
  area_.SetAttributes("COUNT", FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(files().OpenScratch(Path("COUNT"), &count).ok());
  EXPECT_EQ(area_.Get("COUNT"), "  12\r\n");
  ASSERT_TRUE(count->Rewrite("1\r\n").ok());
  count.reset();
  EXPECT_EQ(area_.Get("COUNT"), "1\r\n");
  EXPECT_NE(area_.AttributesOf("COUNT") & FILE_ATTRIBUTE_HIDDEN, 0U);
}

// "COUNT" with a second name, which may be another's file, is replaced
// whole, and the other name keeps what it held; then it is rewritten in
// place again.
TEST_F(WindowsFileSystemTest, ScratchOfMoreNamesIsReplacedWhole) {
  area_.Put("OTHER", "another's");
  if (CreateHardLinkW(area_.Native("COUNT").c_str(),
                      area_.Native("OTHER").c_str(), nullptr) == 0) {
    GTEST_SKIP() << "no hard links here";
  }
  std::unique_ptr<ScratchFile> count;
  ASSERT_TRUE(files().OpenScratch(Path("COUNT"), &count).ok());
  ASSERT_TRUE(count->Rewrite("   7\r\n    12\r\n").ok());
  std::unique_ptr<Reader> reader;
  ASSERT_TRUE(count->ReadBack(&reader).ok());
  EXPECT_EQ(ReadAll(*reader), "   7\r\n    12\r\n");
  reader.reset();
  EXPECT_EQ(area_.Get("OTHER"), "another's");
  ASSERT_TRUE(count->Rewrite("   8\r\n").ok());
  count.reset();
  EXPECT_EQ(area_.Get("COUNT"), "   8\r\n");
  EXPECT_EQ(area_.Get("OTHER"), "another's");
  EXPECT_THAT(area_.Names(""), ElementsAre("COUNT", "OTHER"));
}

TEST_F(WindowsFileSystemTest, ScratchRefusalsAndDevices) {
  area_.Put("READONLY", "kept");
  area_.MakeReadOnly("READONLY");
  area_.MakeFolder("FOLDER");
  area_.Put("HELD", "held");
  const HANDLE held = HoldUnshared("HELD");
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Refused cases[] = {
      {Path("READONLY"), IoStatus::kAccessDenied, 0, Refusal::kReadOnly},
      {Path("FOLDER"), IoStatus::kAccessDenied, 0, Refusal::kFolder},
      {Path("MISSING\\COUNT"), IoStatus::kPathNotFound, ERROR_PATH_NOT_FOUND,
       Refusal::kNone},
      {Path("BAD*NAME"), IoStatus::kBadName, 0, Refusal::kNone},
      {Path("HELD"), IoStatus::kLocked, ERROR_SHARING_VIOLATION,
       Refusal::kNone},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<ScratchFile> count;
    ExpectRefused(c, files().OpenScratch(c.path, &count));
    EXPECT_EQ(count, nullptr);
  }
  CloseHandle(held);
  EXPECT_EQ(area_.Get("READONLY"), "kept");
  EXPECT_EQ(area_.Get("HELD"), "held");
  EXPECT_THAT(area_.Names(""), ElementsAre("FOLDER", "HELD", "READONLY"));

  // A device is written, and never read back.
  std::unique_ptr<ScratchFile> device;
  ASSERT_TRUE(files().OpenScratch("NUL", &device).ok());
  EXPECT_TRUE(device->Rewrite("   1\r\n").ok());
  EXPECT_TRUE(device->Rewrite("   2\r\n").ok());
  std::unique_ptr<Reader> reader;
  ExpectRefused({"NUL", IoStatus::kAccessDenied, 0, Refusal::kCharacterDevice},
                device->ReadBack(&reader));
  EXPECT_EQ(reader, nullptr);
}

// A rewrite that fails says so; what is left is scratch, never a temporary.
TEST_F(InjectedCallsTest, FailedRewrites) {
  struct Case {
    DWORD error;  // or 0: the write takes nothing
    IoStatus code;
  };
  const Case cases[] = {
      {ERROR_DISK_FULL, IoStatus::kNoSpace},
      {0, IoStatus::kNoSpace},
      {ERROR_CRC, IoStatus::kDeviceError},
  };
  std::unique_ptr<ScratchFile> count;
  ASSERT_TRUE(files().OpenScratch(Path("COUNT"), &count).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    g_injected.write_error = c.error;
    g_injected.write_takes_nothing = c.error == 0;
    ExpectRefused({Path("COUNT"), c.code, c.error, Refusal::kNone},
                  count->Rewrite("   1\r\n"));
    g_injected = {};
    EXPECT_THAT(area_.Names(""), ElementsAre("COUNT"));
  }
  ASSERT_TRUE(count->Rewrite("   2\r\n").ok());
  EXPECT_EQ(area_.Get("COUNT"), "   2\r\n");
}

}  // namespace
}  // namespace dirhead
