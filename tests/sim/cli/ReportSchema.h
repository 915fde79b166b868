// SPDX-License-Identifier: BSD-2-Clause
// fwsim's published report schemas (docs/schema/) and a check of a JSON value
// against them, for the tests that read a report in their own process: what
// a test reads is what the schema promises.
//
// The check knows the keywords those schemas use: type, enum, const,
// properties, required, additionalProperties, items, pattern, minLength,
// minimum, $ref (within a file and to another file of the folder), allOf,
// anyOf, oneOf, not, if/then/else and dependentRequired; a pattern is read as a
// POSIX extended expression, which the schemas' patterns mean alike in. A
// schema that uses any other keyword is reported as one the check cannot hold
// a value to.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace corvane::test {

// What breaks the schema, one line each ("/entries/0: status_name is
// required"); empty when the value conforms. Schema is a file of the folder
// without its ending ("fwsim-pei"), or a file and a JSON pointer into it
// ("common.schema.json#/$defs/outcome").
std::vector<std::string> SchemaErrors(const nlohmann::json &value, const std::string &schema);

// The same against a schema given whole, whose $refs name the folder's files.
std::vector<std::string> SchemaErrorsAgainst(const nlohmann::json &value,
                                             const nlohmann::json &schema);

// Keywords of the published schemas that the check does not know, as
// "file: /pointer/to/keyword"; empty when every schema is held to in full.
std::vector<std::string> UncheckedSchemaKeywords();

// The schema a command's run is held to: the refusal's for exit code 2, the
// ending's for the report the guard writes for a run it ended (a time-out, an
// emulator that died: its three keys alone), else the command's ("fwsim-pei").
// One line for each broken key, or one for stdout that is not JSON; none for a
// run without --json among its words.
std::vector<std::string> ReportSchemaErrors(const std::string &command,
                                            const std::vector<std::string> &args, int code,
                                            const std::string &out);

// The same as test failures, for a test's runner.
inline void ExpectReportMatchesSchema(const std::string &command,
                                      const std::vector<std::string> &args, int code,
                                      const std::string &out) {
  for (const std::string &e : ReportSchemaErrors(command, args, code, out)) ADD_FAILURE() << e;
}

}  // namespace corvane::test
