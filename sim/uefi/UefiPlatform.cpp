// SPDX-License-Identifier: BSD-2-Clause
#include "UefiPlatform.h"

#include <algorithm>
#include <cstdio>

#include "core/EfiStatus.h"
#include "core/MemoryLayout.h"
#include "image/PeFile.h"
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

// The kind is Returned for error statuses too; callers that care about failure have to look at the
// status.
Outcome Returned(EFI_STATUS status) {
  Outcome o;
  o.kind = OutcomeKind::Returned;
  o.status = status;
  return o;
}

}  // namespace

EFI_GUID ReadGuid(GuestMemory &memory, GuestAddress guid) { return memory.Read<EFI_GUID>(guid); }

std::string GuidArg(GuestMemory &memory, GuestAddress guid) {
  if (guid.isNull()) return "null";
  return ProtocolName(ReadGuid(memory, guid));
}

// Call numbers are compared by value in a linear search, so the list may be in any order and hold
// duplicates. An empty list never hits.
bool UefiPlatform::Hits(const std::vector<unsigned> &list, unsigned n) {
  return std::find(list.begin(), list.end(), n) != list.end();
}

// Members are built in the order the header declares them: machine_ reads config.machine before
// config is moved into config_, and variables_ reads config_, not the emptied parameter. The
// callback given to protocols_ reaches events_, which is built later, so nothing may signal an
// event while protocols_ is being constructed.
UefiPlatform::UefiPlatform(UefiConfig config)
    : machine_(config.machine),
      config_(std::move(config)),
      tables_(machine_, log_, [this](uint64_t size) { return AllocateFirmware(size); }),
      pool_(map_, machine_.memory(), machine_.memoryCheck()),
      protocols_([this] { return NewToken(); }, [this](uint64_t event) { events_.Signal(event); }),
      events_([this] { return NewToken(); },
              [this](uint64_t function, uint64_t event, uint64_t context) {
                // A notify function returns nothing; a fault ends the run.
                static_cast<void>(CallGuest(GuestAddress(function), {event, context}));
              }),
      variables_(config_.variableStoreSize) {
  if (MemoryCheck *check = machine_.memoryCheck()) {
    // Pages handed out again are plain memory until an allocator says more.
    map_.onAllocate = [check](uint64_t start, uint64_t bytes) { check->Forget(start, bytes); };
  }
  // This has to come before the first AllocateFirmware: until it runs, the map has had no memory
  // added to hand out.
  SetUpMemory();
  // A configured file that does not exist is no error, and the store then starts empty. One that
  // exists but cannot be parsed throws out of the constructor.
  if (config_.variableFile && std::filesystem::exists(*config_.variableFile)) {
    variables_.LoadFile(config_.variableFile->string());
  }

  // The system table first: images and protocols point to it.
  systemTable_ = AllocateFirmware(sizeof(EFI_SYSTEM_TABLE), EfiRuntimeServicesData);
  // The sizeof takes in the terminating NUL, and the loop copies it as well: 17 characters and the
  // NUL make 18 units, 36 bytes.
  const GuestAddress vendor = AllocateFirmware(sizeof kFirmwareVendor, EfiRuntimeServicesData);
  for (size_t i = 0; i < std::size(kFirmwareVendor); ++i)
    memory().Write<uint16_t>(vendor + 2 * i, kFirmwareVendor[i]);

  // BootServices takes a reference to *images_, so images_ must exist first. During these four
  // constructors systemTable_ already has its final address but its contents are still zeros, so
  // they may pass the address on but not rely on its fields.
  console_ = std::make_unique<Console>(*this);
  images_ = std::make_unique<ImageServices>(*this);
  bootServices_ = std::make_unique<BootServices>(*this, *images_);
  runtimeServices_ = std::make_unique<RuntimeServices>(*this);

  EFI_SYSTEM_TABLE st{};
  st.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, EFI_SPECIFICATION_VERSION, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  // The pointer fields hold guest addresses cast to the host's pointer types. They are only there
  // to give the record its guest layout and must not be dereferenced on the host.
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
  // The checksum covers the table with its own CRC32 field at zero, as UEFI defines it. So the
  // table is written once without the checksum, read back as guest bytes, and written again with
  // it.
  st.Hdr.CRC32 = Crc32(memory().ReadVector(systemTable_, sizeof st));
  memory().Write(systemTable_, st);

  if (config_.volume) fileSystem_ = std::make_unique<FileSystem>(*this, *config_.volume);
  // Every GOP's modes are checked now, also those installed later.
  for (const GopSpec &gop : config_.gops) GraphicsOutput::Check(gop);
  // The AtStart outputs must be in place before the next call, which takes what is still free
  // above the images out of the map.
  InstallGops(GopInstall::AtStart);
  KeepFirmwareMemory();
}

