// What the run tells of each directory as it works through them: a run its
// progress line, a dry run what it would do. Any schedule tells it in
// directory order, and the same things at the same steps.
#ifndef DIRHEAD_RUN_REPORTER_H_
#define DIRHEAD_RUN_REPORTER_H_

#include <string_view>

#include "core/fatal_error.h"
#include "stats/listing_scan.h"

namespace dirhead {

// One directory's header, as the run is about to put it in place.
struct HeaderReport {
  int directory = 0;
  std::string_view listing_path;
  std::string_view header_path;
  std::string_view count_text;     // as read back from "COUNT"
  std::string_view kilobyte_text;  // likewise
  std::string_view header_bytes;
  ListingTotals totals;
  bool counted = false;  // the listing was read: `totals` hold its numbers
};

class Reporter {
 public:
  virtual ~Reporter() = default;

  // The header is opened and about to be written and put in place; its
  // failure ends the step as a failure of the progress line does.
  virtual void Progress(const HeaderReport& report) = 0;

  // The header, written, is about to be put in place (Progress came
  // before, perhaps at an earlier step): what InPlace tells may be made
  // ready, to take effect with the header. Fails only for want of memory.
  virtual void Committing(const HeaderReport& /*report*/) {}

  // The header is in place. Fails only for want of memory, which ends the
  // run as any step's would.
  virtual void InPlace(const HeaderReport& report) = 0;

  // The directory failed with `error`: true to leave it as it is and go
  // on with the next, false to end the run with the failure. `report`
  // holds what was known of it; its header bytes are of no use.
  virtual bool Skip(const HeaderReport& report, const FatalError& error) = 0;
};

// True for a failure that concerns one directory alone: its listing could
// not be read or its header not be written. Any other ("COUNT", the
// console, the colour scheme, memory) is the whole run's.
bool IsDirectoryFailure(const FatalError& error);

}  // namespace dirhead

#endif  // DIRHEAD_RUN_REPORTER_H_
