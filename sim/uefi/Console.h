// The firmware console: EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL for ConOut and
// StdErr, which records every string exactly as the application wrote it
// (UTF-16), and an EFI_SIMPLE_TEXT_INPUT_PROTOCOL for ConIn with no keys.
#pragma once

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

 private:
  UefiPlatform &p_;
  GuestAddress textOut_, textIn_, mode_;
  uint64_t outHandle_ = 0, inHandle_ = 0;
  std::u16string text_;
};

}  // namespace corvane::sim::uefi
