/*
 * Checks reading from the disk: which paths are refused and with what error, how a file with a
 * long hole reads, whether readers on several threads keep to their own files, and what a failing
 * read reports. Most tests use real files in a scratch folder. The last one makes the system's
 * read call fail on demand, for errors a sound disk does not give.
 */
#include "platform/windows/reading.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/windows/test_area.h"

#include <winioctl.h>

namespace dirhead {
namespace {

using ::testing::IsEmpty;

TEST_F(WindowsFileSystemTest, RefusedReadings) {
  area_.MakeFolder("FOLDER");
  // The system error is 0 where the reader itself refuses: "BAD*NAME" before anything is opened,
  // and NUL after it opened and proved to be a character device. The others carry the error of the
  // failed open, and for the folder a second look tells it from a file that may not be read.
  const Refused cases[] = {
      {Path("MISSING"), IoStatus::kFileNotFound, ERROR_FILE_NOT_FOUND,
       Refusal::kNone},
      {Path("NOFOLDER\\MISSING"), IoStatus::kPathNotFound, ERROR_PATH_NOT_FOUND,
       Refusal::kNone},
      {Path("FOLDER"), IoStatus::kAccessDenied, ERROR_ACCESS_DENIED,
       Refusal::kFolder},
      {Path("BAD*NAME"), IoStatus::kBadName, 0, Refusal::kNone},
      {"NUL", IoStatus::kAccessDenied, 0, Refusal::kCharacterDevice},
      {Path("NUL"), IoStatus::kAccessDenied, 0, Refusal::kCharacterDevice},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<Reader> reader;
    ExpectRefused(c, files().OpenForReading(c.path, &reader));
    // A refused opening must hand out no reader.
    EXPECT_EQ(reader, nullptr);
  }
}

// Any number of threads read while one replaces.
// A file with a hole reads as its data and NULs for the hole, which no
// reader of the run keeps: where the file system tells where the data is,
// the hole is passed over, elsewhere it is read.
TEST_F(WindowsFileSystemTest, AFileWithAHoleReadsAsItsData) {
  const std::string first = "PACKER31.EXE   687126  03-13-96  File packer\r\n";
  const std::string last = "FILEVIEW.ZIP   774905  10-02-96  Views text\r\n";
  {
    const HANDLE file =
        CreateFileW(area_.Native("DIR1").c_str(), GENERIC_READ | GENERIC_WRITE,
                    0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    // Sparse where the file system can be; a hole of zeros elsewhere.
    (void)DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0,
                          &returned, nullptr);
    DWORD written = 0;
    EXPECT_NE(WriteFile(file, first.data(), static_cast<DWORD>(first.size()),
                        &written, nullptr),
              0);
    LARGE_INTEGER end{};
    // The second line starts 16 MiB after the first ends, at 46 + 16777216 = 16777262. Moving the
    // pointer writes nothing, so the write that follows makes the hole.
    end.QuadPart = static_cast<LONGLONG>(first.size()) + (LONGLONG{1} << 24);
    EXPECT_NE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN), 0);
    EXPECT_NE(WriteFile(file, last.data(), static_cast<DWORD>(last.size()),
                        &written, nullptr),
              0);
    // The handle shares nothing, so the file cannot be opened for reading until it is closed.
    CloseHandle(file);
  }
  std::unique_ptr<Reader> reader;
  ASSERT_TRUE(files().OpenForReading(Path("DIR1"), &reader).ok());
  std::string kept;
  // The first block starts with "P" and is taken as it is. The second, from 65536 on, is NULs
  // alone, and that is what makes the reader ask where the data goes on.
  std::string block(65536, '\0');
  for (;;) {
    std::size_t count = 0;
    ASSERT_TRUE(reader->Read(block.data(), block.size(), &count).ok());
    if (count == 0) {
      break;
    }
    for (std::size_t i = 0; i < count; ++i) {
      // NULs still arrive, in the rest of the first block and before the second line, and many
      // more where the hole is not passed over. Dropping them makes the result the same on every
      // file system.
      if (block[i] != '\0') {
        kept += block[i];
      }
    }
  }
  EXPECT_EQ(kept, first + last);
}

TEST_F(WindowsFileSystemTest, ReadersOnSeveralThreadsWhileOneReplaces) {
  constexpr int kReaders = 4;
  for (int i = 0; i < kReaders; ++i) {
    // Each file has its own length and letter, LISTING2 being 3002 times "c", so bytes from
    // another thread's file or a short read would show.
    area_.Put("LISTING" + std::to_string(i),
              std::string(3000 + i, static_cast<char>('a' + i)));
  }
  std::vector<std::thread> readers;
  readers.reserve(kReaders);
  // One count for each thread, in a vector that keeps its size, so no lock is needed; they are
  // looked at only after the joins.
  std::vector<int> wrong(kReaders, 0);
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([this, i, &wrong] {
      const std::string expected(3000 + i, static_cast<char>('a' + i));
      for (int round = 0; round < 50; ++round) {
        std::unique_ptr<Reader> reader;
        std::string bytes;
        if (files()
                .OpenForReading(Path("LISTING" + std::to_string(i)), &reader)
                .ok()) {
          // Smaller than the files, so that each takes several reads: the 3000 bytes of LISTING0
          // come as four blocks of 700 and one of 200, then 0 for the end.
          char buffer[700];
          std::size_t count = 0;
          while (reader->Read(buffer, sizeof buffer, &count).ok() &&
                 count > 0) {
            bytes.append(buffer, count);
          }
        }
        // A failed opening leaves `bytes` empty and so counts as wrong too.
        wrong[i] += bytes == expected ? 0 : 1;
      }
    });
  }
  // Three names, each written ten times in turn, so that most rounds replace a file that exists.
  // None of them is a file being read.
  for (int round = 0; round < 30; ++round) {
    EXPECT_TRUE(
        WriteWhole(Path("HED" + std::to_string(round % 3)), "header").ok());
  }
  for (std::thread& reader : readers) {
    reader.join();
  }
  EXPECT_THAT(wrong, ::testing::Each(0));
  EXPECT_THAT(PendingNames(), IsEmpty());
}

TEST_F(InjectedCallsTest, FailedReads) {
  area_.Put("LISTING", "x");
  std::unique_ptr<Reader> reader;
  ASSERT_TRUE(files().OpenForReading(Path("LISTING"), &reader).ok());
  char buffer[16];
  // Not 0, so that the 0 expected at the end must come from Read.
  std::size_t count = 7;
  g_injected.read_error = ERROR_CRC;
  ExpectRefused(
      {Path("LISTING"), IoStatus::kDeviceError, ERROR_CRC, Refusal::kNone},
      reader->Read(buffer, sizeof buffer, &count));
  // The same reader goes on, as a failed read changes nothing in it. The file's one byte has not
  // been read, so a count of 0 shows that the error was taken for the end.
  g_injected.read_error = ERROR_HANDLE_EOF;  // the end, said otherwise
  EXPECT_TRUE(reader->Read(buffer, sizeof buffer, &count).ok());
  EXPECT_EQ(count, 0U);
  EXPECT_TRUE(reader->Close().ok());
}

}  // namespace
}  // namespace dirhead
