// SPDX-License-Identifier: BSD-2-Clause
// The schema check the in-process report tests rely on: each keyword the
// published schemas use, held to as a JSON Schema validator holds it, and a
// keyword it does not know reported rather than passed over.
#include "ReportSchema.h"

#include <gtest/gtest.h>

#include <fstream>

namespace corvane::test {
namespace {

using nlohmann::json;

TEST(ReportSchema, EveryKeywordOfThePublishedSchemasIsChecked) {
  EXPECT_EQ(UncheckedSchemaKeywords(), std::vector<std::string>{});
}

// Each case: a schema, a value, and a part of the one error the check gives
// (null when the value conforms). The same file holds a JSON Schema validator
// to the same verdicts (tests/sim/cli/schema_test.py), but for the cases
// marked validators_take_it: what the check refuses to read rather than read
// otherwise.
TEST(ReportSchema, EachKeywordHoldsTheValueToItsRule) {
  const json cases = json::parse(std::ifstream(CORVANE_SCHEMA_CASES));
  ASSERT_FALSE(cases.empty());
  for (const json &c : cases) {
    SCOPED_TRACE(c.dump());
    const std::vector<std::string> errors = SchemaErrorsAgainst(c["value"], c["schema"]);
    if (c["error"].is_null()) {
      EXPECT_EQ(errors, std::vector<std::string>{});
    } else {
      ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
      EXPECT_NE(errors[0].find(c["error"].get<std::string>()), std::string::npos) << errors[0];
    }
  }
}

// The published files themselves: a refusal, and a pei report whose entry
// lost its status name.
TEST(ReportSchema, PublishedSchemasTakeAReportAndRefuseABrokenOne) {
  EXPECT_EQ(
      SchemaErrors(json::parse(R"({"error": {"kind": "usage", "message": "no image given"}})"),
                   "error"),
      std::vector<std::string>{});
  EXPECT_FALSE(
      SchemaErrors(json::parse(R"({"error": {"kind": "usage", "message": "fwsim pei: x"}})"),
                   "error")
          .empty());
  const json broken = json::parse(R"({"debug_console": "", "outcome": {"kind": "completed"},
      "entries": [{"image": "x", "status": 0}], "reports": [], "hobs": [], "status_log": null,
      "instructions": 0})");
  const std::vector<std::string> errors = SchemaErrors(broken, "fwsim-pei");
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  EXPECT_EQ(errors[0], "/entries/0: status_name is required");
}

}  // namespace
}  // namespace corvane::test
