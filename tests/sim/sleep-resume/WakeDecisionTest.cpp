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
  // Fields a case leaves out keep the scenario's defaults, which include a nonzero X vector. That
  // is why the 16-bit case has to set x_waking_vector to 0, while the case before it names just
  // the 16-bit vector and still wakes through the X one.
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
  };
  for (const WakeCase &c : cases) {
    S3Run r(std::string(R"({"facs": )") + c.facs + "}");
    if (c.mode == nullptr) {
      EXPECT_EQ(r.outcome().kind, sim::OutcomeKind::Halted) << c.name << "\n" << r.Describe();
      // The error has to be the last code reported, so nothing may be reported between it and the
      // halt.
      EXPECT_EQ(r.seen().statusCodes.back(), kOsWakeError) << c.name;
      continue;
    }
    // A fatal check, because the lines below dereference the wake; a failure here also ends the
    // remaining cases.
    ASSERT_TRUE(r.wake()) << c.name << "\n" << r.Describe();
    EXPECT_EQ(r.wake()->mode, c.mode) << c.name;
    EXPECT_EQ(r.wake()->vector, c.vector) << c.name;
  }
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
