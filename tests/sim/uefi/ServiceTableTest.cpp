// SPDX-License-Identifier: BSD-2-Clause
// Tables built from rows: each member's thunk at its offset, every call in
// the call log, and a member that is not modelled ending the run with the one
// message that names the service, the calling image and the guest address.
#include <fmt/format.h>

#include "DriverFixture.h"
#include "core/ServiceTable.h"

namespace corvane::test {
namespace {

using sim::BoundService;
using sim::CallRecord;
using sim::GuestAddress;
using sim::ServiceCall;
using sim::ServiceReturns;
using sim::ServiceRow;

// Handlers for the table under test. What a handler puts in `r.args` is what the log prints
// between the parentheses, and its return value is what the guest caller receives.
struct Adder {
  uint64_t Add(ServiceCall &c, CallRecord &r) {
    r.args["A"] = c.arg(0);
    r.args["B"] = c.arg(1);
    return c.arg(0) + c.arg(1);
  }
  uint64_t Refuse(ServiceCall &, CallRecord &) { return EFI_ACCESS_DENIED; }
};

// The rows are deliberately out of offset order, since the offset alone places a member. "Missing"
// has no handler, which makes it the member that is not modelled. Add is marked as returning a
// value and its log line shows no result, while Refuse keeps the default and is logged with its
// status name.
constexpr ServiceRow<Adder> kAdderRows[] = {
    {16, "Add", &Adder::Add, ServiceReturns::Value},
    {8, "Missing"},
    {24, "Refuse", &Adder::Refuse},
};

// The test driver started, then the adder's rows built as a table of 40 bytes.
class ServiceTable : public testing::Test {
 protected:
  void SetUp() override {
    static_cast<void>(d.Start());
    table = d.uefi.tables().Build(40, adder, kAdderRows, "Test.");
  }

  DriverSim d;
  Adder adder;
  GuestAddress table;
  // Bound to the machine inside `d`, so it has to stay declared after `d`.
  sim::Machine &m = d.uefi.machine();
};

TEST_F(ServiceTable, PutsEachMemberAtItsOffsetAndLogsItsCalls) {
  EXPECT_EQ(m.memory().Read<uint64_t>(table), 0u) << "bytes no row names stay zero";
  EXPECT_EQ(m.memory().Read<uint64_t>(table + 32), 0u);
  // Offset 8 is included: a member without a handler still gets a thunk, and only calling it ends
  // the run.
  for (uint64_t offset : {8, 16, 24}) {
    EXPECT_TRUE(m.services().IsThunk(GuestAddress(m.memory().Read<uint64_t>(table + offset))))
        << offset;
  }
  EXPECT_EQ(*m.services().NameAt(GuestAddress(m.memory().Read<uint64_t>(table + 16))), "Test.Add");

  // Drops what was logged before, so records 0 and 1 are the two calls below.
  d.uefi.log().Clear();
  EXPECT_EQ(d.Probe("CallTableMember", {table.value, 16, 2, 3}), 5u);
  EXPECT_EQ(d.Probe("CallTableMember", {table.value, 24, 0, 0}), EFI_ACCESS_DENIED);
  ASSERT_EQ(d.uefi.log().records().size(), 2u);
  EXPECT_EQ(d.uefi.log().records()[0].Format(), "Test.Add(A=2, B=3)");
  EXPECT_EQ(d.uefi.log().records()[1].Format(), "Test.Refuse() -> EFI_ACCESS_DENIED");
  EXPECT_TRUE(d.image->Contains(GuestAddress(d.uefi.log().records()[0].caller)));
}

TEST_F(ServiceTable, AMemberNotModelledStopsTheRunNamingServiceImageAndAddress) {
  const sim::GuestCallResult r =
      m.Call(*d.image->Symbol("CallTableMember"), {table.value, 8, 0, 0});
  EXPECT_FALSE(r.returned);
  const sim::Outcome &o = m.outcome();
  EXPECT_EQ(o.kind, sim::OutcomeKind::Fault);
  // The fault's address is the calling place in the driver, not the thunk.
  EXPECT_TRUE(d.image->Contains(o.address)) << o.Describe();
  const std::string where =
      "service not modelled: Test.Missing, called from sim-uefi-driver.efi+0x";
  // Searching backwards from position 0 can match only there, so this tests for a prefix.
  EXPECT_EQ(o.detail.rfind(where, 0), 0u) << o.detail;
  EXPECT_NE(o.detail.find("(CallTableMember+0x"), std::string::npos) << o.detail;
  EXPECT_TRUE(o.detail.ends_with(fmt::format(") at 0x{:x}", o.address.value))) << o.detail;
  // First and last occurrence coincide, so the address is given just once.
  EXPECT_EQ(o.detail.find(" at 0x"), o.detail.rfind(" at 0x")) << o.detail;
  EXPECT_EQ(d.uefi.log().records().back().result.at("Stopped"), "not modelled");
}

struct BadRowsCase {
  const char *name;
  std::vector<uint64_t> offsets;
};
// In a table of 40 bytes the last 8-byte slot starts at 32. Offset 40 begins at the end, and 36
// would run to 44. Offsets 8 and 16 fit by themselves, so in the lists holding them the other
// entry causes the refusal.
const BadRowsCase kBadRows[] = {
    {"past the end of the table", {8, 40}},
    {"reaching past the end", {36}},
    {"off the 8-byte grid", {12}},
    {"two rows on one offset", {8, 16, 8}},
};

TEST(ServiceRows, RowsThatDoNotFitTheirTableAreRefused) {
  sim::uefi::UefiPlatform uefi;
  for (const BadRowsCase &c : kBadRows) {
    std::vector<BoundService> services;
    // The handler is left empty, as only the offsets matter here.
    for (uint64_t offset : c.offsets) services.push_back({offset, "Test.Row", {}});
    EXPECT_THROW(uefi.tables().Build(40, services), sim::SimError) << c.name;
  }
}

}  // namespace
}  // namespace corvane::test
