#include "run/dry_run_lines.h"

#include "run/shown_text.h"

namespace dirhead {
namespace {

// "7 -> 8 files", "1 file": the number whole, the one before it as the
// header showed it.
std::string NumberPart(const HeaderPlan& plan, HeaderField field,
                       std::string_view text, std::string_view one,
                       std::string_view many) {
  std::string part;
  if (Differs(plan, field)) {
    part += Unpadded(field, (*plan.before)[field]);
    part += " -> ";
  }
  const std::string_view number = Unpadded(field, text);
  part += number;
  part += ' ';
  part += number == "1" ? one : many;
  return part;
}

// What would change besides the numbers and the date; "" when nothing
// does.
std::string OtherChanges(const HeaderPlan& plan) {
  std::string changes;
  const auto add = [&](std::string_view change) {
    changes += changes.empty() ? "" : ", ";
    changes += change;
  };
  if (Differs(plan, HeaderField::kTitles)) {
    add("titles changed");
  }
  if (Differs(plan, HeaderField::kNumber)) {
    constexpr HeaderField kNumber = HeaderField::kNumber;
    add("directory number " +
        std::string(Unpadded(kNumber, (*plan.before)[kNumber])) + " -> " +
        std::string(Unpadded(kNumber, (*plan.after)[kNumber])));
  }
  if (Differs(plan, HeaderField::kDescription)) {
    add("description changed");
  }
  return changes;
}

std::string_view WhatElse(const HeaderPlan& plan, const std::string& others) {
  switch (plan.change) {
    case HeaderChange::kCreated:
      return "would be created";
    case HeaderChange::kUnreadable:
      return "cannot be read, would be replaced";
    case HeaderChange::kForeign:
      return "is not a header of this scheme, would be replaced";
    case HeaderChange::kUnchanged:
      return "unchanged";
    case HeaderChange::kOnlyDate:
      return "only the date";
    case HeaderChange::kChanged:
      return others;
  }
  return others;
}

}  // namespace

std::string DryRunLine(std::string_view header_path,
                       std::string_view count_text,
                       std::string_view kilobyte_text, const HeaderPlan& plan) {
  std::string line(header_path);
  line += ": ";
  line +=
      NumberPart(plan, HeaderField::kFileCount, count_text, "file", "files");
  line += ", ";
  line += NumberPart(plan, HeaderField::kKilobytes, kilobyte_text, "kB", "kB");
  const std::string others = OtherChanges(plan);
  if (const std::string_view what = WhatElse(plan, others); !what.empty()) {
    line += ", ";
    line += what;
  }
  line += '\n';
  return line;
}

void PlanCounts::Add(HeaderChange change) {
  switch (change) {
    case HeaderChange::kCreated:
      ++created;
      return;
    case HeaderChange::kUnchanged:
      ++unchanged;
      return;
    case HeaderChange::kOnlyDate:
      ++only_date;
      ++changed;
      return;
    case HeaderChange::kUnreadable:
    case HeaderChange::kForeign:
    case HeaderChange::kChanged:
      ++changed;
      return;
  }
}

std::string PlanSummaryLine(const PlanCounts& counts) {
  std::string line;
  // The first part about headers names them; the others go without.
  const auto headers = [&](int count) {
    const bool first = line.empty();
    line += first ? "" : ", ";
    line += first ? Counted(count, "header", "headers") : std::to_string(count);
  };
  if (counts.changed > 0) {
    headers(counts.changed);
    line += " would change";
    if (counts.only_date == counts.changed) {
      line +=
          counts.changed == 1 ? " (only in its date)" : " (only in their date)";
    } else if (counts.only_date > 0) {
      line += " (" + std::to_string(counts.only_date) +
              (counts.only_date == 1 ? " only in its date)"
                                     : " only in their date)");
    }
  }
  if (counts.created > 0) {
    headers(counts.created);
    line += " would be created";
  }
  if (counts.unchanged > 0) {
    headers(counts.unchanged);
    line += " would stay unchanged";
  }
  if (counts.failed > 0) {
    line += line.empty() ? "" : ", ";
    line += Counted(counts.failed, "directory", "directories") + " would fail";
  }
  if (line.empty()) {
    line = "no header would be written";
  }
  return line + "\n";
}

std::string WouldStopLine(int directory, int problems) {
  return "dirhead: a run would stop at directory " + std::to_string(directory) +
         "; " + Counted(problems, "directory", "directories") +
         (problems == 1 ? " would fail, reported above\n"
                        : " would fail, each reported above\n");
}

std::string WouldSkipLine(int skipped) {
  return "dirhead: a run would skip " +
         Counted(skipped, "directory", "directories") +
         (skipped == 1 ? ", reported above," : ", each reported above,") +
         " and go on with the others\n";
}

}  // namespace dirhead
