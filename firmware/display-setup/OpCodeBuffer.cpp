// SPDX-License-Identifier: BSD-2-Clause
// Opcode buffers and the emitters. Each emitter fills a zeroed template and
// appends it with AppendOpCode, which writes the opcode header. Addresses
// handed back point into the buffer and stay valid until the next append.
#include "OpCodeBuffer.h"

#include "Debug.h"
#include "DisplaySetup.h"
#include "Memory.h"

namespace {

const EFI_GUID mFormLabelGuid = FORM_LABEL_GUID;

// Bytes of an option's value for its type.
UINTN ValueWidth(UINT8 Type) {
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN:
      return 1;
    case EFI_IFR_TYPE_NUM_SIZE_16:
    case EFI_IFR_TYPE_STRING:
    case EFI_IFR_TYPE_ACTION:
      return 2;
    case EFI_IFR_TYPE_TIME:
      return sizeof(EFI_HII_TIME);
    case EFI_IFR_TYPE_NUM_SIZE_32:
    case EFI_IFR_TYPE_DATE:
      return 4;
    case EFI_IFR_TYPE_NUM_SIZE_64:
      return 8;
    case EFI_IFR_TYPE_REF:
      return sizeof(EFI_HII_REF);
    default:
      return 0;
  }
}

// Bytes of each of minimum, maximum and step for a one-of's storage width.
UINTN StorageWidth(UINT8 OneOfFlags) { return (UINTN)1 << (OneOfFlags & EFI_IFR_NUMERIC_SIZE); }

}  // namespace

OpCodeBuffer *AllocateOpCodeBuffer() {
  auto *Buffer = static_cast<OpCodeBuffer *>(AllocatePoolBytes(sizeof(OpCodeBuffer)));
  if (Buffer == NULL) {
    return NULL;
  }
  Buffer->Data = static_cast<UINT8 *>(AllocatePoolBytes(OPCODE_BUFFER_INITIAL_CAPACITY));
  if (Buffer->Data == NULL) {
    gBS->FreePool(Buffer);
    return NULL;
  }
  Buffer->Capacity = OPCODE_BUFFER_INITIAL_CAPACITY;
  Buffer->Used = 0;
  return Buffer;
}

void FreeOpCodeBuffer(OpCodeBuffer *OpCodeHandle) {
  ASSERT(OpCodeHandle != NULL);
  if (OpCodeHandle == NULL) {
    return;
  }
  if (OpCodeHandle->Data != NULL) {
    gBS->FreePool(OpCodeHandle->Data);
  }
  gBS->FreePool(OpCodeHandle);
}

UINT8 *ReserveOpCodeSpace(OpCodeBuffer *OpCodeHandle, UINTN Size) {
  ASSERT(OpCodeHandle != NULL);
  if (OpCodeHandle == NULL) {
    return NULL;
  }
  if (OpCodeHandle->Used + Size > OpCodeHandle->Capacity) {
    UINTN NewCapacity = OpCodeHandle->Capacity + Size + OPCODE_BUFFER_GROWTH;
    UINT8 *Buffer = static_cast<UINT8 *>(AllocateZeroedPool(NewCapacity));
    ASSERT(Buffer != NULL);
    if (Buffer == NULL) {
      return NULL;
    }
    CopyBytes(Buffer, OpCodeHandle->Data, OpCodeHandle->Capacity);
    gBS->FreePool(OpCodeHandle->Data);
    OpCodeHandle->Data = Buffer;
    OpCodeHandle->Capacity = NewCapacity;
  }
  UINT8 *Space = OpCodeHandle->Data + OpCodeHandle->Used;
  OpCodeHandle->Used += Size;
  return Space;
}

UINT8 *AppendOpCode(OpCodeBuffer *OpCodeHandle, UINT8 *Template, UINT8 OpCode, UINTN OpCodeSize,
                    UINTN ExtensionSize, UINT8 Scope) {
  ASSERT((OpCodeSize + ExtensionSize) <= 0x7F);
  if ((OpCodeSize + ExtensionSize) > 0x7F) {
    // The header cannot hold the length; appending it would corrupt the form.
    return NULL;
  }
  Template[0] = OpCode;
  Template[1] = (UINT8)(((OpCodeSize + ExtensionSize) & EFI_IFR_LENGTH_MASK) | (Scope << 7));
  UINT8 *OpCodeBytes = ReserveOpCodeSpace(OpCodeHandle, OpCodeSize + ExtensionSize);
  if (OpCodeBytes == NULL) {
    return NULL;
  }
  return static_cast<UINT8 *>(CopyBytes(OpCodeBytes, Template, OpCodeSize));
}

