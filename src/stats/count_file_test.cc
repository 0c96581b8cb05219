/*
 * Runs CountFile on a fake file system and checks the texts it returns and the exact bytes left in
 * "COUNT". Two tests follow good round trips through one open file. The other two plan a failure
 * of one operation and expect a FatalError with the message, site and path of that step.
 */
#include "stats/count_file.h"

#include <gtest/gtest.h>

#include "testing/fake_platform.h"

namespace dirhead {
namespace {

class CountFileTest : public ::testing::Test {
 protected:
  CountTexts PassThrough(double file_count, double kilobyte_total) {
    count_.Write(file_count, kilobyte_total);
    return count_.Read();
  }

  // Declared in the order of use: files_ is built on fake_, and count_ keeps a reference to
  // files_.
  FakePlatform fake_;
  TextFiles files_{fake_.files};
  CountFile count_{files_};
};

TEST_F(CountFileTest, WritesAndReadsBackTwoLines) {
  fake_.files.Add("COUNT", std::string(5000, 'c'));  // cut to the new bytes
  const CountTexts texts = PassThrough(7, 12);
  EXPECT_EQ(fake_.files.Content("COUNT"), "   7\r\n    12\r\n");
  EXPECT_EQ(texts.count_text, "   7");
  EXPECT_EQ(texts.kilobyte_text, "    12");
  // Kept open for the next directory, and opened only once for all of
  // them.
  EXPECT_EQ(fake_.files.open_count(), 1);
  PassThrough(8, 13);
  EXPECT_EQ(fake_.files.occurrences().at({"COUNT", Op::kOpenForWriting}), 1);
  EXPECT_EQ(fake_.files.Content("COUNT"), "   8\r\n    13\r\n");
}

TEST_F(CountFileTest, TextsAreTheFormattedNumbers) {
  // The formats are 4 and 6 characters wide, and a number that needs more comes out whole behind a
  // '%': -1 fits, but -12,345 takes 7.
  const std::tuple<double, double, std::string, std::string> cases[] = {
      {0, 0, "   0", "     0"},
      {9999, 99999, "9999", "99,999"},
      {10000, 100000, "%10000", "%100,000"},
      {3, -1, "   3", "    -1"},
      {3, -12345, "   3", "%-12,345"},
  };
  for (const auto& [count, kilobytes, count_text, kilobyte_text] : cases) {
    SCOPED_TRACE(count);
    const CountTexts texts = PassThrough(count, kilobytes);
    EXPECT_EQ(texts.count_text, count_text);
    EXPECT_EQ(texts.kilobyte_text, kilobyte_text);
    // The rows share one open file, so a shorter row must leave nothing of a longer one: 18 bytes
    // for 10000 and 100000, then 14 for 3 and -1.
    EXPECT_EQ(fake_.files.Content("COUNT"),
              std::string(count_text).append("\r\n") + kilobyte_text + "\r\n");
  }
}

TEST_F(CountFileTest, CannotBeWritten) {
  fake_.files.Add("COUNT", "   1\r\n     1\r\n");
  fake_.files.Plan({.path = "COUNT",
                    .op = Op::kOpenForWriting,
                    .status = IoStatus::kAccessDenied});
  try {
    PassThrough(7, 12);
    ADD_FAILURE() << "no failure";
  } catch (const FatalError& error) {
    EXPECT_EQ(error.message(), Message::kPathFileAccessError);
    EXPECT_EQ(error.site(), Site::kCountWriteOpen);
    EXPECT_EQ(error.status().path, "COUNT");
  }
  // The failed open must leave the earlier bytes as they were.
  EXPECT_EQ(fake_.files.Content("COUNT"), "   1\r\n     1\r\n");
}

TEST_F(CountFileTest, FailuresKeepTheirSteps) {
  const std::tuple<Op, Site, Message> cases[] = {
      {Op::kWrite, Site::kCountWrite, Message::kDeviceIoError},
      {Op::kOpenForReading, Site::kCountReadOpen, Message::kDeviceIoError},
      {Op::kRead, Site::kCountRead, Message::kDeviceIoError},
  };
  for (const auto& [op, site, message] : cases) {
    SCOPED_TRACE(static_cast<int>(op));
    FakePlatform fake;
    TextFiles files(fake.files);
    CountFile count(files);
    // Gets the file opened before the failure is planned, so that the second round trip meets it
    // on a kept file.
    count.Write(1, 1);
    (void)count.Read();  // the first round trip; its texts do not matter
    fake.files.Plan({.path = "COUNT", .op = op});
    try {
      count.Write(7, 12);
      (void)count.Read();  // its failure is what is looked at
      ADD_FAILURE() << "no failure";
    } catch (const FatalError& error) {
      EXPECT_EQ(error.message(), message);
      EXPECT_EQ(error.site(), site);
      EXPECT_EQ(error.status().path, "COUNT");
    }
  }
}

}  // namespace
}  // namespace dirhead
