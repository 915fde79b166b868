// SPDX-License-Identifier: BSD-2-Clause
// The firmware console: EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL for ConOut and
// StdErr, which records every string exactly as the application wrote it
// (UTF-16), and an EFI_SIMPLE_TEXT_INPUT_PROTOCOL for ConIn with no keys.
#pragma once

#include <algorithm>
#include <string>

#include "uefi/UefiPlatform.h"

namespace corvane::sim::uefi {

class Console {
 public:
  explicit Console(UefiPlatform &platform);

  GuestAddress textOut() const { return textOut_; }
  GuestAddress textIn() const { return textIn_; }
  uint64_t outHandle() const { return outHandle_; }
  uint64_t inHandle() const { return inHandle_; }

  // Everything written with OutputString, in order, as written.
  const std::u16string &text16() const { return text_; }
  std::string text() const;  // the same as UTF-8

  // A platform snapshot's part: Restore takes the text back to its length
  // at Save.
  void Save() { savedLength_ = text_.size(); }
  void Restore() { text_.resize(std::min(text_.size(), savedLength_)); }

 private:
  // EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL
  uint64_t Reset(ServiceCall &c, CallRecord &r);
  uint64_t OutputString(ServiceCall &c, CallRecord &r);
  uint64_t TestString(ServiceCall &c, CallRecord &r);
  uint64_t QueryMode(ServiceCall &c, CallRecord &r);
  uint64_t SetMode(ServiceCall &c, CallRecord &r);
  uint64_t SetAttribute(ServiceCall &c, CallRecord &r);
  uint64_t ClearScreen(ServiceCall &c, CallRecord &r);
  uint64_t SetCursorPosition(ServiceCall &c, CallRecord &r);
  uint64_t EnableCursor(ServiceCall &c, CallRecord &r);
  // EFI_SIMPLE_TEXT_INPUT_PROTOCOL
  uint64_t ResetInput(ServiceCall &c, CallRecord &r);
  uint64_t ReadKeyStroke(ServiceCall &c, CallRecord &r);
  void SetModeField(uint64_t offset, int32_t value);

  UefiPlatform &p_;
  GuestAddress textOut_, textIn_, mode_;
  uint64_t outHandle_ = 0, inHandle_ = 0;
  std::u16string text_;
  size_t savedLength_ = 0;
};

}  // namespace corvane::sim::uefi
