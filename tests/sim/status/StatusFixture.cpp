// SPDX-License-Identifier: BSD-2-Clause
#include "StatusFixture.h"

#include <cstddef>
#include <cstdio>

namespace corvane::test {

using sim::GuestAddress;
using sim::GuestCallResult;
using sim::OutcomeKind;

// Drives the real router and recorder images in a simulated PEI platform and reads their results
// back from guest memory. Start or StartExpectingStop must run first, because Register, Unregister
// and Report reach the router through PPIs that its entry installs. Handler turns a small number
// into a guest-callable address. Each call to such an address is appended to one shared log, which
// CallOrder reduces to handler numbers. Packets and SlotIds translate the router's HOB table back
// into the same numbers, so a test can compare registration, storage and dispatch order directly.
std::vector<int> Range(int first, int count) {
  std::vector<int> ids;
  for (int id = first; id < first + count; ++id) ids.push_back(id);
  return ids;
}

std::string GuidName(const EFI_GUID &guid) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1,
                guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

StatusSim::StatusSim(sim::PeiConfig config) : pei_(std::make_unique<sim::PeiFoundation>(config)) {}

void StatusSim::Start(const std::vector<std::string> &images) {
  std::vector<sim::EntryStatus> entries = pei_->Dispatch(images);
  // The ASSERT macros return from Start alone, so after a failure here the calling test still runs
  // its next line.
  ASSERT_EQ(machine().outcome().kind, OutcomeKind::Completed) << machine().outcome().Describe();
  ASSERT_EQ(entries.size(), images.size());
  for (const sim::EntryStatus &e : entries) {
    EXPECT_EQ(e.status, EFI_SUCCESS) << e.image;
  }
  machine().ClearStop();
}

sim::Outcome StatusSim::StartExpectingStop(const std::vector<std::string> &images) {
  pei_->Dispatch(images);
  sim::Outcome outcome = machine().outcome();
  machine().ClearStop();
  return outcome;
}

void StatusSim::AddFillerHobs(unsigned count) {
  GuestAddress createHob(
      memory().Read<uint64_t>(pei_->servicesTable() + offsetof(EFI_PEI_SERVICES, CreateHob)));
  // One 8-byte cell takes the new HOB's address from each CreateHob call. It is overwritten every
  // time because the addresses are not needed.
  GuestAddress out = memory().Allocate(8);
  for (unsigned i = 0; i < count; ++i) {
    GuestCallResult r = machine().Call(
        createHob,
        {pei_->servicesPointer().value, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48, out.value});
    ASSERT_TRUE(r.returned) << machine().outcome().Describe();
    ASSERT_EQ(r.value, EFI_SUCCESS) << "filler HOB " << i;
  }
  memory().Free(out);
}

// Looks the PPI up again and reads the function pointer from guest memory at every call. Without
// the PPI it records a failure and gives a null address, which the caller still goes on to call.
GuestAddress StatusSim::RouterMember(size_t offset) {
  std::optional<sim::LocatedPpi> ppi = pei_->LocatePpi(kRscHandlerPpiGuid);
  if (!ppi) {
    ADD_FAILURE() << "no report status code handler PPI installed";
    return {};
  }
  return GuestAddress(memory().Read<uint64_t>(ppi->ppi + offset));
}

EFI_STATUS StatusSim::Register(GuestAddress handler) {
  GuestCallResult r =
      machine().Call(RouterMember(offsetof(EFI_PEI_RSC_HANDLER_PPI, Register)), {handler.value});
  EXPECT_TRUE(r.returned) << machine().outcome().Describe();
  return r.value;
}

EFI_STATUS StatusSim::Unregister(GuestAddress handler) {
  GuestCallResult r =
      machine().Call(RouterMember(offsetof(EFI_PEI_RSC_HANDLER_PPI, Unregister)), {handler.value});
  EXPECT_TRUE(r.returned) << machine().outcome().Describe();
  return r.value;
}

// Expects the machine to keep running. A test that wants a halt calls pei().ReportStatusCode
// directly instead.
EFI_STATUS StatusSim::Report(uint32_t type, uint32_t value, uint32_t instance,
                             GuestAddress callerId, GuestAddress data) {
  EFI_STATUS status = pei_->ReportStatusCode(type, value, instance, callerId, data);
  EXPECT_FALSE(machine().stopped()) << machine().outcome().Describe();
  return status;
}

// Creates the host function for a number once and returns the same address from then on. Duplicate
// registration and unregistering by number depend on that stable address.
GuestAddress StatusSim::Handler(int id) {
  // Both vectors grow together, but OnCall indexes actions_ without growing it, so Handler(id) has
  // to come before OnCall(id).
  if (static_cast<size_t>(id) >= handlers_.size()) {
    handlers_.resize(id + 1);
    actions_.resize(id + 1);
  }
  if (handlers_[id].isNull()) {
    handlers_[id] =
        pei_->HostFunction("TestHandler" + std::to_string(id), [this, id](sim::ServiceCall &c) {
          HandlerCall call{id, {}};
          for (unsigned i = 0; i < 6; ++i) call.args[i] = c.arg(i);
          // The call is logged before its action runs, so calls made by a nested dispatch appear
          // after the one that caused them.
          calls_.push_back(call);
          // A copy: the action may register handlers, which grows actions_.
          std::function<EFI_STATUS(sim::ServiceCall &)> action = actions_[id];
          return action ? action(c) : EFI_SUCCESS;
        });
  }
  return handlers_[id];
}

std::vector<int> StatusSim::CallOrder() const {
  std::vector<int> ids;
  for (const HandlerCall &c : calls_) ids.push_back(c.id);
  return ids;
}

int StatusSim::HandlerIdAt(uint64_t address) const {
  if (address == 0) return -2;
  for (size_t id = 0; id < handlers_.size(); ++id) {
    // Numbers not handed out yet hold address 0 in the vector. They cannot match, since 0 has
    // already returned -2.
    if (handlers_[id].value == address) return static_cast<int>(id);
  }
  return -1;
}

std::vector<PacketView> StatusSim::Packets() {
  std::vector<PacketView> packets;
  for (const sim::HobView &hob : pei_->Hobs()) {
    if (!hob.name || GuidName(*hob.name) != GuidName(kCallbackHobGuid)) continue;
    PacketView p{hob, memory().Read<uint64_t>(hob.data()), {}};
    // The read is capped at the packet's capacity even if the count in guest memory is larger.
    // numberOfEntries keeps the raw count, so a test can still see it.
    uint64_t used = std::min<uint64_t>(p.numberOfEntries, RSC_CALLBACK_PACKET_CAPACITY);
    p.slots =
        memory().ReadArray<uint64_t>(hob.data() + offsetof(RscCallbackPacket, Callbacks), used);
    packets.push_back(p);
  }
  return packets;
}

std::vector<int> StatusSim::SlotIds(const PacketView &packet) const {
  std::vector<int> ids;
  for (uint64_t slot : packet.slots) ids.push_back(HandlerIdAt(slot));
  return ids;
}

const sim::LoadedImage *StatusSim::Image(const std::string &fileName) const {
  for (const auto &image : pei_->machine().images()) {
    if (image->name == fileName) return image.get();
  }
  return nullptr;
}

}  // namespace corvane::test
