// SPDX-License-Identifier: BSD-2-Clause
// The debug-probe test module's entry, run over the fake machine, prints
// exactly the console text of its golden file (which the simulator tests
// compare the real image against).
#include <fstream>
#include <sstream>

#include "Pi/PiPeiServices.h"
#include "SupportTest.h"

extern "C" EFI_STATUS EFIAPI DebugProbeEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                             CONST EFI_PEI_SERVICES **PeiServices);

namespace {

using DebugProbe = SupportTest;

TEST_F(DebugProbe, PrintsItsGoldenConsoleText) {
  std::ifstream File(DEBUG_PROBE_EXPECTED, std::ios::binary);
  ASSERT_TRUE(File) << DEBUG_PROBE_EXPECTED;
  std::stringstream Expected;
  Expected << File.rdbuf();
  EXPECT_EQ(DebugProbeEntry(nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Machine().ConsoleText(), Expected.str());
  EXPECT_EQ(Machine().HaltCount(), 0u);
}

}  // namespace
