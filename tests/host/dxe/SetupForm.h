// SPDX-License-Identifier: BSD-2-Clause
// The display setup driver's form as its packages lay it out, small builders
// around it, and a driver that answers for it, for the DXE model tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dxe/ConfigString.h"
#include "dxe/FormBrowser.h"
#include "uefi/Utf16.h"

namespace corvane::sim::dxe::test {

// The forms package (174 bytes with its header): form set, two default
// stores, the varstore "MainFormState", form 1 with the read-only string
// question, label 1 and the two actions.
inline std::vector<uint8_t> FormsPackage() {
  return {
      0xAE, 0x00, 0x00, 0x02, 0x0E, 0xA7, 0x1C, 0xC5, 0x35, 0x72, 0x80, 0x0C, 0xAB, 0x4C, 0x87,
      0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1, 0x02, 0x00, 0x03, 0x00, 0x01, 0x71, 0x99, 0x03,
      0x93, 0x45, 0x85, 0x04, 0x4B, 0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E, 0x5C, 0x06,
      0x00, 0x00, 0x00, 0x00, 0x5C, 0x06, 0x00, 0x00, 0x01, 0x00, 0x24, 0x24, 0x1C, 0xC5, 0x35,
      0x72, 0x80, 0x0C, 0xAB, 0x4C, 0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1, 0x01, 0x00,
      0x24, 0x00, 0x4D, 0x61, 0x69, 0x6E, 0x46, 0x6F, 0x72, 0x6D, 0x53, 0x74, 0x61, 0x74, 0x65,
      0x00, 0x01, 0x86, 0x01, 0x00, 0x04, 0x00, 0x1C, 0x90, 0x05, 0x00, 0x06, 0x00, 0x01, 0x00,
      0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00, 0x29, 0x02, 0x5F, 0x15, 0x35, 0x17, 0x0B,
      0x0F, 0xA0, 0x87, 0x93, 0x41, 0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE, 0x00, 0x01,
      0x00, 0x0C, 0x8F, 0x09, 0x00, 0x09, 0x00, 0x03, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x04, 0x00,
      0x00, 0x29, 0x02, 0x0C, 0x8F, 0x0A, 0x00, 0x0A, 0x00, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF,
      0x04, 0x00, 0x00, 0x29, 0x02, 0x29, 0x02, 0x29, 0x02,
  };
}
constexpr size_t kLabelEnd = 136;  // offset in the forms package just after label 1

// The one-of question with one option per value, as the driver inserts it
// after the label; option text IDs from firstText on.
inline std::vector<uint8_t> ResolutionQuestion(uint16_t firstText, uint32_t count) {
  std::vector<uint8_t> b = {0x05, 0x9A, 0x07, 0x00, 0x08, 0x00, 0x02, 0x00, 0x01,
                            0x00, 0x20, 0x00, 0x00, 0x02, 0,    0,    0,    0,
                            0,    0,    0,    0,    0,    0,    0,    0};
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t text = static_cast<uint16_t>(firstText + i);
    b.insert(b.end(), {0x09, 0x0A, static_cast<uint8_t>(text), static_cast<uint8_t>(text >> 8),
                       0x00, 0x02, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                       static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 24)});
  }
  b.insert(b.end(), {0x29, 0x02});
  return b;
}

inline std::vector<uint8_t> WithQuestion(std::vector<uint8_t> forms,
                                         const std::vector<uint8_t> &question) {
  forms.insert(forms.begin() + kLabelEnd, question.begin(), question.end());
  const size_t n = forms.size();
  forms[0] = static_cast<uint8_t>(n);
  forms[1] = static_cast<uint8_t>(n >> 8);
  forms[2] = static_cast<uint8_t>(n >> 16);
  return forms;
}

