// SPDX-License-Identifier: BSD-2-Clause
// The device interfaces of the simulated platform (I/O ports, memory-mapped
// registers, model-specific registers) and the devices on the I/O port bus:
// the debug console (0x402), PCI configuration mechanism 1 (0xCF8,
// 0xCFC..0xCFF) with the two supported host bridges, and the exit port
// (0xF4). The local APIC is in core/LocalApic.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::sim {

class Machine;

// A device on the I/O port bus. Widths are 1, 2 or 4 bytes.
class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint32_t In(uint16_t port, unsigned width) = 0;
  virtual void Out(uint16_t port, unsigned width, uint32_t value) = 0;
};

// A device of memory-mapped registers on a range of guest physical addresses
// (Machine::MapMmio). Offsets are from the range's base; widths are 1, 2, 4
// or 8 bytes.
class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual uint64_t Read(uint64_t offset, unsigned width) = 0;
  virtual void Write(uint64_t offset, unsigned width, uint64_t value) = 0;
};

// A device that owns model-specific registers (MsrTable::Attach). It sees
// every RDMSR and WRMSR of its registers, in order. A read without a value
// (nullopt) and a refused write (false) end the run as a guest fault; a device
// may also stop the run itself with a more specific message.
class MsrDevice {
 public:
  virtual ~MsrDevice() = default;
  virtual std::optional<uint64_t> ReadMsr(uint32_t msr) = 0;
  virtual bool WriteMsr(uint32_t msr, uint64_t value) = 0;
};

// Ports without a device read as all ones and ignore writes (both traced).
class IoBus {
 public:
  void Attach(uint16_t first, uint16_t last, IoDevice *device);
  IoDevice *DeviceAt(uint16_t port) const;

 private:
  struct Range {
    uint16_t first, last;
    IoDevice *device;
  };
  std::vector<Range> ranges_;
};

inline constexpr uint16_t kDebugConsolePort = 0x402;
inline constexpr uint8_t kDebugConsolePresentValue = 0xE9;

// The debug console: a read answers 0xE9 when present (0xFF otherwise), bytes
// written are kept in order (`rep outsb` arrives one byte per element).
class DebugConsole : public IoDevice {
 public:
  explicit DebugConsole(Machine &machine) : machine_(machine) {}
  void SetPresent(bool present) { present_ = present; }
  bool present() const { return present_; }
  const std::string &text() const { return text_; }
  unsigned probeCount() const { return probes_; }
  // Back to the text of an earlier moment (a machine snapshot's).
  void Truncate(size_t length) {
    if (length < text_.size()) text_.resize(length);
  }
  // The last line that starts with "ASSERT " (without CR LF), or empty.
  std::string LastAssertionLine() const;
  void Clear() { text_.clear(); }

  uint32_t In(uint16_t port, unsigned width) override;
  void Out(uint16_t port, unsigned width, uint32_t value) override;

 private:
  Machine &machine_;
  bool present_ = true;
  unsigned probes_ = 0;
  std::string text_;
};

enum class HostBridge { I440fx, Q35 };
const char *HostBridgeName(HostBridge bridge);  // "440fx", "q35"

// PCI configuration mechanism 1 over a set of functions with 256-byte
// configuration spaces. Functions that do not exist read as all ones.
class PciConfig : public IoDevice {
 public:
  struct Function {
    std::array<uint8_t, 256> space{};
    std::array<uint8_t, 256> writable{};  // bit mask per byte
  };
  static constexpr uint32_t Address(unsigned bus, unsigned device, unsigned function) {
    return (bus << 16) | (device << 11) | (function << 8);
  }

  // Installs the host bridge at 0:0.0 and its power-management function
  // (PIIX4 at 0:1.3 for the 440FX, ICH9 LPC at 0:31.0 for Q35).
  void Reset(HostBridge bridge);
  HostBridge bridge() const { return bridge_; }
  Function *Find(unsigned bus, unsigned device, unsigned function);
  Function &Add(unsigned bus, unsigned device, unsigned function, uint16_t vendor,
                uint16_t deviceId);
  uint32_t Read(unsigned bus, unsigned device, unsigned function, unsigned reg, unsigned width);
  void Write(unsigned bus, unsigned device, unsigned function, unsigned reg, unsigned width,
             uint32_t value);
  uint32_t addressRegister() const { return address_; }

  // One access of the data window by the guest (0xCFC..0xCFF with the
  // enable bit set in 0xCF8), in order. The first kAccessLimit are kept; the
  // rest are only counted.
  struct Access {
    bool write = false;
    uint8_t bus = 0, device = 0, function = 0;
    uint16_t reg = 0;
    uint8_t width = 0;
    uint32_t value = 0;  // read or written
  };
  static constexpr size_t kAccessLimit = 4096;
  const std::vector<Access> &accesses() const { return accesses_; }
  uint64_t accessesLeftOut() const { return accessesLeftOut_; }

  uint32_t In(uint16_t port, unsigned width) override;
  void Out(uint16_t port, unsigned width, uint32_t value) override;

 private:
  HostBridge bridge_ = HostBridge::I440fx;
  uint32_t address_ = 0;
  std::map<uint32_t, Function> functions_;  // key: Address(bus, device, function)
  void Note(bool write, unsigned reg, unsigned width, uint32_t value);
  std::vector<Access> accesses_;
  uint64_t accessesLeftOut_ = 0;
};

inline constexpr uint16_t kExitPort = 0xF4;

// QEMU's isa-debug-exit: a write of v ends the run as "exited" with code v.
class ExitPort : public IoDevice {
 public:
  explicit ExitPort(Machine &machine) : machine_(machine) {}
  uint32_t In(uint16_t, unsigned) override { return 0xFFFFFFFF; }
  void Out(uint16_t port, unsigned width, uint32_t value) override;

 private:
  Machine &machine_;
};

}  // namespace corvane::sim
