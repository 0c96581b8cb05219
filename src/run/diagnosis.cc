#include "run/diagnosis.h"

#include "run/hints.h"
#include "run/shown_text.h"
#include "stats/count_file.h"

namespace dirhead {
namespace {

// The file or configuration value the failure concerns, as ZEB.CFG spells
// it; "" when none is.
std::string Subject(const FatalError& error, const Settings& settings) {
  switch (error.site()) {
    case Site::kRun:
      return "";
    case Site::kRunLock:
      if (error.status().path == kCountPath) {
        return kCountPath;
      }
      return CountFolderOfLock(error.status()).empty() ? "current folder"
                                                       : "COUNT's folder";
    case Site::kConfigurationOpen:
    case Site::kConfigurationClose:
      return kConfigurationPath;
    case Site::kConfigurationRead:
      // A line too long is the one being read; other failures concern
      // the file.
      return error.message() == Message::kIllegalFunctionCall
                 ? ConfigurationLine(error.line())
                 : kConfigurationPath;
    case Site::kDirectoryCount:
    case Site::kDirectoryCountSign:
      return ConfigurationLine(1);
    case Site::kListingPath:
    case Site::kHeaderPath:
      return ConfigurationLine(PrefixLine(settings));
    case Site::kListingOpen:
    case Site::kListingRead:
    case Site::kListingSize:
    case Site::kListingClose:
      return error.status().path;
    case Site::kCountWriteOpen:
    case Site::kCountWrite:
    case Site::kCountReadOpen:
    case Site::kCountRead:
    case Site::kCountReadClose:
      return kCountPath;
    case Site::kHeaderOverlay:
      return ConfigurationLine(SchemeLine(settings));
    case Site::kHeaderProgress:
      return "standard output";
    case Site::kHeaderOpen:
    case Site::kHeaderWrite:
    case Site::kHeaderClose:
      return error.status().path;
    case Site::kHeaderFolderSync:
      // The folder as the header paths spell it; none is the current one.
      return error.status().path.empty() ? "current folder"
                                         : error.status().path;
  }
  return "";
}

std::string Line(const FatalError& error, const Configuration& configuration,
                 const std::vector<std::string>& operands, FileSystem& files) {
  std::string line = "dirhead: ";
  const std::string subject = Subject(error, configuration.settings);
  if (!subject.empty()) {
    line += Shown(subject) + ": ";
  }
  line += MessageText(error.message());
  const std::string hint = HintFor(error, configuration, operands, files);
  if (!hint.empty()) {
    line += "; " + hint;
  }
  return line + "\n";
}

}  // namespace

std::string Diagnosis(const FatalError& error,
                      const Configuration& configuration,
                      const std::vector<std::string>& operands,
                      FileSystem& files) {
  try {
    return Line(error, configuration, operands, files);
  } catch (const FatalError&) {
    // Should a hint's path be too long to make, the message alone.
    return "dirhead: " + std::string(MessageText(error.message())) + "\n";
  }
}

}  // namespace dirhead
