// SPDX-License-Identifier: BSD-2-Clause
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

// CPUID of Leaf (subleaf 0), and of Leaf and SubLeaf; any output pointer may
// be null.
void AsmCpuid(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
void AsmCpuidEx(UINT32 Leaf, UINT32 SubLeaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);

// RDMSR and WRMSR.
UINT64 AsmReadMsr64(UINT32 Index);
void AsmWriteMsr64(UINT32 Index, UINT64 Value);

// Control registers.
UINTN AsmReadCr0();
void AsmWriteCr0(UINTN Value);
UINTN AsmReadCr3();
void AsmWriteCr3(UINTN Value);
UINTN AsmReadCr4();
void AsmWriteCr4(UINTN Value);

// SIDT into Idtr, LIDT from Idtr; SGDT and LGDT likewise.
void AsmReadIdtr(IA32_DESCRIPTOR *Idtr);
void AsmWriteIdtr(CONST IA32_DESCRIPTOR *Idtr);
void AsmReadGdtr(IA32_DESCRIPTOR *Gdtr);
void AsmWriteGdtr(CONST IA32_DESCRIPTOR *Gdtr);

// Loads Selector into DS, ES, FS, GS and SS, in that order; CS stays.
void AsmLoadDataSelectors(UINT16 Selector);
// The current code selector.
UINT16 AsmReadCs();

// The interrupt flag: read it, clear it (CLI), set it (STI).
BOOLEAN GetInterruptState();
void DisableInterrupts();
void EnableInterrupts();
// Disables interrupts and gives the earlier state of the flag; the restore
// sets the flag when State is true and clears it when false.
BOOLEAN SaveAndDisableInterrupts();
void SetInterruptState(BOOLEAN State);

// 32-bit accesses to memory-mapped registers (no alignment check here).
UINT32 ArchMmioRead32(UINTN Address);
void ArchMmioWrite32(UINTN Address, UINT32 Value);

// One turn of the halt loop of HaltForDebugger. Firmware does nothing here (the
// loop re-reads the word); the fake machine records the halt and releases it
// by storing into *Released, as a debugger would.
void ArchHaltLoopTurn(volatile UINTN *Released);
