// SPDX-License-Identifier: BSD-2-Clause
// Every way a run can end has its own word in the reports, one the published
// outcome schema knows, and an entry that returned reports its status.
#include <gtest/gtest.h>

#include "ReportSchema.h"
#include "cli/OutcomeReport.h"
#include "core/EfiStatus.h"

namespace corvane::test {
namespace {

using sim::Outcome;
using sim::OutcomeKind;
using sim::cli::OutcomeJson;
using sim::cli::OutcomeWord;

TEST(OutcomeReport, EveryKindHasItsWord) {
  const std::pair<OutcomeKind, const char *> kWords[] = {
      {OutcomeKind::Running, "completed"},
      {OutcomeKind::Completed, "completed"},
      {OutcomeKind::Returned, "returned"},
      {OutcomeKind::Exited, "exited"},
      {OutcomeKind::Halted, "halted"},
      {OutcomeKind::Fault, "fault"},
      {OutcomeKind::OutOfBudget, "out_of_budget"},
      {OutcomeKind::Arrived, "arrived"},
      {OutcomeKind::Woke, "woke"},
      {OutcomeKind::Timeout, "timeout"},
  };
  for (const auto &[kind, word] : kWords) {
    EXPECT_STREQ(OutcomeWord(kind), word);
    EXPECT_EQ(SchemaErrors({{"kind", word}}, "common.schema.json#/$defs/outcome"),
              std::vector<std::string>{});
  }
}

TEST(OutcomeReport, ReturnedEntryGivesItsStatus) {
  Outcome returned;
  returned.kind = OutcomeKind::Returned;
  returned.status = EFI_INVALID_PARAMETER;
  EXPECT_EQ(OutcomeJson(returned), (nlohmann::json{{"kind", "returned"},
                                                   {"status", EFI_INVALID_PARAMETER},
                                                   {"status_name", "EFI_INVALID_PARAMETER"}}));
  EXPECT_EQ(SchemaErrors(OutcomeJson(returned), "common.schema.json#/$defs/outcome"),
            std::vector<std::string>{});
}

// A hex twin is added beside each number it is asked for, and only for a
// number: a key that is missing or holds something else is left as it is.
TEST(OutcomeReport, AddressesGetHexTwinsBesideTheirNumbers) {
  const nlohmann::json j =
      sim::cli::WithHexTwins({{"top", 0x8000}, {"zero", 0}, {"name", "pei"}, {"none", nullptr}},
                             {"top", "zero", "name", "none", "missing"});
  EXPECT_EQ(j, (nlohmann::json{{"top", 0x8000},
                               {"top_hex", "0x8000"},
                               {"zero", 0},
                               {"zero_hex", "0x0"},
                               {"name", "pei"},
                               {"none", nullptr}}));
}

}  // namespace
}  // namespace corvane::test
