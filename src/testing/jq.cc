/*
 * Runs the external jq program on files written to the test temp directory and returns its output
 * split into lines. On Windows a call only records a test failure, so callers ask JqRuns() first.
 */
#include "testing/jq.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace dirhead {

#ifdef _WIN32

bool JqRuns() { return false; }

std::vector<std::string> JqLines(
    const std::string& /*filter*/,
    const std::vector<std::string>& /*documents*/) {
  ADD_FAILURE() << "jq does not run here: ask JqRuns() first";
  return {};
}

#else

bool JqRuns() { return true; }

std::vector<std::string> JqLines(const std::string& filter,
                                 const std::vector<std::string>& documents) {
  // With the process id, keeps file names apart between test processes and between calls: process
  // 412's second call uses "dirhead-jq-412-2".
  static int calls = 0;
  const std::string base = testing::TempDir() + "dirhead-jq-" +
                           std::to_string(getpid()) + "-" +
                           std::to_string(++calls);
  const std::string input = base + ".json";
  const std::string program = base + ".jq";
  {
    // The enclosing block closes this stream, flushing it before jq opens the file.
    std::ofstream out(input, std::ios::binary);
    for (const std::string& document : documents) {
      out << document << "\n";
    }
    // All of them slurped into one array, so that a document of no value
    // or of two shows in the count.
    std::ofstream(program, std::ios::binary)
        << "if length != " << documents.size()
        << " then error(\"\\(length) JSON values in " << documents.size()
        << " documents\") else .[] | (" << filter << ") end\n";
  }
  // The filter travels in a file, so its quotes never reach the shell; 2>&1 puts jq's error text
  // into the failure message.
  FILE* jq = popen(
      ("jq -r -s -f '" + program + "' '" + input + "' 2>&1").c_str(), "r");
  if (jq == nullptr) {
    ADD_FAILURE() << "jq cannot be started (apt-get install jq)";
    return {};
  }
  std::string output;
  char block[4096];
  for (std::size_t count = 0;
       (count = std::fread(block, 1, sizeof block, jq)) > 0;) {
    output.append(block, count);
  }
  // Waits for jq to exit, so its files can go. A missing jq shows up here, since popen only starts
  // the shell.
  const int status = pclose(jq);
  std::remove(input.c_str());
  std::remove(program.c_str());
  if (status != 0) {
    ADD_FAILURE() << "jq failed (apt-get install jq, should it be missing): "
                  << output;
    return {};
  }
  std::vector<std::string> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

#endif

}  // namespace dirhead
