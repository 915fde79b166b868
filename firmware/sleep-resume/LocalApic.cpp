// SPDX-License-Identifier: BSD-2-Clause
// Local APIC queries and the interrupt command send, in xAPIC (memory-mapped)
// and x2APIC (MSR) mode. The resume path uses them to send SMIs.
#include "SleepResume.h"

#include "Arch.h"

namespace {

// Sends interprocessor interrupts through whichever register interface the local APIC is currently
// using. Mode and base address are read again from IA32_APIC_BASE whenever they are needed, so
// nothing is cached between calls. Both SMI senders go through SendLocalApicIpi, and the one aimed
// at the calling processor first looks up its APIC ID.
constexpr UINT32 kMsrIa32ApicBase = 0x1B;
constexpr UINT32 kMsrX2ApicId = 0x802;
constexpr UINT32 kMsrX2ApicIcr = 0x830;

constexpr UINTN kXApicIdOffset = 0x20;
constexpr UINTN kXApicIcrLowOffset = 0x300;
constexpr UINTN kXApicIcrHighOffset = 0x310;
constexpr UINT32 kIcrDeliveryPending = 1u << 12;

// IA32_APIC_BASE.
union MSR_IA32_APIC_BASE_REGISTER {
  struct {
    UINT32 Reserved1 : 8;
    UINT32 BSP : 1;
    UINT32 Reserved2 : 1;
    UINT32 EXTD : 1;  // x2APIC mode
    UINT32 EN : 1;    // APIC enabled
    UINT32 ApicBase : 20;
    UINT32 ApicBaseHi : 32;
  } Bits;
  UINT64 Uint64;
};
static_assert(sizeof(MSR_IA32_APIC_BASE_REGISTER) == 8);

// Processors of family 4 and 5 have no IA32_APIC_BASE register.
BOOLEAN HasApicBaseMsr() {
  UINT32 Eax = 0;
  AsmCpuid(1, &Eax, NULL, NULL, NULL);
  // The extended family field can be ignored, since it only counts when this base field is 0xF.
  UINT32 Family = (Eax >> 8) & 0xF;
  return (Family == 4 || Family == 5) ? FALSE : TRUE;
}

UINT32 InitialApicId() {
  UINT32 MaxLeaf = 0;
  AsmCpuid(0, &MaxLeaf, NULL, NULL, NULL);
  if (MaxLeaf >= 0xB) {
    UINT32 Ebx = 0;
    UINT32 Edx = 0;
    AsmCpuidEx(0xB, 0, NULL, &Ebx, NULL, &Edx);
    // EBX of zero means the leaf is not implemented; the 8-bit ID of leaf 1 is used instead.
    if ((Ebx & 0xFFFF) != 0) {
      return Edx;
    }
  }
  UINT32 Ebx = 0;
  AsmCpuid(1, NULL, &Ebx, NULL, NULL);
  return Ebx >> 24;
}

void WaitForIcrIdle(UINT64 Base) {
  while ((MmioRead32(Base + kXApicIcrLowOffset) & kIcrDeliveryPending) != 0) {
  }
}

}  // namespace

UINT64 LocalApicBase() {
  if (!HasApicBaseMsr()) {
    return LOCAL_APIC_DEFAULT_BASE;
  }
  MSR_IA32_APIC_BASE_REGISTER ApicBaseMsr;
  ApicBaseMsr.Uint64 = AsmReadMsr64(kMsrIa32ApicBase);
  // Widening before the shift keeps the sum in 64 bits: ApicBase 0xFEE00 with a zero high part
  // gives 0xFEE00000.
  return (static_cast<UINT64>(ApicBaseMsr.Bits.ApicBaseHi) << 32) +
         (static_cast<UINT64>(ApicBaseMsr.Bits.ApicBase) << 12);
}

UINTN LocalApicMode() {
  if (!HasApicBaseMsr()) {
    return LOCAL_APIC_MODE_XAPIC;
  }
  MSR_IA32_APIC_BASE_REGISTER ApicBaseMsr;
  ApicBaseMsr.Uint64 = AsmReadMsr64(kMsrIa32ApicBase);
  ASSERT(ApicBaseMsr.Bits.EN != 0);
  return ApicBaseMsr.Bits.EXTD != 0 ? LOCAL_APIC_MODE_X2APIC : LOCAL_APIC_MODE_XAPIC;
}

UINT32 LocalApicId() {
  if (LocalApicMode() == LOCAL_APIC_MODE_X2APIC) {
    return static_cast<UINT32>(AsmReadMsr64(kMsrX2ApicId));
  }
  UINT32 ApicIdRegister = MmioRead32(LocalApicBase() + kXApicIdOffset);
  UINT32 InitialId = InitialApicId();
  // The xAPIC ID register holds only 8 bits, in 31:24, so a wider ID has to come from CPUID.
  if (InitialId < 0x100) {
    return ApicIdRegister >> 24;
  }
  return InitialId;
}

void SendLocalApicIpi(UINT32 IcrLow, UINT32 ApicId) {
  if (LocalApicMode() == LOCAL_APIC_MODE_X2APIC) {
    // One MSR write carries destination and command together, so the x2APIC path needs neither
    // polling nor the interrupt bracket.
    AsmWriteMsr64(kMsrX2ApicIcr, (static_cast<UINT64>(ApicId) << 32) | IcrLow);
    return;
  }

  ASSERT(ApicId <= 0xff);
  UINT64 Base = LocalApicBase();
  // An interrupt handler sending its own IPI between the two ICR writes could otherwise change the
  // destination.
  BOOLEAN InterruptState = SaveAndDisableInterrupts();
  UINT32 SavedIcrHigh = MmioRead32(Base + kXApicIcrHighOffset);
  WaitForIcrIdle(Base);
  MmioWrite32(Base + kXApicIcrHighOffset, ApicId << 24);
  // Writing the low half triggers the send, so the destination must already be in the high half.
  MmioWrite32(Base + kXApicIcrLowOffset, IcrLow);
  WaitForIcrIdle(Base);
  MmioWrite32(Base + kXApicIcrHighOffset, SavedIcrHigh);
  SetInterruptState(InterruptState);
}

void SendSmiIpiAllExcludingSelf() { SendLocalApicIpi(LOCAL_APIC_ICR_SMI_ALL_EXCLUDING_SELF, 0); }

void SendSmiIpiToSelf() { SendLocalApicIpi(LOCAL_APIC_ICR_SMI, LocalApicId()); }
