// SPDX-License-Identifier: BSD-2-Clause
// fwsim --coverage on the real PEI modules: the tracefile's lines, and runs
// that merge with lcov.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "CommandRun.h"
#include "InspectFixture.h"
#include "cli/PeiCommand.h"

namespace corvane::test {
namespace {


// SF path -> line -> count, of the records whose TN is `test`.
using Tracefile = std::map<std::string, std::map<unsigned, uint64_t>>;
Tracefile ReadTracefile(const std::string &path, const std::string &test) {
  std::ifstream in(path);
  Tracefile t;
  std::string line, tn, sf;
  while (std::getline(in, line)) {
    if (line.starts_with("TN:")) tn = line.substr(3);
    if (line.starts_with("SF:")) sf = line.substr(3);
    if (line.starts_with("DA:") && tn == test) {
      unsigned number = 0;
      uint64_t count = 0;
      std::sscanf(line.c_str(), "DA:%u,%lu", &number, &count);
      t[sf][number] += count;
    }
  }
  return t;
}

// Compares only the end of the path, as the part before it depends on where the sources lie. The
// result points into `t`, so the Tracefile must be a variable that outlives it; null means that no
// file matches.
const std::map<unsigned, uint64_t> *FileEndingIn(const Tracefile &t, const std::string &end) {
  for (const auto &[file, lines] : t) {
    if (file.ends_with(end)) return &lines;
  }
  return nullptr;
}

// Counts lines, not executions: the comparison adds 1 or 0, so the counts 0, 7 and 1 give 2.
uint64_t LinesRun(const std::map<unsigned, uint64_t> &lines) {
  uint64_t n = 0;
  for (const auto &[line, count] : lines) n += count != 0;
  return n;
}

TEST(FwsimCoverage, TracefileHasEveryCodeLineOfEachImageWithItsCount) {
  const std::string info = PrivateTempDir("coverage") + "/pei.info";
  const CommandRun run =
      RunCaptured("pei", sim::cli::RunPeiCommand,
                  {"--coverage", info, "--report", "0x1,0x2", kRouter, kRecorder});
  ASSERT_EQ(run.code, 0) << run.out << run.err;

  // The test name of a record is the image's name, which keeps code of the two images apart even
  // where both link the same source.
  const Tracefile router = ReadTracefile(info, "status_router");
  const auto *routerLines = FileEndingIn(router, "/firmware/status-router/StatusRouter.cpp");
  ASSERT_NE(routerLines, nullptr) << "no StatusRouter.cpp record in " << info;
  const uint64_t routerRun = LinesRun(*routerLines);
  EXPECT_GT(routerRun, 10u);
  // Lines that did not run are listed with a count of 0, so the map is larger than the number of
  // lines run.
  EXPECT_LT(routerRun, routerLines->size()) << "some router lines (unregister, errors) never run";
  // The recorder's support library copy is counted under the recorder.
  const Tracefile recorder = ReadTracefile(info, "status_recorder");
  EXPECT_NE(FileEndingIn(recorder, "/firmware/status-recorder/StatusRecorder.cpp"), nullptr);
  EXPECT_NE(FileEndingIn(recorder, "/firmware/support/src/Debug.cpp"), nullptr);
  EXPECT_EQ(FileEndingIn(recorder, "/firmware/status-router/StatusRouter.cpp"), nullptr);
}

TEST(FwsimCoverage, TwoRunsMergeWithLcovAndCountsAddUp) {
  if (std::system("lcov --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "lcov not installed";
  const std::string dir = PrivateTempDir("merge");
  const std::string a = dir + "/a.info", b = dir + "/b.info", merged = dir + "/merged.info";
  ASSERT_EQ(RunCaptured("pei", sim::cli::RunPeiCommand, {"--coverage", a, kRouter}).code, 0);
  // The second run loads the recorder as well, yet only the router's records are compared, since
  // they are in both files.
  ASSERT_EQ(RunCaptured("pei", sim::cli::RunPeiCommand, {"--coverage", b, kRouter, kRecorder}).code,
            0);
  const std::string command =
      "lcov -q -a " + a + " -a " + b + " -o " + merged + " > " + dir + "/lcov.log 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const auto one = ReadTracefile(a, "status_router"), two = ReadTracefile(b, "status_router"),
             both = ReadTracefile(merged, "status_router");
  const auto *l1 = FileEndingIn(one, "StatusRouter.cpp"), *l2 = FileEndingIn(two, "StatusRouter.cpp"),
             *l = FileEndingIn(both, "StatusRouter.cpp");
  // Null pointers must stop the test here, before the loop dereferences them.
  ASSERT_TRUE(l1 && l2 && l);
  // The merged count must be the sum for each line, for example 2 and 3 give 5. at() throws if a
  // merged line is absent from one run, which lines with a count of 0 are not.
  for (const auto &[line, count] : *l) EXPECT_EQ(count, l1->at(line) + l2->at(line)) << line;
}

TEST(FwsimCoverage, AFileItCannotWriteIsAUsageError) {
  const CommandRun run = RunCaptured("pei", sim::cli::RunPeiCommand,
                                     {"--coverage", "/nonexistent/dir/x.info", kRouter});
  // The modules are not to blame for an output path that cannot be written, so this is 2, the code
  // for refused arguments, and the message names option and path.
  EXPECT_EQ(run.code, 2);
  EXPECT_NE(run.err.find("--coverage: cannot write /nonexistent/dir/x.info"), std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace corvane::test
