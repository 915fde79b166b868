// SPDX-License-Identifier: BSD-2-Clause
#include "core/LocalApic.h"

#include <cstring>
#include <fmt/format.h>

#include "core/Machine.h"

namespace corvane::sim {
namespace {

// Models a local APIC whose registers the guest reaches through a memory page in xAPIC mode or
// through MSRs in x2APIC mode. Each mode has its own register array, and Usable stops the machine
// when an access does not suit the current settings. Writing the command register in either mode
// ends in Send, which records the command and sets how long delivery appears pending. Configure
// applies settings from the host and from guest writes to the base MSR alike, moving the page when
// the base changes.
constexpr uint64_t kPageSize = 0x1000;
constexpr uint64_t kBsp = 1u << 8, kExtd = 1u << 10, kEn = 1u << 11;
constexpr uint64_t kBaseMask = 0x000FFFFFFFFFF000;
constexpr uint32_t kVersion = 0x00050014;  // version 0x14, six LVT entries

}  // namespace

const char *ApicModeName(ApicMode mode) { return mode == ApicMode::X2Apic ? "x2APIC" : "xAPIC"; }

LocalApic::LocalApic(Machine &machine, LocalApicConfig config) : machine_(machine) {
  Configure(config);
}

void LocalApic::Configure(const LocalApicConfig &config) {
  // Checked before anything changes, so a rejected base leaves the mapping and settings as they
  // were.
  if (config.base % kPageSize != 0 || (config.base & ~kBaseMask) != 0) {
    throw SimError(fmt::format("local APIC base 0x{:x} is not a page address", config.base));
  }
  // The page stays mapped even when the APIC is disabled or in x2APIC mode, so that such accesses
  // reach Usable and are reported.
  if (mapped_.isNull() || mapped_.value != config.base) {
    if (!mapped_.isNull()) machine_.UnmapMmio(mapped_, kPageSize);
    machine_.MapMmio(GuestAddress(config.base), kPageSize, this);
    mapped_ = GuestAddress(config.base);
  }
  config_ = config;
  // The xAPIC register holds only the low eight bits: an ID of 0x123 shows as 0x23000000 there,
  // but in full in the x2APIC register.
  const uint32_t id = (config.id & 0xFF) << 24;
  std::memcpy(&page_[kIdRegister], &id, 4);
  std::memcpy(&page_[0x30], &kVersion, 4);
  x2apic_[kX2ApicId - kX2ApicFirst] = config.id;
}

uint64_t LocalApic::baseMsr() const {
  // With the default settings this gives 0xFEE00900: the base, plus 0x800 for enabled and 0x100
  // for the boot processor.
  return config_.base | (config_.enabled ? kEn : 0) | (config_.x2apic ? kExtd : 0) |
         (config_.bootProcessor ? kBsp : 0);
}

bool LocalApic::Usable(ApicMode wanted, uint64_t where, const char *access) {
  // Being disabled is reported ahead of a mode mismatch, whichever mode is set.
  const char *problem = !config_.enabled ? "the local APIC is disabled"
                        : mode() != wanted
                            ? (wanted == ApicMode::XApic ? "the local APIC is in x2APIC mode"
                                                         : "the local APIC is in xAPIC mode")
                            : nullptr;
  if (problem == nullptr) return true;
  machine_.Stop(OutcomeKind::Fault,
                fmt::format("guest fault: {} of {} register {} while {} (IA32_APIC_BASE 0x{:x})",
                            access, ApicModeName(wanted),
                            wanted == ApicMode::XApic ? fmt::format("0x{:x}", config_.base + where)
                                                      : fmt::format("MSR 0x{:x}", where),
                            problem, baseMsr()));
  return false;
}

uint32_t LocalApic::Register(uint64_t offset) const {
  uint32_t v;
  std::memcpy(&v, &page_[offset], 4);
  return v;
}

uint64_t LocalApic::Read(uint64_t offset, unsigned width) {
  if (!Usable(ApicMode::XApic, offset, "read")) return 0;
  if (offset + width > page_.size()) return 0;
  if (offset == kIcrLow) {
    ++icrLowReads_;
    // The stored status bit may be whatever the guest last wrote, so it is cleared and then
    // derived from the countdown alone.
    uint32_t low = Register(kIcrLow) & ~kDeliveryStatus;
    if (pendingReads_ > 0) {
      --pendingReads_;
      low |= kDeliveryStatus;
    }
    // Testing the width first avoids shifting a 32-bit value by 32 or more.
    return width >= 4 ? low : low & ((1u << (8 * width)) - 1);
  }
  uint64_t v = 0;
  std::memcpy(&v, &page_[offset], width);
  return v;
}

void LocalApic::Write(uint64_t offset, unsigned width, uint64_t value) {
  if (!Usable(ApicMode::XApic, offset, "write")) return;
  if (offset + width > page_.size() || offset == kIdRegister) return;
  std::memcpy(&page_[offset], &value, width);
  if (offset == kIcrLow) {
    // The destination is the high half as stored now, so the guest must write that first:
    // 0x02000000 there sends to 2.
    Send({.mode = ApicMode::XApic,
          .low = static_cast<uint32_t>(value),
          .destination = Register(kIcrHigh) >> 24});
  }
}

std::optional<uint64_t> LocalApic::ReadMsr(uint32_t msr) {
  if (msr == kBaseMsr) return baseMsr();
  // Zero rather than nullopt, because Usable has already stopped the machine with its own message.
  if (!Usable(ApicMode::X2Apic, msr, "RDMSR")) return 0;
  return x2apic_[msr - kX2ApicFirst];
}

bool LocalApic::WriteMsr(uint32_t msr, uint64_t value) {
  if (msr == kBaseMsr) {
    LocalApicConfig c = config_;
    // Masking drops the flag bits and those above bit 51, so Configure's address check cannot fail
    // for a guest write.
    c.base = value & kBaseMask;
    c.enabled = (value & kEn) != 0;
    c.x2apic = (value & kExtd) != 0;
    c.bootProcessor = (value & kBsp) != 0;
    Configure(c);
    return true;
  }
  // True means the write was handled; the fault has already been reported.
  if (!Usable(ApicMode::X2Apic, msr, "WRMSR")) return true;
  if (msr == kX2ApicId) return true;  // read-only
  x2apic_[msr - kX2ApicFirst] = value;
  if (msr == kX2ApicIcr) {
    Send({.mode = ApicMode::X2Apic,
          .low = static_cast<uint32_t>(value),
          .destination = static_cast<uint32_t>(value >> 32)});
  }
  return true;
}

void LocalApic::Send(InterruptCommand command) {
  commands_.push_back(command);
  // A new command restarts the countdown instead of adding to it. With a setting of 3, three reads
  // show the command pending and the fourth shows it delivered.
  pendingReads_ = command.mode == ApicMode::XApic ? config_.deliveryPendingReads : 0;
  if (machine_.tracing()) {
    machine_.Trace({.kind = TraceKind::Note,
                    .name = fmt::format("{} interrupt command", ApicModeName(command.mode)),
                    .args = {command.low, command.destination},
                    .result = command.low});
  }
}

}  // namespace corvane::sim
