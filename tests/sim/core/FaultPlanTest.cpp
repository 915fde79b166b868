// SPDX-License-Identifier: BSD-2-Clause
// The fault plan that the services consult before serving a call: it counts
// the calls that can fail and fails the one it was given.
#include <gtest/gtest.h>

#include "core/FaultPlan.h"

namespace corvane::test {
namespace {

using sim::FaultPlan;

TEST(FaultPlan, FailsOnlyTheKthCallOfAServiceThatCanFail) {
  FaultPlan plan(3);
  const struct {
    const char *service;
    std::optional<EFI_STATUS> fails;
  } kCalls[] = {
      {"PeiServices.LocatePpi", std::nullopt},       // 1
      {"PeiServices.CopyMem", std::nullopt},         // never counted
      {"EFI_FILE_PROTOCOL.Close", std::nullopt},     // never counted
      {"AllocatePages", std::nullopt},               // 2
      {"EFI_FILE_PROTOCOL.Read", EFI_DEVICE_ERROR},  // 3
      {"LocateProtocol", std::nullopt},              // 4
  };
  for (const auto &call : kCalls) EXPECT_EQ(plan.Next(call.service), call.fails) << call.service;
  EXPECT_EQ(plan.injectable(), 4u);
  EXPECT_EQ(plan.failed(), "EFI_FILE_PROTOCOL.Read");
  EXPECT_EQ(sim::NaturalError("EFI_HII_DATABASE_PROTOCOL.NewPackageList"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(sim::NaturalError("PeiServices.LocatePpi"), EFI_NOT_FOUND);
}

}  // namespace
}  // namespace corvane::test
