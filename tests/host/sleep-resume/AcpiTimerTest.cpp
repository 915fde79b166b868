// SPDX-License-Identifier: BSD-2-Clause
// The ACPI timer's start-up step over the fake machine's ports: both host
// bridges, the already-enabled block, the bits outside the base field, port
// 0xCF8 kept, and an unknown host bridge.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "FakeMachine.h"
#include "S3Platform.h"
#include "SleepResume.h"
#include "StatusNames.h"

namespace {

constexpr UINT32 kFirmwareAddress = 0x8000ABCD;  // what 0xCF8 held before

using Write = std::tuple<UINT16, UINT8, UINT32>;  // port, width, value

std::vector<Write> PortWrites() {
  std::vector<Write> Writes;
  for (const PortAccess &Access : Machine().PortAccesses()) {
    if (Access.Write && Access.Port != DEBUG_CONSOLE_PORT) {
      Writes.emplace_back(Access.Port, Access.Width, Access.Value);
    }
  }
  return Writes;
}

struct BridgeCase {
  const char *Name;
  UINT16 DeviceId;
  UINT32 BaseAddress;    // 0xCF8 value of the PM base register
  UINT32 EnableAddress;  // 0xCF8 value of the enable register
  UINT32 BaseBefore;
  UINT32 BaseAfter;
  UINT8 EnableBefore;
  UINT8 EnableAfter;
};

const BridgeCase kBridges[] = {
    // PIIX4: bit 0 of the base register and the other enable bits survive.
    {"i440fx", 0x1237, 0x80000B40, 0x80000B80, 0x0000C001, 0x0000B001, 0x10, 0x11},
    {"q35", 0x29C0, 0x8000F840, 0x8000F844, 0x1234FF81, 0x12340601, 0x02, 0x82},
};

class AcpiTimerTest : public ::testing::TestWithParam<BridgeCase> {
 protected:
  void SetUp() override {
    Machine().Reset();
    Machine().SetPortValue(0xCF8, kFirmwareAddress);
    Machine().SetPortValue(0xCFE, GetParam().DeviceId);
  }
};

TEST_P(AcpiTimerTest, ProgramsTheBaseAndEnablesDecodingKeepingPortCf8) {
  const BridgeCase &Bridge = GetParam();
  Machine().ScriptPortReads(0xCFC, {Bridge.EnableBefore, Bridge.BaseBefore, Bridge.EnableBefore});

  EXPECT_STATUS(EFI_SUCCESS, AcpiTimerLibConstructor());
  std::vector<Write> Expected = {
      {0xCF8, 4, 0x80000000},           {0xCF8, 4, kFirmwareAddress},
      {0xCF8, 4, Bridge.EnableAddress}, {0xCF8, 4, kFirmwareAddress},
      {0xCF8, 4, Bridge.BaseAddress},   {0xCFC, 4, Bridge.BaseAfter},
      {0xCF8, 4, kFirmwareAddress},     {0xCF8, 4, Bridge.EnableAddress},
      {0xCFC, 1, Bridge.EnableAfter},   {0xCF8, 4, kFirmwareAddress},
  };
  EXPECT_EQ(PortWrites(), Expected);
  // The device ID is a 16-bit read at 0xCFE; each access ran with interrupts
  // disabled and the earlier state restored.
  EXPECT_EQ(Machine().PortReadCount(0xCFE), 1u);
  EXPECT_EQ(Machine().Events(),
            (std::vector<std::string>{"cli", "sti", "cli", "sti", "cli", "sti", "cli", "sti"}));
  EXPECT_TRUE(Machine().InterruptsEnabled);
}

TEST_P(AcpiTimerTest, AnEnabledBlockIsLeftAsItIs) {
  const BridgeCase &Bridge = GetParam();
  Machine().ScriptPortReads(0xCFC, {Bridge.EnableAfter});

  EXPECT_STATUS(EFI_SUCCESS, AcpiTimerLibConstructor());
  std::vector<Write> Expected = {{0xCF8, 4, 0x80000000},
                                 {0xCF8, 4, kFirmwareAddress},
                                 {0xCF8, 4, Bridge.EnableAddress},
                                 {0xCF8, 4, kFirmwareAddress}};
  EXPECT_EQ(PortWrites(), Expected);
}

INSTANTIATE_TEST_SUITE_P(HostBridges, AcpiTimerTest, ::testing::ValuesIn(kBridges),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST(AcpiTimerUnknownBridgeTest, NamesTheDeviceIdAndStopsTheEntryPoint) {
  S3Platform Platform;
  Machine().SetPortValue(0xCFE, 0x00AB);
  Machine().OnHalt(nullptr);  // released, as a debugger would

  EXPECT_STATUS(EFI_UNSUPPORTED, AcpiTimerLibConstructor());
  EXPECT_NE(Machine().ConsoleText().find("AcpiTimerLibConstructor: Unknown Host Bridge Device ID: "
                                         "0x00AB\r\n"),
            std::string::npos);
  ASSERT_EQ(Machine().AssertionLines().size(), 1u);
  EXPECT_NE(Machine().AssertionLines()[0].find(": ((BOOLEAN)(0==1))"), std::string::npos);

  // The entry point applies its own check to the step and installs nothing.
  Machine().ClearRecords();
  EXPECT_STATUS(EFI_UNSUPPORTED, SleepResumeEntry(nullptr, Platform.Foundation.Services()));
  EXPECT_NE(Machine().ConsoleText().find("\r\nASSERT_RETURN_ERROR (Status = Unsupported)\r\n"),
            std::string::npos);
  ASSERT_EQ(Machine().AssertionLines().size(), 2u);
  EXPECT_NE(Machine().AssertionLines()[1].find(": !RETURN_ERROR (Status)"), std::string::npos);
  EXPECT_TRUE(Platform.InstalledPpis().empty());
  EXPECT_EQ(Platform.LockBoxes.Storage().Header.Signature, 0u);
}

}  // namespace
