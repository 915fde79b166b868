// The hardware seam: every instruction that touches the machine. Firmware
// images link the x86-64 implementation (arch/x64); host tests link a fake
// machine (arch/host) in its place, so the logic above runs natively.
#pragma once

#include "Base.h"

// Single port transfers.
UINT8 IoRead8(UINTN Port);
UINT16 IoRead16(UINTN Port);
UINT32 IoRead32(UINTN Port);
void IoWrite8(UINTN Port, UINT8 Value);
void IoWrite16(UINTN Port, UINT16 Value);
void IoWrite32(UINTN Port, UINT32 Value);

// Repeated string port transfers of Count elements (rep ins / rep outs), with
// the direction flag cleared first.
void IoReadString8(UINTN Port, UINTN Count, void *Buffer);
void IoReadString16(UINTN Port, UINTN Count, void *Buffer);
void IoReadString32(UINTN Port, UINTN Count, void *Buffer);
void IoWriteString8(UINTN Port, UINTN Count, const void *Buffer);
void IoWriteString16(UINTN Port, UINTN Count, const void *Buffer);
void IoWriteString32(UINTN Port, UINTN Count, const void *Buffer);

// CPUID of Leaf (subleaf 0); any output pointer may be null.
void AsmCpuid(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);

// RDMSR.
UINT64 AsmReadMsr64(UINT32 Index);

// SIDT into Idtr.
void AsmReadIdtr(IA32_DESCRIPTOR *Idtr);

// One turn of the halt loop of HaltForDebugger. Firmware does nothing here (the
// loop re-reads the word); the fake machine records the halt and releases it
// by storing into *Released, as a debugger would.
void ArchHaltLoopTurn(volatile UINTN *Released);
