// jq, the JSON processor, run over JSON a test made: the run's reports read
// by a client written by others, as monitoring reads them.
#ifndef DIRHEAD_TESTING_JQ_H_
#define DIRHEAD_TESTING_JQ_H_

#include <string>
#include <vector>

namespace dirhead {

// False where jq cannot be run: the Windows build, whose tests run under
// wine.
bool JqRuns();

// Runs jq with `filter` on each of `documents`, which must each be one
// JSON value, and returns the lines it prints (-r: strings without their
// quotes). A document that is no JSON value, or more than one, or a
// filter that fails is a test failure, and gives no lines.
std::vector<std::string> JqLines(const std::string& filter,
                                 const std::vector<std::string>& documents);

}  // namespace dirhead

#endif  // DIRHEAD_TESTING_JQ_H_
