// What a run would do to one header file, found by a run that only looks:
// the header there read back through the scheme's template and its fields
// compared with those a run would write now.
#ifndef DIRHEAD_RUN_DRY_RUN_PLAN_H_
#define DIRHEAD_RUN_DRY_RUN_PLAN_H_

#include <optional>
#include <string_view>

#include "header/header_reader.h"
#include "header/schemes.h"

namespace dirhead {

enum class HeaderChange {
  kCreated,     // there is none: a run creates it
  kUnreadable,  // one is there that cannot be read: a run replaces it
  kForeign,     // no header of the scheme: a run replaces it
  kUnchanged,   // byte for byte what a run would write now
  kOnlyDate,    // nothing but the date would change
  kChanged,     // fields besides the date would change
};

struct HeaderPlan {
  HeaderChange change = HeaderChange::kCreated;
  // What the header shows and what a run would make it show; both set
  // for kUnchanged, kOnlyDate and kChanged alone.
  std::optional<ShownFields> before;
  std::optional<ShownFields> after;
};

// What a header that is missing or cannot be read would come to.
HeaderPlan PlanWithout(bool missing);

// Compares `existing`, the header file's bytes now, with `bytes`, what a
// run would write, through `header_template`, the scheme's seven lines.
HeaderPlan PlanHeader(std::string_view existing, std::string_view bytes,
                      const HeaderLines& header_template);

// What `text`, a header's `field`, shows without the blanks that pad it:
// a number's before it, a text's after it (which the header cannot tell
// from padding either); the date as it is.
std::string_view Unpadded(HeaderField field, std::string_view text);

// True when the plan compared fields and `field` differs.
bool Differs(const HeaderPlan& plan, HeaderField field);

}  // namespace dirhead

#endif  // DIRHEAD_RUN_DRY_RUN_PLAN_H_