UINT8 *AppendLabel(OpCodeBuffer *OpCodeHandle, UINT16 LabelNumber) {
  FORM_LABEL_OP Label;
  ZeroBytes(&Label, sizeof(Label));
  GuidCopy(&Label.Guid, &mFormLabelGuid);
  UINT8 *Appended =
      AppendOpCode(OpCodeHandle, reinterpret_cast<UINT8 *>(&Label), EFI_IFR_GUID_OP,
                   sizeof(EFI_IFR_GUID), sizeof(FORM_LABEL_OP) - sizeof(EFI_IFR_GUID), 0);
  if (Appended == NULL) {
    return NULL;
  }
  Appended[offsetof(FORM_LABEL_OP, ExtendOpCode)] = FORM_LABEL_EXTEND_OPCODE;
  Appended[offsetof(FORM_LABEL_OP, Number)] = (UINT8)LabelNumber;
  Appended[offsetof(FORM_LABEL_OP, Number) + 1] = (UINT8)(LabelNumber >> 8);
  return Appended;
}

UINT8 *AppendOneOfOption(OpCodeBuffer *OpCodeHandle, EFI_STRING_ID Text, UINT8 Flags, UINT8 Type,
                         UINT64 Value) {
  EFI_IFR_ONE_OF_OPTION Option;
  ZeroBytes(&Option, sizeof(Option));
  Option.Option = Text;
  Option.Flags = Flags;
  Option.Type = Type;
  UINTN Width = ValueWidth(Type);
  // The low bytes of a little-endian value are the value in any narrower width.
  CopyBytes(&Option.Value, &Value, Width < sizeof(Value) ? Width : sizeof(Value));
  return AppendOpCode(OpCodeHandle, reinterpret_cast<UINT8 *>(&Option), EFI_IFR_ONE_OF_OPTION_OP,
                      offsetof(EFI_IFR_ONE_OF_OPTION, Value) + Width, 0, 0);
}

UINT8 *AppendOneOfQuestion(OpCodeBuffer *OpCodeHandle, EFI_QUESTION_ID QuestionId,
                           EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, EFI_STRING_ID Prompt,
                           EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 OneOfFlags,
                           OpCodeBuffer *OptionsOpCodeHandle) {
  ASSERT(OptionsOpCodeHandle != NULL);
  if (OptionsOpCodeHandle == NULL) {
    return NULL;
  }
  EFI_IFR_ONE_OF OneOf;
  ZeroBytes(&OneOf, sizeof(OneOf));
  OneOf.Question.Header.Prompt = Prompt;
  OneOf.Question.Header.Help = Help;
  OneOf.Question.QuestionId = QuestionId;
  OneOf.Question.VarStoreId = VarStoreId;
  OneOf.Question.VarStoreInfo.VarOffset = VarOffset;
  OneOf.Question.Flags = QuestionFlags;
  OneOf.Flags = OneOfFlags;

  // The question is appended whole or not at all: a one-of without its
  // options or its end would leave an unclosed scope in the form. Growth may
  // move the buffer, so the result is taken from the offset at the end.
  UINTN Start = OpCodeHandle != NULL ? OpCodeHandle->Used : 0;
  if (AppendOpCode(OpCodeHandle, reinterpret_cast<UINT8 *>(&OneOf), EFI_IFR_ONE_OF_OP,
                   offsetof(EFI_IFR_ONE_OF, data) + 3 * StorageWidth(OneOfFlags), 0, 1) == NULL) {
    return NULL;
  }
  if (AppendRawOpCodes(OpCodeHandle, OptionsOpCodeHandle) == NULL ||
      AppendEnd(OpCodeHandle) == NULL) {
    OpCodeHandle->Used = Start;
    return NULL;
  }
  return OpCodeHandle->Data + Start;
}

UINT8 *AppendRawOpCodes(OpCodeBuffer *OpCodeHandle, OpCodeBuffer *RawOpCodeHandle) {
  ASSERT(RawOpCodeHandle != NULL);
  if (RawOpCodeHandle == NULL) {
    return NULL;
  }
  UINT8 *RawBuffer = RawOpCodeHandle->Data;
  ASSERT(RawBuffer != NULL);
  if (RawBuffer == NULL) {
    return NULL;
  }
  UINT8 *Space = ReserveOpCodeSpace(OpCodeHandle, RawOpCodeHandle->Used);
  if (Space == NULL) {
    return NULL;
  }
  return static_cast<UINT8 *>(CopyBytes(Space, RawBuffer, RawOpCodeHandle->Used));
}

UINT8 *AppendEnd(OpCodeBuffer *OpCodeHandle) {
  EFI_IFR_END End;
  ZeroBytes(&End, sizeof(End));
  return AppendOpCode(OpCodeHandle, reinterpret_cast<UINT8 *>(&End), EFI_IFR_END_OP, sizeof(End), 0,
                      0);
}
