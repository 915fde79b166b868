// SPDX-License-Identifier: BSD-2-Clause
#include "EventServices.h"

namespace corvane::sim::uefi {

const char *TplName(uint64_t tpl) {
  // Matches the four named levels exactly. A level between them, such as 5, is usable but prints
  // as "(other)".
  switch (tpl) {
    case TPL_APPLICATION:
      return "TPL_APPLICATION";
    case TPL_CALLBACK:
      return "TPL_CALLBACK";
    case TPL_NOTIFY:
      return "TPL_NOTIFY";
    case TPL_HIGH_LEVEL:
      return "TPL_HIGH_LEVEL";
    default:
      return "(other)";
  }
}

std::vector<BoundService> EventServices::Services() {
  using S = EventServices;
  // RaiseTPL and RestoreTPL are marked as returning a value because their result is not an
  // EFI_STATUS. SetTimer has a name but no handler.
  static constexpr ServiceRow<S> kRows[] = {
      {offsetof(EFI_BOOT_SERVICES, RaiseTPL), "RaiseTPL", &S::RaiseTPL, ServiceReturns::Value},
      {offsetof(EFI_BOOT_SERVICES, RestoreTPL), "RestoreTPL", &S::RestoreTPL,
       ServiceReturns::Value},
      {offsetof(EFI_BOOT_SERVICES, CreateEvent), "CreateEvent", &S::CreateEvent},
      {offsetof(EFI_BOOT_SERVICES, CreateEventEx), "CreateEventEx", &S::CreateEventEx},
      {offsetof(EFI_BOOT_SERVICES, SetTimer), "SetTimer"},
      {offsetof(EFI_BOOT_SERVICES, WaitForEvent), "WaitForEvent", &S::WaitForEvent},
      {offsetof(EFI_BOOT_SERVICES, SignalEvent), "SignalEvent", &S::SignalEvent},
      {offsetof(EFI_BOOT_SERVICES, CloseEvent), "CloseEvent", &S::CloseEvent},
      {offsetof(EFI_BOOT_SERVICES, CheckEvent), "CheckEvent", &S::CheckEvent},
  };
  return BindRows(*this, kRows);
}

// CreateEvent, and CreateEventEx without a group: the event goes to out.
uint64_t EventServices::Create(ServiceCall &c, CallRecord &r, GuestAddress out) {
  r.args["Type"] = Hex(c.arg32(0));
  r.args["NotifyTpl"] = TplName(c.arg(1));
  r.args["NotifyFunction"] = Hex(c.arg(2));
  r.args["NotifyContext"] = Hex(c.arg(3));
  if (out.isNull()) return EFI_INVALID_PARAMETER;
  uint64_t event = 0;
  const EFI_STATUS status = p_.events().Create(c.arg32(0), c.arg(1), c.arg(2), c.arg(3), event);
  if (status == EFI_SUCCESS) {
    c.memory().Write<uint64_t>(out, event);
    r.result["Event"] = Hex(event);
  }
  return status;
}

uint64_t EventServices::RaiseTPL(ServiceCall &c, CallRecord &r) {
  r.args["NewTpl"] = TplName(c.arg(0));
  if (c.arg(0) < p_.events().current()) {
    c.machine().Stop(OutcomeKind::Fault, std::string("RaiseTPL to ") + TplName(c.arg(0)) +
                                             ", below the current " +
                                             TplName(p_.events().current()));
    return 0;
  }
  const EFI_TPL old = p_.events().RaiseTpl(c.arg(0));
  r.result["OldTpl"] = TplName(old);
  return old;
}

uint64_t EventServices::RestoreTPL(ServiceCall &c, CallRecord &r) {
  r.args["OldTpl"] = TplName(c.arg(0));
  if (c.arg(0) > p_.events().current()) {
    c.machine().Stop(OutcomeKind::Fault, std::string("RestoreTPL to ") + TplName(c.arg(0)) +
                                             ", above the current " +
                                             TplName(p_.events().current()));
    return 0;
  }
  p_.events().RestoreTpl(c.arg(0));
  return 0;
}

uint64_t EventServices::CreateEvent(ServiceCall &c, CallRecord &r) {
  return Create(c, r, c.argAddress(4));
}

uint64_t EventServices::CreateEventEx(ServiceCall &c, CallRecord &r) {
  if (c.arg(4) != 0) {
    r.args["EventGroup"] = GuidArg(c.memory(), c.argAddress(4));
    c.machine().Stop(OutcomeKind::Fault, "CreateEventEx with an event group (" +
                                             GuidArg(c.memory(), c.argAddress(4)) +
                                             ") is not modelled");
    return EFI_UNSUPPORTED;
  }
  // EventGroup takes argument 4 here, which moves the output pointer to argument 5, one later than
  // in CreateEvent.
  return Create(c, r, c.argAddress(5));
}

uint64_t EventServices::WaitForEvent(ServiceCall &c, CallRecord &r) {
  const uint64_t n = c.arg(0);
  r.args["NumberOfEvents"] = n;
  if (n == 0 || c.arg(1) == 0 || c.arg(2) == 0) return EFI_INVALID_PARAMETER;
  if (p_.events().current() != TPL_APPLICATION) return EFI_UNSUPPORTED;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t event = c.memory().Read<uint64_t>(c.argAddress(1) + 8 * i);
    const EFI_STATUS status = p_.events().Check(event);
    if (status == EFI_SUCCESS) {
      c.memory().Write<uint64_t>(c.argAddress(2), i);
      r.result["Index"] = i;
      return EFI_SUCCESS;
    }
    if (status != EFI_NOT_READY) {
      c.memory().Write<uint64_t>(c.argAddress(2), i);
      return status;
    }
  }
  c.machine().Stop(OutcomeKind::Fault,
                   "WaitForEvent on events that nothing will signal (time does not pass)");
  return EFI_NOT_READY;
}

uint64_t EventServices::SignalEvent(ServiceCall &c, CallRecord &r) {
  r.args["Event"] = Hex(c.arg(0));
  return p_.events().Signal(c.arg(0));
}

uint64_t EventServices::CloseEvent(ServiceCall &c, CallRecord &r) {
  r.args["Event"] = Hex(c.arg(0));
  const EFI_STATUS status = p_.events().Close(c.arg(0));
  if (status == EFI_SUCCESS) p_.protocols().ForgetEvent(c.arg(0));
  return status;
}

uint64_t EventServices::CheckEvent(ServiceCall &c, CallRecord &r) {
  r.args["Event"] = Hex(c.arg(0));
  return p_.events().Check(c.arg(0));
}

}  // namespace corvane::sim::uefi
