/*
 * Decides what a run would do to a header by reading the bytes there and the bytes a run would
 * write through the same template and comparing them, first whole and then field by field. The
 * resulting plan carries both sets of fields or neither, and Differs relies on that.
 */
#include "run/dry_run_plan.h"

#include <algorithm>

#include "platform/invariant.h"

namespace dirhead {

HeaderPlan PlanWithout(bool missing) {
  HeaderPlan plan;
  plan.change = missing ? HeaderChange::kCreated : HeaderChange::kUnreadable;
  return plan;
}

HeaderPlan PlanHeader(std::string_view existing, std::string_view bytes,
                      const HeaderLines& header_template) {
  // Starts as kForeign, which stands if the existing bytes do not fit the template.
  HeaderPlan plan{.change = HeaderChange::kForeign,
                  .before = ReadHeader(existing, header_template),
                  .after = ReadHeader(bytes, header_template)};
  // What a run writes is made from the template: it always reads back.
  DIRHEAD_ASSERT(plan.after.has_value());
  // One side alone would leave nothing to compare, so both are cleared together.
  if (!plan.before || !plan.after) {
    plan.before.reset();
    plan.after.reset();
    return plan;
  }
  if (existing == bytes) {
    plan.change = HeaderChange::kUnchanged;
  } else if (std::all_of(kHeaderFields.begin(), kHeaderFields.end(),
                         [&](HeaderField field) {
                           // The date passes whether it differs or not; one other differing field
                           // makes the plan kChanged.
                           return field == HeaderField::kDate ||
                                  !Differs(plan, field);
                         })) {
    plan.change = HeaderChange::kOnlyDate;
  } else {
    plan.change = HeaderChange::kChanged;
  }
  return plan;
}

// The result points into `text` and lives no longer than it. A count "   5" gives "5", a title "T1
// " gives "T1".
std::string_view Unpadded(HeaderField field, std::string_view text) {
  switch (field) {
    case HeaderField::kFileCount:
    case HeaderField::kKilobytes: {
      const std::size_t first = text.find_first_not_of(' ');
      return first == std::string_view::npos ? std::string_view()
                                             : text.substr(first);
    }
    case HeaderField::kTitles:
    case HeaderField::kNumber:
    case HeaderField::kDescription: {
      const std::size_t last = text.find_last_not_of(' ');
      return last == std::string_view::npos ? std::string_view()
                                            : text.substr(0, last + 1);
    }
    case HeaderField::kDate:
      return text;
  }
  return text;
}

bool Differs(const HeaderPlan& plan, HeaderField field) {
  // False also when no fields were compared, so it does not prove that the headers agree.
  return plan.before && plan.after &&
         (*plan.before)[field] != (*plan.after)[field];
}

}  // namespace dirhead
