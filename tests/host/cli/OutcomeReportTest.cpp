// Every way a run can end has its own word in the reports, and an entry that
// returned reports its status.
#include <gtest/gtest.h>

#include "cli/OutcomeReport.h"
#include "core/EfiStatus.h"

namespace corvane::test {
namespace {

using sim::Outcome;
using sim::OutcomeKind;
using sim::cli::OutcomeJson;
using sim::cli::OutcomeWord;

// Pins the wording of run outcomes in reports: OutcomeWord turns a kind into its word, and
// OutcomeJson puts that word beside the status of an entry that returned. Running and Completed
// are both expected to read "completed".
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
  // EXPECT_STREQ compares the characters; EXPECT_EQ on two const char pointers would compare
  // addresses.
  for (const auto &[kind, word] : kWords) EXPECT_STREQ(OutcomeWord(kind), word);
}

TEST(OutcomeReport, ReturnedEntryGivesItsStatus) {
  Outcome returned;
  returned.kind = OutcomeKind::Returned;
  returned.status = EFI_INVALID_PARAMETER;
  // The whole object is compared, so a surplus or missing key fails just like a wrong value.
  EXPECT_EQ(OutcomeJson(returned), (nlohmann::json{{"kind", "returned"},
                                                   {"status", EFI_INVALID_PARAMETER},
                                                   {"status_name", "EFI_INVALID_PARAMETER"}}));
}

}  // namespace
}  // namespace corvane::test
