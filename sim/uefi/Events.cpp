// SPDX-License-Identifier: BSD-2-Clause
#include "Events.h"

namespace corvane::sim::uefi {

namespace {

bool ValidNotifyTpl(EFI_TPL tpl) { return tpl > TPL_APPLICATION && tpl <= TPL_HIGH_LEVEL; }

}  // namespace

Events::Events(std::function<uint64_t()> newToken,
               std::function<void(uint64_t, uint64_t, uint64_t)> callNotify)
    : newToken_(std::move(newToken)), callNotify_(std::move(callNotify)) {}

Event *Events::Lookup(uint64_t event) {
  auto it = events_.find(event);
  return it == events_.end() ? nullptr : &it->second;
}

const Event *Events::Find(uint64_t event) const {
  return const_cast<Events *>(this)->Lookup(event);
}

EFI_STATUS Events::Create(uint32_t type, EFI_TPL notifyTpl, uint64_t function, uint64_t context,
                          uint64_t &event) {
  const bool notifies = (type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0;
  if ((type & EVT_NOTIFY_SIGNAL) && (type & EVT_NOTIFY_WAIT)) return EFI_INVALID_PARAMETER;
  if (notifies && (function == 0 || !ValidNotifyTpl(notifyTpl))) return EFI_INVALID_PARAMETER;
  if (events_.size() >= kMaxEvents) return EFI_OUT_OF_RESOURCES;
  Event e;
  e.value = newToken_();
  e.type = type;
  e.notifyTpl = notifyTpl;
  e.notifyFunction = notifies ? function : 0;
  e.notifyContext = context;
  events_[e.value] = e;
  ++changes_;
  event = e.value;
  return EFI_SUCCESS;
}

void Events::Queue(Event &e) {
  if (e.queued || e.notifyFunction == 0) return;
  e.queued = true;
  queue_[e.notifyTpl].push_back(e.value);
}

EFI_STATUS Events::Signal(uint64_t event) {
  Event *e = Lookup(event);
  if (e == nullptr) return EFI_INVALID_PARAMETER;
  if (e->signaled) return EFI_SUCCESS;
  e->signaled = true;
  ++changes_;
  if (e->type & EVT_NOTIFY_SIGNAL) {
    Queue(*e);
    Dispatch();
  }
  return EFI_SUCCESS;
}

EFI_STATUS Events::Close(uint64_t event) {
  if (events_.erase(event) == 0) return EFI_INVALID_PARAMETER;
  ++changes_;
  for (auto &[tpl, list] : queue_) std::erase(list, event);
  return EFI_SUCCESS;
}

EFI_STATUS Events::Check(uint64_t event) {
  Event *e = Lookup(event);
  if (e == nullptr) return EFI_INVALID_PARAMETER;
  if (e->type & EVT_NOTIFY_SIGNAL) return EFI_INVALID_PARAMETER;
  ++changes_;
  if (!e->signaled && (e->type & EVT_NOTIFY_WAIT)) {
    Queue(*e);
    Dispatch();
    e = Lookup(event);
    if (e == nullptr) return EFI_INVALID_PARAMETER;
  }
  if (!e->signaled) return EFI_NOT_READY;
  e->signaled = false;
  return EFI_SUCCESS;
}

EFI_TPL Events::RaiseTpl(EFI_TPL newTpl) {
  const EFI_TPL old = tpl_;
  if (newTpl > tpl_) tpl_ = newTpl;
  return old;
}

void Events::RestoreTpl(EFI_TPL oldTpl) {
  if (oldTpl < tpl_) tpl_ = oldTpl;
  Dispatch();
}

void Events::Dispatch() {
  while (!queue_.empty()) {
    ++changes_;
    auto level = queue_.begin();
    if (level->second.empty()) {
      queue_.erase(level);
      continue;
    }
    const EFI_TPL tpl = level->first;
    if (tpl <= tpl_) return;
    const uint64_t value = level->second.front();
    level->second.erase(level->second.begin());
    Event *e = Lookup(value);
    if (e == nullptr) continue;
    e->queued = false;
    // A notify-signal event stays signalled until it is closed or checked;
    // it is queued once per signal.
    if (e->type & EVT_NOTIFY_SIGNAL) e->signaled = false;
    const uint64_t function = e->notifyFunction;
    const uint64_t context = e->notifyContext;
    const EFI_TPL saved = tpl_;
    tpl_ = tpl;
    callNotify_(function, value, context);
    tpl_ = saved;
  }
}

void Events::Save() {
  saved_ = {events_, queue_, tpl_, changes_};
}

void Events::Restore() {
  tpl_ = saved_.tpl;
  if (changes_ == saved_.changes) return;
  events_ = saved_.events;
  queue_ = saved_.queue;
  changes_ = saved_.changes;
}

}  // namespace corvane::sim::uefi
