// SPDX-License-Identifier: BSD-2-Clause
// Events and task priority levels of boot services: CreateEvent, SignalEvent,
// CloseEvent, CheckEvent, RaiseTPL and RestoreTPL. A signalled notify-signal
// event queues its notify function, which runs as soon as the current TPL is
// below the event's notify TPL, at that TPL, highest TPL first and in
// signalling order within one level.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "Uefi/UefiSpec.h"

namespace corvane::sim::uefi {

struct Event {
  uint64_t value = 0;
  uint32_t type = 0;
  EFI_TPL notifyTpl = 0;
  uint64_t notifyFunction = 0;
  uint64_t notifyContext = 0;
  bool signaled = false;
  bool queued = false;
};

// The event table holds this many events; CreateEvent beyond them gives
// EFI_OUT_OF_RESOURCES until one is closed.
inline constexpr size_t kMaxEvents = 4096;

class Events {
 public:
  // newToken gives a fresh guest address per event; callNotify runs a guest
  // notify function (function, event, context).
  Events(std::function<uint64_t()> newToken,
         std::function<void(uint64_t function, uint64_t event, uint64_t context)> callNotify);

  EFI_STATUS Create(uint32_t type, EFI_TPL notifyTpl, uint64_t function, uint64_t context,
                    uint64_t &event);
  EFI_STATUS Signal(uint64_t event);
  EFI_STATUS Close(uint64_t event);
  // CheckEvent: EFI_SUCCESS (and clears) when signalled, EFI_NOT_READY when
  // not; a wait event's notify function is queued first.
  EFI_STATUS Check(uint64_t event);

  EFI_TPL RaiseTpl(EFI_TPL newTpl);
  void RestoreTpl(EFI_TPL oldTpl);
  EFI_TPL current() const { return tpl_; }

  const Event *Find(uint64_t event) const;
  size_t count() const { return events_.size(); }

  // A platform snapshot's part: Restore gives back what Save saw, copying
  // only when something changed since.
  void Save();
  void Restore();

 private:
  Event *Lookup(uint64_t event);
  void Queue(Event &e);
  // Runs queued notifies above the current TPL.
  void Dispatch();

  std::function<uint64_t()> newToken_;
  std::function<void(uint64_t, uint64_t, uint64_t)> callNotify_;
  std::map<uint64_t, Event> events_;
  std::map<EFI_TPL, std::vector<uint64_t>, std::greater<>> queue_;
  EFI_TPL tpl_ = TPL_APPLICATION;
  uint64_t changes_ = 0;  // every change of events_ or queue_ adds one
  struct Saved {
    std::map<uint64_t, Event> events;
    std::map<EFI_TPL, std::vector<uint64_t>, std::greater<>> queue;
    EFI_TPL tpl = TPL_APPLICATION;
    uint64_t changes = 0;
  } saved_;
};

}  // namespace corvane::sim::uefi
