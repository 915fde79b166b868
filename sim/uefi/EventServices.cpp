#include "EventServices.h"

namespace corvane::sim::uefi {

const char *TplName(uint64_t tpl) {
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

std::vector<TableEntry> EventServices::Entries() {
  auto create = [this](ServiceCall &c, CallRecord &r, GuestAddress out) -> uint64_t {
    r.args["Type"] = Hex(c.arg32(0));
    r.args["NotifyTpl"] = TplName(c.arg(1));
    r.args["NotifyFunction"] = Hex(c.arg(2));
    r.args["NotifyContext"] = Hex(c.arg(3));
    if (out.isNull()) return EFI_INVALID_PARAMETER;
    uint64_t event = 0;
    const EFI_STATUS status = p_.events().create(c.arg32(0), c.arg(1), c.arg(2), c.arg(3), event);
    if (status == EFI_SUCCESS) {
      c.memory().Write<uint64_t>(out, event);
      r.result["Event"] = Hex(event);
    }
    return status;
  };
  return {
      {offsetof(EFI_BOOT_SERVICES, RaiseTPL), "RaiseTPL",
       [this](ServiceCall &c, CallRecord &r) -> uint64_t {
         r.args["NewTpl"] = TplName(c.arg(0));
         if (c.arg(0) < p_.events().current()) {
           c.machine().Stop(OutcomeKind::Fault, std::string("RaiseTPL to ") + TplName(c.arg(0)) +
                                                    ", below the current " +
                                                    TplName(p_.events().current()));
           return 0;
         }
         const EFI_TPL old = p_.events().raise(c.arg(0));
         r.result["OldTpl"] = TplName(old);
         return old;
       },
       false},
      {offsetof(EFI_BOOT_SERVICES, RestoreTPL), "RestoreTPL",
       [this](ServiceCall &c, CallRecord &r) -> uint64_t {
         r.args["OldTpl"] = TplName(c.arg(0));
         if (c.arg(0) > p_.events().current()) {
           c.machine().Stop(OutcomeKind::Fault, std::string("RestoreTPL to ") + TplName(c.arg(0)) +
                                                    ", above the current " +
                                                    TplName(p_.events().current()));
           return 0;
         }
         p_.events().restore(c.arg(0));
         return 0;
       },
       false},
      {offsetof(EFI_BOOT_SERVICES, CreateEvent), "CreateEvent",
       [create](ServiceCall &c, CallRecord &r) { return create(c, r, c.argAddress(4)); }},
      {offsetof(EFI_BOOT_SERVICES, CreateEventEx), "CreateEventEx",
       [create](ServiceCall &c, CallRecord &r) -> uint64_t {
         if (c.arg(4) != 0) {
           r.args["EventGroup"] = GuidArg(c.memory(), c.argAddress(4));
           c.machine().Stop(OutcomeKind::Fault, "CreateEventEx with an event group (" +
                                                    GuidArg(c.memory(), c.argAddress(4)) +
                                                    ") is not modelled");
           return EFI_UNSUPPORTED;
         }
         return create(c, r, c.argAddress(5));
       }},
      {offsetof(EFI_BOOT_SERVICES, SetTimer), "SetTimer", {}},
      {offsetof(EFI_BOOT_SERVICES, WaitForEvent), "WaitForEvent",
       [this](ServiceCall &c, CallRecord &r) -> uint64_t {
         const uint64_t n = c.arg(0);
         r.args["NumberOfEvents"] = n;
         if (n == 0 || c.arg(1) == 0 || c.arg(2) == 0) return EFI_INVALID_PARAMETER;
         if (p_.events().current() != TPL_APPLICATION) return EFI_UNSUPPORTED;
         for (uint64_t i = 0; i < n; ++i) {
           const uint64_t event = c.memory().Read<uint64_t>(c.argAddress(1) + 8 * i);
           const EFI_STATUS status = p_.events().check(event);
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
       }},
      {offsetof(EFI_BOOT_SERVICES, SignalEvent), "SignalEvent",
       [this](ServiceCall &c, CallRecord &r) -> uint64_t {
         r.args["Event"] = Hex(c.arg(0));
         return p_.events().signal(c.arg(0));
       }},
      {offsetof(EFI_BOOT_SERVICES, CloseEvent), "CloseEvent",
       [this](ServiceCall &c, CallRecord &r) -> uint64_t {
         r.args["Event"] = Hex(c.arg(0));
         const EFI_STATUS status = p_.events().close(c.arg(0));
         if (status == EFI_SUCCESS) p_.protocols().forgetEvent(c.arg(0));
         return status;
       }},
      {offsetof(EFI_BOOT_SERVICES, CheckEvent), "CheckEvent",
       [this](ServiceCall &c, CallRecord &r) -> uint64_t {
         r.args["Event"] = Hex(c.arg(0));
         return p_.events().check(c.arg(0));
       }},
  };
}

}  // namespace corvane::sim::uefi
