// SPDX-License-Identifier: BSD-2-Clause
#include "dxe/ConfigRouting.h"

#include "Protocol/HiiConfigRouting.h"
#include "dxe/ConfigString.h"
#include "core/ServiceTable.h"
#include "dxe/GuestText.h"
#include "uefi/Utf16.h"

namespace corvane::sim::dxe {

namespace {

// Blocks larger than this are taken for a wild size.
constexpr uint64_t kMaxBlock = 1u << 20;

// Each row is tied to its slot by the offset of the protocol field. Two rows carry a handler; the
// other four give just a name.
const ServiceRow<ConfigRouting> kRows[] = {
    {offsetof(EFI_HII_CONFIG_ROUTING_PROTOCOL, ExtractConfig), "ExtractConfig"},
    {offsetof(EFI_HII_CONFIG_ROUTING_PROTOCOL, ExportConfig), "ExportConfig"},
    {offsetof(EFI_HII_CONFIG_ROUTING_PROTOCOL, RouteConfig), "RouteConfig"},
    {offsetof(EFI_HII_CONFIG_ROUTING_PROTOCOL, BlockToConfig), "BlockToConfig",
     &ConfigRouting::BlockToConfig},
    {offsetof(EFI_HII_CONFIG_ROUTING_PROTOCOL, ConfigToBlock), "ConfigToBlock",
     &ConfigRouting::ConfigToBlock},
    {offsetof(EFI_HII_CONFIG_ROUTING_PROTOCOL, GetAltConfig), "GetAltConfig"},
};

// Writes Progress, where the caller gave a place for it, and records it.
auto ProgressSetter(GuestMemory &mem, GuestAddress progress, uefi::CallRecord &r) {
  // Holds mem and the call record by reference, so it must not outlive the handler that made it.
  // An address of 0 is written as it is and recorded as "null".
  return [&mem, progress, &r](uint64_t at) {
    if (!progress.isNull()) mem.Write<uint64_t>(progress, at);
    r.result["Progress"] = at == 0 ? "null" : uefi::Hex(at);
  };
}

}  // namespace

ConfigRouting::ConfigRouting(uefi::UefiPlatform &p, FaultPlan &faults) : p_(p), faults_(faults) {
  protocol_ = p.tables().Build(sizeof(EFI_HII_CONFIG_ROUTING_PROTOCOL), *this, kRows,
                               "EFI_HII_CONFIG_ROUTING_PROTOCOL.");
}

// (This, ConfigRequest, Block, BlockSize, Config*, Progress*)
uint64_t ConfigRouting::BlockToConfig(ServiceCall &c, uefi::CallRecord &r) {
  GuestMemory &mem = c.memory();
  const GuestAddress request = c.argAddress(1);
  const uint64_t blockSize = c.arg(3);
  const GuestAddress progress = c.argAddress(5);
  r.args["BlockSize"] = blockSize;
  const auto setProgress = ProgressSetter(mem, progress, r);
  // These pointers are checked before the text is read through request. Progress still gets the
  // start of the request if there is a place for it, or null when the request itself is null.
  if (request.isNull() || c.arg(4) == 0 || progress.isNull()) {
    setProgress(request.value);
    return EFI_INVALID_PARAMETER;
  }
  const std::u16string text = mem.ReadUtf16(request);
  r.args["ConfigRequest"] = uefi::Utf16ToUtf8(text);
  // Checked after the text is read, so that the call record already shows the request. The size
  // limit also bounds the copy of the block made below; exactly kMaxBlock bytes still pass.
  if (c.arg(2) == 0 || blockSize > kMaxBlock) {
    setProgress(request.value);
    return EFI_INVALID_PARAMETER;
  }
  // The fault plan is asked only once the arguments have passed, so a call refused above does not
  // reach it.
  if (const auto fail = faults_.Hit("BlockToConfig")) {
    setProgress(request.value);
    return *fail;
  }
  const std::vector<uint8_t> block = mem.ReadVector(c.argAddress(2), blockSize);
  // The qualifier selects the free function; the bare name would find this member.
  const BlockToConfigResult result = dxe::BlockToConfig(text, block);
  r.result["ProgressOffset"] = result.progress;
  if (result.status != EFI_SUCCESS) {
    r.result["Refused"] = result.message;
    // The result counts UTF-16 units and the guest needs a byte address: unit 90 of a request at
    // 0x1000 is 0x10B4.
    setProgress(request.value + 2 * result.progress);
    return result.status;
  }
  const GuestAddress config = PoolText(p_, result.config);
  // The conversion succeeded but its text has no place in guest memory, so Progress goes back to
  // the start and the Config pointer is left unwritten.
  if (config.isNull()) {
    setProgress(request.value);
    return EFI_OUT_OF_RESOURCES;
  }
  mem.Write<uint64_t>(c.argAddress(4), config.value);
  r.result["Config"] = uefi::Utf16ToUtf8(result.config);
  setProgress(request.value + 2 * result.progress);
  return EFI_SUCCESS;
}

// (This, ConfigResp, Block, BlockSize*, Progress*)
uint64_t ConfigRouting::ConfigToBlock(ServiceCall &c, uefi::CallRecord &r) {
  GuestMemory &mem = c.memory();
  const GuestAddress resp = c.argAddress(1);
  const GuestAddress progress = c.argAddress(4);
  const auto setProgress = ProgressSetter(mem, progress, r);
  // A null Block is not refused here, since a caller may ask for the needed size that way.
  if (resp.isNull() || c.arg(3) == 0 || progress.isNull()) {
    setProgress(resp.value);
    return EFI_INVALID_PARAMETER;
  }
  const std::u16string text = mem.ReadUtf16(resp);
  uint64_t blockSize = mem.Read<uint64_t>(c.argAddress(3));
  r.args["ConfigResp"] = uefi::Utf16ToUtf8(text);
  r.args["BlockSize"] = blockSize;
  if (blockSize > kMaxBlock) {
    setProgress(resp.value);
    return EFI_INVALID_PARAMETER;
  }
  if (const auto fail = faults_.Hit("ConfigToBlock")) {
    setProgress(resp.value);
    return *fail;
  }
  // With a null Block the vector is empty, so a string with at least one element ends in
  // EFI_BUFFER_TOO_SMALL and the size it needs.
  std::vector<uint8_t> block =
      c.arg(2) != 0 ? mem.ReadVector(c.argAddress(2), blockSize) : std::vector<uint8_t>();
  const ConfigToBlockResult result = dxe::ConfigToBlock(text, block, blockSize);
  r.result["ProgressOffset"] = result.progress;
  // After a syntax error the block is still written back, because the elements before the mistake
  // have been applied to it.
  if (result.status != EFI_BUFFER_TOO_SMALL && c.arg(2) != 0)
    mem.WriteBytes(c.argAddress(2), block);
  // The value has two meanings. For an element at OFFSET 4 with WIDTH 2, a block that is too small
  // gets 6, the size needed, and a success gets 5, the index of the last byte covered.
  if (result.status == EFI_SUCCESS || result.status == EFI_BUFFER_TOO_SMALL) {
    mem.Write<uint64_t>(c.argAddress(3), blockSize);
    r.result["BlockSize"] = blockSize;
  }
  if (result.status != EFI_SUCCESS) r.result["Refused"] = result.message;
  setProgress(resp.value + 2 * result.progress);
  return result.status;
}

}  // namespace corvane::sim::dxe
