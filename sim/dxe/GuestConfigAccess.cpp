#include "dxe/GuestConfigAccess.h"

#include "Protocol/HiiConfigAccess.h"
#include "dxe/Rows.h"

namespace corvane::sim::dxe {

GuestConfigAccess::GuestConfigAccess(uefi::UefiPlatform &p, GuestAddress protocol)
    : p_(p), protocol_(protocol) {}

uint64_t GuestConfigAccess::Function(size_t offset) const {
  return p_.memory().Read<uint64_t>(protocol_ + offset);
}

GuestAddress GuestConfigAccess::Scratch(uint64_t size) {
  uint64_t at = 0;
  if (EFI_ERROR(p_.pool().allocate(EfiBootServicesData, size, at)))
    throw SimError("the browser has no pool left for a call into the driver");
  p_.memory().Fill(GuestAddress(at), size, 0);
  return GuestAddress(at);
}

void GuestConfigAccess::Free(GuestAddress at) {
  if (!at.isNull()) p_.pool().free(at.value);
}

ConfigAccessPort::Answer GuestConfigAccess::ExtractConfig(const std::u16string &request) {
  const GuestAddress text = PoolText(p_, request);
  const GuestAddress out = Scratch(16);  // Progress, Results
  const GuestCallResult call =
      p_.CallGuest(GuestAddress(Function(offsetof(EFI_HII_CONFIG_ACCESS_PROTOCOL, ExtractConfig))),
                   {protocol_.value, text.value, out.value, out.value + 8});
  Answer a;
  a.instructions = call.instructions;
  if (!call.returned) {
    a.status = EFI_ABORTED;
    return a;
  }
  a.status = call.value;
  a.progress = ProgressIndex(p_.memory().Read<uint64_t>(out), text, request.size());
  const GuestAddress results(p_.memory().Read<uint64_t>(out + 8));
  if (!EFI_ERROR(a.status) && !results.isNull()) {
    a.text = ReadText(p_.memory(), results);
    Free(results);
  }
  Free(text);
  Free(out);
  return a;
}

ConfigAccessPort::Answer GuestConfigAccess::RouteConfig(const std::u16string &configuration) {
  const GuestAddress text = PoolText(p_, configuration);
  const GuestAddress out = Scratch(8);  // Progress
  const GuestCallResult call =
      p_.CallGuest(GuestAddress(Function(offsetof(EFI_HII_CONFIG_ACCESS_PROTOCOL, RouteConfig))),
                   {protocol_.value, text.value, out.value});
  Answer a;
  a.instructions = call.instructions;
  if (!call.returned) {
    a.status = EFI_ABORTED;
    return a;
  }
  a.status = call.value;
  a.progress = ProgressIndex(p_.memory().Read<uint64_t>(out), text, configuration.size());
  Free(text);
  Free(out);
  return a;
}

ConfigAccessPort::CallbackAnswer GuestConfigAccess::Callback(uint64_t action, uint16_t questionId,
                                                             uint8_t type) {
  const GuestAddress value = Scratch(sizeof(EFI_IFR_TYPE_VALUE));
  const GuestAddress request = Scratch(sizeof(EFI_BROWSER_ACTION_REQUEST));
  p_.memory().Write<uint64_t>(request, actionRequestSeed);
  const GuestCallResult call =
      p_.CallGuest(GuestAddress(Function(offsetof(EFI_HII_CONFIG_ACCESS_PROTOCOL, Callback))),
                   {protocol_.value, action, questionId, type, value.value, request.value});
  CallbackAnswer a;
  a.instructions = call.instructions;
  if (!call.returned) {
    a.status = EFI_ABORTED;
    return a;
  }
  a.status = call.value;
  a.actionRequest = p_.memory().Read<uint64_t>(request);
  Free(value);
  Free(request);
  return a;
}

}  // namespace corvane::sim::dxe
