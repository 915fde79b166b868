// SPDX-License-Identifier: BSD-2-Clause
// The browser's way into a driver: the EFI_HII_CONFIG_ACCESS_PROTOCOL that
// the driver installed, called in the guest with strings and out-parameters
// in boot-services pool, as a browser running in the firmware would call it.
#pragma once

#include <string_view>

#include "Protocol/HiiConfigAccess.h"
#include "dxe/FormBrowser.h"
#include "uefi/UefiPlatform.h"

namespace corvane::sim::dxe {

class GuestConfigAccess : public ConfigAccessPort {
 public:
  GuestConfigAccess(uefi::UefiPlatform &platform, GuestAddress protocol);

  Answer ExtractConfig(const std::u16string &request) override;
  // ExtractConfig with a null request: the whole storage, the header the
  // driver's own (a browser always sends a request; a firmware core may not).
  Answer ExtractAll();
  Answer RouteConfig(const std::u16string &configuration) override;
  CallbackAnswer Callback(uint64_t action, uint16_t questionId, uint8_t type) override;

  // The same calls as a driver author makes them: a request or
  // configuration that may be NULL (nullptr), and a Callback with the
  // question's value.
  Answer ExtractConfig(const std::u16string *request);
  Answer RouteConfig(const std::u16string *configuration);
  CallbackAnswer Callback(uint64_t action, uint16_t questionId, uint8_t type, uint64_t value);

  // What ActionRequest holds before Callback, so a test can see it untouched.
  uint64_t actionRequestSeed = EFI_BROWSER_ACTION_REQUEST_NONE;

 private:
  // Zeroed pool, or a copy of text with its NUL; both throw SimError when
  // the pool is full.
  Answer Extract(const std::u16string *request);
  GuestAddress Scratch(uint64_t size);
  GuestAddress Text(std::u16string_view text);
  GuestAddress Text(const std::u16string *text) { return text ? Text(*text) : GuestAddress(); }
  void Free(GuestAddress at);

  uefi::UefiPlatform &p_;
  GuestAddress protocol_;
};

}  // namespace corvane::sim::dxe
