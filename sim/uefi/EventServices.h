// The event and task priority services of boot services: RaiseTPL,
// RestoreTPL, CreateEvent, CreateEventEx (without event groups), SignalEvent,
// CloseEvent, CheckEvent and WaitForEvent. Time does not pass in the
// simulator, so SetTimer is not modelled and a wait that nothing could ever
// end stops the run.
#pragma once

#include <vector>

#include "uefi/UefiPlatform.h"

namespace corvane::sim::uefi {

class EventServices {
 public:
  explicit EventServices(UefiPlatform &platform) : p_(platform) {}
  std::vector<TableEntry> Entries();

 private:
  UefiPlatform &p_;
};

const char *TplName(uint64_t tpl);

}  // namespace corvane::sim::uefi
