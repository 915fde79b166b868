// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <sstream>

#include "Ppi/StatusCode.h"
#include "core/EfiStatus.h"
#include "core/MemoryLayout.h"
#include "core/Guid.h"
#include "pei/PeiFoundation.h"

namespace corvane::test {
namespace {

using sim::GuestAddress;
using sim::PeiFoundation;

const std::string kProbe = std::string(CORVANE_TEST_IMAGE_DIR) + "/sim-pei-probe.efi";
constexpr EFI_GUID kGuidA = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
constexpr EFI_GUID kGuidB = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBC}};
constexpr EFI_GUID kStatusCodePpi = EFI_PEI_REPORT_PROGRESS_CODE_PPI_GUID;

std::string Status(uint64_t s) { return sim::EfiStatusName(s); }

// A PEI phase with the probe loaded, calling services the way a module does.
class PeiProbe {
 public:
  explicit PeiProbe(sim::PeiConfig config = {})
      : pei(config), image(pei.machine().LoadImage(kProbe)) {}

  uint64_t Service(size_t offset, std::initializer_list<uint64_t> args) {
    std::vector<uint64_t> all{offset};
    all.insert(all.end(), args.begin(), args.end());
    all.resize(6, 0);
    sim::GuestCallResult r =
        pei.machine().Call(*image.Symbol("CallService"), std::span<const uint64_t>(all));
    EXPECT_TRUE(r.returned) << pei.machine().outcome().Describe();
    return r.value;
  }
  // Descriptors in guest memory: {flags, guid, ppi} each.
  GuestAddress Descriptors(std::vector<std::tuple<uint64_t, EFI_GUID, uint64_t>> list) {
    GuestAddress at = pei.memory().Allocate(list.size() * sizeof(EFI_PEI_PPI_DESCRIPTOR));
    for (size_t i = 0; i < list.size(); ++i) {
      GuestAddress guid = pei.memory().Allocate(sizeof(EFI_GUID));
      pei.memory().Write(guid, std::get<1>(list[i]));
      pei.memory().Write(
          at + i * 24,
          EFI_PEI_PPI_DESCRIPTOR{std::get<0>(list[i]), reinterpret_cast<EFI_GUID *>(guid.value),
                                 reinterpret_cast<VOID *>(std::get<2>(list[i]))});
    }
    return at;
  }
  GuestAddress Guid(const EFI_GUID &g) {
    GuestAddress at = pei.memory().Allocate(sizeof(EFI_GUID));
    pei.memory().Write(at, g);
    return at;
  }

  // Must stay declared before image, because members are initialised in declaration order and
  // image is loaded through pei's machine.
  PeiFoundation pei;
  const sim::LoadedImage &image;
};

constexpr uint64_t kPpi = EFI_PEI_PPI_DESCRIPTOR_PPI;
// Ends a list; a list of one descriptor uses this flag alone.
constexpr uint64_t kLast = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;

TEST(PeiFoundation, KeepsTheServicesPointerBelowTheIdtBeforeAnyModuleStarts) {
  PeiProbe p;
  // The host reads the slot directly here, and below the probe finds the same slot through sidt,
  // so both routes must lead to one pointer.
  EXPECT_EQ(p.pei.memory().Read<uint64_t>(GuestAddress(sim::layout::kIdtBase - 8)),
            p.pei.servicesPointer().value);
  EXPECT_EQ(p.pei.machine().Call(*p.image.Symbol("ServicesPointer"), {}).value,
            p.pei.servicesPointer().value);
  auto header = p.pei.memory().Read<EFI_TABLE_HEADER>(p.pei.servicesTable());
  EXPECT_EQ(header.Signature, PEI_SERVICES_SIGNATURE);
  EXPECT_EQ(header.HeaderSize, sizeof(EFI_PEI_SERVICES));
  // The entry point gets a file handle and the same services pointer.
  std::vector<sim::EntryStatus> entries = p.pei.Dispatch({kProbe});
  ASSERT_EQ(entries.size(), 1u);
  // The probe's entry point returns EFI_SUCCESS only if the pointer it was passed equals the one
  // below the IDT and its file handle is not null.
  EXPECT_EQ(Status(entries[0].status), "EFI_SUCCESS");
}

