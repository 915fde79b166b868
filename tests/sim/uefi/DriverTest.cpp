// SPDX-License-Identifier: BSD-2-Clause
// A boot service driver in the UEFI platform: started with the driver's
// memory types, resident after its entry, called from the host through the
// protocol it installed, unloaded through its Unload function; and the GOP
// notifications it registers for at each install time a scenario chooses.
#include <filesystem>

#include "DriverFixture.h"
#include "Protocol/GraphicsOutput.h"
#include "Protocol/LoadedImage.h"
#include "core/EfiStatus.h"
#include "uefi/GraphicsOutput.h"
#include "uefi/ImageServices.h"

namespace corvane::test {
namespace {

using sim::GuestAddress;
using sim::OutcomeKind;
using sim::uefi::GopInstall;
using sim::uefi::GopSpec;
using sim::uefi::UefiConfig;

std::string Status(uint64_t s) { return sim::EfiStatusName(s); }

TEST(Driver, StaysResidentInBootServicesMemoryAndAnswersTheHost) {
  DriverSim d;
  const sim::uefi::DriverRun run = d.Start();
  EXPECT_EQ(d.image->pe.subsystem, 11);
  ASSERT_EQ(run.outcome.kind, OutcomeKind::Returned) << d.Explain();
  EXPECT_EQ(Status(run.outcome.status), "EFI_SUCCESS");
  EXPECT_TRUE(run.resident);

  const GuestAddress li = d.uefi.images().loadedImage(run.imageHandle);
  ASSERT_FALSE(li.isNull());
  const auto image = d.uefi.memory().Read<EFI_LOADED_IMAGE_PROTOCOL>(li);
  EXPECT_EQ(image.ImageCodeType, EfiBootServicesCode);
  EXPECT_EQ(image.ImageDataType, EfiBootServicesData);
  EXPECT_EQ(d.uefi.memoryMap().typeAt(d.image->base.value), EfiBootServicesCode);

  // The protocol the entry installed works after the entry returned.
  const GuestAddress protocol = d.uefi.FindProtocol(kDriverProtocol, run.imageHandle);
  ASSERT_FALSE(protocol.isNull());
  const sim::GuestCallResult r = d.uefi.CallMember(protocol, kAddOneOffset, {protocol.value, 41});
  ASSERT_TRUE(r.returned) << d.Explain();
  EXPECT_EQ(r.value, 42u);
  EXPECT_EQ(d.Probe("AddOneCount"), 1u);
}

TEST(Driver, UnloadImageCallsItsUnloadThenFreesIt) {
  DriverSim d;
  const uint64_t handle = d.Start().imageHandle;
  const sim::LoadedImage &image = *d.image;
  EXPECT_EQ(Status(d.uefi.UnloadImage(handle)), "EFI_SUCCESS") << d.Explain();
  EXPECT_EQ(d.Probe("UnloadCount"), 1u);
  EXPECT_FALSE(d.uefi.protocols().isHandle(handle)) << "Unload took its protocol, the platform "
                                                       "the loaded image protocol";
  EXPECT_EQ(d.uefi.memoryMap().typeAt(image.base.value), EfiConventionalMemory);
  EXPECT_EQ(Status(d.uefi.UnloadImage(handle)), "EFI_INVALID_PARAMETER");
  EXPECT_EQ(d.Probe("UnloadCount"), 1u);

  // Freed code is not run: a late notification into it stops the run.
  const sim::GuestCallResult late = d.uefi.CallGuest(*image.Symbol("SeenCount"), {});
  EXPECT_FALSE(late.returned);
  EXPECT_EQ(d.uefi.machine().outcome().kind, OutcomeKind::Fault);
  EXPECT_NE(d.uefi.machine().outcome().detail.find("call into sim-uefi-driver.efi at 0x"),
            std::string::npos)
      << d.uefi.machine().outcome().detail;
}

TEST(Driver, WhoseEntryFailsIsUnloadedWithoutItsUnload) {
  DriverSim d;
  const char16_t name[] = u"FailEntry";
  const uint8_t value[] = {1};
  ASSERT_EQ(d.uefi.variables().Set(name, kDriverProtocol, EFI_VARIABLE_BOOTSERVICE_ACCESS, value),
            EFI_SUCCESS);
  const sim::uefi::DriverRun run = d.Start();
  EXPECT_EQ(Status(run.outcome.status), "EFI_DEVICE_ERROR") << d.Explain();
  EXPECT_FALSE(run.resident);
  EXPECT_TRUE(d.uefi.images().loadedImage(run.imageHandle).isNull());
  EXPECT_EQ(d.uefi.memoryMap().typeAt(d.image->base.value), EfiConventionalMemory);
  EXPECT_EQ(d.Probe("UnloadCount"), 0u);
}

TEST(Driver, StartRefusesAnImageOfAnotherSubsystem) {
  if (!std::filesystem::exists(kApplication)) GTEST_SKIP() << "no loader image in this build";
  sim::uefi::UefiPlatform uefi;
  try {
    static_cast<void>(uefi.StartDriver(kApplication));
    FAIL() << "an application started as a driver";
  } catch (const sim::SimError &e) {
    EXPECT_NE(std::string(e.what()).find("subsystem is 10"), std::string::npos) << e.what();
  }
}

// The GOPs a scenario installs, and when; which of them the driver's
// registration reports (by index into the platform's GOPs in install order).
struct GopTimeCase {
  const char *name;
  std::vector<GopInstall> gops;
  std::vector<size_t> reported;
};
const GopTimeCase kGopTimes[] = {
    {"before the driver", {GopInstall::AtStart}, {}},
    {"after its entry", {GopInstall::AfterEntry}, {0}},
    {"not at all", {}, {}},
    {"two after its entry", {GopInstall::AfterEntry, GopInstall::AfterEntry}, {0, 1}},
    {"one before, one after", {GopInstall::AtStart, GopInstall::AfterEntry}, {1}},
};

TEST(Driver, GopRegistrationReportsOnlyLaterInstallsInOrderOnceEach) {
  for (const GopTimeCase &c : kGopTimes) {
    SCOPED_TRACE(c.name);
    UefiConfig config;
    config.gops.clear();
    for (GopInstall when : c.gops) config.gops.push_back({.install = when});
    DriverSim d(config);
    ASSERT_TRUE(d.Start().resident) << d.Explain();
    ASSERT_EQ(d.uefi.gops().size(), c.gops.size());
    ASSERT_EQ(d.Probe("SeenCount"), c.reported.size()) << d.Explain();
    for (size_t i = 0; i < c.reported.size(); ++i) {
      EXPECT_EQ(d.Probe("Seen", {i}), d.uefi.gops()[c.reported[i]]->protocol().value) << i;
    }
    EXPECT_EQ(d.Probe("NotifyTpl"), static_cast<uint64_t>(TPL_CALLBACK));

    // Signalled again with nothing new: nothing is reported twice.
    EXPECT_EQ(Status(d.Probe("SignalAgain")), "EFI_SUCCESS");
    EXPECT_EQ(d.Probe("SeenCount"), c.reported.size());
    // A second driver's entry installs nothing more.
    static_cast<void>(d.uefi.StartDriver(kDriver));
    EXPECT_EQ(d.uefi.gops().size(), c.gops.size());
    // A GOP installed on request later is reported, and only it.
    const GuestAddress later = d.uefi.InstallGop({.modes = {{640, 480}}}).protocol();
    ASSERT_EQ(d.Probe("SeenCount"), c.reported.size() + 1);
    EXPECT_EQ(d.Probe("Seen", {c.reported.size()}), later.value);
  }
}

}  // namespace
}  // namespace corvane::test
