// SPDX-License-Identifier: BSD-2-Clause
// Which waking vector the module takes for a FACS, and what it does when
// there is none it can use.
#include <gtest/gtest.h>

#include "Guid/S3Resume.h"
#include "Ppi/EndOfPeiPhase.h"
#include "S3Fixture.h"
#include "core/Guid.h"
#include "s3/S3Layout.h"

namespace corvane::test {
namespace {

namespace layout = sim::s3::layout;
// Type and value of the status code expected last when no usable vector is found; the type is
// EFI_ERROR_CODE | EFI_ERROR_MAJOR.
constexpr std::pair<uint32_t, uint32_t> kOsWakeError{0x80000002, 0x03031004};

// One FACS description and its expected wake. The facs text is a JSON object spliced into a
// scenario; vector is not looked at when mode is null.
struct WakeCase {
  const char *name;
  const char *facs;
  const char *mode;  // nullptr: no wake, the module stops
  uint64_t vector;
};

TEST(S3WakeDecision, TheFacsChoosesTheVectorAndTheMode) {
  const WakeCase cases[] = {
      {"64-bit wake asked for", R"({"version": 2, "flags": 2, "ospm_flags": 1})", nullptr, 0},
      {"version 1 with both 64-bit flags", R"({"version": 1, "flags": 2, "ospm_flags": 1})",
       "protected32", layout::kWakingVector32},
      {"64-bit wake supported but not asked for", R"({"version": 2, "flags": 2, "ospm_flags": 0})",
       "protected32", layout::kWakingVector32},
      {"version 3 never takes the 64-bit branch", R"({"version": 3, "flags": 2, "ospm_flags": 1})",
       "protected32", layout::kWakingVector32},
      {"both vectors: the X vector wins", R"({"waking_vector": "0x9A000"})", "protected32",
       layout::kWakingVector32},
      {"only the 16-bit vector", R"({"waking_vector": "0x9A000", "x_waking_vector": 0})", "real16",
       0x9A000},
      {"a 32-bit vector at 4 GiB cannot be entered", R"({"x_waking_vector": "0x100000000"})",
       nullptr, 0},
      // Real mode reaches (vector >> 4) : (vector & 0xF) with a 16-bit segment.
      {"a 16-bit vector above 1 MiB lands where real mode puts it",
       R"({"waking_vector": "0x12345678", "x_waking_vector": 0})", "real16", 0x45678},
      {"a 16-bit vector on the platform's SMM code wakes in real mode, not in that code",
       R"({"waking_vector": "0xC40000", "x_waking_vector": 0}, "smm": {"signature": "SMMS3_32"})",
       "real16", 0x40000},
  };
  for (const WakeCase &c : cases) {
    S3Run r(std::string(R"({"facs": )") + c.facs + "}");
    if (c.mode == nullptr) {
      EXPECT_EQ(r.outcome().kind, sim::OutcomeKind::Halted) << c.name << "\n" << r.Describe();
      EXPECT_EQ(r.seen().statusCodes.back(), kOsWakeError) << c.name;
      continue;
    }
    ASSERT_TRUE(r.wake()) << c.name << "\n" << r.Describe();
    EXPECT_EQ(r.wake()->mode, c.mode) << c.name;
    EXPECT_EQ(r.wake()->vector, c.vector) << c.name;
  }
}

// A vector in memory the platform or an image owns cannot be the operating
// system's: the scenario is refused, naming the key.
TEST(S3WakeDecision, AVectorInThePlatformsOwnMemoryIsRefused) {
  const std::pair<const char *, const char *> kCases[] = {
      {R"({"x_waking_vector": "0xDCA9000"})", "facs.x_waking_vector: 0xdca9000 lies in the machine's image area"},
      {R"({"x_waking_vector": "0xC00000"})", "facs.x_waking_vector: 0xc00000 lies in the S3 platform's own"},
      {R"({"waking_vector": "0x8000", "x_waking_vector": 0})", "facs.waking_vector: 0x8000 lies in the S3 platform's own"},
      {R"({"waking_vector": "0x10008000", "x_waking_vector": 0})",
       "facs.waking_vector: 0x10008000 (real mode reaches it at 0x8000) lies in"},
  };
  for (const auto &[facs, message] : kCases) {
    try {
      S3Run r(std::string(R"({"facs": )") + facs + "}");
      ADD_FAILURE() << facs << " was not refused:\n" << r.Describe();
    } catch (const sim::s3::ScenarioError &e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

// Reaching the vector counts only as the module's hand-off: here the host
// runs it before any resume, in long mode.
TEST(S3WakeDecision, AnArrivalThatIsNotTheModulesHandOffIsAFault) {
  sim::PeiFoundation pei;
  sim::s3::S3Platform platform(pei, sim::s3::ParseScenarioText("{}"));
  pei.Dispatch({ImagePath("sleep-resume.efi")});
  EXPECT_FALSE(pei.machine().Call(sim::GuestAddress(layout::kWakingVector32), {}).returned);
  const sim::Outcome &o = pei.machine().outcome();
  EXPECT_EQ(o.kind, sim::OutcomeKind::Fault) << o.detail;
  EXPECT_NE(o.detail.find("x_waking_vector 0xc50000 reached in long64 mode"), std::string::npos)
      << o.detail;
  EXPECT_NE(o.detail.find("before S3RestoreConfig2 was called"), std::string::npos) << o.detail;
  EXPECT_FALSE(platform.wake());
}

TEST(S3WakeDecision, ASixtyFourBitWakeRequestIsRefusedWithItsMessages) {
  S3Run r(R"({"facs": {"version": 2, "flags": 2, "ospm_flags": 1}})");
  EXPECT_TRUE(r.Printed("Transfer to 64bit OS waking vector - C50000\r\n")) << r.Describe();
  EXPECT_TRUE(r.Printed("Unsupported for 32bit DXE transfer to 64bit OS waking vector!\r\n"));
  // The asserted expression is constantly false, so reaching that line is enough to halt.
  EXPECT_NE(r.outcome().assertion.find("((BOOLEAN)(0==1))"), std::string::npos);
}

TEST(S3WakeDecision, AnUnusableFacsStopsAfterTheReplayedPpiButBeforeTheEndOfPei) {
  const char *facsCases[] = {
      "null",
      R"({"signature": "FACX"})",
      R"({"waking_vector": 0, "x_waking_vector": 0})",
  };
  for (const char *facs : facsCases) {
    // The smm object gives the run an SMM side whose messages can be counted; the count below
    // depends on it.
    std::string scenario = std::string(R"({"smm": {}, "facs": )") + facs + "}";
    S3Run r(scenario);
    EXPECT_EQ(r.outcome().kind, sim::OutcomeKind::Halted) << scenario << "\n" << r.Describe();
    EXPECT_EQ(r.seen().statusCodes.back(), kOsWakeError) << scenario;
    // Calling back() on an empty vector is undefined, so this check must stay fatal and come
    // first.
    ASSERT_FALSE(r.seen().ppisInstalled.empty()) << scenario;
    // The last PPI installed is the replayed one, which shows that none was installed between it
    // and the halt.
    EXPECT_EQ(sim::FormatGuid(r.seen().ppisInstalled.back()),
              sim::FormatGuid(EFI_GUID(BOOT_SCRIPT_REPLAYED_PPI_GUID)))
        << scenario;
    EXPECT_EQ(r.seen().smmMessages.size(), 1u) << scenario << ": no EndOfS3Resume signal";
    EXPECT_FALSE(r.Printed("Signal EndOfS3Resume")) << scenario;
  }
  // The waking vector sits at offset 12 of a FACS, so following a null pointer would read guest
  // address 12. Printing 0 shows the null was handled first.
  S3Run none(R"({"facs": null})");
  EXPECT_TRUE(none.Printed("Waking Vector = 0\n")) << "no FACS is not read at address 12";
}

}  // namespace
}  // namespace corvane::test
