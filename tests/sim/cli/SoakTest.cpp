// SPDX-License-Identifier: BSD-2-Clause
// The soak run (label soak, outside `make check`): 85 x 65,536 status codes
// through router and recorder in one `fwsim pei` run. The log's wrap count
// comes round to 0 and its next slot to 0, every slot holds the code of its
// place in the list, and the child's memory stays flat: its peak after the
// whole run is that of a run a quarter as long, which is past the first
// flush of the translation cache.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ReportSchema.h"
#include "cli/PeiCommand.h"

namespace corvane::test {
namespace {

const std::string kImages = CORVANE_IMAGE_DIR;
constexpr uint32_t kSlots = 85;
constexpr uint32_t kValueBase = 0x03031000;

// The peak resident size of any child this process has waited for, in KiB.
long ChildPeakKib() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

struct SoakRun {
  int code;
  nlohmann::json json;
  double seconds;
};

SoakRun Soak(uint64_t rounds) {
  std::vector<std::string> args = {
      "--json", "--timeout", "0", "--budget", "100000000000", "--repeat", std::to_string(rounds)};
  for (uint32_t i = 0; i < kSlots; ++i) {
    args.push_back("--report");
    args.push_back("1," + std::to_string(kValueBase + i) + "," + std::to_string(i));
  }
  args.push_back(kImages + "/status-router.efi");
  args.push_back(kImages + "/status-recorder.efi");
  std::ostringstream out, err;
  const auto start = std::chrono::steady_clock::now();
  const int code = sim::cli::RunPeiCommand(args, out, err);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(err.str(), "");
  ExpectReportMatchesSchema("pei", args, code, out.str());
  return {code, nlohmann::json::parse(out.str()), took.count()};
}

TEST(Soak, FiveMillionStatusCodesWrapTheLogToZeroInFlatMemory) {
  const SoakRun quarter = Soak(65536 / 4);
  ASSERT_EQ(quarter.code, 0) << quarter.json["outcome"].dump();
  const long quarterPeak = ChildPeakKib();

  const SoakRun full = Soak(65536);
  const long fullPeak = ChildPeakKib();
  std::printf(
      "soak: %u x 65536 status codes in %.1f s, child peak %ld KiB (%.1f s and %ld KiB "
      "for a quarter of them)\n",
      kSlots, full.seconds, fullPeak, quarter.seconds, quarterPeak);
  RecordProperty("seconds", std::to_string(full.seconds));
  RecordProperty("peak_kib", std::to_string(fullPeak));

  ASSERT_EQ(full.code, 0) << full.json["outcome"].dump();
  const nlohmann::json &log = full.json["status_log"];
  EXPECT_EQ(log["wrap_count"], 0);
  EXPECT_EQ(log["next_slot"], 0);
  for (uint32_t i = 0; i < kSlots; ++i) {
    EXPECT_EQ(log["records"][i]["value"], kValueBase + i) << "slot " << i;
    EXPECT_EQ(log["records"][i]["instance"], i) << "slot " << i;
  }
  for (const nlohmann::json &r : full.json["reports"]) EXPECT_EQ(r["count"], 65536);
  // Flat: a leak of even a few bytes per report would add tens of MiB.
  EXPECT_LT(fullPeak - quarterPeak, 32 * 1024) << "KiB grown over the last three quarters";
}

}  // namespace
}  // namespace corvane::test
