// SPDX-License-Identifier: BSD-2-Clause
// The status code router's logic over the fake PEI foundation: registration
// and its slot choice, dispatch order, re-entry, and the entry point's PPIs.
#include <gtest/gtest.h>

#include <vector>

#include "FakeMachine.h"
#include "FakePeiFoundation.h"
#include "StatusNames.h"
#include "StatusRouter.h"
#include "TestHandlers.h"

namespace {

// Runs the router's real entry point on a fake foundation and registers numbered handlers through
// the PPI it installs. Results are read in two places: the callback packets in the HOB list show
// which slot a handler took, and the call record behind Handlers() shows who was called and in
// what order. That record lies outside the fixture, so it has to be cleared between uses. Tests
// that need an earlier PPI or an injected failure before the entry runs build their own foundation
// instead of using the fixture.
const EFI_GUID kRscHandlerPpiGuid = EFI_PEI_RSC_HANDLER_PPI_GUID;
const EFI_GUID kStatusCodePpiGuid = EFI_PEI_REPORT_PROGRESS_CODE_PPI_GUID;
const EFI_GUID kCallbackHobGuid = RSC_CALLBACK_HOB_GUID;

class StatusRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The record and the OnCall hook are not fixture members, so whatever an earlier test left
    // there would leak into this one.
    Handlers().Clear();
    Handlers().OnCall = nullptr;
    ASSERT_STATUS(EFI_SUCCESS, StatusRouterEntry(nullptr, Foundation.Services()));
    Ppi = static_cast<EFI_PEI_RSC_HANDLER_PPI *>(Foundation.LocatePpi(kRscHandlerPpiGuid));
    ASSERT_NE(Ppi, nullptr);
  }
  // The hook may capture locals of the test body by reference, and those are gone by now.
  void TearDown() override { Handlers().OnCall = nullptr; }

  // Walks the HOB list anew on each call, so a packet created since the last call is included.
  std::vector<RscCallbackPacket *> Packets() {
    std::vector<RscCallbackPacket *> Found;
    for (EFI_HOB_GUID_TYPE *Hob : Foundation.Hobs().GuidHobs(kCallbackHobGuid)) {
      // 24 bytes of GUID HOB header, 8 for the entry count and 64 callback pointers of 8 bytes: 24
      // + 8 + 512 = 544.
      EXPECT_EQ(Hob->Header.HobLength, 544);
      Found.push_back(reinterpret_cast<RscCallbackPacket *>(reinterpret_cast<UINT8 *>(Hob) + 24));
    }
    return Found;
  }

  // The handler numbers in a packet's used slots; -1 for an empty slot.
  static std::vector<int> Slots(const RscCallbackPacket *Packet) {
    std::vector<int> Ids;
    // NumberOfEntries also counts slots emptied by Unregister, which is why -1 can appear. Slots
    // past the count are not looked at.
    for (UINTN i = 0; i < Packet->NumberOfEntries; i++) {
      Ids.push_back(Packet->Callbacks[i] == nullptr ? -1 : HandlerId(Packet->Callbacks[i]));
    }
    return Ids;
  }

  // A failed assertion leaves only this helper; the calling test goes on.
  void RegisterRange(int First, int Count) {
    for (int Id = First; Id < First + Count; Id++) {
      ASSERT_STATUS(EFI_SUCCESS, Ppi->Register(Handler(Id)));
    }
  }

  // Clearing first limits the result to this one report. The OnCall hook has to survive Clear(),
  // because tests set it before they call this.
  std::vector<int> DispatchOrder() {
    Handlers().Clear();
    EXPECT_STATUS(EFI_SUCCESS, Foundation.ReportStatusCode(EFI_PROGRESS_CODE, 0x03031006, 0));
    return Handlers().Order();
  }

  static std::vector<int> Range(int First, int Count) {
    std::vector<int> Ids;
    for (int Id = First; Id < First + Count; Id++) {
      Ids.push_back(Id);
    }
    return Ids;
  }

  FakePeiFoundation Foundation;
  EFI_PEI_RSC_HANDLER_PPI *Ppi = nullptr;
};

