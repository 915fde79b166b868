// SPDX-License-Identifier: BSD-2-Clause
// Where the HII and IFR fields that the DXE models read lie in their
// records, taken from the shared definitions so that a layout is written
// once: package list and package headers, string blocks, IFR opcodes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Uefi/HiiIfr.h"
#include "Uefi/HiiPackages.h"

namespace corvane::sim::dxe::hii {

// The length lies behind the list's GUID and covers the whole list, header included, so the first
// package starts at kListHeaderSize.
constexpr size_t kListLength = offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength);
constexpr size_t kListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);

constexpr uint8_t kPackageGuid = EFI_HII_PACKAGE_TYPE_GUID;
constexpr uint8_t kPackageForms = EFI_HII_PACKAGE_FORMS;
constexpr uint8_t kPackageStrings = EFI_HII_PACKAGE_STRINGS;
// Closes a list; a walk over the packages ends here.
constexpr uint8_t kPackageEnd = EFI_HII_PACKAGE_END;

constexpr size_t kStringHdrSize = offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize);
// Counted from the start of the package, not from the end of the header, whose size varies with
// the language tag.
constexpr size_t kStringInfoOffset = offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset);
constexpr size_t kStringLanguageName = offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName);
// The tag is NUL-terminated ASCII of varying length at the end of the header, so only its start is
// a constant.
constexpr size_t kStringLanguage = offsetof(EFI_HII_STRING_PACKAGE_HDR, Language);

// String ids are not stored but counted from 1 in block order. A reader therefore has to step over
// each block type correctly, even one whose text it does not use: a duplicate takes one id, a skip
// block takes as many as it says, and one wrong step shifts the ids that follow.
constexpr uint8_t kSibtEnd = EFI_HII_SIBT_END;
constexpr uint8_t kSibtStringScsu = EFI_HII_SIBT_STRING_SCSU;
constexpr uint8_t kSibtStringScsuFont = EFI_HII_SIBT_STRING_SCSU_FONT;
constexpr uint8_t kSibtStringUcs2 = EFI_HII_SIBT_STRING_UCS2;
constexpr uint8_t kSibtStringUcs2Font = EFI_HII_SIBT_STRING_UCS2_FONT;
constexpr uint8_t kSibtStringsUcs2 = EFI_HII_SIBT_STRINGS_UCS2;
constexpr uint8_t kSibtStringsUcs2Font = EFI_HII_SIBT_STRINGS_UCS2_FONT;
constexpr uint8_t kSibtDuplicate = EFI_HII_SIBT_DUPLICATE;
constexpr uint8_t kSibtSkip1 = EFI_HII_SIBT_SKIP1;
constexpr uint8_t kSibtSkip2 = EFI_HII_SIBT_SKIP2;
constexpr uint8_t kSibtExt1 = EFI_HII_SIBT_EXT1;
constexpr uint8_t kSibtExt2 = EFI_HII_SIBT_EXT2;
constexpr uint8_t kSibtExt4 = EFI_HII_SIBT_EXT4;

}  // namespace corvane::sim::dxe::hii

