// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include "core/Guid.h"
#include "s3/S3Scenario.h"

namespace corvane::test {
namespace {

using namespace sim::s3;

TEST(S3Scenario, EmptyObjectIsASuccessfulThirtyTwoBitWakeWithoutSmm) {
  S3Scenario s = ParseScenarioText("{}");
  // Fatal, because the checks below index the list up to 3.
  ASSERT_EQ(s.lockBoxes.size(), 4u);
  EXPECT_EQ(StandardBoxOf(*s.lockBoxes[0].guid), StandardBox::AcpiS3Pointer);
  EXPECT_EQ(StandardBoxOf(*s.lockBoxes[3].guid), StandardBox::ExecutorContext);
  EXPECT_TRUE(s.lockBoxSignature);
  ASSERT_TRUE(s.facs);
  EXPECT_EQ(s.facs->signature, "FACS");
  // A nonzero x_waking_vector with a zero waking_vector is what makes the default a 32-bit wake.
  EXPECT_NE(s.facs->xWakingVector, 0u);
  EXPECT_EQ(s.facs->wakingVector, 0u);
  EXPECT_FALSE(s.smm);
  EXPECT_EQ(s.executor.returnStatus, 0u);
  EXPECT_TRUE(s.executor.writesRealModeTransfer);
  EXPECT_EQ(s.apic.mode, sim::ApicMode::XApic);
  EXPECT_FALSE(s.poolFails);
}

// Numbers may be written as JSON integers or as hex strings, and the scenario mixes both. Almost
// all values differ from the defaults, so a key that was silently ignored would show up.
TEST(S3Scenario, ReadsEveryKeyInNumbersAndHexStrings) {
  S3Scenario s = ParseScenarioText(R"({
    "lock_boxes": ["acpi_s3_context", "free",
                   {"guid": "{11111111-2222-3333-4455-66778899AABB}", "from": "0x900000",
                    "copy": 9437440, "size": 4, "in_place": true, "data": "01 02 03 04"}],
    "lock_box_signature": false,
    "facs": {"address": "0xD00000", "signature": "XACS", "version": 1, "flags": 2,
             "ospm_flags": "0x1", "waking_vector": "0x9A000", "x_waking_vector": 0},
    "smm": {"signature": "SMMS3_32", "regions": 2, "access_ppi": false,
            "communication_ppi": false, "communicate_status": "0x8000000000000007"},
    "executor": {"return_status": 3, "writes_real_mode_transfer": false},
    "apic": {"mode": "x2apic", "id": "0x105", "initial_id": 7, "family": 5,
             "delivery_pending_reads": 3},
    "pool_fails": true})");
  ASSERT_EQ(s.lockBoxes.size(), 3u);
  EXPECT_TRUE(s.lockBoxes[1].freeSlot());
  const LockBoxSpec &b = s.lockBoxes[2];
  // The braces around the GUID are accepted on input and do not appear in the formatted text.
  EXPECT_EQ(sim::FormatGuid(*b.guid), "11111111-2222-3333-4455-66778899AABB");
  EXPECT_EQ(*b.from, 0x900000u);
  // 9437440 in decimal is 0x900100, so both notations lead to the same kind of address.
  EXPECT_EQ(*b.copy, 0x900100u);
  EXPECT_EQ(*b.size, 4u);
  EXPECT_TRUE(*b.inPlace);
  EXPECT_EQ(*b.data, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_FALSE(s.lockBoxSignature);
  EXPECT_EQ(s.facs->address, 0xD00000u);
  EXPECT_EQ(s.facs->signature, "XACS");
  EXPECT_EQ(s.facs->version, 1);
  EXPECT_EQ(s.facs->wakingVector, 0x9A000u);
  EXPECT_EQ(s.facs->xWakingVector, 0u);
  EXPECT_EQ(SignatureText(s.smm->signature), "SMMS3_32");
  EXPECT_EQ(s.smm->regions, 2u);
  EXPECT_FALSE(s.smm->accessPpi);
  EXPECT_EQ(s.smm->communicateStatus, 0x8000000000000007u);
  EXPECT_FALSE(s.executor.writesRealModeTransfer);
  EXPECT_EQ(s.apic.id, 0x105u);
  EXPECT_EQ(*s.apic.initialId, 7u);
  EXPECT_EQ(s.apic.family, 5u);
  EXPECT_TRUE(s.poolFails);
  // A number as data is its eight little-endian bytes.
  S3Scenario n =
      ParseScenarioText(R"({"lock_boxes": [{"guid": "acpi_s3_pointer", "data": 4096}]})");
  // 4096 is 0x1000: the low byte is 0, the next is 0x10, and the other six are 0.
  EXPECT_EQ(*n.lockBoxes[0].data, (std::vector<uint8_t>{0, 0x10, 0, 0, 0, 0, 0, 0}));
  // An explicit null removes the table, while leaving the key out keeps the default one.
  EXPECT_FALSE(ParseScenarioText(R"({"facs": null})").facs);
}

// The message is matched as a substring, so it needs only the part that identifies the key and the
// reason.
struct BadScenario {
  const char *json;
  const char *message;
};

TEST(S3Scenario, RefusesWhatItCannotUseNamingTheKey) {
  // The version rows probe both ends of an 8-bit field: 300 is 0x12c, above the maximum of 255,
  // and -1 is below zero. Errors inside a list carry the index, as in lock_boxes[0].data.
  const BadScenario cases[] = {
      {"[1]", "expected an object"},
      {"{\"fcas\": null}", "fcas: unknown key"},
      {"{\"facs\": {\"vector\": 1}}", "facs.vector: unknown key"},
      {"{\"facs\": {\"version\": 300}}", "facs.version: 0x12c does not fit in 8 bits"},
      {"{\"facs\": {\"version\": -1}}", "facs.version: -1 is negative"},
      {"{\"facs\": {\"waking_vector\": \"0x1G\"}}", "facs.waking_vector: \"0x1G\" is not a number"},
      {"{\"facs\": {\"signature\": \"FAC\"}}", "facs.signature: expected 4 characters"},
      {"{\"smm\": {\"signature\": \"SMMS3\"}}", "smm.signature: \"SMMS3\" is not 8 characters"},
      {"{\"apic\": {\"mode\": \"x3apic\"}}", "apic.mode: \"x3apic\""},
      {"{\"pool_fails\": 1}", "pool_fails: 1 is not true or false"},
      {"{\"lock_boxes\": \"some\"}", "lock_boxes: expected \"standard\" or a list"},
      {"{\"lock_boxes\": [\"acpi\"]}", "lock_boxes[0]: \"acpi\" is neither a GUID"},
      {"{\"lock_boxes\": [{\"size\": 8}]}", "lock_boxes[0]: a used slot needs a \"guid\""},
      {"{\"lock_boxes\": [{\"guid\": \"acpi_s3_pointer\", \"data\": \"123\"}]}",
       "lock_boxes[0].data: a hex string needs two digits per byte"},
      {"not json", "not valid JSON"},
  };
  for (const BadScenario &c : cases) {
    try {
      ParseScenarioText(c.json);
      // Reached only if the parser returned normally. The failure is not fatal, so the remaining
      // cases still run.
      ADD_FAILURE() << c.json << " was accepted";
    } catch (const ScenarioError &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << "expected \"" << c.message << "\" in: " << e.what();
    }
  }
  std::string many = "{\"lock_boxes\": [";
  // 93 slots are one more than the 92 that a full area holds. The first entry goes in without a
  // comma, which keeps the list valid JSON and leaves its length as the reason for refusal.
  for (int i = 0; i < 93; ++i) many += i ? ",\"free\"" : "\"free\"";
  EXPECT_THROW(ParseScenarioText(many + "]}"), ScenarioError);
}

}  // namespace
}  // namespace corvane::test
