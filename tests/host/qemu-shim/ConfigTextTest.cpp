// SPDX-License-Identifier: BSD-2-Clause
#include "ConfigText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::u16string kHeader =
    u"GUID=1cc53572800cab4c87ac3b084a6304b1&NAME=004d00610069006e&PATH=7fff0400";

std::u16string Answer(const std::u16string &Request, const std::vector<UINT8> &Block) {
  UINTN Length = 0;
  ConfigTextResult R = BlockToConfigText(Request.c_str(), Block.data(), Block.size(), nullptr, &Length);
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  std::u16string Out(Length + 1, u'?');
  EXPECT_EQ(BlockToConfigText(Request.c_str(), Block.data(), Block.size(), Out.data(), &Length)
                .Status,
            EFI_SUCCESS);
  EXPECT_EQ(Out[Length], u'\0');
  Out.resize(Length);
  return Out;
}

std::string Narrow(const std::u16string &Text) { return std::string(Text.begin(), Text.end()); }

TEST(ConfigText, BlockToConfigAndBackGiveTheSameBytes) {
  std::vector<UINT8> Block(36, 0);
  Block[0] = 'U';
  Block[32] = 0x02;
  Block[33] = 0x01;
  std::u16string Request = kHeader + u"&OFFSET=0&WIDTH=2&OFFSET=20&WIDTH=4";
  std::u16string Response = Answer(Request, Block);
  EXPECT_EQ(Narrow(Response),
            Narrow(kHeader + u"&OFFSET=0&WIDTH=2&VALUE=0055&OFFSET=20&WIDTH=4&VALUE=00000102"));

  std::vector<UINT8> Back(36, 0xEE);
  UINTN Size = Back.size();
  ConfigTextResult R = ConfigToBlockText(Response.c_str(), Back.data(), &Size);
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Progress, Response.size());
  EXPECT_EQ(Size, 35u);  // the largest index written
  EXPECT_EQ(Back[0], 'U');
  EXPECT_EQ(Back[1], 0);
  EXPECT_EQ(Back[2], 0xEE);  // not named by the response
  EXPECT_EQ(Back[32], 0x02);
  EXPECT_EQ(Back[33], 0x01);
}

TEST(ConfigText, ShortAndUpperCaseValuesFillTheLowBytes) {
  std::u16string Response = kHeader + u"&OFFSET=20&WIDTH=4&VALUE=A";
  std::vector<UINT8> Block(36, 0xEE);
  UINTN Size = Block.size();
  ASSERT_EQ(ConfigToBlockText(Response.c_str(), Block.data(), &Size).Status, EFI_SUCCESS);
  EXPECT_EQ(Block[32], 0x0A);
  EXPECT_EQ(Block[33], 0);
  EXPECT_EQ(Block[35], 0);
}

struct BadCase {
  const char *Name;
  std::u16string Text;  // after the header unless it starts with "GUID" or is empty
  bool Response;
  EFI_STATUS Status;
  UINTN ProgressAfterHeader;  // ~0: progress 0 (the header itself)
};

TEST(ConfigText, MalformedStringsStopAtTheFaultyElement) {
  constexpr UINTN kAtHeader = ~UINTN{0};
  const BadCase kCases[] = {
      {"no NAME", u"GUID=1cc53572800cab4c87ac3b084a6304b1&PATH=00", false, EFI_INVALID_PARAMETER, kAtHeader},
      {"short GUID", u"GUID=1cc5&NAME=0041&PATH=00", false, EFI_INVALID_PARAMETER, kAtHeader},
      {"odd PATH", u"GUID=1cc53572800cab4c87ac3b084a6304b1&NAME=0041&PATH=7ff", false,
       EFI_INVALID_PARAMETER, kAtHeader},
      {"element without WIDTH", u"&OFFSET=0&WIDTH=2&OFFSET=4", false, EFI_INVALID_PARAMETER, 17},
      {"zero WIDTH", u"&OFFSET=0&WIDTH=0", false, EFI_INVALID_PARAMETER, 0},
      {"OFFSET not hex", u"&OFFSET=0x4&WIDTH=2", false, EFI_INVALID_PARAMETER, 0},
      {"past the block", u"&OFFSET=0&WIDTH=2&OFFSET=22&WIDTH=4", false, EFI_DEVICE_ERROR, 17},
      {"unknown element", u"&OFFSET=0&WIDTH=2&LABEL=1", false, EFI_INVALID_PARAMETER, 17},
      {"response without VALUE", u"&OFFSET=0&WIDTH=2", true, EFI_INVALID_PARAMETER, 0},
      {"VALUE wider than WIDTH", u"&OFFSET=0&WIDTH=1&VALUE=0102", true, EFI_INVALID_PARAMETER, 0},
  };
  for (const BadCase &C : kCases) {
    SCOPED_TRACE(C.Name);
    std::u16string Text = C.Text.rfind(u"GUID", 0) == 0 ? C.Text : kHeader + C.Text;
    std::vector<UINT8> Block(36, 0xEE);
    UINTN Size = Block.size(), Length = 0;
    ConfigTextResult R = C.Response ? ConfigToBlockText(Text.c_str(), Block.data(), &Size)
                                    : BlockToConfigText(Text.c_str(), Block.data(), Block.size(),
                                                        nullptr, &Length);
    EXPECT_EQ(R.Status, C.Status);
    EXPECT_EQ(R.Progress, C.ProgressAfterHeader == kAtHeader ? 0 : kHeader.size() + C.ProgressAfterHeader);
    EXPECT_EQ(Block, std::vector<UINT8>(36, 0xEE));
  }
}

TEST(ConfigText, ShortBlockIsReportedWithTheSizeNeededAndLeftAlone) {
  std::u16string Response = kHeader + u"&OFFSET=0&WIDTH=2&VALUE=1&OFFSET=20&WIDTH=4&VALUE=2";
  std::vector<UINT8> Block(8, 0xEE);
  UINTN Size = Block.size();
  EXPECT_EQ(ConfigToBlockText(Response.c_str(), Block.data(), &Size).Status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 36u);
  EXPECT_EQ(Block, std::vector<UINT8>(8, 0xEE));
}

TEST(ConfigText, HeaderNamesOnlyItsOwnStorage) {
  const EFI_GUID Guid = {0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};
  const UINT8 Path[] = {0x01, 0x04, 0x14, 0x00, 0xAA, 0x7F, 0xFF, 0x04, 0x00};
  std::u16string Header(WriteConfigHeader(nullptr, Guid, "MainFormState", Path, sizeof(Path)) + 1, u'?');
  WriteConfigHeader(Header.data(), Guid, "MainFormState", Path, sizeof(Path));
  ConfigHeaderView View;
  ASSERT_TRUE(ParseConfigHeader(Header.c_str(), &View));
  EXPECT_EQ(View.End, Header.size() - 1);
  EXPECT_TRUE(ConfigHeaderMatches(View, Guid, u"MainFormState", Path, sizeof(Path)));
  EXPECT_FALSE(ConfigHeaderMatches(View, Guid, u"MainFormStat", Path, sizeof(Path)));
  EXPECT_FALSE(ConfigHeaderMatches(View, Guid, u"MainFormState", Path, sizeof(Path) - 1));
  EFI_GUID Other = Guid;
  Other.Data4[7] ^= 1;
  EXPECT_FALSE(ConfigHeaderMatches(View, Other, u"MainFormState", Path, sizeof(Path)));
}

}  // namespace
