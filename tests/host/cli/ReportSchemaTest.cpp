// SPDX-License-Identifier: BSD-2-Clause
// The schema check the in-process report tests rely on: each keyword the
// published schemas use, held to as a JSON Schema validator holds it, and a
// keyword it does not know reported rather than passed over.
#include "ReportSchema.h"

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

using nlohmann::json;

TEST(ReportSchema, EveryKeywordOfThePublishedSchemasIsChecked) {
  EXPECT_EQ(UncheckedSchemaKeywords(), std::vector<std::string>{});
}

struct KeywordCase {
  const char *schema, *value;
  const char *error;  // a part of the one error expected; nullptr: the value conforms
};

TEST(ReportSchema, EachKeywordHoldsTheValueToItsRule) {
  const KeywordCase kCases[] = {
      {R"({"type": "integer"})", "7", nullptr},
      {R"({"type": "integer"})", "7.0", nullptr},  // a number with no fraction is an integer
      {R"({"type": "integer"})", "7.5", "/: is number, not \"integer\""},
      {R"({"type": "number"})", "7", nullptr},
      {R"({"type": ["string", "null"]})", "null", nullptr},
      {R"({"type": ["string", "null"]})", "false", "is boolean"},
      {R"({"enum": ["a", 1]})", "1", nullptr},
      {R"({"enum": ["a", 1]})", "\"b\"", "\"b\" is none of"},
      {R"({"const": "usage"})", "\"usage\"", nullptr},
      {R"({"const": "usage"})", "\"use\"", "is not \"usage\""},
      {R"({"properties": {"a": {"required": ["b"]}}})", R"({"a": {}})", "/a: b is required"},
      {R"({"properties": {"a": {"type": "string"}}})", R"({"a": 1, "z": 1})", "/a: is integer"},
      {R"({"properties": {"a": {}}, "additionalProperties": false})", R"({"a": 1, "z": 2})",
       "/z: no value is allowed here"},
      {R"({"items": {"type": "integer"}})", R"([1, "x"])", "/1: is string"},
      {R"({"pattern": "^0x[0-9a-f]+$"})", "\"0x1f\"", nullptr},
      {R"({"pattern": "^0x[0-9a-f]+$"})", "\"0x1F\"", "does not match"},
      {R"({"pattern": "b"})", "\"abc\"", nullptr},  // found anywhere unless anchored
      {R"({"pattern": "^([0-9a-f]{2})*$"})", "\"0a1b\"", nullptr},
      {R"({"pattern": "^([0-9a-f]{2})*$"})", "\"0a1\"", "does not match"},
      {R"({"pattern": "^\\d+$"})", "\"12\"", "not one the check reads"},  // ECMA-262's \d
      {R"({"minLength": 1})", "\"\u00e9\"", nullptr},  // one character in two bytes
      {R"({"minLength": 2})", "\"\u00e9\"", "shorter than 2"},
      {R"({"minimum": 0})", "-1", "below the minimum 0"},
      {R"({"minimum": 0})", "\"-1\"", nullptr},  // a rule for numbers only
      {R"({"allOf": [{"type": "object"}, {"required": ["a"]}]})", "{}", "a is required"},
      {R"({"anyOf": [{"type": "string"}, {"type": "null"}]})", "null", nullptr},
      {R"({"anyOf": [{"type": "string"}, {"type": "null"}]})", "3", "none of the anyOf choices"},
      {R"({"oneOf": [{"type": "integer"}, {"minimum": 5}]})", "3", nullptr},
      {R"({"oneOf": [{"type": "integer"}, {"minimum": 5}]})", "9", "matches 2 of the oneOf"},
      {R"({"not": {"pattern": "^fwsim"}})", "\"fwsim pei: x\"", "what \"not\" excludes"},
      {R"({"if": {"properties": {"k": {"const": 1}}}, "then": {"required": ["a"]},
           "else": {"required": ["b"]}})",
       R"({"k": 1, "b": 0})", "a is required"},
      {R"({"if": {"properties": {"k": {"const": 1}}}, "then": {"required": ["a"]},
           "else": {"required": ["b"]}})",
       R"({"k": 2, "a": 0})", "b is required"},
      {R"({"dependentRequired": {"address": ["address_hex"]}})", R"({"address": 1})",
       "address_hex is required beside address"},
      {R"({"dependentRequired": {"address": ["address_hex"]}})", R"({"kind": "x"})", nullptr},
      {R"({"minItems": 1})", "[]", "keyword minItems is not one the check knows"},
      {R"({"$ref": "common.schema.json#/$defs/status"})", R"({"status": 0})",
       "status_name is required"},
      {R"({"$ref": "common.schema.json#/$defs/outcome"})",
       R"({"kind": "fault", "address": 4096, "address_hex": "0x1000"})", nullptr},
      {R"({"$ref": "common.schema.json#/$defs/outcome"})", R"({"kind": "fault", "address": 4096})",
       "address_hex is required beside address"},
      {R"({"$ref": "nowhere.schema.json"})", "{}", "no schema file nowhere.schema.json"},
      {R"({"$ref": "common.schema.json#/$defs/nothing"})", "{}", "nothing there"},
  };
  for (const KeywordCase &c : kCases) {
    SCOPED_TRACE(std::string(c.schema) + " with " + c.value);
    const std::vector<std::string> errors =
        SchemaErrorsAgainst(json::parse(c.value), json::parse(c.schema));
    if (c.error == nullptr) {
      EXPECT_EQ(errors, std::vector<std::string>{});
    } else {
      ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
      EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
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