namespace corvane::sim::dxe::ifr {

// Length and scope share the second byte of an opcode: 0x86 is a length of 6 with the scope bit
// set. The length must be masked before it is used to step to the next opcode.
constexpr uint8_t kLengthMask = EFI_IFR_LENGTH_MASK;
constexpr uint8_t kScope = EFI_IFR_SCOPE_BIT;

constexpr uint8_t kForm = EFI_IFR_FORM_OP;
constexpr uint8_t kOneOf = EFI_IFR_ONE_OF_OP;
constexpr uint8_t kCheckBox = EFI_IFR_CHECKBOX_OP;
constexpr uint8_t kNumeric = EFI_IFR_NUMERIC_OP;
constexpr uint8_t kOneOfOption = EFI_IFR_ONE_OF_OPTION_OP;
constexpr uint8_t kAction = EFI_IFR_ACTION_OP;
constexpr uint8_t kFormSet = EFI_IFR_FORM_SET_OP;
constexpr uint8_t kString = EFI_IFR_STRING_OP;
constexpr uint8_t kVarStore = EFI_IFR_VARSTORE_OP;
// Closes the innermost open scope, so a reader that tracks nesting has to pair it with the opcode
// that set the scope bit.
constexpr uint8_t kEnd = EFI_IFR_END_OP;
constexpr uint8_t kFormMap = EFI_IFR_FORM_MAP_OP;
constexpr uint8_t kGuid = EFI_IFR_GUID_OP;

constexpr size_t kFormSetGuid = offsetof(EFI_IFR_FORM_SET, Guid);
constexpr size_t kFormSetTitle = offsetof(EFI_IFR_FORM_SET, FormSetTitle);
constexpr size_t kFormSetHelp = offsetof(EFI_IFR_FORM_SET, Help);
constexpr size_t kFormSetFlags = offsetof(EFI_IFR_FORM_SET, Flags);
// The class GUIDs follow the fixed part, and the count bits in the flags say how many there are.
// With a fixed part of 23 bytes the second one starts at 23 + 16 = 39.
constexpr size_t kFormSetClassGuids = sizeof(EFI_IFR_FORM_SET);
constexpr uint8_t kFormSetClassCount = EFI_IFR_FORM_SET_CLASS_GUID_COUNT;

constexpr size_t kFormId = offsetof(EFI_IFR_FORM, FormId);
constexpr size_t kFormTitle = offsetof(EFI_IFR_FORM, FormTitle);

constexpr size_t kVarStoreGuid = offsetof(EFI_IFR_VARSTORE, Guid);
constexpr size_t kVarStoreId = offsetof(EFI_IFR_VARSTORE, VarStoreId);
constexpr size_t kVarStoreSize = offsetof(EFI_IFR_VARSTORE, Size);
// The name runs on as NUL-terminated ASCII, so the opcode's length depends on it.
constexpr size_t kVarStoreName = offsetof(EFI_IFR_VARSTORE, Name);

// The question header follows the opcode header in every question.
constexpr size_t kQuestion = offsetof(EFI_IFR_STRING, Question);
// Offsets from the start of the opcode: the 2-byte opcode header puts the prompt at 2, the help at
// 4 and the question id at 6, whatever the kind of question.
constexpr size_t kPrompt = kQuestion + offsetof(EFI_IFR_QUESTION_HEADER, Header.Prompt);
constexpr size_t kHelp = kQuestion + offsetof(EFI_IFR_QUESTION_HEADER, Header.Help);
constexpr size_t kQuestionId = kQuestion + offsetof(EFI_IFR_QUESTION_HEADER, QuestionId);
constexpr size_t kQuestionVarStore = kQuestion + offsetof(EFI_IFR_QUESTION_HEADER, VarStoreId);
constexpr size_t kQuestionVarOffset = kQuestion + offsetof(EFI_IFR_QUESTION_HEADER, VarStoreInfo);
constexpr size_t kQuestionFlags = kQuestion + offsetof(EFI_IFR_QUESTION_HEADER, Flags);

// The one-of's own flags, which hold the value width; the read-only bit is in the common flags at
// kQuestionFlags.
constexpr size_t kOneOfFlags = offsetof(EFI_IFR_ONE_OF, Flags);
constexpr size_t kStringMinSize = offsetof(EFI_IFR_STRING, MinSize);
constexpr size_t kStringMaxSize = offsetof(EFI_IFR_STRING, MaxSize);

constexpr size_t kOptionText = offsetof(EFI_IFR_ONE_OF_OPTION, Option);
constexpr size_t kOptionFlags = offsetof(EFI_IFR_ONE_OF_OPTION, Flags);
constexpr size_t kOptionType = offsetof(EFI_IFR_ONE_OF_OPTION, Type);
// The width of the value depends on the type byte before it, so the type has to be read first.
constexpr size_t kOptionValue = offsetof(EFI_IFR_ONE_OF_OPTION, Value);

constexpr size_t kGuidGuid = offsetof(EFI_IFR_GUID, Guid);
// A label is a GUID opcode with further fields; the GUID and this code together tell it from other
// GUID opcodes.
constexpr size_t kLabelExtend = offsetof(FORM_LABEL_OP, ExtendOpCode);
constexpr size_t kLabelNumber = offsetof(FORM_LABEL_OP, Number);
constexpr size_t kLabelSize = sizeof(FORM_LABEL_OP);
constexpr uint8_t kLabelExtendCode = FORM_LABEL_EXTEND_OPCODE;

constexpr uint8_t kFlagReadOnly = EFI_IFR_FLAG_READ_ONLY;
// The masked bits are a power of two in bytes: 0 means 1 byte, 1 means 2 and 2 means 4.
constexpr uint8_t kNumericSizeMask = EFI_IFR_NUMERIC_SIZE;

// Values of the type byte at kOptionType; the sizes are in bits, so kTypeNum16 goes with a 2-byte
// value.
constexpr uint8_t kTypeNum8 = EFI_IFR_TYPE_NUM_SIZE_8;
constexpr uint8_t kTypeNum16 = EFI_IFR_TYPE_NUM_SIZE_16;
constexpr uint8_t kTypeNum32 = EFI_IFR_TYPE_NUM_SIZE_32;
constexpr uint8_t kTypeBoolean = EFI_IFR_TYPE_BOOLEAN;
constexpr uint8_t kTypeString = EFI_IFR_TYPE_STRING;
constexpr uint8_t kTypeAction = EFI_IFR_TYPE_ACTION;

}  // namespace corvane::sim::dxe::ifr
