#include "platform/temporary_name.h"

#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dirhead {
namespace {

TEST(TemporaryNameTest, TheSuffixNamesItsWriterInDecimal) {
  EXPECT_EQ(TemporarySuffix({4242, 987654321}),
            ".dirhead-4242-987654321-XXXXXX");
  EXPECT_EQ(TemporarySuffix({1, 0}), ".dirhead-1-0-XXXXXX");
  EXPECT_EQ(WideTemporarySuffix({4242, 987654321}),
            L".dirhead-4242-987654321-XXXXXX");
  EXPECT_EQ(kAnonymousTemporarySuffix.size(),
            kTemporaryMark.size() + kTemporaryUniqueLength);
}

// What a temporary's name says of its writer, in both widths: a name made
// from the suffix reads back as its writer, and nothing but a name of
// exactly that form is taken for a temporary.
TEST(TemporaryNameTest, ANameReadsBackAsItsWriter) {
  struct Case {
    std::string name;
    std::optional<TemporaryWriter> writer;
  };
  const Case cases[] = {
      {".DIR1.HED.dirhead-4242-987654321-Ab12Cd",
       TemporaryWriter{4242, 987654321}},
      {".COUNT.dirhead-7-0-zzzzzz", TemporaryWriter{7, 0}},
      // No room was left for the target's name.
      {"..dirhead-7-0-zzzzzz", TemporaryWriter{7, 0}},
      // The last mark counts: a target's name may hold one.
      {".A.dirhead-1-2-abcdef.HED.dirhead-3-4-ghijkl", TemporaryWriter{3, 4}},
      {".X.dirhead-18446744073709551615-18446744073709551615-Ab12Cd",
       TemporaryWriter{18446744073709551615ULL, 18446744073709551615ULL}},
      // Names of other forms.
      {".DIR1.HED.dirhead-Ab12Cd", std::nullopt},
      {"DIR1.HED.dirhead-4242-1-Ab12Cd", std::nullopt},
      {".dirhead-4242-1-Ab12Cd", std::nullopt},
      {".D.dirhead-4242-1-Ab12C", std::nullopt},
      {".D.dirhead-4242-1-Ab12Cde", std::nullopt},
      {".D.dirhead-4242-1-Ab12Cd.x", std::nullopt},
      {".D.dirhead-4242-1-Ab-2Cd", std::nullopt},
      {".D.dirhead--4242-1-Ab12Cd", std::nullopt},
      {".D.dirhead-+4242-1-Ab12Cd", std::nullopt},
      {".D.dirhead-4242--1-Ab12Cd", std::nullopt},
      {".D.dirhead-4242-Ab12Cd", std::nullopt},
      {".D.dirhead-0-1-Ab12Cd", std::nullopt},
      {".D.dirhead-10a2-1-Ab12Cd", std::nullopt},  // hexadecimal
      {".D.dirhead-18446744073709551616-1-Ab12Cd", std::nullopt},
      {".D.dirhead-4242-1-Ab12C\xC9", std::nullopt},
      {".D.dirhead-4242-1-XXXXXX", TemporaryWriter{4242, 1}},
      {"", std::nullopt},
      {".", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TemporaryWriterOf(c.name), c.writer);
    const std::wstring wide(c.name.begin(), c.name.end());
    EXPECT_EQ(TemporaryWriterOf(wide), c.writer);
  }
  for (const TemporaryWriter writer :
       {TemporaryWriter{1, 0}, TemporaryWriter{4194304, 1234567890123}}) {
    std::string name = ".DIR1.HED" + TemporarySuffix(writer);
    name.replace(name.size() - kTemporaryUniqueLength, kTemporaryUniqueLength,
                 "q1W2e3");
    EXPECT_EQ(TemporaryWriterOf(name), writer) << name;
    EXPECT_EQ(
        TemporaryWriterOf(".DIR1.HED" + std::string(kAnonymousTemporarySuffix)),
        std::nullopt);
  }
}

}  // namespace
}  // namespace dirhead