TEST_F(StatusRouterTest, EntryBuildsOneEmptyPacketAndInstallsHandlerPpiBeforeStatusCodePpi) {
  std::vector<RscCallbackPacket *> Table = Packets();
  ASSERT_EQ(Table.size(), 1u);
  EXPECT_EQ(Table[0]->NumberOfEntries, 0u);

  // Compared by address: the database must hand out the module's own interface, not a copy.
  EXPECT_EQ(Ppi, &mRscHandlerPpi);
  EXPECT_EQ(Ppi->Register, &Register);
  EXPECT_EQ(Ppi->Unregister, &Unregister);
  EXPECT_EQ(Foundation.LocatePpi(kStatusCodePpiGuid), &mStatusCodePpi);
  // The exact list also shows that nothing else was installed and nothing reinstalled.
  EXPECT_EQ(Foundation.PpiCalls(),
            (std::vector<std::string>{"install " + GuidText(kRscHandlerPpiGuid),
                                      "install " + GuidText(kStatusCodePpiGuid)}));
  // The PPI flag 0x10 together with the end-of-list flag 0x80000000, so each descriptor is a
  // complete list of one.
  EXPECT_EQ(RscHandlerPpiDescriptor.Flags, 0x80000010u);
  EXPECT_EQ(StatusCodePpiDescriptor.Flags, 0x80000010u);
  EXPECT_EQ(Machine().HaltCount(), 0u);
}

TEST_F(StatusRouterTest, NullHandlerIsRejectedByRegisterAndUnregister) {
  RegisterRange(1, 1);
  EXPECT_STATUS(EFI_INVALID_PARAMETER, Ppi->Register(nullptr));
  EXPECT_STATUS(EFI_INVALID_PARAMETER, Ppi->Unregister(nullptr));
  // Neither rejected call used up a slot or touched the registered handler.
  EXPECT_EQ(Slots(Packets()[0]), (std::vector<int>{1}));
}

TEST_F(StatusRouterTest, DuplicateRegistrationIsRefusedAcrossTheWholeTable) {
  RegisterRange(0, 65);  // a full first packet and one handler in the second
  EXPECT_STATUS(EFI_ALREADY_STARTED, Ppi->Register(Handler(3)));
  EXPECT_STATUS(EFI_ALREADY_STARTED, Ppi->Register(Handler(64)));
  // A duplicate is found even behind an emptied slot that would take it.
  ASSERT_STATUS(EFI_SUCCESS, Ppi->Unregister(Handler(10)));
  // Slot 10 of the first packet is free while handler 64 sits in the second. Taking the free slot
  // before searching both packets would register 64 twice.
  EXPECT_STATUS(EFI_ALREADY_STARTED, Ppi->Register(Handler(64)));

  std::vector<RscCallbackPacket *> Table = Packets();
  ASSERT_EQ(Table.size(), 2u);
  // Unregister clears the slot but does not lower the count, so the packet still counts as full.
  EXPECT_EQ(Table[0]->NumberOfEntries, 64u);
  EXPECT_EQ(Table[0]->Callbacks[10], nullptr);
  EXPECT_EQ(Slots(Table[1]), (std::vector<int>{64}));
}

TEST_F(StatusRouterTest, UnregisteringAnAbsentHandlerGivesNotFound) {
  EXPECT_STATUS(EFI_NOT_FOUND, Ppi->Unregister(Handler(1)));
  RegisterRange(1, 1);
  EXPECT_STATUS(EFI_SUCCESS, Ppi->Unregister(Handler(1)));
  EXPECT_STATUS(EFI_NOT_FOUND, Ppi->Unregister(Handler(1)));
  // The slot stays in the count as an empty one.
  EXPECT_EQ(Slots(Packets()[0]), (std::vector<int>{-1}));
}

