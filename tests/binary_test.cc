#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "binary_runner.h"

namespace dirhead::testing {
namespace {

TEST(BinaryTest, Placeholder) {}

}  // namespace
}  // namespace dirhead::testing
