/*
 * Carries one directory from its listing to a committed header, keeping each stage's result in its
 * DirectoryWork, so a later try reuses the totals, the composed bytes and the progress already
 * shown. "COUNT" is the exception: Run writes and reads it every time, because it is shared by all
 * directories, and count_directory_ remembers whose numbers went in last.
 */
#include "run/directory_step.h"

#include <algorithm>

#include "header/header_writer.h"
#include "platform/invariant.h"

namespace dirhead {
namespace {

// Failures met once "COUNT" holds the failing directory's numbers, and
// once its progress line is on the console.
bool AfterCountWritten(Site site) {
  switch (site) {
    case Site::kCountReadOpen:
    case Site::kCountRead:
    case Site::kCountReadClose:
    case Site::kHeaderOverlay:
    case Site::kHeaderPath:
    case Site::kHeaderOpen:
    case Site::kHeaderProgress:
    case Site::kHeaderWrite:
    case Site::kHeaderClose:
      return true;
    default:
      return false;
  }
}

bool AfterShown(Site site) {
  return site == Site::kHeaderWrite || site == Site::kHeaderClose;
}

std::string_view PathOrNothing(const KeptPath& path) {
  return path.made() ? std::string_view(path.Get()) : std::string_view();
}

}  // namespace

std::shared_ptr<const DirectoryPaths> PathsFor(
    const Configuration& configuration, int directory) {
  return std::make_shared<const DirectoryPaths>(
      PathsOf(configuration.settings.listing_prefix, NumberText(directory)));
}

HeaderReport DirectoryWork::Report() const {
  // The flag at the end tells a listing not yet scanned from one whose totals are really zero.
  return {directory,
          PathOrNothing(paths->listing),
          PathOrNothing(paths->header),
          texts.count_text,
          texts.kilobyte_text,
          header_bytes,
          totals.value_or(ListingTotals()),
          totals.has_value()};
}

std::shared_ptr<const DirectoryPaths> PathBook::Of(int directory) {
  // Made once: nothing comes back for a directory the run is past.
  DIRHEAD_ASSERT(directory >= forgotten_before_);
  // A new key gets a null pointer here, filled through the reference; should PathsFor throw, the
  // null stays and the next call tries again.
  std::shared_ptr<const DirectoryPaths>& paths = paths_[directory];
  if (!paths) {
    paths = PathsFor(configuration_, directory);
  }
  return paths;
}

void PathBook::ForgetBefore(int directory) {
  // The mark never moves back: after 5, a call with 3 leaves it at 5 and erases nothing. Directory
  // 5 itself is kept.
  forgotten_before_ = std::max(forgotten_before_, directory);
  paths_.erase(paths_.begin(), paths_.lower_bound(directory));
}

void DirectoryStep::Run(DirectoryWork& work) {
  if (!work.totals) {
    work.totals = Scan(work);
  }
  WriteCount(work);
  work.texts = count_.Read();
  if (work.header_bytes.empty()) {
    Compose(work);
  }
  // Opened before the progress line, so a header that cannot be opened fails with no line shown,
  // as AfterShown expects.
  TextReplacement header = files_.Replace(
      work.paths->header.Get(), Durability::kDurable, Site::kHeaderOpen);
  if (!work.shown) {
    reporter_.Progress(work.Report());
    // Set only once Progress has returned; if it throws, the directory still counts as not shown.
    work.shown = true;
  }
  header.WriteText(work.header_bytes, Site::kHeaderWrite);
  reporter_.Committing(work.Report());
  header.Commit(Site::kHeaderClose);
  reporter_.InPlace(work.Report());
}

void DirectoryStep::FailAsBefore(DirectoryWork& work,
                                 const FatalError& failure) {
  try {
    if (AfterCountWritten(failure.site()) &&
        count_directory_ != work.directory) {
      WriteCount(work);
    }
  } catch (const std::exception&) {
    // "COUNT" keeps what it held, whole: the failure to report comes
    // first.
  }
  // Outside the try: a failure of this line is thrown in place of `failure`.
  if (AfterShown(failure.site()) && !work.shown) {
    reporter_.Progress(work.Report());
  }
  throw failure;
}

ListingTotals DirectoryStep::Scan(const DirectoryWork& work) const {
  return ScanListing(files_, work.paths->listing.Get());
}

void DirectoryStep::WriteCount(const DirectoryWork& work) {
  count_.Write(work.totals->file_count,
               RoundToKilobytes(work.totals->byte_total));
  // Reached only when the write succeeded, so a failed one leaves the previous directory's number.
  count_directory_ = work.directory;
}

void DirectoryStep::Compose(DirectoryWork& work) {
  const Settings& settings = configuration_.settings;
  const std::string number_text = NumberText(work.directory);
  const HeaderFields fields = {
      .title_text_1 = settings.title_text_1,
      .title_text_2 = settings.title_text_2,
      .number_text = number_text,
      .description = configuration_.Description(work.directory),
      .count_text = work.texts.count_text,
      .kilobyte_text = work.texts.kilobyte_text,
  };
  ComposeHeader(header_lines_, fields, clock_);
  // A header path too long ends the step here, with the fields laid in
  // and nothing written.
  work.paths->header.Check();
  // Assigned last: a throw above leaves the bytes empty, which makes Run compose again.
  work.header_bytes = HeaderBytes(*header_lines_);
}

}  // namespace dirhead