TEST_F(StatusRouterTest, SixtyFifthRegistrationCreatesASecondPacket) {
  RegisterRange(0, 64);
  ASSERT_EQ(Packets().size(), 1u);
  EXPECT_EQ(Packets()[0]->NumberOfEntries, 64u);

  ASSERT_STATUS(EFI_SUCCESS, Ppi->Register(Handler(64)));
  std::vector<RscCallbackPacket *> Table = Packets();
  ASSERT_EQ(Table.size(), 2u);
  EXPECT_EQ(Table[0]->NumberOfEntries, 64u);
  EXPECT_EQ(Slots(Table[1]), (std::vector<int>{64}));
  // The dispatch goes from the first packet on into the second, in registration order.
  EXPECT_EQ(DispatchOrder(), Range(0, 65));
}

TEST_F(StatusRouterTest, EmptiedSlotOfAPacketWithRoomStaysEmpty) {
  RegisterRange(1, 3);
  ASSERT_STATUS(EFI_SUCCESS, Ppi->Unregister(Handler(2)));
  ASSERT_STATUS(EFI_SUCCESS, Ppi->Register(Handler(4)));

  // The count is 3 of 64, so handler 4 is appended in slot 3 and slot 1 is left alone. New
  // handlers are therefore called after the older ones.
  EXPECT_EQ(Slots(Packets()[0]), (std::vector<int>{1, -1, 3, 4}));
  EXPECT_EQ(DispatchOrder(), (std::vector<int>{1, 3, 4}));
}

TEST_F(StatusRouterTest, EmptiedSlotOfAFullPacketIsReused) {
  RegisterRange(0, 64);
  ASSERT_STATUS(EFI_SUCCESS, Ppi->Unregister(Handler(10)));
  ASSERT_STATUS(EFI_SUCCESS, Ppi->Register(Handler(100)));

  ASSERT_EQ(Packets().size(), 1u);
  EXPECT_EQ(Packets()[0]->NumberOfEntries, 64u);
  // With no room to append, handler 100 takes slot 10. It is called in the place of handler 10,
  // not last.
  std::vector<int> Expected = Range(0, 64);
  Expected[10] = 100;
  EXPECT_EQ(DispatchOrder(), Expected);
}

TEST_F(StatusRouterTest, FirstPacketWithRoomWinsOverALaterOne) {
  RegisterRange(0, 66);  // the second packet holds 64 and 65
  ASSERT_STATUS(EFI_SUCCESS, Ppi->Unregister(Handler(20)));
  ASSERT_STATUS(EFI_SUCCESS, Ppi->Unregister(Handler(64)));
  // The first packet is full apart from slot 20, so 100 goes there. That leaves it no free slot,
  // and 101 is appended to the second packet, whose count is 2, in slot 2.
  ASSERT_STATUS(EFI_SUCCESS, Ppi->Register(Handler(100)));
  ASSERT_STATUS(EFI_SUCCESS, Ppi->Register(Handler(101)));

  std::vector<RscCallbackPacket *> Table = Packets();
  ASSERT_EQ(Table.size(), 2u);
  EXPECT_EQ(Table[0]->Callbacks[20], Handler(100));
  // The second packet is not full, so its emptied slot 0 stays empty.
  EXPECT_EQ(Slots(Table[1]), (std::vector<int>{-1, 65, 101}));
}

TEST_F(StatusRouterTest, ReportWithoutHandlersCallsNothing) {
  EXPECT_TRUE(DispatchOrder().empty());
}

