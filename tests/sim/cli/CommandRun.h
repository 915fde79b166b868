// SPDX-License-Identifier: BSD-2-Clause
// A fwsim command run in the test's own process, and the files its tests
// hand it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ReportSchema.h"

namespace corvane::test {

// What the run gave: its exit code, its output and its errors.
struct [[nodiscard]] CommandRun {
  int code;
  std::string out, err;
  nlohmann::json json() const { return nlohmann::json::parse(out); }
};

// Runs a command (sim::cli::RunPeiCommand, or anything called as it is) on
// the words of its command line. Name is the command's ("pei"), or empty for
// the tool's own line, whose first word names it. A report written with
// --json is held to the command's published schema.
template <class Command>
CommandRun RunCaptured(const std::string &name, const Command &command,
                       const std::vector<std::string> &args) {
  std::ostringstream out, err;
  const int code = command(args, out, err);
  if (!name.empty())
    ExpectReportMatchesSchema(name, args, code, out.str());
  else if (!args.empty())
    ExpectReportMatchesSchema(args[0], {args.begin() + 1, args.end()}, code, out.str());
  return {code, out.str(), err.str()};
}

// Writes bytes to a file of this name in the test's temporary folder; gives
// its path.
inline std::string WriteTempFile(const std::string &name, const std::vector<uint8_t> &bytes) {
  const std::string path = testing::TempDir() + "/" + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace corvane::test