UefiPlatform::~UefiPlatform() = default;

// What the platform set up for itself (tables, framebuffers) came from the
// free memory above the images, highest first. The rest of it is the
// firmware's too, as under U-Boot, whose heap fills the top of RAM: guest
// allocations come from below the images, and the free ranges that the map
// reports are those of the real boot.
void UefiPlatform::KeepFirmwareMemory() {
  for (const MemoryRange &r : map_.ranges()) {
    if (r.type != EfiConventionalMemory || r.end() <= layout::kImageBase) continue;
    // A free range that straddles kImageBase is split here: the part below stays conventional for
    // the guest, and only the part above is reserved.
    const uint64_t start = std::max(r.start, layout::kImageBase);
    map_.Reserve(start, r.end() - start, EfiBootServicesData);
  }
}

void UefiPlatform::SetUpMemory() {
  GuestMemory &mem = memory();
  // Rounds down to a whole page, which works because the page size is a power of two. With
  // 4096-byte pages, a top of 0x8001234 becomes 0x8001000.
  const uint64_t top = mem.ramTop() & ~(kPageSize - 1);
  const uint64_t coreHeapEnd = layout::kHeapBase + kCoreHeapSize;
  // Equality is refused as well, since it would leave an empty range to claim above the core's
  // heap further down.
  if (top <= coreHeapEnd)
    throw SimError("the UEFI platform needs more than " + Hex(coreHeapEnd) + " bytes of RAM");

  // All RAM goes in as conventional memory first, and the fixed areas are then carved out of it,
  // so the reservations must follow this line.
  map_.AddConventional(layout::kRamBase, (top - layout::kRamBase) / kPageSize);
  map_.Reserve(layout::kRamBase, layout::kLowMemoryTop - layout::kRamBase, EfiBootServicesData);
  map_.Reserve(layout::kImageBase, layout::kImageTop - layout::kImageBase, EfiBootServicesCode);
  // The run stack with the unmapped guard below it and the spacer above it.
  map_.Reserve(layout::kStackBase - layout::kStackGuardSize,
               layout::kHeapBase - (layout::kStackBase - layout::kStackGuardSize),
               EfiBootServicesData);
  map_.Reserve(layout::kHeapBase, kCoreHeapSize, EfiBootServicesData);
  // The rest belongs to the memory map alone: claim it from the core's allocator.
  if (!mem.AllocateAt(GuestAddress(layout::kFixedAreaBase),
                      layout::kFixedAreaTop - layout::kFixedAreaBase) ||
      !mem.AllocateAt(GuestAddress(coreHeapEnd), top - coreHeapEnd)) {
    // Without both claims the core's allocator and the memory map could each hand out the same
    // page.
    throw SimError("the UEFI platform cannot take the free memory from the machine");
  }
  // Injected reservations are made before the platform allocates its first record, so its tables
  // are placed with these ranges already taken.
  for (const UefiFaults::Range &r : config_.faults.reserved)
    map_.Reserve(r.start, r.bytes, EfiReservedMemoryType);
}

// A token is the address of a 16-byte block allocated just for it, so two tokens cannot be equal
// while both blocks stay allocated.
uint64_t UefiPlatform::NewToken() { return AllocateFirmware(16).value; }

// A failed allocation becomes an exception, not a status, because it is the simulator's own setup
// that lacks room and not a guest request that can be refused.
GuestAddress UefiPlatform::AllocateFirmware(uint64_t size, EFI_MEMORY_TYPE type) {
  uint64_t address = 0;
  if (EFI_ERROR(pool_.Allocate(type, size, address, /*forPlatform=*/true))) {
    throw SimError("the UEFI platform has no room for " + std::to_string(size) +
                   " bytes of its own");
  }
  memory().Fill(GuestAddress(address), size, 0);
  return GuestAddress(address);
}