TEST(PeiFoundation, HobListStartsWithHandoffAndGrowsBeforeTheEndHob) {
  PeiProbe p;
  std::vector<sim::HobView> hobs = p.pei.Hobs();
  ASSERT_EQ(hobs.size(), 2u);
  EXPECT_EQ(hobs[0].type, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(hobs[1].type, EFI_HOB_TYPE_END_OF_HOB_LIST);
  GuestAddress listOut = p.pei.memory().Allocate(8);
  EXPECT_EQ(Status(p.Service(offsetof(EFI_PEI_SERVICES, GetHobList), {listOut.value})),
            "EFI_SUCCESS");
  EXPECT_EQ(p.pei.memory().Read<uint64_t>(listOut), p.pei.hobList().value);

  GuestAddress hobOut = p.pei.memory().Allocate(8);
  EXPECT_EQ(Status(p.Service(offsetof(EFI_PEI_SERVICES, CreateHob),
                             {EFI_HOB_TYPE_GUID_EXTENSION, 1056, hobOut.value})),
            "EFI_SUCCESS");
  GuestAddress hob(p.pei.memory().Read<uint64_t>(hobOut));
  // The new HOB takes the end HOB's old address, and the end HOB moves up by the new HOB's length.
  EXPECT_EQ(hob, hobs[1].address);  // where the end HOB was
  auto header = p.pei.memory().Read<EFI_HOB_GENERIC_HEADER>(hob);
  EXPECT_EQ(header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(header.HobLength, 1056);
  EXPECT_EQ(header.Reserved, 0u);
  // The 1056 bytes include the 8-byte generic header, which leaves 1048 bytes of data. They must
  // hold the fill value, so that a module relying on zeroed HOB data shows up.
  std::vector<uint8_t> data = p.pei.memory().ReadVector(hob + 8, 1048);
  EXPECT_EQ(std::count(data.begin(), data.end(), sim::kHobFill), 1048);
  hobs = p.pei.Hobs();
  ASSERT_EQ(hobs.size(), 3u);
  EXPECT_EQ(hobs[2].type, EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(hobs[2].address, hob + 1056);
  auto handoff = p.pei.memory().Read<EFI_HOB_HANDOFF_INFO_TABLE>(p.pei.hobList());
  // The handoff HOB keeps its own pointer to the end HOB, which has to move along with it.
  EXPECT_EQ(handoff.EfiEndOfHobList, hobs[2].address.value);
}

TEST(PeiFoundation, CreateHobRefusesBadLengthsAndAFullList) {
  // A small list, so that the third kind of refusal is reached after a single successful HOB.
  PeiProbe p({.hobListCapacity = 256});
  GuestAddress out = p.pei.memory().Allocate(8);
  auto create = [&](uint64_t length) {
    return Status(p.Service(offsetof(EFI_PEI_SERVICES, CreateHob),
                            {EFI_HOB_TYPE_GUID_EXTENSION, length, out.value}));
  };
  // Shorter than the 8-byte header that every HOB starts with.
  EXPECT_EQ(create(4), "EFI_INVALID_PARAMETER");
  // Rounding up to a multiple of 8 would give 0x10000, which does not fit the 16-bit HobLength.
  EXPECT_EQ(create(0xFFFF), "EFI_INVALID_PARAMETER");
  EXPECT_EQ(create(27), "EFI_SUCCESS");  // rounded up to 32
  EXPECT_EQ(p.pei.Hobs()[1].length, 32);
  // The 56-byte handoff HOB and the 32-byte one take 88 bytes; 200 more would make 288, past the
  // capacity of 256 even without the end HOB.
  EXPECT_EQ(create(200), "EFI_OUT_OF_RESOURCES");
  // The slot still held the address of the 32-byte HOB, so zero here shows that the failed call
  // cleared it.
  EXPECT_EQ(p.pei.memory().Read<uint64_t>(out), 0u);
  EXPECT_EQ(p.pei.Hobs().size(), 3u);
}

TEST(PeiFoundation, InstallsDescriptorListsAndLocatesByInstance) {
  PeiProbe p;
  // kGuidB sits between the two kGuidA entries, so an instance number that counted all PPIs, not
  // just those with the wanted GUID, would give 0xB0 for instance 1.
  GuestAddress list =
      p.Descriptors({{kPpi, kGuidA, 0xA0}, {kPpi, kGuidB, 0xB0}, {kLast, kGuidA, 0xA1}});
  EXPECT_EQ(Status(p.Service(offsetof(EFI_PEI_SERVICES, InstallPpi), {list.value})), "EFI_SUCCESS");
  GuestAddress guidA = p.Guid(kGuidA), descOut = p.pei.memory().Allocate(8),
               ppiOut = p.pei.memory().Allocate(8);
  auto locate = [&](GuestAddress guid, uint64_t instance, GuestAddress desc) {
    return Status(p.Service(offsetof(EFI_PEI_SERVICES, LocatePpi),
                            {guid.value, instance, desc.value, ppiOut.value}));
  };
  EXPECT_EQ(locate(guidA, 0, descOut), "EFI_SUCCESS");
  EXPECT_EQ(p.pei.memory().Read<uint64_t>(ppiOut), 0xA0u);
  // The descriptor returned is the caller's own, at its address in the list, not a copy.
  EXPECT_EQ(p.pei.memory().Read<uint64_t>(descOut), list.value);
  EXPECT_EQ(locate(guidA, 1, GuestAddress()), "EFI_SUCCESS");  // no descriptor asked for
  EXPECT_EQ(p.pei.memory().Read<uint64_t>(ppiOut), 0xA1u);
  // Only instances 0 and 1 of kGuidA exist, so the search runs off the end.
  EXPECT_EQ(locate(guidA, 2, descOut), "EFI_NOT_FOUND");
  EXPECT_EQ(locate(p.Guid(kGuidB), 0, descOut), "EFI_SUCCESS");
  EXPECT_EQ(p.pei.memory().Read<uint64_t>(ppiOut), 0xB0u);
}

TEST(PeiFoundation, RefusesAListWithADescriptorWithoutThePpiFlag) {
  PeiProbe p;
  // The first descriptor is valid and the second has only the terminate flag. The whole list has
  // to be checked before anything is installed, or kGuidA would remain behind.
  GuestAddress list =
      p.Descriptors({{kPpi, kGuidA, 0xA0}, {EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, kGuidB, 0xB0}});
  EXPECT_EQ(Status(p.Service(offsetof(EFI_PEI_SERVICES, InstallPpi), {list.value})),
            "EFI_INVALID_PARAMETER");
  EXPECT_FALSE(p.pei.LocatePpi(kGuidA));  // nothing of the list was installed
  EXPECT_EQ(Status(p.Service(offsetof(EFI_PEI_SERVICES, InstallPpi), {0})),
            "EFI_INVALID_PARAMETER");
}

// The PPI database has a size: a list that does not fit installs nothing.
// The call log keeps the first kMaxRecordsPerService calls of a service and
// counts the rest.
TEST(PeiFoundation, ThePpiDatabaseAndTheCallLogHaveASize) {
  PeiProbe p;
  const size_t before = p.pei.log().records().size();
  auto list = [&](size_t n) {
    std::vector<std::tuple<uint64_t, EFI_GUID, uint64_t>> descriptors(n, {kPpi, kGuidB, 0xB0});
    std::get<0>(descriptors.back()) = kLast;
    return p.Descriptors(descriptors);
  };
  auto install = [&](GuestAddress l) {
    return Status(p.Service(offsetof(EFI_PEI_SERVICES, InstallPpi), {l.value}));
  };
  const GuestAddress full = list(200);
  size_t installed = 0;
  while (installed + 200 <= sim::kMaxPpis) {
    ASSERT_EQ(install(full), "EFI_SUCCESS");
    installed += 200;
  }
  EXPECT_EQ(install(list(sim::kMaxPpis - installed + 1)), "EFI_OUT_OF_RESOURCES");
  EXPECT_EQ(install(p.Descriptors({{kLast, kGuidA, 0xA0}})), "EFI_SUCCESS") << "one more fits";
  EXPECT_EQ(install(p.Descriptors({{kLast, kGuidA, 0xA1}})), installed + 1 == sim::kMaxPpis
                                                                 ? "EFI_OUT_OF_RESOURCES"
                                                                 : "EFI_SUCCESS");

  const GuestAddress none = p.pei.memory().Allocate(8);
  for (size_t i = 0; i < sim::kMaxRecordsPerService + 5; ++i)
    p.Service(offsetof(EFI_PEI_SERVICES, GetBootMode), {none.value});
  EXPECT_EQ(p.pei.log().Count("PeiServices.GetBootMode"), sim::kMaxRecordsPerService);
  EXPECT_EQ(p.pei.log().leftOut().at("PeiServices.GetBootMode"), 5u);
  EXPECT_GT(p.pei.log().records().size(), before);
}

TEST(PeiFoundation, ReinstallPutsTheNewPpiInTheOldOnesPlace) {
  PeiProbe p;
  // Three one-entry lists with the same GUID, told apart by their PPI values 0xA0, 0xA1 and 0xA2.
  GuestAddress first = p.Descriptors({{kLast, kGuidA, 0xA0}});
  GuestAddress second = p.Descriptors({{kLast, kGuidA, 0xA1}});
  GuestAddress replacement = p.Descriptors({{kLast, kGuidA, 0xA2}});
  p.Service(offsetof(EFI_PEI_SERVICES, InstallPpi), {first.value});
  p.Service(offsetof(EFI_PEI_SERVICES, InstallPpi), {second.value});
  EXPECT_EQ(
      Status(p.Service(offsetof(EFI_PEI_SERVICES, ReInstallPpi), {first.value, replacement.value})),
      "EFI_SUCCESS");
  // The replacement takes over instance 0. If it were removed and appended instead, 0xA1 would
  // move to instance 0 and 0xA2 would become instance 1.
  EXPECT_EQ(p.pei.LocatePpi(kGuidA, 0)->ppi.value, 0xA2u);
  EXPECT_EQ(p.pei.LocatePpi(kGuidA, 0)->descriptor, replacement);
  EXPECT_EQ(p.pei.LocatePpi(kGuidA, 1)->ppi.value, 0xA1u);
  EXPECT_EQ(
      Status(p.Service(offsetof(EFI_PEI_SERVICES, ReInstallPpi), {first.value, replacement.value})),
      "EFI_NOT_FOUND");  // the old descriptor is gone
}

TEST(PeiFoundation, ReportStatusCodeReachesInstanceZeroOfTheStatusCodePpi) {
  PeiProbe p;
  GuestAddress caller = p.Guid(kGuidB);
  // With no status code PPI installed yet, the guest's call and the host's own call must both give
  // this status.
  EXPECT_EQ(Status(p.Service(offsetof(EFI_PEI_SERVICES, ReportStatusCode),
                             {1, 0x03031006, 7, caller.value, 0})),
            "EFI_NOT_AVAILABLE_YET");
  EXPECT_EQ(Status(p.pei.ReportStatusCode(1, 2, 3)), "EFI_NOT_AVAILABLE_YET");

  std::vector<std::vector<uint64_t>> calls;
  // Makes a guest-callable function that records its six arguments and returns the given result.
  // It captures calls by reference, so calls has to outlive every guest call made below.
  auto handler = [&](const char *name, uint64_t result) {
    return p.pei.HostFunction(name, [&calls, result](sim::ServiceCall &c) {
      calls.push_back({c.arg(0), c.arg(1), c.arg(2), c.arg(3), c.arg(4), c.arg(5)});
      return result;
    });
  };
  // The progress code PPI is a structure with one function pointer, so writing the handler's
  // address at its start fills it.
  auto ppiWith = [&](GuestAddress member) {
    GuestAddress ppi = p.pei.memory().Allocate(sizeof(EFI_PEI_PROGRESS_CODE_PPI));
    p.pei.memory().Write<uint64_t>(ppi, member.value);
    return ppi;
  };
  // The two handlers return different statuses, so the result alone shows which one ran; the size
  // of calls shows that the second was not called as well.
  p.pei.InstallPpi(kStatusCodePpi, ppiWith(handler("Test.First", EFI_DEVICE_ERROR)));
  p.pei.InstallPpi(kStatusCodePpi, ppiWith(handler("Test.Second", EFI_SUCCESS)));
  EXPECT_EQ(Status(p.Service(offsetof(EFI_PEI_SERVICES, ReportStatusCode),
                             {1, 0x03031006, 7, caller.value, 0x1234})),
            "EFI_DEVICE_ERROR");  // instance 0's result comes back as is
  ASSERT_EQ(calls.size(), 1u);
  // The handler gets the service's arguments in the same order: the services pointer that
  // CallService puts first, then the five values given above.
  EXPECT_EQ(calls[0], (std::vector<uint64_t>{p.pei.servicesPointer().value, 1, 0x03031006, 7,
                                             caller.value, 0x1234}));
  // The handler's call is logged inside the service call that made it.
  EXPECT_EQ(p.pei.log().records().back().Format(), "Test.First() -> EFI_DEVICE_ERROR");
}

TEST(PeiFoundation, AWildStatusCodePpiEndsTheRunAsAFaultNamingTheAddress) {
  PeiProbe p;
  // Installing does not look at the PPI's address; the fault comes only when a status code is
  // reported through it.
  p.pei.InstallPpi(kStatusCodePpi, GuestAddress(0xDEAD00000000));
  EXPECT_EQ(Status(p.pei.ReportStatusCode(1, 2, 3)), "EFI_ABORTED");
  EXPECT_EQ(p.pei.machine().outcome().kind, sim::OutcomeKind::Fault);
  EXPECT_EQ(p.pei.machine().outcome().detail,
            "status code PPI at 0xdead00000000 is not in guest memory");
}

TEST(PeiFoundation, AllocatePoolGivesMemoryInsideAMemoryPoolHob) {
  PeiProbe p;
  GuestAddress out = p.pei.memory().Allocate(8);
  EXPECT_EQ(Status(p.Service(offsetof(EFI_PEI_SERVICES, AllocatePool), {100, out.value})),
            "EFI_SUCCESS");
  GuestAddress buffer(p.pei.memory().Read<uint64_t>(out));
  // Index 0 is the handoff HOB, so the pool's HOB is the next one.
  sim::HobView pool = p.pei.Hobs()[1];
  EXPECT_EQ(pool.type, EFI_HOB_TYPE_MEMORY_POOL);
  // The buffer starts right after the 8-byte HOB header.
  EXPECT_EQ(buffer, pool.address + 8);
  // 100 bytes and the header make 108; the comparison leaves room for rounding up.
  EXPECT_GE(pool.length, 108);
  // With its header this request is longer than a 16-bit HobLength can state.
  EXPECT_EQ(Status(p.Service(offsetof(EFI_PEI_SERVICES, AllocatePool), {0x10000, out.value})),
            "EFI_OUT_OF_RESOURCES");
}

TEST(PeiFoundation, UnmodelledServiceStopsTheRunNamingIt) {
  PeiProbe p;
  // Calls the machine directly because Service would record a failure for a call that does not
  // return.
  sim::GuestCallResult r = p.pei.machine().Call(
      *p.image.Symbol("CallService"), {offsetof(EFI_PEI_SERVICES, NotifyPpi), 0, 0, 0, 0, 0});
  EXPECT_FALSE(r.returned);
  const std::string &detail = p.pei.machine().outcome().detail;
  // The text stops at 0x, since the offset into the image changes whenever the probe is rebuilt.
  EXPECT_NE(
      detail.find("service not modelled: PeiServices.NotifyPpi, called from sim-pei-probe.efi+0x"),
      std::string::npos)
      << detail;
  EXPECT_NE(detail.find("(CallService+0x"), std::string::npos) << detail;
}

TEST(PeiFoundation, CallLogRecordsEveryServiceCallWithItsArgumentsAndStatus) {
  PeiProbe p;
  GuestAddress out = p.pei.memory().Allocate(8);
  p.Service(offsetof(EFI_PEI_SERVICES, CreateHob), {EFI_HOB_TYPE_GUID_EXTENSION, 40, out.value});
  p.Service(offsetof(EFI_PEI_SERVICES, LocatePpi), {p.Guid(kStatusCodePpi).value, 0, 0, out.value});
  p.Service(offsetof(EFI_PEI_SERVICES, GetBootMode), {out.value});
  const std::vector<sim::CallRecord> &calls = p.pei.log().records();
  ASSERT_EQ(calls.size(), 3u) << p.pei.log().Format();
  const std::string hob = sim::Hex(p.pei.Hobs()[1].address.value);
  EXPECT_EQ(calls[0].Format(),
            "PeiServices.CreateHob(Length=40, Type=4) -> EFI_SUCCESS {Hob=" + hob + "}");
  EXPECT_EQ(calls[1].Format(),
            "PeiServices.LocatePpi(Guid=EFI_PEI_PROGRESS_CODE_PPI, Instance=0) -> EFI_NOT_FOUND");
  EXPECT_EQ(calls[2].Format(), "PeiServices.GetBootMode() -> EFI_SUCCESS {BootMode=0x0}");
  EXPECT_TRUE(p.image.Contains(GuestAddress(calls[0].caller)));

  // A member that is not modelled is logged as the call that stopped the run.
  EXPECT_FALSE(p.pei.machine()
                   .Call(*p.image.Symbol("CallService"),
                         {offsetof(EFI_PEI_SERVICES, NotifyPpi), 0, 0, 0, 0, 0})
                   .returned);
  EXPECT_EQ(p.pei.log().records().back().Format(),
            "PeiServices.NotifyPpi() {Stopped=not modelled}");
}

TEST(PeiFoundation, DebugProbePrintsExactlyItsGoldenText) {
  std::ifstream in(CORVANE_DEBUG_PROBE_EXPECTED, std::ios::binary);
  if (!in) GTEST_SKIP() << "no debug-probe golden file in this build";
  std::stringstream golden;
  golden << in.rdbuf();
  PeiFoundation pei;
  pei.Dispatch({std::string(CORVANE_TEST_IMAGE_DIR) + "/debug-probe.efi"});
  ASSERT_EQ(pei.machine().outcome().kind, sim::OutcomeKind::Completed)
      << pei.machine().outcome().Describe();
  EXPECT_EQ(pei.machine().console().text(), golden.str());  // byte for byte, CR LF included
}

// A store past the end of a PEI pool block stops the run at the store, naming
// the block, where it was allocated (with the module's source line) and the
// code that wrote.
TEST(PeiFoundation, APoolOverflowStopsAtTheStoreNamingTheAllocationSite) {
  PeiFoundation pei;
  pei.Dispatch({std::string(CORVANE_TEST_IMAGE_DIR) + "/pei-pool-overflow.efi"});
  const sim::Outcome &o = pei.machine().outcome();
  ASSERT_EQ(o.kind, sim::OutcomeKind::Fault) << o.Describe();
  for (const char *part : {"into the redzone after the pool block of 12 bytes",
                           "AllocatePool from pei-pool-overflow.efi", "PoolOverflow.cpp:19)",
                           "the write by pei-pool-overflow.efi+", "(FillBytes+"})
    EXPECT_NE(o.Describe().find(part), std::string::npos) << part << " in: " << o.Describe();
}

}  // namespace
}  // namespace corvane::test
