#include "platform/windows/kept_attributes.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/windows/test_area.h"

namespace dirhead {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The temporary sits beside the target under its own name, known to the
// control handler from the start; the attributes go over to the new file.
TEST_F(WindowsFileSystemTest, ReplacesWholeAndKeepsTheAttributes) {
  area_.Put("HED", std::string(2000, 'o'));
  area_.SetAttributes("HED", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  std::unique_ptr<Replacement> file;
  ASSERT_TRUE(files().Replace(Path("HED"), Durability::kDurable, &file).ok());
  ASSERT_TRUE(file->Append("new").ok());
  const std::vector<std::string> names = area_.Names("");
  ASSERT_EQ(names.size(), 2U);
  // The writer's process id and start time, then six letters or digits.
  EXPECT_THAT(names[0],
              ::testing::MatchesRegex("\\.HED\\.dirhead-" + OwnWriterPart() +
                                      "-\\w\\w\\w\\w\\w\\w"));
  EXPECT_THAT(PendingNames(), ElementsAre(names[0]));
  EXPECT_EQ(area_.Get("HED"), std::string(2000, 'o'));
  ASSERT_TRUE(file->Commit().ok());
  EXPECT_EQ(area_.Get("HED"), "new");
  EXPECT_EQ(area_.AttributesOf("HED") &
                (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_THAT(area_.Names(""), ElementsAre("HED"));
  EXPECT_THAT(PendingNames(), IsEmpty());
}

}  // namespace
}  // namespace dirhead
