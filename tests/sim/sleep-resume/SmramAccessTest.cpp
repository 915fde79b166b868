// SPDX-License-Identifier: BSD-2-Clause
// The platform's SMRAM access PPI called as the module calls it: each call's
// result, and the OpenState and LockState it leaves in the PPI.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "Ppi/MmAccess.h"
#include "core/EfiStatus.h"
#include "pei/PeiFoundation.h"
#include "s3/SmramAccess.h"

namespace corvane::test {
namespace {

struct SmramAccessFixture {
  sim::PeiFoundation pei;
  std::vector<sim::s3::SmramCall> calls;
  sim::s3::SmramAccess access{pei, 3, [this](const sim::s3::SmramCall &c) { calls.push_back(c); }};

  EFI_STATUS Call(size_t member, uint64_t index) {
    sim::GuestAddress function(pei.memory().Read<uint64_t>(access.ppi() + member));
    sim::GuestCallResult r =
        pei.machine().Call(function, {pei.servicesPointer().value, access.ppi().value, index});
    EXPECT_TRUE(r.returned) << pei.machine().outcome().Describe();
    return r.value;
  }
  uint8_t Read(size_t member) { return pei.memory().Read<uint8_t>(access.ppi() + member); }
};

constexpr size_t kOpen = offsetof(EFI_PEI_MM_ACCESS_PPI, Open);
constexpr size_t kClose = offsetof(EFI_PEI_MM_ACCESS_PPI, Close);
constexpr size_t kLock = offsetof(EFI_PEI_MM_ACCESS_PPI, Lock);
constexpr size_t kOpenState = offsetof(EFI_PEI_MM_ACCESS_PPI, OpenState);
constexpr size_t kLockState = offsetof(EFI_PEI_MM_ACCESS_PPI, LockState);

TEST(SmramAccess, OpenStateStaysSetWhileAnyRegionIsStillOpen) {
  SmramAccessFixture f;
  EXPECT_EQ(f.Call(kOpen, 0), EFI_SUCCESS);
  EXPECT_EQ(f.Call(kOpen, 1), EFI_SUCCESS);
  EXPECT_EQ(f.Read(kOpenState), 1);
  EXPECT_EQ(f.Call(kClose, 0), EFI_SUCCESS);
  EXPECT_EQ(f.Read(kOpenState), 1) << "region 1 is still open";
  EXPECT_EQ(f.Call(kClose, 1), EFI_SUCCESS);
  EXPECT_EQ(f.Read(kOpenState), 0);
  // With three regions the valid indices are 0 to 2, so 3 is the first one refused.
  EXPECT_EQ(f.Call(kClose, 3), EFI_INVALID_PARAMETER) << "past the last region";
  // Two opens, two closes and the refused close make five: the callback hears of failed calls too.
  EXPECT_EQ(f.calls.size(), 5u);
}

TEST(SmramAccess, ALockedRegionCannotBeOpenedAgain) {
  SmramAccessFixture f;
  EXPECT_EQ(f.Read(kLockState), 0);
  EXPECT_EQ(f.Call(kLock, 2), EFI_SUCCESS);
  EXPECT_EQ(f.Read(kLockState), 1);
  EXPECT_EQ(f.Call(kOpen, 2), EFI_ACCESS_DENIED);
  // The refused open must leave no trace in OpenState.
  EXPECT_EQ(f.Read(kOpenState), 0);
  EXPECT_EQ(f.Call(kOpen, 0), EFI_SUCCESS) << "the other regions are not locked";
  EXPECT_EQ(f.Read(kOpenState), 1);
}

}  // namespace
}  // namespace corvane::test
