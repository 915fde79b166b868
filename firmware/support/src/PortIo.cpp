// SPDX-License-Identifier: BSD-2-Clause
// Block port transfers and the guard that decides between one repeated string
// instruction and single transfers.
#include "Arch.h"
#include "Debug.h"

namespace {

// Moves blocks between one port and memory, either by a string transfer or one element at a time.
// Every block function asks PortIoMustUnroll on each call, and the answer is not cached. Single
// transfers are chosen when SEV is active without SEV-ES: guest memory is then encrypted, so a
// hypervisor cannot emulate a string instruction that reads or writes it.
constexpr UINT32 kCpuidVersionInfo = 0x00000001;
constexpr UINT32 kCpuidHypervisorPresent = 1U << 31;  // ECX
constexpr UINT32 kCpuidExtendedMaximum = 0x80000000;
constexpr UINT32 kCpuidMemoryEncryption = 0x8000001F;
constexpr UINT32 kCpuidSevSupported = 1U << 1;  // EAX
constexpr UINT32 kMsrSevStatus = 0xC0010131;
constexpr UINT64 kSevEnabled = 1U << 0;
constexpr UINT64 kSevEsEnabled = 1U << 1;

// Count is in elements, not bytes: three UINT16 elements take three port reads and fill six bytes.
// The port stays fixed while the buffer advances, and the element size picks the access width at
// compile time.
template <typename Element>
void ReadUnrolled(UINTN Port, UINTN Count, void *Buffer) {
  auto *Elements = static_cast<Element *>(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) {
    if constexpr (sizeof(Element) == 1) {
      Elements[Index] = IoRead8(Port);
    } else if constexpr (sizeof(Element) == 2) {
      Elements[Index] = IoRead16(Port);
    } else {
      Elements[Index] = IoRead32(Port);
    }
  }
}

template <typename Element>
void WriteUnrolled(UINTN Port, UINTN Count, const void *Buffer) {
  const auto *Elements = static_cast<const Element *>(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) {
    if constexpr (sizeof(Element) == 1) {
      IoWrite8(Port, Elements[Index]);
    } else if constexpr (sizeof(Element) == 2) {
      IoWrite16(Port, Elements[Index]);
    } else {
      IoWrite32(Port, Elements[Index]);
    }
  }
}

}  // namespace

// The checks run from general to specific, and their order matters: each one shows that the next
// leaf or register may be read. Reading the SEV status MSR on a processor that lacks it would
// fault.
BOOLEAN PortIoMustUnroll() {
  UINT32 Eax = 0;
  UINT32 Ebx = 0;
  UINT32 Ecx = 0;
  UINT32 Edx = 0;
  AsmCpuid(kCpuidVersionInfo, &Eax, &Ebx, &Ecx, &Edx);
  if ((Ecx & kCpuidHypervisorPresent) == 0) {
    return FALSE;
  }
  AsmCpuid(kCpuidExtendedMaximum, &Eax, &Ebx, &Ecx, &Edx);
  // A leaf above the reported maximum does not return meaningful feature bits, so the maximum is
  // checked first.
  if (Eax < kCpuidMemoryEncryption) {
    return FALSE;
  }
  AsmCpuid(kCpuidMemoryEncryption, &Eax, &Ebx, &Ecx, &Edx);
  if ((Eax & kCpuidSevSupported) == 0) {
    return FALSE;
  }
  UINT64 SevStatus = AsmReadMsr64(kMsrSevStatus);
  // Both bits are masked but only the SEV bit may be set: status 1 gives TRUE, while 3, with
  // SEV-ES also on, gives FALSE.
  return (SevStatus & (kSevEnabled | kSevEsEnabled)) == kSevEnabled;
}

void PortReadBlock8(UINTN Port, UINTN Count, void *Buffer) {
  if (PortIoMustUnroll()) {
    ReadUnrolled<UINT8>(Port, Count, Buffer);
  } else {
    IoReadString8(Port, Count, Buffer);
  }
}

void PortReadBlock16(UINTN Port, UINTN Count, void *Buffer) {
  if (PortIoMustUnroll()) {
    ReadUnrolled<UINT16>(Port, Count, Buffer);
  } else {
    IoReadString16(Port, Count, Buffer);
  }
}

void PortReadBlock32(UINTN Port, UINTN Count, void *Buffer) {
  if (PortIoMustUnroll()) {
    ReadUnrolled<UINT32>(Port, Count, Buffer);
  } else {
    IoReadString32(Port, Count, Buffer);
  }
}

void PortWriteBlock8(UINTN Port, UINTN Count, const void *Buffer) {
  if (PortIoMustUnroll()) {
    WriteUnrolled<UINT8>(Port, Count, Buffer);
  } else {
    IoWriteString8(Port, Count, Buffer);
  }
}

void PortWriteBlock16(UINTN Port, UINTN Count, const void *Buffer) {
  if (PortIoMustUnroll()) {
    WriteUnrolled<UINT16>(Port, Count, Buffer);
  } else {
    IoWriteString16(Port, Count, Buffer);
  }
}

void PortWriteBlock32(UINTN Port, UINTN Count, const void *Buffer) {
  if (PortIoMustUnroll()) {
    WriteUnrolled<UINT32>(Port, Count, Buffer);
  } else {
    IoWriteString32(Port, Count, Buffer);
  }
}
