// SPDX-License-Identifier: BSD-2-Clause
// The configuration access protocol of the real image, through the browser
// and called directly: the mapping of the stored record to the form's
// storage, what a commit stores, and each failure row.
#include <gtest/gtest.h>

#include "DxeFixture.h"
#include "core/EfiStatus.h"
#include "dxe/ConfigString.h"
#include "uefi/Utf16.h"

namespace corvane::sim::dxe::test {
namespace {

// Each test boots the driver image with a scenario of stored variables, injected faults and
// browser steps, then inspects the result. The browser keeps its exchanges with the driver in
// order, so the first one is the ExtractConfig made for the form and the last one after a commit
// is RouteConfig. Other tests go past the browser and call the port from configAccess() with
// requests of their own, usually a header cut from an exchange the browser already made. Progress
// is compared as an offset from the start of the string passed in.
const std::vector<uint8_t> k1920x1080 = {0x80, 0x07, 0, 0, 0x38, 0x04, 0, 0};
// Two little-endian 32-bit fields, width then height: 0x20, 0x03 is 0x0320 = 800 and 0x58, 0x02 is
// 0x0258 = 600.
const std::vector<uint8_t> k800x600 = {0x20, 0x03, 0, 0, 0x58, 0x02, 0, 0};

uint64_t OneOfValue(const Boot &b) {
  // Needs an open form, since the question is dereferenced. A question without a value gives 99,
  // so it cannot pass for option 0.
  return b.dxe->browser()->NumberValue(*b.Question(QuestionKind::OneOf)).value_or(99);
}

TEST(ConfigAccess, StoredResolutionNotInTheListShowsItsTextAndTheFirstMode) {
  DxeScenario s;
  s.setVariables = {Config(k1920x1080)};
  const Boot b = BootWith(s);
  EXPECT_EQ(b.CurrentText(), "1920x1080");
  // The two questions differ here on purpose: the text follows the stored record, while the
  // selection falls back to option 0.
  EXPECT_EQ(OneOfValue(b), 0u);
}

TEST(ConfigAccess, CommitOfTheSecondModeStoresItsResolution) {
  DxeScenario s;
  // Attributes 3 differ from the 7 expected after the commit, so a rewrite that kept the old ones
  // would show.
  s.setVariables = {Config(k800x600, 3)};
  s.steps = {Select("640x480"), Action(kCommit)};
  const Boot b = BootWith(s);
  ASSERT_EQ(b.run.browserError, "");
  // 0x0280 is 640 and 0x01E0 is 480, so the stored record is the selected mode and not the seeded
  // 800x600.
  EXPECT_EQ(b.PlatformConfig()->data,
            (std::vector<uint8_t>{0x80, 0x02, 0x00, 0x00, 0xE0, 0x01, 0x00, 0x00}));
  EXPECT_EQ(b.PlatformConfig()->attributes, 7u) << "the rewrite replaces the other attributes";
  EXPECT_EQ(b.dxe->browser()->exchanges().back().status, EFI_SUCCESS);
}

// One row of the failure table: the faults to boot with, and the status RouteConfig must hand back
// to the browser.
struct RouteFailure {
  const char *name;
  DxeScenario scenario;
  EFI_STATUS status;
  const char *message;  // on the debug console, "" for none
};

TEST(ConfigAccess, FailedRouteConfigLeavesThePreferenceInPlace) {
  DxeScenario noList;
  noList.gopWhen = GopWhen::Never;
  DxeScenario write;
  // Call number 0 makes the fault hit every call of the service; a positive number picks that one
  // call, counted from 1.
  write.faults = {{"SetVariable", 0, EFI_WRITE_PROTECTED}};
  DxeScenario parse;
  parse.faults = {{"ConfigToBlock", 0, EFI_INVALID_PARAMETER}};
  DxeScenario tooSmall;
  tooSmall.faults = {{"ConfigToBlock", 0, EFI_BUFFER_TOO_SMALL}};
  DxeScenario unreadable;
  unreadable.faults = {
      {"GetVariable", 5, EFI_DEVICE_ERROR}};  // entry 2, ExtractConfig 2, RouteConfig
  const RouteFailure cases[] = {
      {"no resolution list", noList, EFI_INVALID_PARAMETER, ""},
      {"variable write fails", write, EFI_WRITE_PROTECTED, ""},
      {"ConfigToBlock fails", parse, EFI_INVALID_PARAMETER,
       "RouteConfig: ConfigToBlock(): Invalid Parameter, Progress=\"GUID="},
      {"ConfigToBlock too small", tooSmall, EFI_BUFFER_TOO_SMALL,
       "RouteConfig: ConfigToBlock(): Buffer Too Small, Progress=\"<null string>\""},
      {"stored preference unreadable", unreadable, EFI_DEVICE_ERROR, ""},
  };
  // Taken by value because the loop adds the stored record and the commit step to the row's
  // scenario, and the table is const.
  for (RouteFailure c : cases) {
    SCOPED_TRACE(c.name);
    // A known record that differs from any result of the commit lets the data check below prove
    // that nothing was overwritten.
    c.scenario.setVariables = {Config(k1920x1080)};
    c.scenario.steps = {Action(kCommit)};
    const Boot b = BootWith(c.scenario);
    ASSERT_EQ(b.run.outcome.kind, OutcomeKind::Completed) << b.run.outcome.Describe();
    const BrowserExchange &route = b.dxe->browser()->exchanges().back();
    // Makes sure the last exchange is the commit; if the browser had stopped earlier, the checks
    // below would judge an ExtractConfig.
    ASSERT_EQ(route.function, "RouteConfig");
    EXPECT_EQ(EfiStatusName(route.status), EfiStatusName(c.status));
    EXPECT_EQ(route.progress, 0u) << "Progress is the configuration itself";
    EXPECT_EQ(b.PlatformConfig()->data, k1920x1080);
    // Tests the first character, so rows with an empty message skip the console check.
    if (*c.message) {
      EXPECT_NE(b.Console().find(c.message), std::string::npos) << b.Console();
    }
  }
}

TEST(ConfigAccess, FailedExtractConfigNamesBlockToConfig) {
  DxeScenario s;
  s.faults = {{"BlockToConfig", 0, EFI_DEVICE_ERROR}};
  const Boot b = BootWith(s);
  const BrowserExchange &extract = b.dxe->browser()->exchanges().front();
  EXPECT_EQ(EfiStatusName(extract.status), "EFI_DEVICE_ERROR");
  EXPECT_NE(
      b.Console().find("ExtractConfig: BlockToConfig(): Device Error, Progress=\"<null string>\""),
      std::string::npos)
      << b.Console();

  // A header alone is completed in pool, which is freed before the return:
  // Progress is the start of the caller's header, not a place in that pool.
  const std::string header = extract.sent.substr(0, extract.sent.find("&OFFSET"));
  const ConfigAccessPort::Answer whole =
      b.dxe->configAccess()->ExtractConfig(uefi::Utf8ToUtf16(header));
  EXPECT_EQ(EfiStatusName(whole.status), "EFI_DEVICE_ERROR");
  EXPECT_EQ(whole.progress, 0u);

  DxeScenario unreadable;
  // No record is stored in this scenario, so the second read already belongs to ExtractConfig. In
  // the commit table a record is stored and the entry alone takes two reads, which is why the
  // number there is 5.
  unreadable.faults = {{"GetVariable", 2, EFI_DEVICE_ERROR}};
  const Boot u = BootWith(unreadable);
  const BrowserExchange &first = u.dxe->browser()->exchanges().front();
  EXPECT_EQ(EfiStatusName(first.status), "EFI_DEVICE_ERROR");
  EXPECT_EQ(first.progress, 0u) << "Progress is the request itself";
}

TEST(ConfigAccess, HeaderOnlyRequestAsksForTheWholeBlock) {
  Boot b = BootWith({});
  const std::string header = b.dxe->browser()->exchanges().front().sent.substr(
      0, b.dxe->browser()->exchanges().front().sent.find("&OFFSET"));
  const ConfigAccessPort::Answer a =
      b.dxe->configAccess()->ExtractConfig(uefi::Utf8ToUtf16(header));
  EXPECT_EQ(a.status, EFI_SUCCESS);
  // The storage is 36 bytes, the 0x0024 in the expected WIDTH.
  std::vector<uint8_t> block(36, 0);
  // Writes the text as UTF-16: the characters go to bytes 0, 2, 4, 6 and 8, and the zero fill
  // supplies the high bytes and the terminator.
  for (size_t i = 0; i < 5; ++i) block[2 * i] = static_cast<uint8_t>("Unset"[i]);
  EXPECT_EQ(uefi::Utf16ToUtf8(a.text).substr(header.size()),
            "&OFFSET=0000&WIDTH=0024&VALUE=" + uefi::Utf16ToUtf8(ValueText(block)));
  // On success, progress is the full length of the request, meaning that it was consumed to its
  // end.
  EXPECT_EQ(a.progress, header.size());
}

TEST(ConfigAccess, ANullRequestAnswersTheWholeStorageUnderTheDriversOwnHeader) {
  Boot b = BootWith({});
  const std::string sent = b.dxe->browser()->exchanges().front().sent;
  const std::string header = sent.substr(0, sent.find("&OFFSET"));
  const ConfigAccessPort::Answer all = b.dxe->configAccess()->ExtractAll();
  ASSERT_EQ(EfiStatusName(all.status), "EFI_SUCCESS") << b.Console();
  const ConfigAccessPort::Answer asked =
      b.dxe->configAccess()->ExtractConfig(uefi::Utf8ToUtf16(header));
  // Comparing the complete strings covers the header too, which the caller did not supply in the
  // null request.
  EXPECT_EQ(uefi::Utf16ToUtf8(all.text), uefi::Utf16ToUtf8(asked.text))
      << "the header the driver writes is the storage's header";
}

// A request the pool cannot hold is the browser's own failure: the driver is
// not called with a null request, which it would read as "the whole block".
TEST(ConfigAccess, RequestThePoolCannotHoldStopsTheBrowserNotTheDriver) {
  Boot b = BootWith({});
  uefi::MemoryMap &map = b.dxe->uefi().memoryMap();
  uefi::Pool &pool = b.dxe->uefi().pool();
  // Every page taken but 16, room for one pool chunk of 64 KiB; the pool's
  // chunks filled.
  uint64_t kept = 0;
  // Sets aside 16 pages of 4 KiB, 64 KiB in total, so that the loops below cannot use them.
  ASSERT_EQ(map.AllocatePages(AllocateAnyPages, EfiBootServicesData, 16, kept), EFI_SUCCESS);
  // Each size is taken until it fails and is then halved, from 65536 pages down to 1, so small
  // gaps between larger blocks are used up as well.
  for (uint64_t pages = 1 << 16, at = 0; pages != 0; pages /= 2)
    while (map.AllocatePages(AllocateAnyPages, EfiBootServicesData, pages, at) == EFI_SUCCESS) {
    }
  for (uint64_t size = 1 << 16, at = 0; size >= 16; size /= 2)
    while (pool.Allocate(EfiBootServicesData, size, at) == EFI_SUCCESS) {
    }
  // Released only after the pool is full; any earlier, and the pool loop would have swallowed
  // these pages too.
  ASSERT_EQ(map.FreePages(kept, 16), EFI_SUCCESS);

  // Opening the form has already used this service, so the test compares counts instead of
  // expecting zero.
  const size_t callsBefore = b.Calls("EFI_HII_CONFIG_ROUTING_PROTOCOL.BlockToConfig");
  const std::u16string request(40000, u'A');  // 80 000 bytes: more than the 16 pages
  EXPECT_THROW(b.dxe->configAccess()->ExtractConfig(request), SimError);
  EXPECT_EQ(b.Calls("EFI_HII_CONFIG_ROUTING_PROTOCOL.BlockToConfig"), callsBefore);
}

TEST(ConfigAccess, CallbackAnswersOnlyChangedAndOnlyForTheActions) {
  Boot b = BootWith({});
  GuestConfigAccess &access = *b.dxe->configAccess();
  // Fills the action request before the call, so a row expecting 0x77 shows that the driver left
  // it alone.
  access.actionRequestSeed = 0x77;
  const struct {
    uint64_t action;
    uint16_t question;
    EFI_STATUS status;
    uint64_t request;
  } cases[] = {
      {EFI_BROWSER_ACTION_CHANGING, 3, EFI_UNSUPPORTED, 0x77},
      {EFI_BROWSER_ACTION_RETRIEVE, 4, EFI_UNSUPPORTED, 0x77},
      {EFI_BROWSER_ACTION_CHANGED, 2, EFI_SUCCESS, 0x77},
      {EFI_BROWSER_ACTION_CHANGED, 3, EFI_SUCCESS, EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT},
      {EFI_BROWSER_ACTION_CHANGED, 4, EFI_SUCCESS, EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT},
  };
  for (const auto &c : cases) {
    // Question numbers are below 10, so the trace is distinct for each row: action 1 with question
    // 3 gives 13.
    SCOPED_TRACE(c.action * 10 + c.question);
    const ConfigAccessPort::CallbackAnswer a = access.Callback(c.action, c.question, 0x0A);
    EXPECT_EQ(EfiStatusName(a.status), EfiStatusName(c.status));
    EXPECT_EQ(a.actionRequest, c.request);
  }
}

}  // namespace
}  // namespace corvane::sim::dxe::test
