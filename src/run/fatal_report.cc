#include "run/fatal_report.h"

namespace dirhead {
namespace {

// Eight characters, padded with blanks.
constexpr std::string_view kModuleName = "DIRHEAD ";

constexpr std::string_view kHitAnyKey = "Hit any key to return to system";

}  // namespace

std::string ReportLine(const FatalError& error) {
  std::string report(MessageText(error.message()));
  report += " in module ";
  report += kModuleName;
  report += " at address ";
  report += LocationText(error.site());
  return report;
}

void ReportFatal(const FatalError& error, std::string_view diagnosis,
                 ConsoleText& console) noexcept {
  console.WriteLineEndQuietly();
  try {
    console.WriteQuietly(ReportLine(error));
  } catch (...) {
    // No memory even for the report: the exit status still tells.
  }
  console.WriteLineEndQuietly();
  // Nobody can be told more if the standard error fails too: its results
  // are dropped.
  Console& raw = console.console();
  if (diagnosis.empty()) {
    // Made without memory, for a run that has none left.
    (void)raw.WriteError("dirhead: ");
    (void)raw.WriteError(MessageText(error.message()));
    (void)raw.WriteError("\n");
  } else {
    (void)raw.WriteError(diagnosis);
  }
  if (raw.IsTerminal()) {
    console.WriteLineEndQuietly();
    console.WriteQuietly(kHitAnyKey);
    raw.WaitForKey();
    console.WriteLineEndQuietly();
  }
}

}  // namespace dirhead
