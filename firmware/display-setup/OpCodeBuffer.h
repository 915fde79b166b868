// SPDX-License-Identifier: BSD-2-Clause
// A growable buffer of IFR opcodes and the emitters for the opcodes that the
// driver creates at run time: label, one-of option, one-of question, end.
#pragma once

#include "Base.h"
#include "Uefi/HiiIfr.h"

#define OPCODE_BUFFER_INITIAL_CAPACITY 512
// Growth adds the requested size plus this much.
#define OPCODE_BUFFER_GROWTH 512

struct OpCodeBuffer {
  UINT8 *Data;
  UINTN Capacity;  // bytes allocated at Data
  UINTN Used;      // bytes written so far; never above Capacity
};

// NULL when out of pool.
OpCodeBuffer *AllocateOpCodeBuffer();
void FreeOpCodeBuffer(OpCodeBuffer *OpCodeHandle);

// Size bytes at the old end of the used area, growing the buffer when needed;
// NULL (buffer unchanged) when the growth fails.
UINT8 *ReserveOpCodeSpace(OpCodeBuffer *OpCodeHandle, UINTN Size);

// Writes the header into Template and appends its first OpCodeSize bytes plus
// room for ExtensionSize more; the opcode's address inside the buffer, or NULL.
UINT8 *AppendOpCode(OpCodeBuffer *OpCodeHandle, UINT8 *Template, UINT8 OpCode, UINTN OpCodeSize,
                    UINTN ExtensionSize, UINT8 Scope);

UINT8 *AppendLabel(OpCodeBuffer *OpCodeHandle, UINT16 LabelNumber);
UINT8 *AppendOneOfOption(OpCodeBuffer *OpCodeHandle, EFI_STRING_ID Text, UINT8 Flags, UINT8 Type,
                         UINT64 Value);
// The one-of, the options and the closing end opcode; the one-of's address, or
// NULL when any of the three could not be appended.
UINT8 *AppendOneOfQuestion(OpCodeBuffer *OpCodeHandle, EFI_QUESTION_ID QuestionId,
                           EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, EFI_STRING_ID Prompt,
                           EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 OneOfFlags,
                           OpCodeBuffer *OptionsOpCodeHandle);
UINT8 *AppendRawOpCodes(OpCodeBuffer *OpCodeHandle, OpCodeBuffer *RawOpCodeHandle);
UINT8 *AppendEnd(OpCodeBuffer *OpCodeHandle);
