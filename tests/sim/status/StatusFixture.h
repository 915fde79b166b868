// SPDX-License-Identifier: BSD-2-Clause
// The real status-router.efi and status-recorder.efi in the simulator's PEI
// platform, with status code handlers that are host functions: each records
// its calls and may run an action inside the dispatch (register another
// handler, report a nested code).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Ppi/ReportStatusCodeHandler.h"
#include "Ppi/StatusCode.h"
#include "RscCallbackPacket.h"
#include "pei/PeiFoundation.h"

namespace corvane::test {

inline constexpr EFI_GUID kRscHandlerPpiGuid = EFI_PEI_RSC_HANDLER_PPI_GUID;
inline constexpr EFI_GUID kStatusCodePpiGuid = EFI_PEI_REPORT_PROGRESS_CODE_PPI_GUID;
inline constexpr EFI_GUID kCallbackHobGuid = RSC_CALLBACK_HOB_GUID;

inline const std::string kRouterImage = CORVANE_IMAGE_DIR "/status-router.efi";
inline const std::string kRecorderImage = CORVANE_IMAGE_DIR "/status-recorder.efi";

struct HandlerCall {
  int id;
  uint64_t args[6];
};

// One packet of the router's table, read from guest memory.
struct PacketView {
  sim::HobView hob;
  uint64_t numberOfEntries = 0;
  std::vector<uint64_t> slots;  // the used slots (0..NumberOfEntries-1)
};

class StatusSim {
 public:
  explicit StatusSim(sim::PeiConfig config = {});

  sim::PeiFoundation &pei() { return *pei_; }
  sim::Machine &machine() { return pei_->machine(); }
  sim::GuestMemory &memory() { return pei_->memory(); }

  // Dispatches the images in order and expects every entry to return
  // EFI_SUCCESS; the machine is ready for more calls afterwards.
  void Start(const std::vector<std::string> &images);
  // Dispatches and gives the machine's outcome as it is (a halt, a fault).
  sim::Outcome StartExpectingStop(const std::vector<std::string> &images);

  // Appends count unrelated HOBs (48-byte resource descriptors) through the
  // foundation's own CreateHob service.
  void AddFillerHobs(unsigned count);

  // The router's EFI_PEI_RSC_HANDLER_PPI members, called as a module would.
  EFI_STATUS Register(sim::GuestAddress handler);
  EFI_STATUS Unregister(sim::GuestAddress handler);
  // The foundation's ReportStatusCode, which reaches the router's PPI.
  EFI_STATUS Report(uint32_t type, uint32_t value, uint32_t instance,
                    sim::GuestAddress callerId = {}, sim::GuestAddress data = {});

  // Host handler number id: records its calls in calls(), then runs the
  // action set for it, whose result is the handler's.
  sim::GuestAddress Handler(int id);
  void OnCall(int id, std::function<EFI_STATUS(sim::ServiceCall &)> action) {
    actions_[id] = std::move(action);
  }
  const std::vector<HandlerCall> &calls() const { return calls_; }
  std::vector<int> CallOrder() const;
  void ClearCalls() { calls_.clear(); }
  // The handler number behind a guest address, or -1 (0: an empty slot gives -2).
  int HandlerIdAt(uint64_t address) const;

  std::vector<PacketView> Packets();
  // A packet's used slots as handler numbers (-2 for an empty slot).
  std::vector<int> SlotIds(const PacketView &packet) const;

  const sim::LoadedImage *Image(const std::string &fileName) const;

 private:
  sim::GuestAddress RouterMember(size_t offset);

  std::unique_ptr<sim::PeiFoundation> pei_;
  std::vector<sim::GuestAddress> handlers_;
  std::vector<std::function<EFI_STATUS(sim::ServiceCall &)>> actions_;
  std::vector<HandlerCall> calls_;
};

std::vector<int> Range(int first, int count);
std::string GuidName(const EFI_GUID &guid);

}  // namespace corvane::test
