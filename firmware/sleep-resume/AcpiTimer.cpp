// SPDX-License-Identifier: BSD-2-Clause
// The ACPI power-management timer's start-up step: recognise the chipset by
// the host bridge's device ID and, while power-management decoding is off,
// program the PM I/O base and turn decoding on. Every PCI configuration access
// is bracketed: interrupts off and port 0xCF8 saved around it.
#include "SleepResume.h"

#include "Arch.h"

namespace {

constexpr UINT16 kPciAddressPort = 0xCF8;
constexpr UINT16 kPciDataPort = 0xCFC;

// A register of bus 0 in PCI configuration space.
struct PciRegister {
  UINT8 Device;
  UINT8 Function;
  UINT8 Offset;
};

// The power-management registers of one supported host bridge's chipset.
struct PmHostBridge {
  UINT16 DeviceId;
  PciRegister PmBaseRegister;    // 32 bits
  UINT32 PmBaseAndMask;          // keeps every bit but the base field
  UINT32 PmBase;                 // the platform's PM I/O base
  PciRegister PmEnableRegister;  // 8 bits
  UINT8 PmEnableBit;
};

constexpr PmHostBridge kPmHostBridges[] = {
    // Intel 440FX; power management in the PIIX4 function 0:1.3.
    {0x1237, {1, 3, 0x40}, 0xFFFF003F, 0xB000, {1, 3, 0x80}, 0x01},
    // Intel Q35 (82G33 DRAM controller); power management in the ICH9 LPC
    // bridge 0:31.0.
    {0x29C0, {31, 0, 0x40}, 0xFFFF007F, 0x0600, {31, 0, 0x44}, 0x80},
};

constexpr PciRegister kHostBridgeDeviceId = {0, 0, 0x02};

// One bracketed configuration access: interrupts disabled and the address
// port's value kept from construction to destruction.
class PciConfigAccess {
 public:
  explicit PciConfigAccess(PciRegister Register)
      : InterruptState_(SaveAndDisableInterrupts()), SavedAddress_(IoRead32(kPciAddressPort)) {
    IoWrite32(kPciAddressPort, 0x80000000u | (static_cast<UINT32>(Register.Device) << 11) |
                                   (static_cast<UINT32>(Register.Function) << 8) |
                                   (Register.Offset & 0xFCu));
    DataPort_ = static_cast<UINT16>(kPciDataPort + (Register.Offset & 3));
  }
  ~PciConfigAccess() {
    IoWrite32(kPciAddressPort, SavedAddress_);
    SetInterruptState(InterruptState_);
  }
  PciConfigAccess(const PciConfigAccess &) = delete;
  PciConfigAccess &operator=(const PciConfigAccess &) = delete;

  UINT16 DataPort() const { return DataPort_; }

 private:
  BOOLEAN InterruptState_;
  UINT32 SavedAddress_;
  UINT16 DataPort_ = kPciDataPort;
};

UINT16 PciRead16(PciRegister Register) {
  PciConfigAccess Access(Register);
  return IoRead16(Access.DataPort());
}

UINT8 PciRead8(PciRegister Register) {
  PciConfigAccess Access(Register);
  return IoRead8(Access.DataPort());
}

void PciAndThenOr32(PciRegister Register, UINT32 AndMask, UINT32 OrValue) {
  PciConfigAccess Access(Register);
  UINT32 Value = IoRead32(Access.DataPort());
  IoWrite32(Access.DataPort(), (Value & AndMask) | OrValue);
}

void PciOr8(PciRegister Register, UINT8 OrValue) {
  PciConfigAccess Access(Register);
  UINT8 Value = IoRead8(Access.DataPort());
  IoWrite8(Access.DataPort(), static_cast<UINT8>(Value | OrValue));
}

const PmHostBridge *FindPmHostBridge(UINT16 DeviceId) {
  for (const PmHostBridge &Bridge : kPmHostBridges) {
    if (Bridge.DeviceId == DeviceId) {
      return &Bridge;
    }
  }
  return NULL;
}

}  // namespace

RETURN_STATUS AcpiTimerLibConstructor() {
  UINT16 DeviceId = PciRead16(kHostBridgeDeviceId);
  const PmHostBridge *Bridge = FindPmHostBridge(DeviceId);
  if (Bridge == NULL) {
    DEBUG((DEBUG_LEVEL_ERROR, "%a: Unknown Host Bridge Device ID: 0x%04x\n",
           "AcpiTimerLibConstructor", DeviceId));
    ASSERT_UNREACHABLE();
    return EFI_UNSUPPORTED;
  }

  if ((PciRead8(Bridge->PmEnableRegister) & Bridge->PmEnableBit) != 0) {
    // Already programmed; the base is left as it is.
    return EFI_SUCCESS;
  }
  PciAndThenOr32(Bridge->PmBaseRegister, Bridge->PmBaseAndMask, Bridge->PmBase);
  PciOr8(Bridge->PmEnableRegister, Bridge->PmEnableBit);
  return EFI_SUCCESS;
}
