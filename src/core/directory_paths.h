// The two paths every directory has, built from the listing prefix and the
// directory's number text: the listing file's and the header file's. The
// run makes them once for each directory and hands them to the listing
// scan, the header writing and the dry run, so they are made here, below
// all of these. Either may be too long to make; its failure is kept for
// the step that uses the path, so that the run fails there as before.
#ifndef DIRHEAD_CORE_DIRECTORY_PATHS_H_
#define DIRHEAD_CORE_DIRECTORY_PATHS_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/fatal_error.h"

namespace dirhead {

// A path made ahead of the step that uses it: the path, or the failure
// that making it met, kept for that step to meet in its turn.
class KeptPath {
 public:
  explicit KeptPath(std::string path) : path_(std::move(path)) {}
  explicit KeptPath(FatalError failure) : failure_(std::move(failure)) {}

  // True when the path could be made.
  bool made() const { return !failure_; }

  // The path; throws the failure that making it met.
  const std::string& Get() const;

  // Throws the failure that making the path met, if it met one.
  void Check() const;

 private:
  std::string path_;
  std::optional<FatalError> failure_;
};

// One directory's paths: its listing file's, prefix + "DIR" + number text,
// nothing between, and its header file's, the listing's followed by
// ".HED".
struct DirectoryPaths {
  KeptPath listing;  // too long: "Illegal function call" at kListingPath
  KeptPath header;   // too long: "Illegal function call" at kHeaderPath
};

// Both paths of the directory whose number text is `number_text`, each
// built once. Throws only std::bad_alloc: a path too long is kept.
DirectoryPaths PathsOf(std::string_view listing_prefix,
                       std::string_view number_text);

}  // namespace dirhead

#endif  // DIRHEAD_CORE_DIRECTORY_PATHS_H_
