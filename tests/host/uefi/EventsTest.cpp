// SPDX-License-Identifier: BSD-2-Clause
#include "uefi/Events.h"

#include <gtest/gtest.h>

namespace corvane::sim::uefi {
namespace {

// Exercises event creation, signalling and task priority levels without a guest. The fixture gives
// Events two callbacks: one hands out tokens in steps of 0x10, starting with 0x5010, and the other
// logs each notify function with the level in force while it runs. Tests read the order of
// notifications from calls, and inNotify lets them act from inside one. Work held back by RaiseTpl
// runs when the returned level is given to RestoreTpl.
struct Fixture {
  uint64_t nextToken = 0x5000;
  struct Call {
    uint64_t function;
    EFI_TPL tpl;
  };
  std::vector<Call> calls;
  std::function<void(uint64_t)> inNotify;
  // Declared last because its callbacks use the members above. They also capture this, so a
  // fixture must stay where it was built.
  Events events{[this] { return nextToken += 0x10; },
                [this](uint64_t function, uint64_t event, uint64_t) {
                  calls.push_back({function, events.current()});
                  if (inNotify) inNotify(event);
                }};
};

TEST(Events, NotifyRunsAtItsTplAndWaitsWhileTheTplIsAsHigh) {
  Fixture f;
  uint64_t callback = 0, notify = 0;
  ASSERT_EQ(f.events.Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, 0xC0, 0, callback), EFI_SUCCESS);
  ASSERT_EQ(f.events.Create(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, 0xD0, 0, notify), EFI_SUCCESS);

  ASSERT_EQ(f.events.Signal(callback), EFI_SUCCESS);
  ASSERT_EQ(f.calls.size(), 1u) << "runs at once from TPL_APPLICATION";
  EXPECT_EQ(f.calls[0].tpl, static_cast<EFI_TPL>(TPL_CALLBACK));
  EXPECT_EQ(f.events.current(), static_cast<EFI_TPL>(TPL_APPLICATION));

  f.calls.clear();
  // At TPL_NOTIFY both events have to wait, one because its level is lower and the other because
  // it is equal. The lower one is signalled first, so the order seen after RestoreTpl comes from
  // the levels and not from the signals.
  const EFI_TPL old = f.events.RaiseTpl(TPL_NOTIFY);
  f.events.Signal(callback);
  f.events.Signal(notify);
  EXPECT_TRUE(f.calls.empty()) << "nothing runs at or below the current TPL";
  f.events.RestoreTpl(old);
  ASSERT_EQ(f.calls.size(), 2u);
  EXPECT_EQ(f.calls[0].function, 0xD0u) << "the higher TPL first";
  EXPECT_EQ(f.calls[1].function, 0xC0u);
}

TEST(Events, SignalFromANotifyFunctionQueuesOnceAndCloseCancels) {
  Fixture f;
  uint64_t a = 0, b = 0;
  ASSERT_EQ(f.events.Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, 0xA0, 0, a), EFI_SUCCESS);
  ASSERT_EQ(f.events.Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, 0xB0, 0, b), EFI_SUCCESS);
  f.inNotify = [&](uint64_t event) {
    if (event == a) f.events.Signal(b);  // same TPL: waits until a's notify returns
  };
  f.events.Signal(a);
  // The signal for b is given while a's notification runs at the same level, so b follows after
  // it, still within the outer Signal call.
  ASSERT_EQ(f.calls.size(), 2u);
  EXPECT_EQ(f.calls[1].function, 0xB0u);

  f.calls.clear();
  // At the highest level the signal stays pending, which gives Close something to cancel; after
  // it, restoring the level must run nothing and the token is no longer valid.
  const EFI_TPL old = f.events.RaiseTpl(TPL_HIGH_LEVEL);
  f.events.Signal(b);
  EXPECT_EQ(f.events.Close(b), EFI_SUCCESS);
  f.events.RestoreTpl(old);
  EXPECT_TRUE(f.calls.empty());
  EXPECT_EQ(f.events.Signal(b), EFI_INVALID_PARAMETER);
}

TEST(Events, AFullEventTableRefusesUntilAnEventIsClosed) {
  Fixture f;
  uint64_t event = 0, last = 0;
  // Each round overwrites last, so it ends up with the newest token, which is then closed to free
  // one place.
  for (size_t i = 0; i < kMaxEvents; ++i) ASSERT_EQ(f.events.Create(0, 0, 0, 0, last), EFI_SUCCESS);
  EXPECT_EQ(f.events.Create(0, 0, 0, 0, event), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(f.events.Close(last), EFI_SUCCESS);
  EXPECT_EQ(f.events.Create(0, 0, 0, 0, event), EFI_SUCCESS);
}

TEST(Events, RefusesNotifyEventsWithoutFunctionOrWithABadTpl) {
  Fixture f;
  uint64_t e = 0;
  EXPECT_EQ(f.events.Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, 0, 0, e), EFI_INVALID_PARAMETER);
  // A notify level must lie above TPL_APPLICATION, since a notification interrupts code running
  // there.
  EXPECT_EQ(f.events.Create(EVT_NOTIFY_SIGNAL, TPL_APPLICATION, 0xA0, 0, e), EFI_INVALID_PARAMETER);
  // The two notify kinds exclude each other: an event's function runs either on a signal or on a
  // wait.
  EXPECT_EQ(f.events.Create(EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, 0xA0, 0, e),
            EFI_INVALID_PARAMETER);
  ASSERT_EQ(f.events.Create(0, 0, 0, 0, e), EFI_SUCCESS) << "a plain event needs neither";
  EXPECT_EQ(f.events.Check(e), EFI_NOT_READY);
  f.events.Signal(e);
  EXPECT_EQ(f.events.Check(e), EFI_SUCCESS);
  EXPECT_EQ(f.events.Check(e), EFI_NOT_READY) << "checking clears the signal";
}

}  // namespace
}  // namespace corvane::sim::uefi