TEST_F(StatusRouterTest, ReportPassesTheSixArgumentsToEveryHandlerUnchanged) {
  RegisterRange(5, 2);
  const EFI_GUID CallerId = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  const EFI_STATUS_CODE_DATA Data = {sizeof(EFI_STATUS_CODE_DATA), 0, {}};
  auto *Router = static_cast<EFI_PEI_PROGRESS_CODE_PPI *>(Foundation.LocatePpi(kStatusCodePpiGuid));
  // Differs from Foundation.Services(), so a router that passed on its own pointer would be
  // noticed. It is only an address and must not be dereferenced.
  auto *OtherServices = reinterpret_cast<CONST EFI_PEI_SERVICES **>(0x1234000);

  EXPECT_STATUS(EFI_SUCCESS, Router->ReportStatusCode(OtherServices, 0x80000002, 0x03058003,
                                                      0xFFFFFFFF, &CallerId, &Data));
  ASSERT_EQ(Handlers().Order(), (std::vector<int>{5, 6}));
  for (const HandlerCall &Call : Handlers().Calls) {
    EXPECT_EQ(Call.PeiServices, OtherServices);
    EXPECT_EQ(Call.Type, 0x80000002u);
    EXPECT_EQ(Call.Value, 0x03058003u);
    EXPECT_EQ(Call.Instance, 0xFFFFFFFFu);
    // The pointers themselves must arrive, not copies of what they point to.
    EXPECT_EQ(Call.CallerId, &CallerId);
    EXPECT_EQ(Call.Data, &Data);
  }
}

TEST_F(StatusRouterTest, FailingHandlerDoesNotStopTheOthers) {
  RegisterRange(1, 3);
  // The first handler is the one that fails, so stopping early would lose 2 and 3. DispatchOrder
  // also expects EFI_SUCCESS, so the handler's error must not reach the reporter.
  Handlers().OnCall = [](const HandlerCall &Call) {
    return Call.Id == 1 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  };
  EXPECT_EQ(DispatchOrder(), (std::vector<int>{1, 2, 3}));
}

TEST_F(StatusRouterTest, UnregisteredHandlerIsNotCalledUntilRegisteredAgain) {
  RegisterRange(1, 3);
  ASSERT_STATUS(EFI_SUCCESS, Ppi->Unregister(Handler(1)));
  EXPECT_EQ(DispatchOrder(), (std::vector<int>{2, 3}));
  ASSERT_STATUS(EFI_SUCCESS, Ppi->Register(Handler(1)));
  // Handler 1 does not return to slot 0: the packet has room, so it is appended in slot 3 and
  // called last.
  EXPECT_EQ(DispatchOrder(), (std::vector<int>{2, 3, 1}));
}

// A handler that registers another during a dispatch: the new one lands after
// the current slot, or in a packet created behind the current one, and is
// called in that same dispatch.
struct RegisterDuringDispatchCase {
  const char *Name;
  int Registered;  // handlers 0..Registered-1 before the report
  int Registrar;   // the handler that registers handler 150
};
void PrintTo(const RegisterDuringDispatchCase &Case, std::ostream *Out) { *Out << Case.Name; }
// In the first case 150 lands in slot 3 while slot 1 is running, so the dispatch must not rely on
// an entry count read at its start. In the second the last slot of a full packet is running, so
// the next packet must be looked up after the handler returns.
const RegisterDuringDispatchCase kRegisterDuringDispatchCases[] = {
    {"same packet", 3, 1},
    {"new packet behind a full one", 64, 63},
};

class RegisterDuringDispatchTest
    : public StatusRouterTest,
      public ::testing::WithParamInterface<RegisterDuringDispatchCase> {};

TEST_P(RegisterDuringDispatchTest, NewHandlerIsCalledInTheSameDispatch) {
  const RegisterDuringDispatchCase &Case = GetParam();
  RegisterRange(0, Case.Registered);
  EFI_PEI_RSC_HANDLER_PPI *RouterPpi = Ppi;
  Handlers().OnCall = [&](const HandlerCall &Call) {
    // The registrar is called once in this dispatch. A second Register of 150 would give
    // EFI_ALREADY_STARTED.
    if (Call.Id == Case.Registrar) {
      EXPECT_STATUS(EFI_SUCCESS, RouterPpi->Register(Handler(150)));
    }
    return EFI_SUCCESS;
  };
  std::vector<int> Expected = Range(0, Case.Registered);
  Expected.push_back(150);
  EXPECT_EQ(DispatchOrder(), Expected);
}

