// The two paths every directory has, built from the listing prefix and the
// directory's number text. Both the listing scan and the header writer use
// them, so they are made here, below both.
#ifndef DIRHEAD_CORE_DIRECTORY_PATHS_H_
#define DIRHEAD_CORE_DIRECTORY_PATHS_H_

#include <string>
#include <string_view>

#include "core/fatal_error.h"

namespace dirhead {

// The listing file's path: prefix + "DIR" + number text, nothing between.
// Fails with "Illegal function call" at `site` when it would be too long.
std::string ListingPath(std::string_view listing_prefix,
                        std::string_view number_text, Site site);

// The header file's path: the listing file's path followed by ".HED".
// Fails as ListingPath does, at the header path's own site.
std::string HeaderPath(std::string_view listing_prefix,
                       std::string_view number_text);

}  // namespace dirhead

#endif  // DIRHEAD_CORE_DIRECTORY_PATHS_H_
