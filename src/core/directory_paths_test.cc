/*
 * Tries prefixes around the exact length limits to show that a directory's two paths fail
 * separately, each at its own site. Every prefix goes through PathsOf with the number text "12",
 * and FailureOf turns a kept failure into a site the table can state.
 */
#include "core/directory_paths.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/conversions.h"

namespace dirhead {
namespace {

// The site a kept path fails at, or nothing when it was made.
std::optional<Site> FailureOf(const KeptPath& path) {
  try {
    path.Check();
    return std::nullopt;
  } catch (const FatalError& error) {
    EXPECT_EQ(error.message(), Message::kIllegalFunctionCall);
    return error.site();
  }
}

TEST(DirectoryPathsTest, EachPathOrItsOwnFailure) {
  // The longest prefix each path still fits.
  const std::size_t listing_room = kMaxTextLength - 3 - 2;  // "DIR12"
  // With this prefix the header path is exactly kMaxTextLength long. One character more fails the
  // header path alone, and only a prefix past listing_room, four characters longer, fails both.
  const std::size_t header_room = listing_room - 4;         // ".HED"
  struct Case {
    std::string prefix;
    std::optional<Site> listing;
    std::optional<Site> header;
  };
  const Case cases[] = {
      {"lists/", std::nullopt, std::nullopt},
      {std::string(header_room, 'P'), std::nullopt, std::nullopt},
      {std::string(header_room + 1, 'P'), std::nullopt, Site::kHeaderPath},
      {std::string(listing_room, 'P'), std::nullopt, Site::kHeaderPath},
      {std::string(listing_room + 1, 'P'), Site::kListingPath,
       Site::kHeaderPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix.size());
    const DirectoryPaths paths = PathsOf(c.prefix, "12");
    EXPECT_EQ(FailureOf(paths.listing), c.listing);
    EXPECT_EQ(FailureOf(paths.header), c.header);
    EXPECT_EQ(paths.listing.made(), !c.listing);
    EXPECT_EQ(paths.header.made(), !c.header);
    // Get throws for a path that was not made, which would end the test before the remaining
    // cases.
    if (paths.listing.made()) {
      EXPECT_EQ(paths.listing.Get(), c.prefix + "DIR12");
    }
    if (paths.header.made()) {
      EXPECT_EQ(paths.header.Get(), c.prefix + "DIR12.HED");
    }
  }
}

}  // namespace
}  // namespace dirhead
