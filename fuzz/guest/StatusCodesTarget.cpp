// SPDX-License-Identifier: BSD-2-Clause
// Guest target: the real status-router.efi and status-recorder.efi after
// their dispatch, fed sequences of status code reports and handler
// registrations. After each step the router's answer, the calls its
// handlers got and the recorder's ring log are checked against what the
// sequence so far makes them.
//
// Input: steps, each an operation byte (mod 3) and its operands:
//   0 report      type (4 bytes, little endian), value (4), instance (1)
//   1 register    handler (1 byte, mod 13; 12 is a null handler)
//   2 unregister  handler (1 byte, as for register)
#include <array>
#include <cstring>
#include <fmt/format.h>

#include "GuestFuzz.h"
#include "Ppi/ReportStatusCodeHandler.h"
#include "StatusCodeLog.h"
#include "pei/PeiFoundation.h"

namespace corvane::fuzz {
namespace {

using sim::GuestAddress;

constexpr int kHandlers = 12;
constexpr size_t kMaxSteps = 256;
constexpr EFI_GUID kRscHandlerPpiGuid = EFI_PEI_RSC_HANDLER_PPI_GUID;
constexpr EFI_GUID kLogGuid = STATUS_CODE_LOG_GUID;

// A halt where the router cannot make a packet HOB (the HOB list is full).
const std::set<std::string> kDesigned = {"firmware/support/src/Hob.cpp: Hob != ((void *) 0)"};

class Target {
 public:
  Target() {
    pei_.Dispatch({CORVANE_IMAGE_DIR "/status-router.efi", CORVANE_IMAGE_DIR "/status-recorder.efi"});
    if (machine().stopped()) Finding("set-up: " + machine().outcome().Describe());
    const std::optional<sim::LocatedPpi> ppi = pei_.LocatePpi(kRscHandlerPpiGuid);
    const std::optional<sim::HobView> log = pei_.FirstGuidHob(kLogGuid);
    if (!ppi || !log) Finding("set-up: no handler PPI or no log HOB");
    register_ = GuestAddress(
        pei_.memory().Read<uint64_t>(ppi->ppi + offsetof(EFI_PEI_RSC_HANDLER_PPI, Register)));
    unregister_ = GuestAddress(
        pei_.memory().Read<uint64_t>(ppi->ppi + offsetof(EFI_PEI_RSC_HANDLER_PPI, Unregister)));
    log_ = log->data();
    for (int h = 0; h < kHandlers; ++h) {
      handlers_[h] = pei_.HostFunction(fmt::format("FuzzHandler{}", h), [this, h](sim::ServiceCall &) {
        ++calls_[h];
        return uint64_t{EFI_SUCCESS};
      });
    }
    machine().SetEdgeCounters(gGuestEdges, kGuestEdges);
    pei_.TakeSnapshot();
    start_ = machine().instructionCount();
  }

  void Run(const uint8_t *data, size_t size) {
    CountGuestInstructions(machine().instructionCount() - start_);
    pei_.RestoreSnapshot();
    registered_.fill(false);
    size_t at = 0;
    for (size_t step = 0; step < kMaxSteps && at < size; ++step) {
      const uint8_t op = data[at++] % 3;
      if (op == 0) {
        if (size - at < 9) return;
        uint32_t type, value;
        std::memcpy(&type, data + at, 4);
        std::memcpy(&value, data + at + 4, 4);
        const uint32_t instance = data[at + 8];
        at += 9;
        if (!Report(type, value, instance)) return;
      } else {
        if (at >= size) return;
        const int h = data[at++] % (kHandlers + 1);
        if (!Change(op == 1, h)) return;
      }
    }
  }

 private:
  sim::Machine &machine() { return pei_.machine(); }

  // false when the machine stopped as designed (the execution ends there).
  bool Report(uint32_t type, uint32_t value, uint32_t instance) {
    const auto before = pei_.memory().Read<StatusCodeLogHeader>(log_);
    calls_.fill(0);
    const EFI_STATUS status = pei_.ReportStatusCode(type, value, instance);
    if (StoppedAsDesigned(machine(), kDesigned)) return false;
    if (status != EFI_SUCCESS) Finding(fmt::format("ReportStatusCode returned 0x{:x}", status));
    for (int h = 0; h < kHandlers; ++h) {
      if (calls_[h] != (registered_[h] ? 1u : 0u)) {
        Finding(fmt::format("handler {} ({}registered) called {} times for one report", h,
                            registered_[h] ? "" : "not ", calls_[h]));
      }
    }
    const auto after = pei_.memory().Read<StatusCodeLogHeader>(log_);
    const bool wraps = before.NextSlot + 1u == before.SlotCount;
    const StatusCodeLogHeader expected = {
        static_cast<UINT16>(before.WrapCount + (wraps ? 1 : 0)),
        static_cast<UINT16>(wraps ? 0 : before.NextSlot + 1), before.SlotCount};
    if (std::memcmp(&after, &expected, sizeof after) != 0) {
      Finding(fmt::format("log header {}/{}/{} after {}/{}/{}, expected {}/{}/{}", after.WrapCount,
                          after.NextSlot, after.SlotCount, before.WrapCount, before.NextSlot,
                          before.SlotCount, expected.WrapCount, expected.NextSlot,
                          expected.SlotCount));
    }
    const auto record = pei_.memory().Read<StatusCodeLogRecord>(
        log_ + offsetof(StatusCodeLog, Records) + sizeof(StatusCodeLogRecord) * before.NextSlot);
    if (record.Type != type || record.Value != value || record.Instance != instance) {
      Finding(fmt::format("slot {} holds {:x}/{:x}/{} for the report {:x}/{:x}/{}", before.NextSlot,
                          record.Type, record.Value, record.Instance, type, value, instance));
    }
    return true;
  }

  bool Change(bool add, int h) {
    const GuestAddress handler = h < kHandlers ? handlers_[h] : GuestAddress();
    const sim::GuestCallResult r = machine().Call(add ? register_ : unregister_, {handler.value});
    if (StoppedAsDesigned(machine(), kDesigned)) return false;
    EFI_STATUS expected;
    if (h == kHandlers) {
      expected = EFI_INVALID_PARAMETER;
    } else if (add) {
      expected = registered_[h] ? EFI_ALREADY_STARTED : EFI_SUCCESS;
    } else {
      expected = registered_[h] ? EFI_SUCCESS : EFI_NOT_FOUND;
    }
    if (r.value != expected) {
      Finding(fmt::format("{} of handler {} returned 0x{:x}, expected 0x{:x}",
                          add ? "Register" : "Unregister", h, r.value, expected));
    }
    if (h < kHandlers) registered_[h] = add;
    return true;
  }

  sim::PeiFoundation pei_;
  GuestAddress register_, unregister_, log_;
  uint64_t start_ = 0;
  std::array<GuestAddress, kHandlers> handlers_;
  std::array<unsigned, kHandlers> calls_{};
  std::array<bool, kHandlers> registered_{};
};

}  // namespace
}  // namespace corvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return corvane::fuzz::RunGuestTarget<corvane::fuzz::Target>(data, size);
}
