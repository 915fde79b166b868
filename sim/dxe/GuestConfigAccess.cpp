// SPDX-License-Identifier: BSD-2-Clause
#include "dxe/GuestConfigAccess.h"

#include "Protocol/HiiConfigAccess.h"
#include "dxe/GuestText.h"

namespace corvane::sim::dxe {

namespace {

// Carries the browser's calls to a driver running in the simulated machine. Each call places its
// strings and output slots in guest pool memory, calls the protocol member found at its field
// offset, and copies what the driver wrote back into a host-side answer. The overloads of the port
// interface forward to variants that also accept a null string or an initial value. When the
// driver does not return, the answer carries EFI_ABORTED and the output slots are not read.
constexpr const char *kNoPool = "the browser has no pool left for a call into the driver";

// The call's instructions and status into the answer, EFI_ABORTED when the
// driver did not return; whether it did.
template <class AnswerType>
bool Returned(const GuestCallResult &call, AnswerType &a) {
  a.instructions = call.instructions;
  // call.value is the driver's status only if the call returned.
  a.status = call.returned ? call.value : EFI_ABORTED;
  return call.returned;
}

}  // namespace

GuestConfigAccess::GuestConfigAccess(uefi::UefiPlatform &p, GuestAddress protocol)
    : p_(p), protocol_(protocol) {}

GuestAddress GuestConfigAccess::Scratch(uint64_t size) {
  uint64_t at = 0;
  if (EFI_ERROR(p_.pool().Allocate(EfiBootServicesData, size, at))) throw SimError(kNoPool);
  // Zeroed so that an output pointer the driver leaves unset reads back as null.
  p_.memory().Fill(GuestAddress(at), size, 0);
  return GuestAddress(at);
}

GuestAddress GuestConfigAccess::Text(std::u16string_view text) {
  const GuestAddress at = PoolText(p_, text);
  if (at.isNull()) throw SimError(kNoPool);
  return at;
}

void GuestConfigAccess::Free(GuestAddress at) {
  // Null is accepted, so callers can release the text of a call that had none.
  if (!at.isNull()) p_.pool().Free(at.value);
}

ConfigAccessPort::Answer GuestConfigAccess::ExtractConfig(const std::u16string &request) {
  return Extract(&request);
}

ConfigAccessPort::Answer GuestConfigAccess::ExtractAll() { return Extract(nullptr); }

ConfigAccessPort::Answer GuestConfigAccess::ExtractConfig(const std::u16string *request) {
  return Extract(request);
}

ConfigAccessPort::Answer GuestConfigAccess::RouteConfig(const std::u16string &configuration) {
  return RouteConfig(&configuration);
}

ConfigAccessPort::CallbackAnswer GuestConfigAccess::Callback(uint64_t action, uint16_t questionId,
                                                             uint8_t type) {
  return Callback(action, questionId, type, 0);
}

ConfigAccessPort::Answer GuestConfigAccess::Extract(const std::u16string *request) {
  const GuestAddress text = Text(request);
  // Both output pointers share one block: Progress at offset 0 and Results at offset 8.
  const GuestAddress out = Scratch(16);  // Progress, Results
  const GuestCallResult call =
      p_.CallMember(protocol_, offsetof(EFI_HII_CONFIG_ACCESS_PROTOCOL, ExtractConfig),
                    {protocol_.value, text.value, out.value, out.value + 8});
  Answer a;
  if (!Returned(call, a)) return a;
  // The driver reports a guest address, while the answer holds an index into the string. Without a
  // request there is no string to point into, and progress stays empty.
  if (request) a.progress = ProgressIndex(p_.memory().Read<uint64_t>(out), text, request->size());
  const GuestAddress results(p_.memory().Read<uint64_t>(out + 8));
  // The driver allocates the results and the caller frees them, so the text is copied out before
  // its pool memory is released.
  if (!EFI_ERROR(a.status) && !results.isNull()) {
    a.text = p_.memory().ReadUtf16(results);
    Free(results);
  }
  Free(text);
  Free(out);
  return a;
}

ConfigAccessPort::Answer GuestConfigAccess::RouteConfig(const std::u16string *configuration) {
  const GuestAddress text = Text(configuration);
  const GuestAddress out = Scratch(8);  // Progress
  const GuestCallResult call =
      p_.CallMember(protocol_, offsetof(EFI_HII_CONFIG_ACCESS_PROTOCOL, RouteConfig),
                    {protocol_.value, text.value, out.value});
  Answer a;
  if (!Returned(call, a)) return a;
  // Read whatever status the driver returned, since progress also matters for a configuration it
  // rejected.
  if (configuration)
    a.progress = ProgressIndex(p_.memory().Read<uint64_t>(out), text, configuration->size());
  Free(text);
  Free(out);
  return a;
}

ConfigAccessPort::CallbackAnswer GuestConfigAccess::Callback(uint64_t action, uint16_t questionId,
                                                             uint8_t type, uint64_t given) {
  const GuestAddress value = Scratch(sizeof(EFI_IFR_TYPE_VALUE));
  // The block has the size of the whole value union; given fills the first 8 bytes and the rest
  // stays zero.
  p_.memory().Write<uint64_t>(value, given);
  const GuestAddress request = Scratch(sizeof(EFI_BROWSER_ACTION_REQUEST));
  // Written before the call, so a driver that leaves the request alone hands this seed back as its
  // action request.
  p_.memory().Write<uint64_t>(request, actionRequestSeed);
  const GuestCallResult call =
      p_.CallMember(protocol_, offsetof(EFI_HII_CONFIG_ACCESS_PROTOCOL, Callback),
                    {protocol_.value, action, questionId, type, value.value, request.value});
  CallbackAnswer a;
  if (!Returned(call, a)) return a;
  // Read on any returned status, so an error status may come with an action request; the caller
  // has to look at both.
  a.actionRequest = p_.memory().Read<uint64_t>(request);
  Free(value);
  Free(request);
  return a;
}

}  // namespace corvane::sim::dxe