GuestCallResult UefiPlatform::CallGuest(GuestAddress function,
                                        std::initializer_list<uint64_t> args) {
  // ImageAt finds the image whose range holds the address, and the lookup is done before any guest
  // instruction runs.
  if (const LoadedImage *image = machine_.ImageAt(function);
      image != nullptr && images_->IsUnloaded(*image)) {
    machine_.Stop(OutcomeKind::Fault, "call into " + image->name + " at " + Hex(function.value) +
                                          " after the image was unloaded");
    // The empty result looks like a call that did not return. The reason is kept in the machine's
    // outcome, so callers should check whether the machine has stopped.
    return {};
  }
  const GuestCallResult r = machine_.Call(function, args);
  // Only calls made through here are added to this total. StartImage calls the machine directly,
  // so an image's entry point is not counted as service work.
  instructionsInServices_ += r.instructions;
  return r;
}

GuestCallResult UefiPlatform::CallMember(GuestAddress record, uint64_t offset,
                                         std::initializer_list<uint64_t> args) {
  // The offset is in bytes: with 8-byte members, offset 16 reads the third function pointer of the
  // record.
  const uint64_t function = memory().Read<uint64_t>(record + offset);
  if (function == 0) {
    machine_.Stop(OutcomeKind::Fault, "the record at " + Hex(record.value) +
                                          " has no function at offset " + std::to_string(offset));
    return {};
  }
  return CallGuest(GuestAddress(function), args);
}

GraphicsOutput &UefiPlatform::InstallGop(const GopSpec &spec) {
  // The object joins gops_ before Install, so notify functions that run during the install already
  // find it there. The reference below names the object and not the vector's slot, so it stays
  // valid if gops_ grows meanwhile.
  gops_.push_back(std::make_unique<GraphicsOutput>(*this, spec));
  GraphicsOutput &gop = *gops_.back();
  gop.Install();
  return gop;
}

// Each configured GOP is installed once, at the first moment of its kind.
void UefiPlatform::InstallGops(GopInstall when) {
  // The first call creates the flags as false. Later calls find the same size and leave the flags
  // that are set alone.
  gopsInstalled_.resize(config_.gops.size());
  for (size_t i = 0; i < config_.gops.size(); ++i) {
    if (machine_.stopped()) return;  // a notify function ended the run
    if (config_.gops[i].install != when || gopsInstalled_[i]) continue;
    // Set before the install, which can run guest code, so a nested pass would skip this entry.
    // The flag also keeps an AfterEntry output from being installed again when a second image
    // starts.
    gopsInstalled_[i] = true;
    InstallGop(config_.gops[i]);
  }
}

uint64_t UefiPlatform::InstallProtocol(const EFI_GUID &guid, GuestAddress interface,
                                       uint64_t handle) {
  // handle is this method's own copy. When it comes in as 0, Install puts the new handle into it,
  // and that is what gets returned.
  const EFI_STATUS status = protocols_.Install(handle, guid, interface.value);
  if (EFI_ERROR(status)) {
    throw SimError("installing " + ProtocolName(guid) + " on handle " + Hex(handle) +
                   " failed: " + EfiStatusName(status));
  }
  return handle;
}

GuestAddress UefiPlatform::FindProtocol(const EFI_GUID &guid, uint64_t handle) {
  uint64_t interface = 0;
  const EFI_STATUS status = handle == 0 ? protocols_.LocateProtocol(guid, 0, interface)
                                        : protocols_.HandleProtocol(handle, guid, interface);
  return EFI_ERROR(status) ? GuestAddress() : GuestAddress(interface);
}

void UefiPlatform::SaveVariables() const {
  if (config_.variableFile) variables_.SaveFile(config_.variableFile->string());
}

UefiPlatform::Started UefiPlatform::StartImage(const LoadedImage &image, EFI_MEMORY_TYPE codeType,
                                               EFI_MEMORY_TYPE dataType) {
  // SetUpMemory reserved the whole image window as EfiBootServicesCode. This gives the image's own
  // range the type its kind calls for, such as EfiLoaderCode for an application.
  map_.Reserve(image.base.value, image.size, codeType);
  const uint64_t device = fileSystem_ ? fileSystem_->deviceHandle() : 0;
  const uint64_t handle = images_->CreateImageHandle(image, device, image.name, codeType, dataType);
  // Done before the entry gets control, so services the entry calls already see which image is
  // running.
  images_->SetRunning(handle);

  const uint64_t before = machine_.instructionCount();
  Started started{&image, handle, machine_.Call(image.entry, {handle, systemTable_.value}), 0};
  // Taken before the AfterEntry outputs are installed, so their notify functions do not add to the
  // image's figure. With totals of 5000 before and 12500 after, the image is given 7500.
  started.instructions = machine_.instructionCount() - before;
  // An entry that ended with Exit returned too.
  if (started.result.returned || images_->exitStatus()) InstallGops(GopInstall::AfterEntry);
  return started;
}

