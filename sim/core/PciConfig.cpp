// SPDX-License-Identifier: BSD-2-Clause
#include "core/Devices.h"

namespace corvane::sim {
namespace {

constexpr uint16_t kIntelVendor = 0x8086;

// The supported host bridges and where their power-management registers live.
struct HostBridgeRow {
  HostBridge bridge;
  uint16_t hostDeviceId;
  unsigned pmDevice, pmFunction;
  uint16_t pmDeviceId;
  uint8_t pmBaseRegister;
  uint8_t pmEnableRegister;
};
constexpr HostBridgeRow kHostBridges[] = {
    {HostBridge::I440fx, 0x1237, 1, 3, 0x7113, 0x40, 0x80},  // PIIX4 power management
    {HostBridge::Q35, 0x29C0, 31, 0, 0x2918, 0x40, 0x44},    // ICH9 LPC bridge
};

// Low byte first, as configuration space is little-endian: 0x8086 at offset 0 is stored as 0x86,
// 0x80.
void Put16(std::array<uint8_t, 256> &space, unsigned at, uint16_t v) {
  space[at] = static_cast<uint8_t>(v);
  space[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

const char *HostBridgeName(HostBridge bridge) {
  return bridge == HostBridge::Q35 ? "q35" : "440fx";
}

// Adding an address that already exists wipes its registers and mask back to this starting state.
PciConfig::Function &PciConfig::Add(unsigned bus, unsigned device, unsigned function,
                                    uint16_t vendor, uint16_t deviceId) {
  Function &f = functions_[Address(bus, device, function)];
  f.space.fill(0);
  Put16(f.space, 0x00, vendor);
  Put16(f.space, 0x02, deviceId);
  // Identification, class and header type read only; everything else writable.
  f.writable.fill(0xFF);
  for (unsigned r : {0x00u, 0x01u, 0x02u, 0x03u, 0x08u, 0x09u, 0x0Au, 0x0Bu, 0x0Eu})
    f.writable[r] = 0;
  return f;
}

void PciConfig::Reset(HostBridge bridge) {
  bridge_ = bridge;
  functions_.clear();
  address_ = 0;
  accesses_.clear();
  accessesLeftOut_ = 0;
  for (const HostBridgeRow &row : kHostBridges) {
    if (row.bridge != bridge) continue;
    Function &host = Add(0, 0, 0, kIntelVendor, row.hostDeviceId);
    host.space[0x0B] = 0x06;  // bridge class, host bridge subclass 0
    Function &pm = Add(0, row.pmDevice, row.pmFunction, kIntelVendor, row.pmDeviceId);
    pm.space[0x0B] = 0x06;
    pm.space[0x0A] = row.bridge == HostBridge::Q35 ? 0x01 : 0x80;
    // Bit 0 of the PM base register reads 1 (an I/O space base) and cannot change.
    pm.space[row.pmBaseRegister] = 0x01;
    pm.writable[row.pmBaseRegister] = 0xFE;
  }
}

PciConfig::Function *PciConfig::Find(unsigned bus, unsigned device, unsigned function) {
  auto it = functions_.find(Address(bus, device, function));
  return it == functions_.end() ? nullptr : &it->second;
}

// Assembles the value byte by byte; an absent function or an offset past 255 gives 0xFF bytes, so
// probing an empty slot reads a vendor ID of 0xFFFF.
uint32_t PciConfig::Read(unsigned bus, unsigned device, unsigned function, unsigned reg,
                         unsigned width) {
  Function *f = Find(bus, device, function);
  uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    uint8_t byte = (f != nullptr && reg + i < 256) ? f->space[reg + i] : 0xFF;
    value |= uint32_t{byte} << (8 * i);
  }
  return value;
}

void PciConfig::Write(unsigned bus, unsigned device, unsigned function, unsigned reg,
                      unsigned width, uint32_t value) {
  Function *f = Find(bus, device, function);
  if (f == nullptr) return;
  for (unsigned i = 0; i < width && reg + i < 256; ++i) {
    uint8_t mask = f->writable[reg + i];
    uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    // Masked-off bits keep their old value. Writing 0xB000 to the PM base register (mask 0xFE,
    // then 0xFF) stores 0x01, 0xB0, which reads back as 0xB001.
    f->space[reg + i] = static_cast<uint8_t>((f->space[reg + i] & ~mask) | (byte & mask));
  }
}

// 0xCF8 takes the 32-bit address (enable bit 31, bus, device, function,
// register & 0xFC); 0xCFC..0xCFF are the data window at register + (port & 3).
uint32_t PciConfig::In(uint16_t port, unsigned width) {
  uint32_t ones = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  if (port == 0xCF8) return width == 4 ? address_ : ones;
  if (port < 0xCFC || (address_ & 0x80000000u) == 0) return ones;
  unsigned reg = (address_ & 0xFC) + (port - 0xCFC);
  const uint32_t value =
      Read((address_ >> 16) & 0xFF, (address_ >> 11) & 0x1F, (address_ >> 8) & 7, reg, width);
  Note(false, reg, width, value);
  return value;
}

void PciConfig::Note(bool write, unsigned reg, unsigned width, uint32_t value) {
  if (accesses_.size() >= kAccessLimit) {
    ++accessesLeftOut_;
    return;
  }
  accesses_.push_back(Access{.write = write,
                             .bus = static_cast<uint8_t>(address_ >> 16),
                             .device = static_cast<uint8_t>((address_ >> 11) & 0x1F),
                             .function = static_cast<uint8_t>((address_ >> 8) & 7),
                             .reg = static_cast<uint16_t>(reg),
                             .width = static_cast<uint8_t>(width),
                             .value = value});
}

void PciConfig::Out(uint16_t port, unsigned width, uint32_t value) {
  if (port == 0xCF8) {
    if (width == 4) address_ = value;
    return;
  }
  if (port < 0xCFC || (address_ & 0x80000000u) == 0) return;
  unsigned reg = (address_ & 0xFC) + (port - 0xCFC);
  Note(true, reg, width, value);
  Write((address_ >> 16) & 0xFF, (address_ >> 11) & 0x1F, (address_ >> 8) & 7, reg, width, value);
}

}  // namespace corvane::sim
