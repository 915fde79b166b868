// SPDX-License-Identifier: BSD-2-Clause
// The driver's Unload function on the real image, in both states and with
// an uninstall that fails.
#include <gtest/gtest.h>

#include <algorithm>

#include "DxeFixture.h"
#include "Protocol/HiiConfigAccess.h"
#include "core/EfiStatus.h"

namespace corvane::sim::dxe::test {
namespace {

// Boots the driver with `unload` set, so that BootWith also calls its Unload, and compares the
// returned status with what is left on the platform. The tests differ in how far the driver got:
// still waiting for a GOP, form completed, or uninstall refused. A successful unload must leave
// neither the package list nor the config access protocol, a refused one must leave both. What
// that state cannot show, such as the closed event and the freed mode list, is read from the call
// log.
bool HasConfigAccess(const Boot &b) { return b.HasProtocol(EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID); }

// The Buffer of the mode list's AllocatePool, the last one before the first
// QueryMode; "" when there is none.
std::string ModeListBuffer(const std::vector<CallRecord> &log) {
  std::string buffer;
  for (const CallRecord &r : log) {
    if (r.service == "EFI_GRAPHICS_OUTPUT_PROTOCOL.QueryMode") return buffer;
    if (r.service == "AllocatePool") buffer = r.result.value("Buffer", "");
  }
  // Without a QueryMode no allocation can be taken for the mode list, even if there were some.
  return "";
}

TEST(Unload, WhileWaitingForAGopClosesTheEvent) {
  DxeScenario s;
  s.gopWhen = GopWhen::Never;
  s.unload = true;
  const Boot b = BootWith(s);
  ASSERT_EQ(b.run.outcome.kind, OutcomeKind::Completed) << b.run.outcome.Describe();
  EXPECT_EQ(b.run.unload, EFI_SUCCESS);
  EXPECT_EQ(b.Calls("CloseEvent"), 1u);
  EXPECT_TRUE(b.dxe->packageLists().lists().empty());
  EXPECT_FALSE(HasConfigAccess(b));
}

TEST(Unload, AfterTheFormWasCompletedFreesTheModeList) {
  DxeScenario s;
  s.unload = true;
  const Boot b = BootWith(s);
  EXPECT_EQ(b.run.unload, EFI_SUCCESS);
  EXPECT_EQ(b.Calls("CloseEvent"), 1u) << "only the one of the completed notify";
  EXPECT_TRUE(b.dxe->packageLists().lists().empty());
  EXPECT_FALSE(HasConfigAccess(b));

  const std::vector<CallRecord> &log = b.dxe->uefi().log().records();
  const std::string modes = ModeListBuffer(log);
  ASSERT_NE(modes, "");
  // The search for the FreePool starts at the uninstall, because a pool address can be used again:
  // an earlier free at the same address may belong to another block. Without an uninstall the
  // range is empty and the check fails.
  const auto unload = std::find_if(log.begin(), log.end(), [](const CallRecord &r) {
    return r.service == "UninstallMultipleProtocolInterfaces";
  });
  EXPECT_TRUE(std::any_of(unload, log.end(),
                          [&](const CallRecord &r) {
                            return r.service == "FreePool" && r.args.value("Buffer", "") == modes &&
                                   r.status == EFI_SUCCESS;
                          }))
      << "the unload frees the mode list at " << modes;
}

TEST(Unload, FailedUninstallKeepsTheDriverWorking) {
  DxeScenario s;
  s.unload = true;
  s.faults = {{"UninstallMultipleProtocolInterfaces", 0, EFI_ACCESS_DENIED}};
  Boot b = BootWith(s);
  // A missing unload status counts as 0, EFI_SUCCESS, and so fails the comparison.
  EXPECT_EQ(EfiStatusName(b.run.unload.value_or(0)), "EFI_ACCESS_DENIED");
  EXPECT_EQ(b.dxe->packageLists().lists().size(), 1u);
  EXPECT_TRUE(HasConfigAccess(b));
  // The string is malformed on purpose: refusing it takes the driver's own code, so the answer
  // shows that it is still there.
  EXPECT_EQ(b.dxe->configAccess()->ExtractConfig(u"GUID=").status, EFI_INVALID_PARAMETER)
      << "the driver still answers";
}

}  // namespace
}  // namespace corvane::sim::dxe::test
