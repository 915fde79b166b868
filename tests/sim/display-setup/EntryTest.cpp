// SPDX-License-Identifier: BSD-2-Clause
// The driver's entry on the real image: applying the stored record, and
// undoing what it published when a later step fails.
#include <gtest/gtest.h>

#include "DxeFixture.h"
#include "Protocol/DevicePath.h"
#include "Protocol/HiiConfigAccess.h"
#include "core/EfiStatus.h"

namespace corvane::sim::dxe::test {
namespace {

// Boots the driver with stored records and injected service faults, then checks what its entry
// did: the configuration database writes in order, the console text, the status returned, and what
// is still published. The record tests follow a stored resolution from variable to database and
// form. The registration tests fail one service at a time and look for leftovers on the image
// handle and in the package lists.
struct StoredCase {
  const char *name;
  std::vector<uint8_t> data;
  uint32_t attributes;
  std::vector<std::pair<uint64_t, uint32_t>> sets;  // token, value, in order
  const char *shown;
};

TEST(Entry, StoredRecordOfEachSizeIsAppliedWhenItCoversBothFields) {
  // Fields are little-endian: 0x00, 0x05 is 0x0500 = 1280 and goes to token 34, and 0x00, 0x04 is
  // 0x0400 = 1024 and goes to token 35. Bytes after the first eight are ignored, and a record
  // shorter than eight causes no writes at all.
  const StoredCase cases[] = {
      {"8 bytes", {0x00, 0x05, 0, 0, 0x00, 0x04, 0, 0}, 7, {{34, 1280}, {35, 1024}}, "1280x1024"},
      {"12 bytes",
       {0x20, 0x03, 0, 0, 0x58, 0x02, 0, 0, 1, 2, 3, 4},
       7,
       {{34, 800}, {35, 600}},
       "800x600"},
      {"4 bytes", {0x20, 0x03, 0, 0}, 7, {}, "Unset"},
      {"2 bytes", {0x20, 0x03}, 7, {}, "Unset"},
      {"0 bytes", {}, 7, {}, "Unset"},
      {"other attributes",
       {0x80, 0x02, 0, 0, 0xE0, 0x01, 0, 0},
       3,
       {{34, 640}, {35, 480}},
       "640x480"},
  };
  for (const StoredCase &c : cases) {
    SCOPED_TRACE(c.name);
    DxeScenario s;
    s.setVariables = {Config(c.data, c.attributes)};
    const Boot b = BootWith(s);
    ASSERT_EQ(b.run.outcome.kind, OutcomeKind::Completed) << b.run.outcome.Describe();
    EXPECT_EQ(b.run.entry, EFI_SUCCESS);
    std::vector<std::pair<uint64_t, uint32_t>> sets;
    for (const PcdSet &set : b.dxe->pcd().sets()) sets.emplace_back(set.token, set.value);
    EXPECT_EQ(sets, c.sets);
    EXPECT_EQ(b.CurrentText(), c.shown);
    EXPECT_EQ(b.Console(), "") << "nothing is printed for a record that is read";
  }
}

TEST(Entry, AbsentRecordIsQuietAndAReadErrorIsPrinted) {
  const Boot absent = BootWith({});
  EXPECT_EQ(absent.run.entry, EFI_SUCCESS);
  EXPECT_EQ(absent.Console(), "") << "the not-found message is verbose, filtered in this build";

  DxeScenario s;
  // Fails the first read, which is the entry's; the entry still succeeds, so a bad read costs the
  // stored preference but not the driver.
  s.faults = {{"GetVariable", 1, EFI_DEVICE_ERROR}};
  const Boot failing = BootWith(s);
  EXPECT_EQ(failing.run.entry, EFI_SUCCESS);
  EXPECT_TRUE(failing.dxe->pcd().sets().empty());
  EXPECT_EQ(failing.Console(),
            "ExecutePlatformConfig: failed to load platform config: Device Error\r\n");
}

TEST(Entry, FailedConfigurationDatabaseWriteHalts) {
  DxeScenario s;
  s.setVariables = {Config({0x00, 0x05, 0, 0, 0x00, 0x04, 0, 0})};
  s.faults = {{"Set32", 0, EFI_DEVICE_ERROR}};
  const Boot b = BootWith(s);
  EXPECT_EQ(b.run.outcome.kind, OutcomeKind::Halted);
  EXPECT_NE(b.run.outcome.assertion.find("!RETURN_ERROR (PcdStatus)"), std::string::npos);
  // The failed write is logged too, so one record means that the driver halted before trying the
  // vertical entry.
  ASSERT_EQ(b.dxe->pcd().sets().size(), 1u) << "the horizontal entry comes first";
  EXPECT_EQ(b.dxe->pcd().sets()[0].token, 34u);
}

TEST(Entry, PoolFailureHasTheStatusGivenOnEveryCallOrTheOneNamed) {
  const struct {
    ServiceFault fault;
    std::vector<std::string> statuses;  // of the first AllocatePool calls
  } cases[] = {
      {{"AllocatePool", 0, EFI_DEVICE_ERROR}, {"EFI_DEVICE_ERROR"}},
      {{"AllocatePool", 2, EFI_NOT_FOUND}, {"EFI_SUCCESS", "EFI_NOT_FOUND"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault.call);
    DxeScenario s;
    s.faults = {c.fault};
    const Boot b = BootWith(s);
    const std::vector<CallRecord> pool = b.dxe->uefi().log().Of("AllocatePool");
    // Guards the indexing below, and fails if the driver allocated less often than the row
    // describes.
    ASSERT_GE(pool.size(), c.statuses.size());
    std::vector<std::string> statuses;
    for (size_t i = 0; i < c.statuses.size(); ++i)
      statuses.push_back(EfiStatusName(pool[i].status));
    EXPECT_EQ(statuses, c.statuses);
  }
}

// The injected and returned statuses are separate because the entry does not always pass a failure
// on: the NewPackageList row injects EFI_INVALID_PARAMETER and expects EFI_OUT_OF_RESOURCES.
struct RegistrationCase {
  const char *fault;
  EFI_STATUS status;    // injected
  EFI_STATUS returned;  // by the entry
  bool listRemoved;     // a package list was registered and then removed
};

TEST(Entry, RegistrationFailureUndoesWhatWasPublished) {
  const RegistrationCase cases[] = {
      {"InstallMultipleProtocolInterfaces", EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, false},
      {"NewPackageList", EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES, false},
      {"CreateEvent", EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, true},
      {"RegisterProtocolNotify", EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, true},
  };
  for (const RegistrationCase &c : cases) {
    SCOPED_TRACE(c.fault);
    DxeScenario s;
    s.faults = {{c.fault, 0, c.status}};
    const Boot b = BootWith(s);
    ASSERT_EQ(b.run.outcome.kind, OutcomeKind::Completed) << b.run.outcome.Describe();
    // A missing entry status becomes 0, which is EFI_SUCCESS, and so fails the comparison, as each
    // row expects an error.
    EXPECT_EQ(EfiStatusName(b.run.entry.value_or(0)), EfiStatusName(c.returned));
    const EFI_GUID access = EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID;
    const EFI_GUID path = EFI_DEVICE_PATH_PROTOCOL_GUID;
    EXPECT_FALSE(b.HasProtocol(access));
    EXPECT_FALSE(b.HasProtocol(path));
    EXPECT_TRUE(b.dxe->packageLists().lists().empty());
    // The lists are empty in every row, so the count is what tells a list that was registered and
    // removed from one that was not registered.
    EXPECT_EQ(b.Calls("EFI_HII_DATABASE_PROTOCOL.RemovePackageList"), c.listRemoved ? 1u : 0u);
    // In this row the event was created before the fault struck, so it has to be closed exactly
    // once.
    if (std::string(c.fault) == "RegisterProtocolNotify") {
      EXPECT_EQ(b.Calls("CloseEvent"), 1u);
    }
  }
}

}  // namespace
}  // namespace corvane::sim::dxe::test
