// SPDX-License-Identifier: BSD-2-Clause
// The browser's copy of a varstore over a routing protocol whose driver keeps
// a read-only text beside the choice, as display-setup does: a submit the
// driver takes is read again, so the text shows the choice as pending.
#include "FormValues.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ConfigText.h"

// The two pool helpers the shim's platform layer gives FormValues.cpp.
void PoolFree(void *Buffer) { std::free(Buffer); }
void CopyBytes(void *To, const void *From, UINTN Size) { std::memcpy(To, From, Size); }

namespace {

// The driver's varstore: a text of 4 characters, then the choice.
constexpr UINTN kStoreSize = 10, kChoice = 8;

std::vector<UINT8> DriverStore(const char16_t *Text, UINT8 Choice) {
  std::vector<UINT8> Block(kStoreSize, 0);
  std::memcpy(Block.data(), Text, std::char_traits<char16_t>::length(Text) * 2);
  Block[kChoice] = Choice;
  return Block;
}

enum class Fault { None, BlockToConfig, Route, ExtractAgain, MalformedAnswerAgain };

struct FakeRouting {
  EFI_HII_CONFIG_ROUTING_PROTOCOL Protocol;
  std::vector<UINT8> Driver = DriverStore(u"None", 0);
  Fault Fails = Fault::None;
  std::vector<std::string> Calls;
  unsigned Extracts = 0;
};
FakeRouting *gFake;

CHAR16 *InPool(const std::u16string &Text) {
  auto *Out = static_cast<CHAR16 *>(std::malloc((Text.size() + 1) * sizeof(CHAR16)));
  std::memcpy(Out, Text.c_str(), (Text.size() + 1) * sizeof(CHAR16));
  return Out;
}
std::u16string RoutedAnswer(const CHAR16 *Request, const UINT8 *Block, UINTN Size) {
  UINTN Length = 0;
  EXPECT_EQ(BlockToConfigText(Request, Block, Size, nullptr, &Length).Status, EFI_SUCCESS);
  std::u16string Out(Length + 1, u'\0');
  EXPECT_EQ(BlockToConfigText(Request, Block, Size, Out.data(), &Length).Status, EFI_SUCCESS);
  Out.resize(Length);
  return Out;
}

EFI_STATUS EFIAPI FakeExtract(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, EFI_STRING Request,
                              EFI_STRING *, EFI_STRING *Results) {
  gFake->Calls.push_back("ExtractConfig");
  const bool Again = gFake->Extracts++ > 0;
  if (Again && gFake->Fails == Fault::ExtractAgain) return EFI_DEVICE_ERROR;
  std::u16string Text = RoutedAnswer(Request, gFake->Driver.data(), kStoreSize);
  if (Again && gFake->Fails == Fault::MalformedAnswerAgain) Text += u"&OFFSET=zz";
  *Results = InPool(Text);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FakeRoute(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, EFI_STRING Config,
                            EFI_STRING *) {
  gFake->Calls.push_back("RouteConfig");
  if (gFake->Fails == Fault::Route) return EFI_OUT_OF_RESOURCES;  // a full variable store
  std::vector<UINT8> Taken = gFake->Driver;
  UINTN Size = kStoreSize;
  if (EFI_ERROR(ConfigToBlockText(Config, Taken.data(), &Size).Status))
    return EFI_INVALID_PARAMETER;
  gFake->Driver = DriverStore(Taken[kChoice] == 2 ? u"800" : u"640", Taken[kChoice]);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FakeToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, EFI_STRING Request,
                               const UINT8 *Block, UINTN Size, EFI_STRING *Config, EFI_STRING *) {
  gFake->Calls.push_back("BlockToConfig");
  if (gFake->Fails == Fault::BlockToConfig) return EFI_OUT_OF_RESOURCES;
  *Config = InPool(RoutedAnswer(Request, Block, Size));
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FakeToBlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, EFI_STRING Response,
                              UINT8 *Block, UINTN *Size, EFI_STRING *) {
  gFake->Calls.push_back("ConfigToBlock");
  return ConfigToBlockText(Response, Block, Size).Status;
}

struct SubmitCase {
  const char *Name;
  Fault Fails;
  EFI_STATUS Route;       // EFI_NOT_STARTED: not made
  bool ReadAgain;         // the second read succeeded
  const char16_t *Shown;  // the text the copy holds after the submit
  std::vector<std::string> Calls;
};

TEST(FormValues, ASubmitTheDriverTookIsReadAgainAndShowsThePendingValue) {
  const std::string To = "BlockToConfig", Route = "RouteConfig", Extract = "ExtractConfig",
                    Back = "ConfigToBlock";
  const SubmitCase kCases[] = {
      {"routed", Fault::None, EFI_SUCCESS, true, u"800", {To, Route, Extract, Back}},
      {"refused by the driver: the form stays as edited",
       Fault::Route,
       EFI_OUT_OF_RESOURCES,
       false,
       u"None",
       {To, Route}},
      {"no string to route", Fault::BlockToConfig, EFI_NOT_STARTED, false, u"None", {To}},
      {"stored, but not read back",
       Fault::ExtractAgain,
       EFI_SUCCESS,
       false,
       u"None",
       {To, Route, Extract}},
      // The answer's first element is good: nothing of it may reach the copy.
      {"stored, read back malformed",
       Fault::MalformedAnswerAgain,
       EFI_SUCCESS,
       false,
       u"None",
       {To, Route, Extract, Back}},
  };
  for (const SubmitCase &C : kCases) {
    SCOPED_TRACE(C.Name);
    FakeRouting Fake;
    Fake.Protocol.ExtractConfig = FakeExtract;
    Fake.Protocol.RouteConfig = FakeRoute;
    Fake.Protocol.BlockToConfig = FakeToConfig;
    Fake.Protocol.ConfigToBlock = FakeToBlock;
    gFake = &Fake;
    const EFI_GUID Guid = {
        0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};
    const UINT8 Path[] = {0x7F, 0xFF, 0x04, 0x00};
    CHAR16 Request[160];
    UINTN At = WriteConfigHeader(Request, Guid, "Form", Path, sizeof(Path));
    At += WriteRequestElement(Request + At, 0, 8);
    At += WriteRequestElement(Request + At, kChoice, 1);
    Request[At] = u'\0';

    UINT8 Copy[kStoreSize] = {};
    const FormValues Values = {&Fake.Protocol, Request, Copy, kStoreSize};
    ASSERT_TRUE(ReadFormValues(Values).Read());
    EXPECT_EQ(std::vector<UINT8>(Copy, Copy + kStoreSize), DriverStore(u"None", 0))
        << "the first read";
    Copy[kChoice] = 2;  // the user's choice
    Fake.Calls.clear();
    Fake.Fails = C.Fails;

    const FormValuesSubmit S = SubmitFormValues(Values);
    EXPECT_EQ(Fake.Calls, C.Calls);
    EXPECT_EQ(S.ToConfig, C.Fails == Fault::BlockToConfig ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS);
    EXPECT_EQ(S.Route, C.Route);
    EXPECT_EQ(S.Reread, C.Calls.size() > 2);
    EXPECT_EQ(S.Again.Read(), C.ReadAgain);
    EXPECT_EQ(std::vector<UINT8>(Copy, Copy + kStoreSize), DriverStore(C.Shown, 2))
        << "the choice stays; the text is the driver's after a read, as edited otherwise";
  }
}

}  // namespace
