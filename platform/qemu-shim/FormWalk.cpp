// SPDX-License-Identifier: BSD-2-Clause
#include "FormWalk.h"

namespace {

// Opcodes, and field offsets from the start of an opcode.
constexpr UINT8 kFormOp = 0x01, kOneOfOp = 0x05, kOneOfOptionOp = 0x09, kActionOp = 0x0C,
                kFormSetOp = 0x0E, kStringOp = 0x1C, kVarStoreOp = 0x24, kEndOp = 0x29;
constexpr UINT8 kFormsPackage = 0x02;
// Counted from the opcode's first byte, after its two-byte header. kQuestionEnd is the first byte
// past the part that the question opcodes share.
constexpr UINTN kQuestionPrompt = 2, kQuestionHelp = 4, kQuestionId = 6, kQuestionVarStore = 8,
                kQuestionOffset = 10, kQuestionFlags = 12, kQuestionEnd = 13;

UINT16 Read16(const UINT8 *P) { return static_cast<UINT16>(P[0] | P[1] << 8); }
// Starts at the highest byte: 34 12 with Width 2 gives 0x12, then 0x1234. Width 0 gives 0.
UINT64 ReadLe(const UINT8 *P, UINTN Width) {
  UINT64 V = 0;
  for (UINTN K = Width; K > 0; --K) V = V << 8 | P[K - 1];
  return V;
}
void ReadGuid(const UINT8 *P, EFI_GUID &Guid) {
  auto *Bytes = reinterpret_cast<UINT8 *>(&Guid);
  for (UINTN K = 0; K < 16; ++K) Bytes[K] = P[K];
}
// The width of a numeric or option value by its size code (bits 0-1).
UINT8 SizeWidth(UINT8 Code) { return static_cast<UINT8>(1u << (Code & 0x3)); }

// Reads up to Op[12], so the caller must have checked the opcode's length. Width and the option
// fields stay zero for the caller to fill.
FormItem Question(const UINT8 *Op, FormItemKind Kind) {
  FormItem Item{};
  Item.Kind = Kind;
  Item.Prompt = Read16(Op + kQuestionPrompt);
  Item.Help = Read16(Op + kQuestionHelp);
  Item.QuestionId = Read16(Op + kQuestionId);
  Item.VarStoreId = Read16(Op + kQuestionVarStore);
  Item.VarOffset = Read16(Op + kQuestionOffset);
  Item.Flags = Op[kQuestionFlags];
  return Item;
}

}  // namespace

const char *FormWalkErrorText(FormWalkError Error) {
  switch (Error) {
    case FormWalkError::None: return "read";
    case FormWalkError::NotForms: return "not a forms package";
    case FormWalkError::Truncated: return "an opcode runs past the package";
    case FormWalkError::NoFormSet: return "no form set";
    case FormWalkError::NoForm: return "no form in the form set";
    case FormWalkError::TooMany: return "more questions or options than the browser holds";
  }
  return "?";
}