INSTANTIATE_TEST_SUITE_P(Router, RegisterDuringDispatchTest,
                         ::testing::ValuesIn(kRegisterDuringDispatchCases), [](const auto &Info) {
                           // Test names may not contain spaces: "same packet" becomes
                           // "same_packet".
                           std::string Name = Info.param.Name;
                           for (char &c : Name) {
                             c = (c == ' ') ? '_' : c;
                           }
                           return Name;
                         });

TEST_F(StatusRouterTest, ReportFromAHandlerRunsACompleteNestedDispatch) {
  RegisterRange(1, 3);
  FakePeiFoundation *Pei = &Foundation;
  // The nested report calls handler 2 again; without this flag it would report again without end.
  bool Nested = false;
  Handlers().OnCall = [&](const HandlerCall &Call) {
    if (Call.Id == 2 && !Nested) {
      Nested = true;
      EXPECT_STATUS(EFI_SUCCESS, Pei->ReportStatusCode(EFI_DEBUG_CODE, 7, 0));
    }
    return EFI_SUCCESS;
  };
  // The outer dispatch calls 1 and 2, the nested one 1, 2 and 3, and then the outer one resumes
  // with 3. Calls 2 to 4 are thus the nested ones, and call 5 must still carry the outer report's
  // type.
  EXPECT_EQ(DispatchOrder(), (std::vector<int>{1, 2, 1, 2, 3, 3}));
  EXPECT_EQ(Handlers().Calls[2].Type, static_cast<UINT32>(EFI_DEBUG_CODE));
  EXPECT_EQ(Handlers().Calls[5].Type, static_cast<UINT32>(EFI_PROGRESS_CODE));
}

// A status code PPI installed before the router.
EFI_STATUS EFIAPI EarlyReportStatusCode(CONST EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE,
                                        EFI_STATUS_CODE_VALUE, UINT32, CONST EFI_GUID *,
                                        CONST EFI_STATUS_CODE_DATA *) {
  // Marks the test as failed without ending it.
  ADD_FAILURE() << "the status code PPI installed before the router was called";
  return EFI_SUCCESS;
}
const EFI_PEI_PROGRESS_CODE_PPI kEarlyStatusCodePpi = {EarlyReportStatusCode};
// The foundation stores pointers to descriptors, so this one must outlive it.
const EFI_PEI_PPI_DESCRIPTOR kEarlyStatusCodeDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&kStatusCodePpiGuid),
    const_cast<EFI_PEI_PROGRESS_CODE_PPI *>(&kEarlyStatusCodePpi)};

TEST(StatusRouterEntryTest, StatusCodePpiInstalledBeforeTheRouterIsReplaced) {
  FakePeiFoundation Foundation;
  ASSERT_STATUS(
      EFI_SUCCESS,
      (*Foundation.Services())->InstallPpi(Foundation.Services(), &kEarlyStatusCodeDescriptor));
  ASSERT_STATUS(EFI_SUCCESS, StatusRouterEntry(nullptr, Foundation.Services()));

  EXPECT_EQ(Foundation.LocatePpi(kStatusCodePpiGuid), &mStatusCodePpi);
  // A count of 1 shows that the early PPI was replaced, not joined by a second one.
  EXPECT_EQ(Foundation.PpiCount(kStatusCodePpiGuid), 1u);
  EXPECT_EQ(Foundation.PpiCalls().back(), "reinstall " + GuidText(kStatusCodePpiGuid));

  // No fixture SetUp runs here, so the record is cleared by hand.
  Handlers().Clear();
  auto *RouterPpi =
      static_cast<EFI_PEI_RSC_HANDLER_PPI *>(Foundation.LocatePpi(kRscHandlerPpiGuid));
  ASSERT_STATUS(EFI_SUCCESS, RouterPpi->Register(Handler(1)));
  EXPECT_STATUS(EFI_SUCCESS, Foundation.ReportStatusCode(EFI_PROGRESS_CODE, 1, 0));
  EXPECT_EQ(Handlers().Order(), (std::vector<int>{1}));
}

