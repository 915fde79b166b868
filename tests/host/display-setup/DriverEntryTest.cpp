// SPDX-License-Identifier: BSD-2-Clause
// The driver's entry and unload: applying the stored preference, publishing
// the device path, configuration access protocol and packages, undoing them
// on each failure, and the unload in both of its states.
#include <cstring>

#include "ConfigAccess.h"
#include "DisplaySetupTest.h"
#include "SetupForm.h"
#include "SetupPackages.h"

namespace {

// Runs the driver's entry point and its unload against the fake platform and checks what each
// leaves behind. The fake logs service calls by name, so a test can compare their exact order as
// well as the resulting protocols, package lists, events and live pool blocks. Failures are
// injected by setting a status field before the call. Tests that loop over cases, or need a second
// load, build a new FakeDxe, which also resets the driver's globals and the machine's records.
const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID kConfigAccessGuid = EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID;

// Thrown by a halt hook to leave the driver at a failed assertion, so that the code after it does
// not run.
struct HaltedForDebugger {};

class DriverEntryTest : public DisplaySetupTest {
 protected:
  // True if even one of the two is installed, so only a false result says something about both. A
  // test that wants both present has to ask for each.
  bool Published() const { return Dxe.Has(kDevicePathGuid) || Dxe.Has(kConfigAccessGuid); }
};

TEST_F(DriverEntryTest, EntryPublishesTheFormAndArmsTheGopNotification) {
  ASSERT_EQ(RunEntry(), EFI_SUCCESS);

  // The last LocateProtocol comes from inside SignalEvent: the fake runs the notification at once,
  // and with no GOP installed it finds nothing and leaves the event open.
  EXPECT_EQ(Dxe.Calls,
            (std::vector<std::string>{
                "LocateProtocol", "LocateProtocol", "LocateProtocol", "HandleProtocol",
                "GetVariable", "InstallMultipleProtocolInterfaces", "NewPackageList", "CreateEvent",
                "RegisterProtocolNotify", "SignalEvent", "LocateProtocol"}));
  EXPECT_EQ(Dxe.LoadedImage.Unload, DisplaySetupUnload);

  ASSERT_TRUE(Dxe.Has(kDevicePathGuid));
  auto *Path =
      static_cast<const uint8_t *>(Dxe.ImageProtocols.at("09576E91-6D3F-11D2-8E39-00A0C969723B"));
  // A vendor node of 0x14, or 20, bytes followed by the four-byte end node makes 24.
  EXPECT_EQ(HexText(Path, 24),
            "01 04 14 00 DF C5 DC D9 07 40 5E 43 90 98 89 70 93 55 04 B2 7F FF 04 00");
  auto *Access = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(
      Dxe.ImageProtocols.at("330D4706-F2A0-4E4F-A369-B66FA8D54385"));
  EXPECT_EQ(Access->ExtractConfig, ExtractConfig);
  EXPECT_EQ(Access->RouteConfig, RouteConfig);
  EXPECT_EQ(Access->Callback, Callback);

  // The list: its GUID, the strings package, the forms package, the end.
  ASSERT_EQ(Dxe.PackageLists.size(), 1u);
  const Bytes &List = Dxe.PackageLists.begin()->second;
  EXPECT_EQ(std::memcmp(List.data(), &DisplaySetupDriverGuid, 16), 0);
  // The header is 16 bytes of GUID and 4 of length, copied from the list itself. A wrong length
  // would still show, because the fake stores exactly PackageLength bytes and the sizes would then
  // differ.
  Bytes Expected(List.begin(), List.begin() + 20);
  Expected.insert(Expected.end(), DisplaySetupStrings.Bytes + 4,
                  DisplaySetupStrings.Bytes + sizeof(DisplaySetupStrings.Bytes));
  // Both arrays begin with four bytes that are not part of the package, so copying starts at 4.
  // The forms package is 178 - 4 = 174 bytes.
  Expected.insert(Expected.end(), SetupPackages::kForms + 4, SetupPackages::kForms + 178);
  // The end package is only a header: a three-byte length of 4 and the type 0xDF.
  Expected.insert(Expected.end(), {0x04, 0x00, 0x00, 0xDF});
  EXPECT_EQ(HexText(List), HexText(Expected));
  EXPECT_EQ(Dxe.DriverHandleOf(mPackageListHandle), Dxe.ImageHandle());

  ASSERT_NE(Dxe.GopEvent(), nullptr);
  EXPECT_EQ(Dxe.GopEvent()->Type, (UINT32)EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(Dxe.GopEvent()->Tpl, (EFI_TPL)TPL_CALLBACK);
  EXPECT_EQ(Dxe.GopEvent()->Notify, OnGopInstalled);
  EXPECT_TRUE(Dxe.GopEventOpen());

  // No preference stored: the message is verbose, so the console stays empty.
  EXPECT_TRUE(Dxe.PcdSets.empty());
  EXPECT_EQ(Console(), "");
}

// The record is two little-endian 32-bit values, so 00 05 00 00 is 0x500, or 1280. Bytes after the
// first eight are ignored, and a record with fewer sets neither token. The entry succeeds in each
// case, since a preference that cannot be read must not keep the form from being published.
TEST_F(DriverEntryTest, StoredPreferenceGoesToTokens34And35InThatOrder) {
  struct Case {
    const char *Name;
    const char *Stored;  // nullptr: no variable
    std::vector<EFI_STATUS> Script;
    std::vector<std::pair<UINTN, UINT32>> Sets;
    const char *Console;
  } const Cases[] = {
      {"1280 by 1024", "00 05 00 00 00 04 00 00", {}, {{34, 1280}, {35, 1024}}, ""},
      {"a longer record", "20 03 00 00 58 02 00 00 FF", {}, {{34, 800}, {35, 600}}, ""},
      {"zero by zero, as stored", "00 00 00 00 00 00 00 00", {}, {{34, 0}, {35, 0}}, ""},
      {"half a record", "00 05 00 00", {}, {}, ""},
      {"no variable", nullptr, {}, {}, ""},
      {"unreadable",
       "00 05 00 00 00 04 00 00",
       {EFI_DEVICE_ERROR},
       {},
       "ExecutePlatformConfig: failed to load platform config: Device Error\r\n"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    FakeDxe Fresh;
    if (C.Stored != nullptr) {
      Fresh.StoreConfig(HexBytes(C.Stored));
    }
    // Set before the entry, which reads the variable while it runs.
    Fresh.GetVariableScript = C.Script;
    EXPECT_EQ(DisplaySetupDriverEntry(Fresh.ImageHandle(), Fresh.SystemTable()), EFI_SUCCESS);
    EXPECT_EQ(Fresh.PcdSets, C.Sets);
    EXPECT_EQ(Console(), C.Console);
  }
}

// The first failed write does not stop the second, so the assertion appears twice and the entry
// still succeeds.
TEST_F(DriverEntryTest, FailedDatabaseWriteIsAnAssertion) {
  Dxe.StoreConfig(HexBytes("00 05 00 00 00 04 00 00"));
  Dxe.Set32Status = EFI_INVALID_PARAMETER;
  EXPECT_EQ(RunEntry(), EFI_SUCCESS);
  EXPECT_EQ(Assertions(),
            (std::vector<std::string>{"!RETURN_ERROR (PcdStatus)", "!RETURN_ERROR (PcdStatus)"}));
  EXPECT_NE(Console().find("\r\nASSERT_RETURN_ERROR (Status = Invalid Parameter)\r\n"),
            std::string::npos);
  // Three lookups for the HII protocols, one for the database and one made by the notification.
  EXPECT_EQ(Dxe.CallCount("LocateProtocol"), 3u + 1 + 1) << "the database is looked up once";
}

TEST_F(DriverEntryTest, MissingDatabaseOrHiiProtocolsAreAssertions) {
  Dxe.StoreConfig(HexBytes("00 05 00 00 00 04 00 00"));
  Dxe.PcdInstalled = false;
  EXPECT_EQ(RunEntry(), EFI_SUCCESS);
  std::vector<std::string> Found = Assertions();
  // Stops the test before the indexing below could run past the end. Only the first three lines
  // are fixed, as the second token can add more.
  ASSERT_GE(Found.size(), 3u);
  EXPECT_EQ(Found[0], "!EFI_ERROR (Status)");
  EXPECT_EQ(Found[1], "mPcd != ((void *) 0)");
  EXPECT_EQ(Found[2], "!RETURN_ERROR (PcdStatus)");

  FakeDxe Fresh;
  Fresh.HiiInstalled = false;
  // Without the HII protocols the driver has nothing to go on with, so the hook throws at the
  // first assertion instead of letting it continue.
  Machine().OnHalt([] { throw HaltedForDebugger{}; });
  EXPECT_THROW(DisplaySetupDriverEntry(Fresh.ImageHandle(), Fresh.SystemTable()),
               HaltedForDebugger);
  EXPECT_EQ(Assertions(), std::vector<std::string>{"!EFI_ERROR (Status)"});
  // The hook is taken out again so that a later assertion does not throw.
  Machine().OnHalt(nullptr);
}

TEST_F(DriverEntryTest, EachFailureUndoesWhatWasDone) {
  struct Case {
    const char *Name;
    // A pointer to the status field to inject, so one loop can break a different service in each
    // case.
    EFI_STATUS FakeDxe::*Service;
    EFI_STATUS Injected, Returned;
    std::vector<std::string> Tail;  // the calls after the failing one
  } const Cases[] = {
      {"install", &FakeDxe::InstallStatus, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, {}},
      {"package list",
       &FakeDxe::NewPackageListStatus,
       EFI_DEVICE_ERROR,
       EFI_OUT_OF_RESOURCES,
       {"UninstallMultipleProtocolInterfaces"}},
      {"event",
       &FakeDxe::CreateEventStatus,
       EFI_OUT_OF_RESOURCES,
       EFI_OUT_OF_RESOURCES,
       {"RemovePackageList", "UninstallMultipleProtocolInterfaces"}},
      {"registration",
       &FakeDxe::RegisterNotifyStatus,
       EFI_INVALID_PARAMETER,
       EFI_INVALID_PARAMETER,
       {"CloseEvent", "RemovePackageList", "UninstallMultipleProtocolInterfaces"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    FakeDxe Fresh;
    Fresh.*C.Service = C.Injected;
    EXPECT_EQ(DisplaySetupDriverEntry(Fresh.ImageHandle(), Fresh.SystemTable()), C.Returned);
    EXPECT_FALSE(Fresh.Has(kDevicePathGuid) || Fresh.Has(kConfigAccessGuid));
    EXPECT_TRUE(Fresh.PackageLists.empty());
    for (const auto &Event : Fresh.Events) {
      // The fake keeps closed events in its list, so an event that was never closed is found here.
      EXPECT_TRUE(Event->Closed);
    }
    // Only the last calls are compared, as many as the case lists. The undo runs in reverse order
    // of the setup, and for the install case there is nothing to compare.
    std::vector<std::string> Tail(Fresh.Calls.end() - C.Tail.size(), Fresh.Calls.end());
    EXPECT_EQ(Tail, C.Tail);
    EXPECT_EQ(Fresh.LiveBlocks(), 0u);
    EXPECT_TRUE(Assertions().empty());
  }
}

TEST_F(DriverEntryTest, UnloadBeforeAnyGopClosesTheEvent) {
  ASSERT_EQ(RunEntry(), EFI_SUCCESS);
  Dxe.Calls.clear();
  EXPECT_EQ(Dxe.LoadedImage.Unload(Dxe.ImageHandle()), EFI_SUCCESS);
  // Uninstalling comes first because it is the step that can be refused while everything else is
  // still in place.
  EXPECT_EQ(Dxe.Calls, (std::vector<std::string>{"UninstallMultipleProtocolInterfaces",
                                                 "CloseEvent", "RemovePackageList"}));
  EXPECT_FALSE(Published());
  EXPECT_TRUE(Dxe.PackageLists.empty());
  EXPECT_FALSE(Dxe.GopEventOpen());
  EXPECT_TRUE(Assertions().empty());
  EXPECT_EQ(Dxe.LiveBlocks(), 0u);
}

// The notification that completes the form also closes the event, so the unload must not close it
// again. That is why CloseEvent is missing from the expected calls.
TEST_F(DriverEntryTest, UnloadAfterTheFormWasCompletedFreesTheModeList) {
  ASSERT_EQ(RunEntry(), EFI_SUCCESS);
  Dxe.InstallGop({{1024, 768}, {800, 600}});
  ASSERT_NE(mGopModes, nullptr);
  ASSERT_FALSE(Dxe.GopEventOpen());
  Dxe.Calls.clear();
  EXPECT_EQ(DisplaySetupUnload(Dxe.ImageHandle()), EFI_SUCCESS);
  EXPECT_EQ(Dxe.Calls,
            (std::vector<std::string>{"UninstallMultipleProtocolInterfaces", "RemovePackageList"}));
  EXPECT_EQ(mGopModes, nullptr);
  EXPECT_EQ(Dxe.LiveBlocks(), 0u);
  EXPECT_TRUE(Assertions().empty());
}

// A refused uninstall has to stop the unload before anything is released, since the driver stays
// loaded and its form stays reachable.
TEST_F(DriverEntryTest, UnloadThatCannotUninstallLeavesTheDriverWhole) {
  ASSERT_EQ(RunEntry(), EFI_SUCCESS);
  Dxe.UninstallStatus = EFI_ACCESS_DENIED;  // the browser holds the protocol open
  EXPECT_EQ(DisplaySetupUnload(Dxe.ImageHandle()), EFI_ACCESS_DENIED);
  EXPECT_TRUE(Dxe.Has(kDevicePathGuid) && Dxe.Has(kConfigAccessGuid));
  EXPECT_EQ(Dxe.PackageLists.size(), 1u);
  EXPECT_TRUE(Dxe.GopEventOpen());

  // Still working: a GOP completes the form, and a later unload succeeds.
  Dxe.InstallGop({{640, 480}});
  EXPECT_EQ(mGopModeCount, 1u);
  Dxe.UninstallStatus = EFI_SUCCESS;
  EXPECT_EQ(DisplaySetupUnload(Dxe.ImageHandle()), EFI_SUCCESS);
  EXPECT_FALSE(Published());
  EXPECT_EQ(Dxe.LiveBlocks(), 0u);
}

}  // namespace
