// SPDX-License-Identifier: BSD-2-Clause
// The real status-router.efi in the simulator: its PPIs after the entry, the
// table's growth and slot choice, and the dispatch to handlers that are host
// functions.
#include <gtest/gtest.h>

#include "StatusFixture.h"

namespace corvane::test {
namespace {

using sim::GuestAddress;

// Exercises registration and dispatch in the real router, and checks both the statuses it returns
// and the table it keeps in HOBs. Each test builds its own simulator, so no handler carries over
// from one test to the next. Most start the router, register numbered host handlers, send a report
// and compare the call order with the slots read from guest memory. Others hook into the dispatch
// itself, put a PPI in place before the router starts, or shrink the HOB list until a packet no
// longer fits.
TEST(StatusRouterSim, EntryInstallsBothPpisFromTheImageAndOneEmptyPacket) {
  StatusSim s;
  s.Start({kRouterImage});
  const sim::LoadedImage *router = s.Image("status-router.efi");
  ASSERT_NE(router, nullptr);
  // If the image sat at its preferred base, the address checks below would pass even with no
  // relocation applied.
  ASSERT_NE(router->base.value, router->pe.imageBase);  // relocated

  std::optional<sim::LocatedPpi> handlerPpi = s.pei().LocatePpi(kRscHandlerPpiGuid);
  std::optional<sim::LocatedPpi> statusCodePpi = s.pei().LocatePpi(kStatusCodePpiGuid);
  ASSERT_TRUE(handlerPpi && statusCodePpi);
  // Descriptors, PPIs and members all lie in the image: its relocations were applied.
  for (const sim::LocatedPpi &ppi : {*handlerPpi, *statusCodePpi}) {
    EXPECT_TRUE(router->Contains(ppi.descriptor)) << s.machine().Describe(ppi.descriptor);
    EXPECT_TRUE(router->Contains(ppi.ppi)) << s.machine().Describe(ppi.ppi);
    auto descriptor = s.memory().Read<EFI_PEI_PPI_DESCRIPTOR>(ppi.descriptor);
    // The PPI flag 0x10 together with the end-of-list flag 0x80000000: each descriptor is a list
    // of one.
    EXPECT_EQ(descriptor.Flags, 0x80000010u);
  }
  auto members = s.memory().ReadArray<uint64_t>(handlerPpi->ppi, 2);
  EXPECT_NE(s.machine().Describe(GuestAddress(members[0])).find("Register"), std::string::npos)
      << s.machine().Describe(GuestAddress(members[0]));
  EXPECT_NE(s.machine().Describe(GuestAddress(members[1])).find("Unregister"), std::string::npos);
  GuestAddress report(s.memory().Read<uint64_t>(statusCodePpi->ppi));
  EXPECT_NE(s.machine().Describe(report).find("ReportStatusCode"), std::string::npos);
  // Instance 1 would be a second PPI under the same GUID, so its absence shows that there is a
  // single one.
  EXPECT_FALSE(s.pei().LocatePpi(kStatusCodePpiGuid, 1));

  std::vector<PacketView> packets = s.Packets();
  ASSERT_EQ(packets.size(), 1u);
  // 24 bytes of GUID HOB header, 8 for the entry count and 64 slots of 8 bytes: 24 + 8 + 512 =
  // 544.
  EXPECT_EQ(packets[0].hob.length, 544);
  EXPECT_EQ(packets[0].numberOfEntries, 0u);
  // With no handler registered a report still succeeds.
  EXPECT_EQ(s.Report(EFI_PROGRESS_CODE, 1, 0), EFI_SUCCESS);
}

// The handler table and the log live in HOBs: the only writable data either
// image carries is the support library's console presence cache.
TEST(StatusRouterSim, ModulesKeepNoWritableStateOfTheirOwn) {
  StatusSim s;
  for (const std::string &path : {kRouterImage, kRecorderImage}) {
    // The images are loaded but not started, since the symbol map and section flags are all this
    // test reads.
    const sim::LoadedImage &image = s.machine().LoadImage(path);
    // An image without symbols would fail the comparison below for a misleading reason, so this
    // names the cause first.
    ASSERT_FALSE(image.map.empty()) << path;
    std::vector<std::string> writable;
    for (const auto &symbol : image.map.symbols()) {
      const image::PeSection *section = image.pe.sectionForRva(symbol.rva);
      if (section != nullptr && section->writable()) writable.push_back(symbol.name);
    }
    // The comparison is exact, so a new global in a writable section of either image fails here by
    // name.
    EXPECT_EQ(writable, (std::vector<std::string>{"?mDebugConsole@@3UDebugConsoleCache@@A"}))
        << image.name;
  }
}

TEST(StatusRouterSim, StatusCodePpiInstalledBeforeTheRouterIsReplaced) {
  StatusSim s;
  bool earlyCalled = false;
  GuestAddress early =
      s.pei().HostFunction("EarlyStatusCode.ReportStatusCode", [&](sim::ServiceCall &) {
        earlyCalled = true;
        return EFI_SUCCESS;
      });
  GuestAddress earlyPpi = s.memory().Allocate(sizeof(EFI_PEI_PROGRESS_CODE_PPI));
  // The PPI has a single member, so writing the host function's address to its first 8 bytes
  // completes it.
  s.memory().Write<uint64_t>(earlyPpi, early.value);
  s.pei().InstallPpi(kStatusCodePpiGuid, earlyPpi);

  s.Start({kRouterImage});
  std::optional<sim::LocatedPpi> located = s.pei().LocatePpi(kStatusCodePpiGuid);
  ASSERT_TRUE(located);
  EXPECT_TRUE(s.Image("status-router.efi")->Contains(located->ppi))
      << s.machine().Describe(located->ppi);
  // The router takes the early PPI's place instead of adding a second instance beside it. Callers
  // that locate the PPI later therefore reach the router.
  EXPECT_FALSE(s.pei().LocatePpi(kStatusCodePpiGuid, 1));

  ASSERT_EQ(s.Register(s.Handler(1)), EFI_SUCCESS);
  EXPECT_EQ(s.Report(EFI_PROGRESS_CODE, 0x03031006, 0), EFI_SUCCESS);
  EXPECT_EQ(s.CallOrder(), (std::vector<int>{1}));
  EXPECT_FALSE(earlyCalled);
}

TEST(StatusRouterSim, RegisterAndUnregisterRefuseNullDuplicateAndAbsentHandlers) {
  StatusSim s;
  s.Start({kRouterImage});
  EXPECT_EQ(s.Register(GuestAddress()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(s.Unregister(GuestAddress()), EFI_INVALID_PARAMETER);
  // Handler 1 exists as a function but is not registered yet, which makes this the absent case.
  // The same address then succeeds once and is refused as a duplicate, leaving one used slot.
  EXPECT_EQ(s.Unregister(s.Handler(1)), EFI_NOT_FOUND);
  EXPECT_EQ(s.Register(s.Handler(1)), EFI_SUCCESS);
  EXPECT_EQ(s.Register(s.Handler(1)), EFI_ALREADY_STARTED);
  EXPECT_EQ(s.SlotIds(s.Packets()[0]), (std::vector<int>{1}));
}

TEST(StatusRouterSim, SixtyFifthRegistrationCreatesASecond544ByteHob) {
  StatusSim s;
  s.Start({kRouterImage});
  for (int id = 0; id < 64; ++id) ASSERT_EQ(s.Register(s.Handler(id)), EFI_SUCCESS);
  ASSERT_EQ(s.Packets().size(), 1u);
  EXPECT_EQ(s.Packets()[0].numberOfEntries, 64u);

  ASSERT_EQ(s.Register(s.Handler(64)), EFI_SUCCESS);
  std::vector<PacketView> packets = s.Packets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[1].hob.length, 544);
  EXPECT_EQ(packets[1].hob.type, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(s.SlotIds(packets[1]), (std::vector<int>{64}));

  EXPECT_EQ(s.Report(EFI_PROGRESS_CODE, 1, 0), EFI_SUCCESS);
  // Dispatch goes through the packets in order of creation, so handler 64 in the second packet
  // runs last.
  EXPECT_EQ(s.CallOrder(), Range(0, 65));
}

TEST(StatusRouterSim, EmptiedSlotIsReusedOnlyInAFullPacket) {
  StatusSim s;
  s.Start({kRouterImage});
  // H1, H2, H3; unregister H2; register H4: H4 goes behind the used slots.
  for (int id = 1; id <= 3; ++id) ASSERT_EQ(s.Register(s.Handler(id)), EFI_SUCCESS);
  ASSERT_EQ(s.Unregister(s.Handler(2)), EFI_SUCCESS);
  ASSERT_EQ(s.Register(s.Handler(4)), EFI_SUCCESS);
  EXPECT_EQ(s.Packets()[0].numberOfEntries, 4u);
  // Unregistering clears the slot but leaves the count alone. With room left behind the used
  // slots, handler 4 goes to slot 3 and slot 1 stays empty, and the dispatch passes over it.
  EXPECT_EQ(s.SlotIds(s.Packets()[0]), (std::vector<int>{1, -2, 3, 4}));
  EXPECT_EQ(s.Report(EFI_PROGRESS_CODE, 1, 0), EFI_SUCCESS);
  EXPECT_EQ(s.CallOrder(), (std::vector<int>{1, 3, 4}));

  // Fill the packet to 64 (slots 4..63), then the emptied slot 1 takes the
  // next handler; an emptied slot 10 of the full packet is reused likewise.
  for (int id = 10; id < 70; ++id) ASSERT_EQ(s.Register(s.Handler(id)), EFI_SUCCESS);
  ASSERT_EQ(s.Packets()[0].numberOfEntries, 64u);
  ASSERT_EQ(s.Register(s.Handler(5)), EFI_SUCCESS);
  ASSERT_EQ(s.Packets().size(), 1u);
  EXPECT_EQ(s.SlotIds(s.Packets()[0])[1], 5);

  // Slot 4 took handler 10, so slot 10 holds handler 16. Looking the number up in the slots keeps
  // the test independent of that arithmetic.
  ASSERT_EQ(s.Unregister(s.Handler(s.SlotIds(s.Packets()[0])[10])), EFI_SUCCESS);
  ASSERT_EQ(s.Register(s.Handler(100)), EFI_SUCCESS);
  ASSERT_EQ(s.Packets().size(), 1u);
  EXPECT_EQ(s.Packets()[0].numberOfEntries, 64u);
  std::vector<int> slots = s.SlotIds(s.Packets()[0]);
  EXPECT_EQ(slots[10], 100);
  // The log still holds calls 1, 3, 4 from the first report, which would upset the comparison
  // below.
  s.ClearCalls();
  EXPECT_EQ(s.Report(EFI_PROGRESS_CODE, 1, 0), EFI_SUCCESS);
  // Dispatch follows slot order, not order of registration: 1, 5, 3, 4, 10 and so on, with handler
  // 100 between 15 and 17.
  EXPECT_EQ(s.CallOrder(), slots);
}

TEST(StatusRouterSim, HandlersGetTheSixArgumentsAndAFailureStopsNoOne) {
  StatusSim s;
  s.Start({kRouterImage});
  for (int id = 1; id <= 3; ++id) ASSERT_EQ(s.Register(s.Handler(id)), EFI_SUCCESS);
  // The error goes to the first handler in line, so handlers 2 and 3 running shows that the
  // dispatch carries on. Report still returns success.
  s.OnCall(1, [](sim::ServiceCall &) { return EFI_DEVICE_ERROR; });
  GuestAddress callerId = s.memory().Allocate(sizeof(EFI_GUID), 8, 0x11);
  GuestAddress data = s.memory().Allocate(sizeof(EFI_STATUS_CODE_DATA), 8, 0x22);

  EXPECT_EQ(s.Report(EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x03058003, 7, callerId, data), EFI_SUCCESS);
  ASSERT_EQ(s.CallOrder(), (std::vector<int>{1, 2, 3}));
  for (const HandlerCall &call : s.calls()) {
    EXPECT_EQ(call.args[0], s.pei().servicesPointer().value);
    // EFI_ERROR_CODE is 2 and EFI_ERROR_MAJOR is 0x80000000; the router passes the type on
    // unchanged.
    EXPECT_EQ(call.args[1], 0x80000002u);
    EXPECT_EQ(call.args[2], 0x03058003u);
    // The instance is a 32-bit argument, so only the low half of the 64-bit value read for it is
    // compared.
    EXPECT_EQ(static_cast<uint32_t>(call.args[3]), 7u);
    EXPECT_EQ(call.args[4], callerId.value);
    EXPECT_EQ(call.args[5], data.value);
  }
}

TEST(StatusRouterSim, HandlerRegisteredDuringADispatchIsCalledInIt) {
  StatusSim s;
  s.Start({kRouterImage});
  for (int id = 0; id < 64; ++id) ASSERT_EQ(s.Register(s.Handler(id)), EFI_SUCCESS);
  // Handler 1 adds one behind the used slots of a packet that is full: it
  // lands in a new packet, created during the dispatch.
  s.OnCall(1, [&](sim::ServiceCall &) {
    // Handler(150) grows the fixture's action list while handler 1's own action is running, which
    // works because the fixture runs a copy. The action suits a single report: a second one would
    // get EFI_ALREADY_STARTED here.
    EXPECT_EQ(s.Register(s.Handler(150)), EFI_SUCCESS);
    return EFI_SUCCESS;
  });
  EXPECT_EQ(s.Report(EFI_PROGRESS_CODE, 1, 0), EFI_SUCCESS);
  std::vector<int> expected = Range(0, 64);
  expected.push_back(150);
  EXPECT_EQ(s.CallOrder(), expected);
  EXPECT_EQ(s.Packets().size(), 2u);
}

TEST(StatusRouterSim, ReportFromAHandlerRunsACompleteNestedDispatch) {
  StatusSim s;
  s.Start({kRouterImage});
  for (int id = 1; id <= 3; ++id) ASSERT_EQ(s.Register(s.Handler(id)), EFI_SUCCESS);
  bool nested = false;
  s.OnCall(2, [&](sim::ServiceCall &) {
    if (!nested) {
      // Set before the nested report, because that report calls handler 2 again and would
      // otherwise recurse without end.
      nested = true;
      EXPECT_EQ(s.pei().ReportStatusCode(EFI_DEBUG_CODE, 2, 0), EFI_SUCCESS);
    }
    return EFI_SUCCESS;
  });
  EXPECT_EQ(s.Report(EFI_PROGRESS_CODE, 1, 0), EFI_SUCCESS);
  // The outer dispatch calls 1 and 2, the nested one then runs 1, 2, 3 to its end, and the outer
  // one finishes with 3. Entry 2 of the log is thus the first nested call, which carries the debug
  // type.
  EXPECT_EQ(s.CallOrder(), (std::vector<int>{1, 2, 1, 2, 3, 3}));
  EXPECT_EQ(s.calls()[2].args[1], static_cast<uint64_t>(EFI_DEBUG_CODE));
}

TEST(StatusRouterSim, PacketThatCannotBeCreatedHaltsOnItsAssertions) {
  // Room in the HOB list for the first packet only; the machine releases each
  // halt as a debugger would, so both assertions show.
  sim::PeiConfig config;
  // 56 bytes for the handoff HOB, 544 for the first packet, 8 for the end HOB and 64 spare, far
  // short of another 544.
  config.hobListCapacity = 56 + 544 + 8 + 64;
  config.machine.releaseHalts = true;
  StatusSim s(config);
  s.Start({kRouterImage});
  for (int id = 0; id < 64; ++id) ASSERT_EQ(s.Register(s.Handler(id)), EFI_SUCCESS);
  ASSERT_TRUE(s.machine().releasedHalts().empty());

  // With both halts released the code runs on past its assertions, so the error status it returns
  // can be checked too.
  EXPECT_EQ(s.Register(s.Handler(64)), EFI_OUT_OF_RESOURCES);
  const std::vector<std::string> &halts = s.machine().releasedHalts();
  ASSERT_EQ(halts.size(), 2u) << s.machine().console().text();
  // The first halt is the failed HOB creation; the second is the router's own check of the result
  // it got.
  EXPECT_TRUE(halts[0].ends_with(": Hob != ((void *) 0)")) << halts[0];
  EXPECT_TRUE(halts[1].starts_with("ASSERT firmware/status-router/StatusRouter.cpp(")) << halts[1];
  EXPECT_TRUE(halts[1].ends_with(": NumberOfEntries != ((void *) 0)")) << halts[1];
  // The failed attempt leaves no partial packet in the HOB list.
  EXPECT_EQ(s.Packets().size(), 1u);
}

}  // namespace
}  // namespace corvane::test
