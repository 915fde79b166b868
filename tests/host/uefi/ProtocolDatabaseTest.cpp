// SPDX-License-Identifier: BSD-2-Clause
#include "uefi/ProtocolDatabase.h"

#include <gtest/gtest.h>

#include "Protocol/GraphicsOutput.h"
#include "Protocol/LoadedImage.h"

namespace corvane::sim::uefi {
namespace {

// Drives a protocol database through installs, lookups, uninstalls and notify registrations,
// checking the status and the output values. Each test builds its own Fixture, whose two callbacks
// hand the database new tokens and record the events it signals. A handle variable starts at 0,
// the first install fills it in, and later calls pass it back to reach the same handle. Interfaces
// are plain numbers that the tests only compare.
const EFI_GUID kGop = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
const EFI_GUID kLoadedImage = EFI_LOADED_IMAGE_PROTOCOL_GUID;

// Both callbacks capture this, so a Fixture must stay where it was built. db is declared last so
// that the counter and the list exist before it and outlive it. The counter is raised before it is
// returned, so the first token is 0x1010.
struct Fixture {
  uint64_t nextToken = 0x1000;
  std::vector<uint64_t> signalled;
  ProtocolDatabase db{[this] { return nextToken += 0x10; },
                      [this](uint64_t e) { signalled.push_back(e); }};
};

TEST(ProtocolDatabase, InstallsFindsAndRefusesDuplicates) {
  Fixture f;
  uint64_t handle = 0;
  ASSERT_EQ(f.db.Install(handle, kGop, 0xA000), EFI_SUCCESS);
  EXPECT_NE(handle, 0u);
  // The handle is no longer 0, so this adds to it. A handle holds a GUID once, even if the
  // interface differs.
  EXPECT_EQ(f.db.Install(handle, kGop, 0xB000), EFI_INVALID_PARAMETER);
  ASSERT_EQ(f.db.Install(handle, kLoadedImage, 0xC000), EFI_SUCCESS);

  uint64_t interface = 0;
  EXPECT_EQ(f.db.HandleProtocol(handle, kLoadedImage, interface), EFI_SUCCESS);
  EXPECT_EQ(interface, 0xC000u);
  EXPECT_EQ(f.db.HandleProtocol(0xDEAD, kGop, interface), EFI_UNSUPPORTED);
  uint64_t stranger = 0xDEAD;
  EXPECT_EQ(f.db.Install(stranger, kGop, 1), EFI_INVALID_PARAMETER);

  // A second GOP on a new handle: LocateProtocol still gives the first.
  uint64_t second = 0;
  ASSERT_EQ(f.db.Install(second, kGop, 0xD000), EFI_SUCCESS);
  // Key 0 means no registration, so the search goes by GUID alone.
  ASSERT_EQ(f.db.LocateProtocol(kGop, 0, interface), EFI_SUCCESS);
  EXPECT_EQ(interface, 0xA000u);
  std::vector<uint64_t> handles;
  ASSERT_EQ(f.db.LocateHandles(ByProtocol, &kGop, 0, handles), EFI_SUCCESS);
  EXPECT_EQ(handles, (std::vector<uint64_t>{handle, second}));
}

// The handle table has a size in handles and in interfaces: a full table
// refuses with EFI_OUT_OF_RESOURCES, and an uninstall makes room again.
TEST(ProtocolDatabase, AFullTableRefusesUntilSomethingIsUninstalled) {
  Fixture f;
  std::vector<uint64_t> handles(kMaxHandles);
  for (uint64_t &h : handles) ASSERT_EQ(f.db.Install(h, kGop, 0xA000), EFI_SUCCESS);
  uint64_t another = 0;
  EXPECT_EQ(f.db.Install(another, kGop, 0xA000), EFI_OUT_OF_RESOURCES) << "no handle left";
  EXPECT_EQ(another, 0u);
  // Interfaces on the handles there are, up to the table's total.
  for (size_t i = kMaxHandles, n = 0; i < kMaxProtocolInterfaces; ++i, ++n) {
    EFI_GUID guid = kLoadedImage;
    // Each handle already has its GOP, so i starts at kMaxHandles. Data1 grows by one per full
    // round: n below kMaxHandles uses kLoadedImage itself, the next round Data1 + 1, so no handle
    // is given the same GUID twice.
    guid.Data1 += static_cast<uint32_t>(n / kMaxHandles);
    ASSERT_EQ(f.db.Install(handles[n % kMaxHandles], guid, 0xB000), EFI_SUCCESS) << i;
  }
  EXPECT_EQ(f.db.Install(handles[0], kLoadedImage, 0xC000), EFI_INVALID_PARAMETER)
      << "a duplicate is still a duplicate";
  EFI_GUID fresh = kLoadedImage;
  // No GUID above has this Data4, so the refusal comes from the total, not from a duplicate.
  fresh.Data4[7] ^= 0xFF;
  EXPECT_EQ(f.db.Install(handles[0], fresh, 0xC000), EFI_OUT_OF_RESOURCES) << "no interface left";
  // handles[0] still holds kLoadedImage, so it remains a handle that the next install can add to.
  ASSERT_EQ(f.db.Uninstall(handles[0], kGop, 0xA000), EFI_SUCCESS);
  EXPECT_EQ(f.db.Install(handles[0], fresh, 0xC000), EFI_SUCCESS);
}

TEST(ProtocolDatabase, UninstallRemovesTheInterfaceAndEmptyHandles) {
  Fixture f;
  uint64_t handle = 0;
  ASSERT_EQ(f.db.Install(handle, kGop, 0xA000), EFI_SUCCESS);
  EXPECT_EQ(f.db.Uninstall(handle, kGop, 0xB000), EFI_NOT_FOUND) << "not the installed interface";
  EXPECT_EQ(f.db.Uninstall(handle, kGop, 0xA000), EFI_SUCCESS);
  EXPECT_FALSE(f.db.isHandle(handle));
  uint64_t interface = 0;
  EXPECT_EQ(f.db.LocateProtocol(kGop, 0, interface), EFI_NOT_FOUND);
}

TEST(ProtocolDatabase, NotifyRegistrationSeesEachLaterInstallOnce) {
  Fixture f;
  uint64_t early = 0;
  ASSERT_EQ(f.db.Install(early, kGop, 0xA000), EFI_SUCCESS);
  uint64_t key = 0;
  ASSERT_EQ(f.db.RegisterNotify(kGop, 0x7000, key), EFI_SUCCESS);
  uint64_t interface = 0;
  EXPECT_EQ(f.db.LocateProtocol(kGop, key, interface), EFI_NOT_FOUND)
      << "installs before registering are not new";

  uint64_t h1 = 0, h2 = 0, other = 0;
  ASSERT_EQ(f.db.Install(h1, kGop, 0xB000), EFI_SUCCESS);
  ASSERT_EQ(f.db.Install(other, kLoadedImage, 0xE000), EFI_SUCCESS);
  ASSERT_EQ(f.db.Install(h2, kGop, 0xC000), EFI_SUCCESS);
  EXPECT_EQ(f.signalled, (std::vector<uint64_t>{0x7000, 0x7000}));

  // A lookup by key takes the oldest install not yet seen, here 0xB000 on h1. LocateHandles with
  // the same key continues from there, so it gets h2 alone and the lookup after it finds nothing.
  ASSERT_EQ(f.db.LocateProtocol(kGop, key, interface), EFI_SUCCESS);
  EXPECT_EQ(interface, 0xB000u);
  std::vector<uint64_t> handles;
  ASSERT_EQ(f.db.LocateHandles(ByRegisterNotify, nullptr, key, handles), EFI_SUCCESS);
  EXPECT_EQ(handles, std::vector<uint64_t>{h2});
  EXPECT_EQ(f.db.LocateProtocol(kGop, key, interface), EFI_NOT_FOUND);

  f.db.ForgetEvent(0x7000);
  uint64_t h3 = 0;
  ASSERT_EQ(f.db.Install(h3, kGop, 0xF000), EFI_SUCCESS);
  EXPECT_EQ(f.signalled.size(), 2u) << "a closed event is not signalled";
}

}  // namespace
}  // namespace corvane::sim::uefi
