// SPDX-License-Identifier: BSD-2-Clause
// The boot processor's local APIC: IA32_APIC_BASE (MSR 0x1B), the xAPIC
// registers on the 4 KiB page that MSR names, and the x2APIC registers as
// MSRs 0x800..0x8FF. Every interrupt command sent is recorded in order.
//
// xAPIC: the ID register (+0x20) holds the ID in bits 31:24; a write of the
// interrupt command's low half (+0x300) sends, to the destination in bits
// 31:24 of the high half (+0x310). The low half's delivery status (bit 12)
// then reads as set for LocalApicConfig::deliveryPendingReads reads, so that
// a module's wait loop runs. x2APIC: MSR 0x802 is the ID, a write of MSR
// 0x830 sends (destination in bits 63:32). Registers of the other mode, and
// any register while the APIC is disabled (EN clear), fault as on hardware.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/Devices.h"
#include "core/GuestAddress.h"

namespace corvane::sim {

class Machine;

enum class ApicMode { XApic, X2Apic };
const char *ApicModeName(ApicMode mode);  // "xAPIC", "x2APIC"

struct LocalApicConfig {
  uint64_t base = 0xFEE00000;  // page aligned, above RAM
  bool enabled = true;         // IA32_APIC_BASE.EN (bit 11)
  bool x2apic = false;         // IA32_APIC_BASE.EXTD (bit 10)
  bool bootProcessor = true;   // IA32_APIC_BASE.BSP (bit 8)
  uint32_t id = 0;             // xAPIC shows bits 7:0 in ID bits 31:24; x2APIC all 32 bits
  unsigned deliveryPendingReads = 0;
};

struct InterruptCommand {
  ApicMode mode;
  uint32_t low;          // vector, delivery mode, level, trigger, shorthand
  uint32_t destination;  // xAPIC: high half bits 31:24; x2APIC: bits 63:32
  bool operator==(const InterruptCommand &) const = default;
};

class LocalApic : public MmioDevice, public MsrDevice {
 public:
  static constexpr uint32_t kBaseMsr = 0x1B;
  static constexpr uint32_t kX2ApicFirst = 0x800, kX2ApicLast = 0x8FF;
  static constexpr uint32_t kX2ApicId = 0x802, kX2ApicIcr = 0x830;
  static constexpr uint64_t kIdRegister = 0x20, kIcrLow = 0x300, kIcrHigh = 0x310;
  static constexpr uint32_t kDeliveryStatus = 1u << 12;

  LocalApic(Machine &machine, LocalApicConfig config);

  // Changes the settings; the register page moves with the base.
  void Configure(const LocalApicConfig &config);
  const LocalApicConfig &config() const { return config_; }
  uint64_t baseMsr() const;
  ApicMode mode() const { return config_.x2apic ? ApicMode::X2Apic : ApicMode::XApic; }

  const std::vector<InterruptCommand> &commands() const { return commands_; }
  // Reads of the xAPIC interrupt command's low half (a wait loop's turns).
  unsigned icrLowReads() const { return icrLowReads_; }

  // The registers and what was sent, and putting them back (a platform's
  // snapshot); the settings and the mapping stay as they are.
  struct State {
    std::array<uint8_t, 0x1000> page;
    std::array<uint64_t, kX2ApicLast - kX2ApicFirst + 1> x2apic;
    unsigned pendingReads, icrLowReads;
    std::vector<InterruptCommand> commands;
  };
  State Save() const { return {page_, x2apic_, pendingReads_, icrLowReads_, commands_}; }
  void Restore(const State &s) {
    page_ = s.page;
    x2apic_ = s.x2apic;
    pendingReads_ = s.pendingReads;
    icrLowReads_ = s.icrLowReads;
    commands_ = s.commands;
  }

  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, unsigned width, uint64_t value) override;
  std::optional<uint64_t> ReadMsr(uint32_t msr) override;
  bool WriteMsr(uint32_t msr, uint64_t value) override;

 private:
  bool Usable(ApicMode wanted, uint64_t where, const char *access);
  uint32_t Register(uint64_t offset) const;
  void Send(InterruptCommand command);

  Machine &machine_;
  LocalApicConfig config_;
  GuestAddress mapped_;  // where the register page is mapped now
  std::array<uint8_t, 0x1000> page_{};
  std::array<uint64_t, kX2ApicLast - kX2ApicFirst + 1> x2apic_{};
  unsigned pendingReads_ = 0;
  unsigned icrLowReads_ = 0;
  std::vector<InterruptCommand> commands_;
};

}  // namespace corvane::sim
