#include "platform/windows/errors.h"

#include <gtest/gtest.h>

namespace dirhead::windows {
namespace {

// A status keeps the error Windows gave and the path as the caller gave it.
TEST(ErrorsTest, StatusesKeepTheErrorAndThePath) {
  const Status decided = Failure(IoStatus::kBadName, 0, "A*B");
  EXPECT_EQ(decided.code, IoStatus::kBadName);
  EXPECT_EQ(decided.system_error, 0);
  EXPECT_EQ(decided.path, "A*B");
  EXPECT_EQ(decided.refusal, Refusal::kNone);
  const Status said =
      SystemFailure(ERROR_ACCESS_DENIED, "AREA/HED", Refusal::kNotPermitted);
  EXPECT_EQ(said.code, IoStatus::kAccessDenied);
  EXPECT_EQ(said.system_error, static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(said.path, "AREA/HED");
  EXPECT_EQ(said.refusal, Refusal::kNotPermitted);
}

// A new file that its folder refuses blames the folder, never the target:
// for want of rights, of the folder itself, of room or of handles.
TEST(ErrorsTest, TemporaryRefusedBlamesTheFolder) {
  struct Case {
    DWORD error;
    IoStatus code;
    Refusal refusal;
  };
  const Case cases[] = {
      {ERROR_ACCESS_DENIED, IoStatus::kAccessDenied,
       Refusal::kFolderTakesNoFile},
      {ERROR_WRITE_PROTECT, IoStatus::kAccessDenied,
       Refusal::kFolderTakesNoFile},
      {ERROR_CANNOT_MAKE, IoStatus::kAccessDenied, Refusal::kFolderTakesNoFile},
      {ERROR_FILE_NOT_FOUND, IoStatus::kPathNotFound, Refusal::kNone},
      {ERROR_PATH_NOT_FOUND, IoStatus::kPathNotFound, Refusal::kNone},
      {ERROR_DISK_FULL, IoStatus::kNoSpace, Refusal::kNone},
      {ERROR_TOO_MANY_OPEN_FILES, IoStatus::kNoDescriptor, Refusal::kNone},
      {ERROR_FILE_EXISTS, IoStatus::kOther, Refusal::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const Status status = TemporaryRefused(c.error, "AREA\\HED");
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.system_error, static_cast<int>(c.error));
    EXPECT_EQ(status.path, "AREA\\HED");
    EXPECT_EQ(status.refusal, c.refusal);
  }
}

}  // namespace
}  // namespace dirhead::windows
