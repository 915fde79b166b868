// SPDX-License-Identifier: BSD-2-Clause
// The DXE platform's snapshot on the real image: after calls into the driver
// that change the platform (a committing RouteConfig stores the variable,
// every call takes and frees pool, the log grows) and after host changes of
// the memory map, the protocol database and the events, a restore gives
// back the same observable state, and the same call then runs the same way.
#include <gtest/gtest.h>

#include "DxeFixture.h"
#include "Protocol/HiiConfigAccess.h"
#include "uefi/Utf16.h"

namespace corvane::sim::dxe::test {
namespace {

const std::vector<uint8_t> kBefore800x600 = {0x20, 0x03, 0, 0, 0x58, 0x02, 0, 0};
constexpr EFI_GUID kSnapshotProbeProtocol = {
    0x5E1F0C3A, 0x7D21, 0x4B8E, {0x91, 0x0A, 0x6C, 0x33, 0x2D, 0x47, 0x18, 0xE5}};

// What the platform shows of itself, as tests and tools read it.
struct ObservedPlatform {
  std::vector<std::tuple<std::u16string, uint32_t, std::vector<uint8_t>>> variables;
  std::vector<std::pair<uint64_t, uint64_t>> pool;  // address, size
  std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> map;
  uint64_t mapKey = 0;
  size_t handles = 0, events = 0, logRecords = 0, pcdSets = 0;
  EFI_TPL tpl = 0;
  uint64_t instructions = 0;
  std::string console;

  explicit ObservedPlatform(DxePlatform &dxe) {
    uefi::UefiPlatform &u = dxe.uefi();
    for (const uefi::Variable &v : u.variables().variables())
      variables.emplace_back(v.name, v.attributes, v.data);
    for (const auto &[at, block] : u.pool().blocks()) pool.emplace_back(at, block.size);
    for (const uefi::MemoryRange &r : u.memoryMap().ranges())
      map.emplace_back(r.start, r.pages, static_cast<uint32_t>(r.type));
    mapKey = u.memoryMap().mapKey();
    handles = u.protocols().handles().size();
    events = u.events().count();
    tpl = u.events().current();
    logRecords = u.log().records().size();
    pcdSets = dxe.pcd().sets().size();
    instructions = dxe.machine().instructionCount();
    console = dxe.machine().console().text();
  }
  bool operator==(const ObservedPlatform &) const = default;
};

struct CommittedBoot {
  Boot boot;
  std::u16string configuration;
};

// A browser's commit of 1024x768 gives the configuration string; the stored
// choice is then put back to 800x600, so that RouteConfig changes it again.
CommittedBoot CommitThenStore800x600() {
  DxeScenario s;
  s.setVariables = {Config(kBefore800x600)};
  s.steps = {Select("1024x768"), Action(kCommit)};
  CommittedBoot c{BootWith(s), {}};
  for (const BrowserExchange &e : c.boot.dxe->browser()->exchanges())
    if (e.function == "RouteConfig") c.configuration = uefi::Utf8ToUtf16(e.sent);
  c.boot.dxe->uefi().variables().Set(u"PlatformConfig", kPlatformConfigGuid, 7, kBefore800x600);
  return c;
}

TEST(PlatformSnapshot, RestoreAfterACommittingRouteConfigGivesBackTheSameState) {
  CommittedBoot c = CommitThenStore800x600();
  ASSERT_FALSE(c.configuration.empty());
  DxePlatform &dxe = *c.boot.dxe;
  uefi::UefiPlatform &u = dxe.uefi();
  GuestConfigAccess &access = *dxe.configAccess();
  dxe.TakeSnapshot();
  const ObservedPlatform before(dxe);

  const ConfigAccessPort::Answer first = access.RouteConfig(c.configuration);
  ASSERT_EQ(first.status, EFI_SUCCESS);
  ASSERT_NE(c.boot.PlatformConfig()->data, kBefore800x600) << "the commit stored another mode";
  // The host changes what the driver's calls would not: a new pool chunk
  // from the memory map, a protocol on a new handle, an event at a raised TPL.
  uint64_t big = 0;
  ASSERT_EQ(u.pool().Allocate(EfiBootServicesData, 1 << 20, big), EFI_SUCCESS);
  u.InstallProtocol(kSnapshotProbeProtocol, GuestAddress(big));
  uint64_t event = 0;
  ASSERT_EQ(u.events().Create(0, 0, 0, 0, event), EFI_SUCCESS);
  u.events().RaiseTpl(TPL_NOTIFY);
  ASSERT_FALSE(ObservedPlatform(dxe) == before);

  const size_t pages = dxe.RestoreSnapshot();
  EXPECT_GT(pages, 0u);
  EXPECT_TRUE(ObservedPlatform(dxe) == before);
  EXPECT_EQ(c.boot.PlatformConfig()->data, kBefore800x600);
  EXPECT_TRUE(u.FindProtocol(kSnapshotProbeProtocol).isNull());

  // The same call from the snapshot: the same answer, the same work, and
  // the same platform afterwards, again and again.
  const ObservedPlatform afterFirst = [&] {
    dxe.RestoreSnapshot();
    static_cast<void>(access.RouteConfig(c.configuration));
    return ObservedPlatform(dxe);
  }();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    dxe.RestoreSnapshot();
    const ConfigAccessPort::Answer again = access.RouteConfig(c.configuration);
    EXPECT_EQ(again.status, first.status);
    EXPECT_EQ(again.progress, first.progress);
    EXPECT_EQ(again.instructions, first.instructions);
    EXPECT_TRUE(ObservedPlatform(dxe) == afterFirst);
  }

  // A pool block handed out after the restore lands where it did the first time.
  dxe.RestoreSnapshot();
  uint64_t a = 0, b = 0;
  ASSERT_EQ(u.pool().Allocate(EfiBootServicesData, 64, a), EFI_SUCCESS);
  dxe.RestoreSnapshot();
  ASSERT_EQ(u.pool().Allocate(EfiBootServicesData, 64, b), EFI_SUCCESS);
  EXPECT_EQ(a, b);
}

// A stop in the driver is undone too, and so are its freed and taken pool
// blocks: after a Callback that the driver refuses and a halt, the
// platform is the snapshot's.
TEST(PlatformSnapshot, RestoreAfterAStopGivesBackARunnableDriver) {
  CommittedBoot c = CommitThenStore800x600();
  DxePlatform &dxe = *c.boot.dxe;
  dxe.TakeSnapshot();
  const ObservedPlatform before(dxe);
  EXPECT_EQ(dxe.configAccess()->Callback(EFI_BROWSER_ACTION_FORM_OPEN, 1, EFI_IFR_TYPE_ACTION).status,
            EFI_UNSUPPORTED);
  dxe.machine().Stop(OutcomeKind::Fault, "stopped by the test");
  ASSERT_TRUE(dxe.machine().stopped());

  dxe.RestoreSnapshot();
  EXPECT_FALSE(dxe.machine().stopped());
  EXPECT_TRUE(ObservedPlatform(dxe) == before);
  EXPECT_EQ(dxe.configAccess()->RouteConfig(c.configuration).status, EFI_SUCCESS);
}

}  // namespace
}  // namespace corvane::sim::dxe::test
