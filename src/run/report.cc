#include "run/report.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/code_page.h"
#include "core/text_files.h"
#include "run/exit_status.h"
#include "run/shown_text.h"

namespace dirhead {
namespace {

// Keys stay in the order they are written, so that a person reading the
// report finds it in the order of the manual.
using Json = nlohmann::ordered_json;

Json Text(std::string_view text) { return Utf8FromCodePage437(text); }

// A text, or null for an empty one that stands for none.
Json TextOrNull(std::string_view text) {
  return text.empty() ? Json(nullptr) : Text(text);
}

Json NumberOrNull(long number) {
  return number == 0 ? Json(nullptr) : Json(number);
}

// A count or total: an integer as long as a double holds it exactly.
Json Number(double value) {
  constexpr double kExact = 9007199254740992.0;  // 2 to the 53rd
  if (value >= 0 && value <= kExact && value == std::floor(value)) {
    return static_cast<std::uint64_t>(value);
  }
  return value;
}

// RFC 3339 in UTC, to the second: "2026-12-24T03:00:00Z", as jq's
// fromdate reads it.
std::string TimeText(std::chrono::sys_seconds time) {
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss<std::chrono::seconds> clock{time - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::string_view OutcomeName(DirectoryOutcome outcome) {
  switch (outcome) {
    case DirectoryOutcome::kCreated:
      return "created";
    case DirectoryOutcome::kReplaced:
      return "replaced";
    case DirectoryOutcome::kSkipped:
      return "skipped";
    case DirectoryOutcome::kFailed:
      return "failed";
    case DirectoryOutcome::kChecked:
      return "checked";
  }
  return "failed";
}

std::string_view ChangeName(HeaderChange change) {
  switch (change) {
    case HeaderChange::kCreated:
      return "created";
    case HeaderChange::kUnreadable:
      return "unreadable";
    case HeaderChange::kForeign:
      return "foreign";
    case HeaderChange::kUnchanged:
      return "unchanged";
    case HeaderChange::kOnlyDate:
      return "date";
    case HeaderChange::kChanged:
      return "fields";
  }
  return "fields";
}

std::string_view FieldName(HeaderField field) {
  switch (field) {
    case HeaderField::kTitles:
      return "titles";
    case HeaderField::kNumber:
      return "number";
    case HeaderField::kDescription:
      return "description";
    case HeaderField::kFileCount:
      return "files";
    case HeaderField::kKilobytes:
      return "kilobytes";
    case HeaderField::kDate:
      return "date";
  }
  return "date";
}

Json FailureJson(const FailureRecord& failure) {
  Json json;
  json["directory"] = NumberOrNull(failure.directory);
  json["file"] = TextOrNull(failure.file);
  json["line"] = NumberOrNull(failure.line);
  json["location"] =
      failure.site ? Json(LocationText(*failure.site)) : Json(nullptr);
  json["message"] = Text(failure.message);
  json["diagnosis"] = Text(failure.diagnosis);
  return json;
}

Json FailureOrNull(const std::optional<FailureRecord>& failure) {
  return failure ? FailureJson(*failure) : Json(nullptr);
}

Json WarningJson(const Warning& warning) {
  Json json;
  json["kind"] = KindName(warning.kind);
  json["file"] = TextOrNull(warning.file);
  json["line"] = NumberOrNull(warning.line);
  json["more_lines"] = warning.more_lines;
  json["text"] = Text(warning.text);
  return json;
}

// The warnings of `directory`, 0 for ZEB.CFG's own and the run's.
Json WarningsOf(int directory, const std::vector<Warning>& warnings) {
  Json list = Json::array();
  for (const Warning& warning : warnings) {
    if (warning.directory == directory) {
      list.push_back(WarningJson(warning));
    }
  }
  return list;
}

Json PlanJson(const HeaderPlan& plan) {
  Json json;
  json["change"] = ChangeName(plan.change);
  Json fields = Json::array();
  for (const HeaderField field : kHeaderFields) {
    if (Differs(plan, field)) {
      fields.push_back({{"field", FieldName(field)},
                        {"from", Text(Unpadded(field, (*plan.before)[field]))},
                        {"to", Text(Unpadded(field, (*plan.after)[field]))}});
    }
  }
  json["fields"] = std::move(fields);
  return json;
}

// A directory's object, with `warnings`, the list of its own.
Json DirectoryJson(const DirectoryRecord& directory, Json warnings) {
  Json json;
  json["directory"] = directory.directory;
  json["listing"] = TextOrNull(directory.listing_path);
  json["header"] = TextOrNull(directory.header_path);
  if (directory.totals) {
    json["files"] = Number(directory.totals->file_count);
    json["kilobytes"] = Number(RoundToKilobytes(directory.totals->byte_total));
  } else {
    json["files"] = nullptr;
    json["kilobytes"] = nullptr;
  }
  json["outcome"] = OutcomeName(directory.outcome);
  json["plan"] = directory.plan ? PlanJson(*directory.plan) : Json(nullptr);
  json["failure"] = FailureOrNull(directory.failure);
  json["warnings"] = std::move(warnings);
  return json;
}

// Everything but the directories.
Json RunJson(const RunRecord& record) {
  int written = 0;
  int created = 0;
  int skipped = 0;
  int failed = 0;
  int changed = 0;
  int only_date = 0;
  int unchanged = 0;
  for (const DirectoryRecord& directory : record.directories) {
    switch (directory.outcome) {
      case DirectoryOutcome::kCreated:
        ++created;
        ++written;
        break;
      case DirectoryOutcome::kReplaced:
        ++written;
        break;
      case DirectoryOutcome::kSkipped:
        ++skipped;
        break;
      case DirectoryOutcome::kFailed:
        ++failed;
        break;
      case DirectoryOutcome::kChecked:
        break;  // neither written nor skipped: left as it was
    }
    if (directory.plan) {
      const HeaderChange change = directory.plan->change;
      changed +=
          change == HeaderChange::kCreated || change == HeaderChange::kUnchanged
              ? 0
              : 1;
      only_date += change == HeaderChange::kOnlyDate ? 1 : 0;
      unchanged += change == HeaderChange::kUnchanged ? 1 : 0;
    }
  }
  Json json;
  json["version"] = DIRHEAD_VERSION;
  json["started"] = TimeText(record.started);
  json["ended"] = TimeText(record.ended);
  json["dry_run"] = record.dry_run;
  json["keep_going"] = record.keep_going;
  // A strict run's refusal says so before the failure it found, which a
  // run would have stopped at.
  json["outcome"] = record.refused   ? "refused"
                    : record.failure ? "failed"
                    : skipped > 0    ? "skipped"
                                     : "success";
  json["exit_status"] = record.exit_status;
  json["directory_count"] = record.directory_count;
  json["counts"] = {{"written", written},
                    {"created", created},
                    {"skipped", skipped},
                    {"failed", failed},
                    {"warnings", record.warnings.size()}};
  if (record.dry_run) {
    json["plan_counts"] = {{"changed", changed},
                           {"only_date", only_date},
                           {"unchanged", unchanged}};
  } else {
    json["plan_counts"] = nullptr;
  }
  json["failure"] = FailureOrNull(record.failure);
  // A directory the run did not get to has no place of its own for what
  // ZEB.CFG warned of it: that goes with the run's own. The directories
  // are in directory order.
  std::vector<int> listed;
  for (const DirectoryRecord& directory : record.directories) {
    listed.push_back(directory.directory);
  }
  Json warnings = Json::array();
  for (const Warning& warning : record.warnings) {
    if (warning.directory == 0 ||
        !std::binary_search(listed.begin(), listed.end(), warning.directory)) {
      warnings.push_back(WarningJson(warning));
    }
  }
  json["warnings"] = std::move(warnings);
  return json;
}

}  // namespace

std::string ReportDocument(const RunRecord& record) {
  Json json = RunJson(record);
  // The warnings in directory order, so that each directory's are taken
  // in one pass, not looked for among all of them for each directory: an
  // area of LF listings warns of every one.
  std::vector<const Warning*> sorted;
  sorted.reserve(record.warnings.size());
  for (const Warning& warning : record.warnings) {
    sorted.push_back(&warning);
  }
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Warning* left, const Warning* right) {
                     return left->directory < right->directory;
                   });
  auto next = sorted.begin();
  Json directories = Json::array();
  for (const DirectoryRecord& directory : record.directories) {
    while (next != sorted.end() && (*next)->directory < directory.directory) {
      ++next;
    }
    Json warnings = Json::array();
    for (; next != sorted.end() && (*next)->directory == directory.directory;
         ++next) {
      warnings.push_back(WarningJson(**next));
    }
    directories.push_back(DirectoryJson(directory, std::move(warnings)));
  }
  json["directories"] = std::move(directories);
  return json.dump(2) + "\n";
}

std::string PlanJsonLine(const DirectoryRecord& directory,
                         const std::vector<Warning>& warnings) {
  Json json = {{"type", "directory"}};
  json.update(
      DirectoryJson(directory, WarningsOf(directory.directory, warnings)));
  return json.dump() + "\n";
}

std::string PlanSummaryJsonLine(const RunRecord& record) {
  Json json = {{"type", "summary"}};
  json.update(RunJson(record));
  return json.dump() + "\n";
}

namespace {

// Says on the standard error that the report at `path` is not written,
// and why, and returns the exit status that tells it.
int NotWritten(Console& console, const std::string& path, Message message,
               int exit_status) noexcept {
  try {
    // The exit status tells, should the line be lost.
    (void)console.WriteError("dirhead: " + Shown(path) + ": " +
                             std::string(MessageText(message)) +
                             "; the report is not written, and one there "
                             "before stays as it was\n");
  } catch (const std::bad_alloc&) {
    (void)console.WriteError("dirhead: the report is not written\n");
  }
  return exit_status == 0 ? kExitFailure : exit_status;
}

}  // namespace

int WriteReport(FileSystem& files, Console& console, const std::string& path,
                const std::string& document, int exit_status) noexcept {
  std::unique_ptr<Replacement> file;
  FileOperation operation = FileOperation::kOpenForWriting;
  Status status = files.Replace(path, Durability::kDurable, &file);
  if (status.ok()) {
    operation = FileOperation::kWrite;
    status = file->Append(document);
  }
  if (status.ok()) {
    operation = FileOperation::kClose;
    status = file->Commit();
  }
  file.reset();  // uncommitted, its temporary goes
  if (!status.ok()) {
    return NotWritten(console, path, MessageFor(status.code, operation),
                      exit_status);
  }
  // In place but not yet the disk's: a monitor must not take an old
  // report, after a power loss, for this run's.
  if (const Status synced = files.SyncFolders(); !synced.ok()) {
    try {
      // The exit status tells, should the line be lost.
      (void)console.WriteError(
          "dirhead: " + Shown(path) + ": " +
          std::string(MessageText(Message::kDeviceIoError)) +
          "; the report is in place, but the disk did not confirm it\n");
    } catch (const std::bad_alloc&) {
      (void)console.WriteError("dirhead: the report is not confirmed\n");
    }
    return exit_status == 0 ? kExitFailure : exit_status;
  }
  return exit_status;
}

int WriteRunReport(FileSystem& files, Console& console, const std::string& path,
                   const RunRecorder& recorder, int exit_status) noexcept {
  std::string document;
  if (!recorder.lost()) {
    try {
      document = ReportDocument(recorder.record());
    } catch (const std::bad_alloc&) {
      document.clear();
    }
  }
  if (document.empty()) {
    return NotWritten(console, path, Message::kOutOfMemory, exit_status);
  }
  return WriteReport(files, console, path, document, exit_status);
}

}  // namespace dirhead