// One pass over the opcodes, with Depth counting the open scopes to tell where the form set, the
// form and a one-of end. On an error the view keeps what was read up to that opcode.
FormWalkResult ReadFormSet(const UINT8 *Package, UINTN Size, FormSetView *View) {
  *View = FormSetView{};
  if (Size < 4 || Package[3] != kFormsPackage) return {FormWalkError::NotForms, 0};
  UINTN Declared = Package[0] | Package[1] << 8 | Package[2] << 16;
  // The smaller size wins: bytes behind the package are not walked, and an overlong declared
  // length cannot lead past the buffer.
  if (Declared < Size) Size = Declared;

  bool InFormSet = false, FormSeen = false, InForm = false;
  UINTN Depth = 0, FormDepth = 0, OneOfDepth = 0;
  FormItem *OneOf = nullptr;
  UINTN At = 4;
  while (At + 2 <= Size) {
    const UINT8 *Op = Package + At;
    // The second byte holds the length in its low seven bits and the scope flag in the top one:
    // 0x8E is 14 bytes and opens a scope.
    UINT8 Length = Op[1] & 0x7F;
    bool Opens = (Op[1] & 0x80) != 0;
    // A length below 2 could not cover the header, and 0 would keep the loop at the same opcode
    // for ever.
    if (Length < 2 || At + Length > Size) return {FormWalkError::Truncated, At};
    switch (Op[0]) {
      case kFormSetOp:
        if (!InFormSet && Length >= 22) {
          InFormSet = true;
          ReadGuid(Op + 2, View->Guid);
          View->Title = Read16(Op + 18);
          View->Help = Read16(Op + 20);
        }
        break;
      case kVarStoreOp:
        // The first varstore with a name is kept; later ones are passed over.
        if (InFormSet && View->VarStoreName[0] == '\0' && Length > 22) {
          ReadGuid(Op + 2, View->VarStoreGuid);
          View->VarStoreId = Read16(Op + 18);
          View->VarStoreSize = Read16(Op + 20);
          UINTN K = 0;
          // Stops one short of the array, so the zeroed view supplies the NUL after at most 31
          // characters.
          while (K + 1 < sizeof(View->VarStoreName) && 22 + K < Length && Op[22 + K] != 0) {
            View->VarStoreName[K] = static_cast<char>(Op[22 + K]);
            ++K;
          }
        }
        break;
      case kFormOp:
        if (InFormSet && !FormSeen && Length >= 6) {
          FormSeen = InForm = true;
          // Depth rises only after the switch, hence the 1: a form met at depth 1 has its
          // contents, and its closing end opcode, at depth 2.
          FormDepth = Depth + 1;
          View->FormId = Read16(Op + 2);
          View->FormTitle = Read16(Op + 4);
        }
        break;
      case kStringOp:
      case kOneOfOp:
      case kActionOp: {
        // More than 13 bytes are needed, since a one-of's size code is read from offset 13.
        if (!InForm || Length <= kQuestionEnd) break;
        if (View->ItemCount == FormSetView::kMaxItems) return {FormWalkError::TooMany, At};
        FormItem Item = Question(Op, Op[0] == kStringOp  ? FormItemKind::String
                                     : Op[0] == kOneOfOp ? FormItemKind::OneOf
                                                         : FormItemKind::Action);
        if (Op[0] == kStringOp && Length > 14) Item.Width = static_cast<UINT8>(2 * Op[14]);
        if (Op[0] == kOneOfOp) {
          Item.Width = SizeWidth(Op[kQuestionEnd]);
          // Options are appended in opcode order, so each one-of owns a contiguous run: after a
          // first one-of with 3 options, the next starts at index 3.
          Item.FirstOption = static_cast<UINT16>(View->OptionCount);
        }
        View->Items[View->ItemCount++] = Item;
        if (Op[0] == kOneOfOp && Opens) {
          // Points at the stored item rather than the local one, so that later options raise the
          // count in the view.
          OneOf = &View->Items[View->ItemCount - 1];
          OneOfDepth = Depth + 1;
        }
        break;
      }
      case kOneOfOptionOp:
        // OneOf lasts until its own scope ends, so options inside a nested scope, such as a
        // condition, still count towards it.
        if (OneOf != nullptr && Length >= 6) {
          if (View->OptionCount == FormSetView::kMaxOptions) return {FormWalkError::TooMany, At};
          UINTN Width = SizeWidth(Op[5]);
          // Keeps the read inside the opcode: an 8-byte size code in a 10-byte opcode reads 4
          // bytes.
          if (6 + Width > Length) Width = Length - 6;
          View->Options[View->OptionCount++] = {Read16(Op + 2), ReadLe(Op + 6, Width)};
          ++OneOf->OptionCount;
        }
        break;
      case kEndOp:
        if (Depth == 0) break;
        // Compared before Depth drops, while it still names the scope being closed.
        if (OneOf != nullptr && Depth == OneOfDepth) OneOf = nullptr;
        if (InForm && Depth == FormDepth) InForm = false;
        --Depth;
        // The outermost scope has closed, so the form set is complete. At moves past the end
        // opcode, and whatever follows stays unread.
        if (Depth == 0 && InFormSet) {
          At += Length;
          return {FormSeen ? FormWalkError::None : FormWalkError::NoForm, At};
        }
        break;
      default:
        break;
    }
    // Must follow the switch, whose cases work with the depth outside the opcode's own scope.
    if (Opens) ++Depth;
    At += Length;
  }
  // The package ran out before the form set closed; a form already seen still counts as read.
  if (!InFormSet) return {FormWalkError::NoFormSet, At};
  return {FormSeen ? FormWalkError::None : FormWalkError::NoForm, At};
}
