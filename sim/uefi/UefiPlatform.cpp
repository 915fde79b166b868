#include "UefiPlatform.h"

#include <algorithm>
#include <cstdio>

#include "core/MemoryLayout.h"
#include "uefi/BootServices.h"
#include "uefi/Console.h"
#include "uefi/FileSystem.h"
#include "uefi/GraphicsOutput.h"
#include "uefi/ImageServices.h"
#include "uefi/RuntimeServices.h"

namespace corvane::sim::uefi {

namespace {

// The first part of the simulator's heap window stays with the core, for the
// records it allocates itself; the memory map hands out everything else.
constexpr uint64_t kCoreHeapSize = 16ull << 20;

const char16_t kFirmwareVendor[] = u"Corvane simulator";

}  // namespace

std::string Hex(uint64_t value) {
  char buf[24];
  snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
  return buf;
}

EFI_GUID ReadGuid(GuestMemory &memory, GuestAddress guid) { return memory.Read<EFI_GUID>(guid); }

std::string GuidArg(GuestMemory &memory, GuestAddress guid) {
  if (guid.isNull()) return "null";
  return ProtocolName(ReadGuid(memory, guid));
}

bool UefiPlatform::Hits(const std::vector<unsigned> &list, unsigned n) {
  return std::find(list.begin(), list.end(), n) != list.end();
}

UefiPlatform::UefiPlatform(Machine &machine, UefiConfig config)
    : machine_(machine),
      config_(std::move(config)),
      pool_(map_, machine.memory()),
      protocols_([this] { return NewToken(); }, [this](uint64_t event) { events_.signal(event); }),
      events_([this] { return NewToken(); },
              [this](uint64_t function, uint64_t event, uint64_t context) {
                CallGuest(GuestAddress(function), {event, context});
              }) {
  SetUpMemory();
  if (config_.variableFile && std::filesystem::exists(*config_.variableFile)) {
    variables_.load(config_.variableFile->string());
  }

  // The system table first: images and protocols point to it.
  systemTable_ = AllocateFirmware(sizeof(EFI_SYSTEM_TABLE), EfiRuntimeServicesData);
  const GuestAddress vendor = AllocateFirmware(sizeof kFirmwareVendor, EfiRuntimeServicesData);
  for (size_t i = 0; i < std::size(kFirmwareVendor); ++i)
    memory().Write<uint16_t>(vendor + 2 * i, kFirmwareVendor[i]);

  console_ = std::make_unique<Console>(*this);
  images_ = std::make_unique<ImageServices>(*this);
  bootServices_ = std::make_unique<BootServices>(*this, *images_);
  runtimeServices_ = std::make_unique<RuntimeServices>(*this);

  EFI_SYSTEM_TABLE st{};
  st.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, EFI_SPECIFICATION_VERSION, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  st.FirmwareVendor = reinterpret_cast<CHAR16 *>(vendor.value);
  st.FirmwareRevision = 0x00010000;
  st.ConsoleInHandle = reinterpret_cast<EFI_HANDLE>(console_->inHandle());
  st.ConIn = reinterpret_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL *>(console_->textIn().value);
  st.ConsoleOutHandle = reinterpret_cast<EFI_HANDLE>(console_->outHandle());
  st.ConOut = reinterpret_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(console_->textOut().value);
  st.StandardErrorHandle = st.ConsoleOutHandle;
  st.StdErr = st.ConOut;
  st.RuntimeServices = reinterpret_cast<EFI_RUNTIME_SERVICES *>(runtimeServices_->table().value);
  st.BootServices = reinterpret_cast<EFI_BOOT_SERVICES *>(bootServices_->table().value);
  memory().Write(systemTable_, st);
  st.Hdr.CRC32 = Crc32(memory().ReadVector(systemTable_, sizeof st));
  memory().Write(systemTable_, st);

  if (config_.gop)
    graphics_ = std::make_unique<GraphicsOutput>(*this, config_.gopModes, config_.gopMode);
  if (config_.volume) fileSystem_ = std::make_unique<FileSystem>(*this, *config_.volume);
}

UefiPlatform::~UefiPlatform() = default;

void UefiPlatform::SetUpMemory() {
  GuestMemory &mem = memory();
  const uint64_t top = mem.ramTop() & ~(kPageSize - 1);
  const uint64_t coreHeapEnd = layout::kHeapBase + kCoreHeapSize;
  if (top <= coreHeapEnd)
    throw SimError("the UEFI platform needs more than " + Hex(coreHeapEnd) + " bytes of RAM");

  map_.addConventional(layout::kRamBase, (top - layout::kRamBase) / kPageSize);
  map_.reserve(layout::kRamBase, layout::kImageBase - layout::kRamBase, EfiBootServicesData);
  map_.reserve(layout::kImageBase, layout::kImageTop - layout::kImageBase, EfiBootServicesCode);
  // The run stack with the unmapped guard below it and the spacer above it.
  map_.reserve(layout::kStackBase - layout::kStackGuardSize,
               layout::kHeapBase - (layout::kStackBase - layout::kStackGuardSize),
               EfiBootServicesData);
  map_.reserve(layout::kHeapBase, kCoreHeapSize, EfiBootServicesData);
  // The rest belongs to the memory map alone: claim it from the core's allocator.
  if (!mem.AllocateAt(GuestAddress(layout::kFixedAreaBase),
                      layout::kFixedAreaTop - layout::kFixedAreaBase) ||
      !mem.AllocateAt(GuestAddress(coreHeapEnd), top - coreHeapEnd)) {
    throw SimError("the UEFI platform cannot take the free memory from the machine");
  }
  for (const UefiFaults::Range &r : config_.faults.reserved)
    map_.reserve(r.start, r.bytes, EfiReservedMemoryType);
}

uint64_t UefiPlatform::NewToken() { return AllocateFirmware(16).value; }

GuestAddress UefiPlatform::AllocateFirmware(uint64_t size, EFI_MEMORY_TYPE type) {
  uint64_t address = 0;
  if (EFI_ERROR(pool_.allocate(type, size, address))) {
    throw SimError("the UEFI platform has no room for " + std::to_string(size) +
                   " bytes of its own");
  }
  memory().Fill(GuestAddress(address), size, 0);
  return GuestAddress(address);
}

GuestCallResult UefiPlatform::CallGuest(GuestAddress function,
                                        std::initializer_list<uint64_t> args) {
  const GuestCallResult r = machine_.Call(function, args);
  instructionsInServices_ += r.instructions;
  return r;
}

GuestAddress UefiPlatform::Thunk(const TableEntry &e) {
  return machine_.services().Register(e.name, [this, e](ServiceCall &c) -> uint64_t {
    const size_t index = log_.Begin(e.name, c.returnAddress().value);
    if (!e.handler) {
      log_.at(index).returnsStatus = false;
      log_.at(index).result["Stopped"] = "not modelled";
      c.machine().Stop(OutcomeKind::Fault, "unmodelled service " + e.name + " called from " +
                                               c.machine().Describe(c.returnAddress()));
      return EFI_UNSUPPORTED;
    }
    CallRecord record;
    uint64_t value = 0;
    try {
      value = e.handler(c, record);
    } catch (...) {
      CallRecord &out = log_.at(index);
      out.args = record.args;
      out.result["Stopped"] = "the service failed";
      out.returnsStatus = false;
      throw;
    }
    CallRecord &out = log_.at(index);
    out.args = std::move(record.args);
    out.result = std::move(record.result);
    out.path = std::move(record.path);
    out.returnsStatus = e.returnsStatus;
    out.status = e.returnsStatus ? value : 0;
    if (log_.onCall) log_.onCall(out);
    return value;
  });
}

std::vector<std::pair<uint64_t, GuestAddress>> UefiPlatform::RegisterThunks(
    const std::vector<TableEntry> &entries) {
  std::vector<std::pair<uint64_t, GuestAddress>> thunks;
  for (const TableEntry &e : entries) thunks.emplace_back(e.offset, Thunk(e));
  return thunks;
}

GuestAddress UefiPlatform::Instantiate(
    uint64_t size, const std::vector<std::pair<uint64_t, GuestAddress>> &thunks) {
  const GuestAddress table = AllocateFirmware(size);
  for (const auto &[offset, thunk] : thunks) memory().Write<uint64_t>(table + offset, thunk.value);
  return table;
}

GuestAddress UefiPlatform::BuildTable(uint64_t size, const std::vector<TableEntry> &entries,
                                      EFI_MEMORY_TYPE type) {
  const GuestAddress table = AllocateFirmware(size, type);
  for (const TableEntry &e : entries) memory().Write<uint64_t>(table + e.offset, Thunk(e).value);
  return table;
}

void UefiPlatform::SaveVariables() const {
  if (config_.variableFile) variables_.save(config_.variableFile->string());
}

ApplicationRun UefiPlatform::StartApplication(const std::string &path) {
  const LoadedImage &image = machine_.LoadImage(path);
  map_.reserve(image.base.value, image.size, EfiLoaderCode);
  const uint64_t device = fileSystem_ ? fileSystem_->deviceHandle() : 0;
  const uint64_t handle = images_->CreateImageHandle(image, device, image.name);
  images_->SetRunning(handle);

  const uint64_t before = machine_.instructionCount();
  const GuestCallResult result = machine_.Call(image.entry, {handle, systemTable_.value});
  ApplicationRun run;
  run.instructions = machine_.instructionCount() - before;
  if (result.returned) {
    run.returned = true;
    run.status = result.value;
    machine_.Complete();
  } else if (images_->exitStatus()) {
    run.returned = true;
    run.status = *images_->exitStatus();
  }
  run.outcome = machine_.outcome();
  return run;
}

}  // namespace corvane::sim::uefi