// A strings package of one language: header (HdrSize 46 + tag), then one
// SIBT_STRING_UCS2 block per string from ID 1, then SIBT_END.
inline std::vector<uint8_t> StringsPackage(const std::string &language,
                                           const std::vector<std::u16string> &strings) {
  std::vector<uint8_t> p(46, 0);
  p[3] = 0x04;
  p.insert(p.end(), language.begin(), language.end());
  p.push_back(0);
  const uint32_t hdr = static_cast<uint32_t>(p.size());
  for (int i = 0; i < 4; ++i) p[4 + i] = p[8 + i] = static_cast<uint8_t>(hdr >> (8 * i));
  p[44] = 1;  // LanguageName: string 1
  for (const std::u16string &s : strings) {
    p.push_back(0x14);
    for (char16_t c : s) p.insert(p.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
    p.insert(p.end(), {0, 0});
  }
  p.push_back(0);
  p[0] = static_cast<uint8_t>(p.size());
  p[1] = static_cast<uint8_t>(p.size() >> 8);
  p[2] = static_cast<uint8_t>(p.size() >> 16);
  return p;
}

inline const std::vector<std::u16string> &SetupStrings() {
  static const std::vector<std::u16string> kStrings = {
      u"English",
      u"ZELVOR Platform Configuration",
      u"Change various ZELVOR platform settings.",
      u"ZELVOR Settings",
      u"Preferred Resolution at Next Boot",
      u"The preferred resolution of the Graphics Console at next boot. It might be unset, or "
      u"even invalid (hence ignored) wrt. the video RAM size.",
      u"Change Preferred Resolution for Next Boot",
      u"You can specify a new preference for the Graphics Console here. The list is filtered "
      u"against the video RAM size.",
      u"Commit Changes and Exit",
      u"Discard Changes and Exit",
  };
  return kStrings;
}

// A package list: the 20-byte header with the driver's GUID, the packages,
// the end package.
inline std::vector<uint8_t> PackageListOf(const std::vector<std::vector<uint8_t>> &packages) {
  std::vector<uint8_t> l = {0xDF, 0xC5, 0xDC, 0xD9, 0x07, 0x40, 0x5E, 0x43, 0x90, 0x98,
                            0x89, 0x70, 0x93, 0x55, 0x04, 0xB2, 0,    0,    0,    0};
  for (const auto &p : packages) l.insert(l.end(), p.begin(), p.end());
  l.insert(l.end(), {0x04, 0x00, 0x00, 0xDF});
  const uint32_t n = static_cast<uint32_t>(l.size());
  for (int i = 0; i < 4; ++i) l[16 + i] = static_cast<uint8_t>(n >> (8 * i));
  return l;
}

// The form with its three modes, 1024x768, 640x480 and 800x600 (strings 11
// to 13).
inline std::vector<uint8_t> ListWithModes() {
  std::vector<std::u16string> strings = SetupStrings();
  for (const char16_t *mode : {u"1024x768", u"640x480", u"800x600"}) strings.push_back(mode);
  return PackageListOf(
      {StringsPackage("en-US", strings), WithQuestion(FormsPackage(), ResolutionQuestion(11, 3))});
}

// A driver that keeps its 36-byte block and answers as the display setup
// driver does (Commit, question 3, and Discard, question 4, ask to submit or
// discard and leave), with the requests and configurations it received.
// callbackStatus makes Callback fail; nextRequest is the action request of
// any other question.
struct FakeDriver : ConfigAccessPort {
  std::vector<uint8_t> block = std::vector<uint8_t>(36, 0);
  std::vector<std::string> requests, configurations;
  uint64_t nextRequest = kActionRequestNone;
  EFI_STATUS callbackStatus = EFI_SUCCESS;

  Answer ExtractConfig(const std::u16string &request) override {
    requests.push_back(uefi::Utf16ToUtf8(request));
    const BlockToConfigResult r = BlockToConfig(request, block);
    return {r.status, r.config, r.progress};
  }
  Answer RouteConfig(const std::u16string &configuration) override {
    configurations.push_back(uefi::Utf16ToUtf8(configuration));
    uint64_t size = block.size();
    const ConfigToBlockResult r = ConfigToBlock(configuration, block, size);
    return {r.status, {}, r.progress};
  }
  CallbackAnswer Callback(uint64_t action, uint16_t id, uint8_t) override {
    if (action != kBrowserActionChanged) return {EFI_UNSUPPORTED, kActionRequestNone};
    if (callbackStatus != EFI_SUCCESS) return {callbackStatus, kActionRequestNone};
    return {EFI_SUCCESS, id == 3   ? kActionRequestFormSubmitExit
                         : id == 4 ? kActionRequestFormDiscardExit
                                   : nextRequest};
  }
};

}  // namespace corvane::sim::dxe::test
