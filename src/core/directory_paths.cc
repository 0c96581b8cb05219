#include "core/directory_paths.h"

#include "core/conversions.h"

namespace dirhead {

std::string ListingPath(std::string_view listing_prefix,
                        std::string_view number_text, Site site) {
  return Join(Join(listing_prefix, "DIR", site), number_text, site);
}

std::string HeaderPath(std::string_view listing_prefix,
                       std::string_view number_text) {
  return Join(ListingPath(listing_prefix, number_text, Site::kHeaderPath),
              ".HED", Site::kHeaderPath);
}

}  // namespace dirhead
