// Where the HII and IFR fields that the DXE models read lie in their
// records: package list and package headers, string blocks, IFR opcodes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::sim::dxe::hii {

// EFI_HII_PACKAGE_LIST_HEADER: PackageListGuid, PackageLength.
constexpr size_t kListLength = 16;
constexpr size_t kListHeaderSize = 20;

// EFI_HII_PACKAGE_HEADER types.
constexpr uint8_t kPackageGuid = 0x01;
constexpr uint8_t kPackageForms = 0x02;
constexpr uint8_t kPackageStrings = 0x04;
constexpr uint8_t kPackageEnd = 0xDF;

// EFI_HII_STRING_PACKAGE_HDR.
constexpr size_t kStringHdrSize = 4;
constexpr size_t kStringInfoOffset = 8;
constexpr size_t kStringLanguageName = 44;
constexpr size_t kStringLanguage = 46;

// String information blocks.
constexpr uint8_t kSibtEnd = 0x00;
constexpr uint8_t kSibtStringScsu = 0x10;
constexpr uint8_t kSibtStringScsuFont = 0x11;
constexpr uint8_t kSibtStringUcs2 = 0x14;
constexpr uint8_t kSibtStringUcs2Font = 0x15;
constexpr uint8_t kSibtStringsUcs2 = 0x16;
constexpr uint8_t kSibtStringsUcs2Font = 0x17;
constexpr uint8_t kSibtDuplicate = 0x20;
constexpr uint8_t kSibtSkip1 = 0x22;
constexpr uint8_t kSibtSkip2 = 0x21;
constexpr uint8_t kSibtExt1 = 0x30;
constexpr uint8_t kSibtExt2 = 0x31;
constexpr uint8_t kSibtExt4 = 0x32;

}  // namespace corvane::sim::dxe::hii

namespace corvane::sim::dxe::ifr {

// EFI_IFR_OP_HEADER: opcode, then the length in bits 0-6 and the scope flag in bit 7.
constexpr uint8_t kLengthMask = 0x7F;
constexpr uint8_t kScope = 0x80;

// Opcodes.
constexpr uint8_t kForm = 0x01;
constexpr uint8_t kSubtitle = 0x02;
constexpr uint8_t kText = 0x03;
constexpr uint8_t kOneOf = 0x05;
constexpr uint8_t kCheckBox = 0x06;
constexpr uint8_t kNumeric = 0x07;
constexpr uint8_t kOneOfOption = 0x09;
constexpr uint8_t kAction = 0x0C;
constexpr uint8_t kFormSet = 0x0E;
constexpr uint8_t kString = 0x1C;
constexpr uint8_t kVarStore = 0x24;
constexpr uint8_t kEnd = 0x29;
constexpr uint8_t kDefaultStore = 0x5C;
constexpr uint8_t kFormMap = 0x5D;
constexpr uint8_t kGuid = 0x5F;

// EFI_IFR_FORM_SET.
constexpr size_t kFormSetGuid = 2, kFormSetTitle = 18, kFormSetHelp = 20, kFormSetFlags = 22,
                 kFormSetClassGuids = 23;
// EFI_IFR_FORM.
constexpr size_t kFormId = 2, kFormTitle = 4;
// EFI_IFR_VARSTORE.
constexpr size_t kVarStoreGuid = 2, kVarStoreId = 18, kVarStoreSize = 20, kVarStoreName = 22;
// EFI_IFR_QUESTION_HEADER after the opcode header: prompt, help, question ID,
// varstore ID, varstore offset, flags.
constexpr size_t kPrompt = 2, kHelp = 4, kQuestionId = 6, kQuestionVarStore = 8,
                 kQuestionVarOffset = 10, kQuestionFlags = 12;
constexpr size_t kQuestionEnd = 13;
// EFI_IFR_ONE_OF: flags after the question header; EFI_IFR_STRING: sizes.
constexpr size_t kOneOfFlags = 13;
constexpr size_t kStringMinSize = 13, kStringMaxSize = 14;
// EFI_IFR_ONE_OF_OPTION.
constexpr size_t kOptionText = 2, kOptionFlags = 4, kOptionType = 5, kOptionValue = 6;
// EFI_IFR_GUID used as a label: the Tiano label GUID, extension code 0, number.
constexpr size_t kGuidGuid = 2, kLabelExtend = 18, kLabelNumber = 19, kLabelSize = 21;

constexpr uint8_t kFlagReadOnly = 0x01;
constexpr uint8_t kFlagCallback = 0x04;
constexpr uint8_t kNumericSizeMask = 0x03;
constexpr uint8_t kOptionDefault = 0x10;

// EFI_IFR_TYPE_* of option values and callbacks.
constexpr uint8_t kTypeNum8 = 0x00, kTypeNum16 = 0x01, kTypeNum32 = 0x02, kTypeNum64 = 0x03,
                  kTypeBoolean = 0x04, kTypeString = 0x07, kTypeAction = 0x0A;

}  // namespace corvane::sim::dxe::ifr