ApplicationRun UefiPlatform::StartApplication(const std::string &path) {
  return StartApplication(machine_.LoadImage(path));
}

ApplicationRun UefiPlatform::StartApplication(const LoadedImage &image) {
  const Started started = StartImage(image, EfiLoaderCode, EfiLoaderData);
  ApplicationRun run;
  run.instructions = started.instructions;
  // Exit ends the run from inside a service call, which the machine may see
  // as a return with that service's own result: the status given to Exit is
  // the application's.
  if (images_->exitStatus()) {
    run.returned = true;
    run.status = *images_->exitStatus();
  } else if (started.result.returned) {
    run.returned = true;
    run.status = started.result.value;
    machine_.Complete();
  }
  // For a fault or other stop this is the final outcome, and run.status stays 0. Callers must
  // therefore test returned before they read status as success.
  run.outcome = machine_.outcome();
  if (run.returned) run.outcome = Returned(run.status);
  return run;
}

DriverRun UefiPlatform::StartDriver(const std::string &path) {
  const LoadedImage &loaded = machine_.LoadImage(path);
  const uint16_t subsystem = loaded.pe.subsystem;
  if (subsystem != image::kSubsystemEfiBootServiceDriver) {
    throw SimError(path + " is not a boot service driver: its subsystem is " +
                   std::to_string(subsystem) + " (" + image::SubsystemName(subsystem) + ")");
  }
  // The subsystem check above comes first, so a refused image gets neither a handle nor a new type
  // in the memory map.
  const Started started = StartImage(loaded, EfiBootServicesCode, EfiBootServicesData);
  DriverRun run;
  run.imageHandle = started.handle;
  run.instructions = started.instructions;
  run.stackUsed = started.result.stackUsed;
  std::optional<EFI_STATUS> status;
  if (started.result.returned) status = started.result.value;
  // Exit's status is assigned last so that it wins over the value the machine saw as a return.
  if (images_->exitStatus()) status = *images_->exitStatus();
  if (!status) {
    run.outcome = machine_.outcome();
    return run;
  }
  // Unlike StartApplication, this does not mark the machine as complete, because the host may
  // still call into a resident driver.
  run.outcome = Returned(*status);
  // EFI_ERROR looks at the top bit only, so a warning status such as 1 counts as success and the
  // driver stays resident. After an error the image is freed, yet run.imageHandle still holds its
  // old value.
  if (EFI_ERROR(*status)) {
    images_->Free(started.handle);
  } else {
    run.resident = true;
  }
  return run;
}

EFI_STATUS UefiPlatform::UnloadImage(uint64_t imageHandle) { return images_->Unload(imageHandle); }

// Each part saves its own state, and RestoreSnapshot has to mirror this list, so a new stateful
// part belongs in both. A second snapshot replaces the first.
void UefiPlatform::TakeSnapshot() {
  machine_.TakeSnapshot();
  map_.Save();
  pool_.Save();
  protocols_.Save();
  events_.Save();
  variables_.Save();
  console_->Save();
  if (fileSystem_) fileSystem_->Save();
  for (const auto &gop : gops_) gop->Save();
  bootServices_->Save();
  images_->Save();
  saved_ = Saved{gops_.size(), gopsInstalled_, instructionsInServices_, log_.mark()};
}

size_t UefiPlatform::RestoreSnapshot() {
  if (!saved_) throw SimError("no snapshot to restore");
  const size_t pages = machine_.RestoreSnapshot();
  map_.Restore();
  pool_.Restore();
  protocols_.Restore();
  events_.Restore();
  variables_.Restore();
  console_->Restore();
  if (fileSystem_) fileSystem_->Restore();
  // Outputs installed after the snapshot have no saved state, so they are dropped before the loop
  // restores the rest. With 1 saved and 3 present, the last 2 go.
  gops_.resize(saved_->gops);
  for (const auto &gop : gops_) gop->Restore();
  // Putting the flags back lets an AfterEntry output that was installed after the snapshot be
  // installed again on the next start.
  gopsInstalled_ = saved_->gopsInstalled;
  bootServices_->Restore();
  images_->Restore();
  instructionsInServices_ = saved_->instructionsInServices;
  log_.Rewind(saved_->log);
  return pages;
}

}  // namespace corvane::sim::uefi
