// SPDX-License-Identifier: BSD-2-Clause
// A form set as the platform's form browser shows it, read from the IFR
// opcodes of a forms package: the form set's title, its buffer varstore, and
// the first form with its questions (read-only text, one-of with options,
// action) in opcode order. Opcodes the browser has no use for are skipped by
// their length.
//
// Freestanding: fixed-size tables, no allocation.
#pragma once

#include "Base.h"

enum class FormItemKind : UINT8 { String, OneOf, Action };

struct FormOption {
  UINT16 Text;
  UINT64 Value;
};

struct FormItem {
  FormItemKind Kind;
  UINT16 Prompt, Help, QuestionId, VarStoreId, VarOffset;
  UINT8 Flags;        // question flags (read-only is bit 0)
  UINT8 Width;        // bytes in the varstore: one-of by its size, string 2 per character
  UINT16 FirstOption, OptionCount;  // into FormSetView::Options (one-of only)
};

struct FormSetView {
  EFI_GUID Guid;
  UINT16 Title, Help;
  EFI_GUID VarStoreGuid;
  UINT16 VarStoreId, VarStoreSize;
  char VarStoreName[32];  // ASCII, NUL-terminated; empty when the set has no varstore
  UINT16 FormId, FormTitle;
  static constexpr UINTN kMaxItems = 16, kMaxOptions = 64;
  FormItem Items[kMaxItems];
  UINTN ItemCount;
  FormOption Options[kMaxOptions];
  UINTN OptionCount;
};

// The outcome of reading a package; a message names the opcode's offset.
enum class FormWalkError : UINT8 { None, NotForms, Truncated, NoFormSet, NoForm, TooMany };
const char *FormWalkErrorText(FormWalkError Error);

struct [[nodiscard]] FormWalkResult {
  FormWalkError Error;
  UINTN At;  // offset in the package where reading stopped
};

// Reads the first form set of a forms package (its 4-byte header included)
// and the first form in it.
FormWalkResult ReadFormSet(const UINT8 *Package, UINTN Size, FormSetView *View);