// A failed install or reinstall prints the status by name, fails
// "!EFI_ERROR (Status)" and halts; the fake machine releases the halt.
struct InstallFailureCase {
  const char *Name;
  // The GUID whose install fails, or null when installs succeed.
  const EFI_GUID *FailingGuid;
  bool EarlyStatusCodePpi;
  bool FailReinstall;
};
void PrintTo(const InstallFailureCase &Case, std::ostream *Out) { *Out << Case.Name; }
// The reinstall case needs both flags: without an early PPI the router would install its own and
// never reach the failing service.
const InstallFailureCase kInstallFailureCases[] = {
    {"handler_ppi_install", &kRscHandlerPpiGuid, false, false},
    {"status_code_ppi_install", &kStatusCodePpiGuid, false, false},
    {"status_code_ppi_reinstall", nullptr, true, true},
};

// Not derived from StatusRouterTest, whose SetUp would run the entry successfully before a failure
// could be set.
class StatusRouterInstallFailureTest : public ::testing::TestWithParam<InstallFailureCase> {};

TEST_P(StatusRouterInstallFailureTest, FailedInstallAssertsWithTheStatusName) {
  const InstallFailureCase &Case = GetParam();
  FakePeiFoundation Foundation;
  // Must come before the failures are switched on, so that this install succeeds.
  if (Case.EarlyStatusCodePpi) {
    ASSERT_STATUS(
        EFI_SUCCESS,
        (*Foundation.Services())->InstallPpi(Foundation.Services(), &kEarlyStatusCodeDescriptor));
  }
  Foundation.FailInstallOf = Case.FailingGuid;
  Foundation.FailReinstall = Case.FailReinstall;

  StatusRouterEntry(nullptr, Foundation.Services());

  EXPECT_EQ(Machine().HaltCount(), 1u);
  // InstallFailure keeps its default, EFI_OUT_OF_RESOURCES, which is printed as this text.
  EXPECT_NE(Machine().ConsoleText().find("\r\nASSERT_EFI_ERROR (Status = Out of Resources)\r\n"),
            std::string::npos)
      << Machine().ConsoleText();
  ASSERT_EQ(Machine().AssertionLines().size(), 1u);
  EXPECT_NE(Machine().AssertionLines()[0].find("StatusRouter.cpp("), std::string::npos);
  EXPECT_TRUE(Machine().AssertionLines()[0].ends_with("): !EFI_ERROR (Status)"))
      << Machine().AssertionLines()[0];
}

INSTANTIATE_TEST_SUITE_P(Router, StatusRouterInstallFailureTest,
                         ::testing::ValuesIn(kInstallFailureCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(StatusRouterTest, PacketThatCannotBeCreatedAssertsAndRegistersNothing) {
  RegisterRange(0, 64);
  // Set only after 64 handlers fill the first packet, so the next registration is the one that
  // needs a new HOB.
  Foundation.FailCreateHob = true;

  // The fake machine releases each halt; the registration then gives up.
  EXPECT_STATUS(EFI_OUT_OF_RESOURCES, Ppi->Register(Handler(64)));
  // One failed creation asserts twice, first on the HOB itself and then in the router on the
  // packet it did not get. Each assertion halts once.
  ASSERT_EQ(Machine().AssertionLines().size(), 2u);
  EXPECT_TRUE(Machine().AssertionLines()[0].ends_with(": Hob != ((void *) 0)"));
  EXPECT_TRUE(Machine().AssertionLines()[1].ends_with(": NumberOfEntries != ((void *) 0)"))
      << Machine().AssertionLines()[1];
  EXPECT_NE(Machine().AssertionLines()[1].find("StatusRouter.cpp("), std::string::npos);
  EXPECT_EQ(Machine().HaltCount(), 2u);
  EXPECT_EQ(Packets().size(), 1u);
  // The refused handler was not left behind in the table.
  EXPECT_STATUS(EFI_NOT_FOUND, Ppi->Unregister(Handler(64)));
}

}  // namespace
