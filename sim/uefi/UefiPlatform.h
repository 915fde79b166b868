// SPDX-License-Identifier: BSD-2-Clause
// The UEFI platform of the simulator: a system table with console, boot
// services and runtime services, the protocol database, pool and pages over
// a memory map, events and TPLs, image handles, a console that records text,
// a read-only volume over a host folder, graphics output protocols with real
// framebuffers, and variables that can persist between runs. It starts a
// UEFI application (a PE32+ image) as firmware's boot manager would, and a
// boot service driver as a DXE core would: the driver stays resident after
// its entry returns, the host can call what it installed, and UnloadImage
// calls its Unload function and frees it. Every services table and protocol
// is built from rows (core/ServiceTable.h); every call goes to the call log.
// The platform owns its machine.
//
//   UefiPlatform uefi({.volume = "disk/", .gops = {{.modes = {{1024, 768, 1056}}}}});
//   ApplicationRun run = uefi.StartApplication("build/images/loader.efi");
//   run.outcome.kind, uefi.console().text(), uefi.log().records() ...
//
//   DriverRun driver = uefi.StartDriver("build/images/display-setup.efi");
//   uefi.InstallGop({.modes = {{800, 600}}});        // its protocol notify runs
//   uefi.UnloadImage(driver.imageHandle);
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/CallLog.h"
#include "core/Machine.h"
#include "core/ServiceTable.h"
#include "uefi/Events.h"
#include "uefi/MemoryMap.h"
#include "uefi/Pool.h"
#include "uefi/ProtocolDatabase.h"
#include "uefi/VariableStore.h"

namespace corvane::sim::uefi {

// The call log is the core's; the UEFI models name it as their own.
using sim::CallLog;
using sim::CallRecord;
using sim::Hex;

struct GopModeSpec {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pixelsPerScanLine = 0;  // 0: the same as width
};

// When the platform installs a graphics output protocol.
enum class GopInstall {
  AtStart,     // with the platform, before any image starts
  AfterEntry,  // right after the entry of the next image started returns (once)
  OnRequest,   // only when the host calls InstallGop (never, if it does not)
};

struct GopSpec {
  std::vector<GopModeSpec> modes = {{800, 600, 800}, {1024, 768, 1024}};
  uint32_t mode = 0;                      // the current mode at install
  std::optional<uint32_t> failQueryMode;  // QueryMode of this mode gives EFI_DEVICE_ERROR
  GopInstall install = GopInstall::AtStart;
  // A GOP of a graphics driver that only blits: no framebuffer, every mode
  // PixelBltOnly, and the list of modes may be empty (MaxMode 0).
  bool bltOnly = false;
};

// Faults a test injects to see how an application copes. Call numbers count
// from 1, per service (per file for file operations).
struct UefiFaults {
  // These AllocatePages / AllocatePool calls fail (EFI_NOT_FOUND for an
  // AllocateAddress request, EFI_OUT_OF_RESOURCES otherwise).
  std::vector<unsigned> failAllocatePages;
  std::vector<unsigned> failAllocatePool;
  struct ShortRead {
    std::string path;                 // as the volume shows it: "\kernel.elf"
    unsigned call = 1;                // the n-th Read of that file
    uint64_t deliver = 0;             // at most this many bytes arrive
    EFI_STATUS status = EFI_SUCCESS;  // or make the Read fail with this status
  };
  std::vector<ShortRead> shortReads;
  struct FailSetPosition {
    std::string path;
    unsigned call = 1;
  };
  std::vector<FailSetPosition> failSetPosition;  // fails with EFI_DEVICE_ERROR
  struct Range {
    uint64_t start = 0;
    uint64_t bytes = 0;
  };
  std::vector<Range> reserved;  // taken in the memory map before the start
};

struct UefiConfig {
  MachineConfig machine;
  std::optional<std::filesystem::path> volume;  // none: the image has no file system
  // The graphics output protocols, each on its own handle, installed in this
  // order within one install time. Empty: no GOP.
  std::vector<GopSpec> gops = {GopSpec{}};
  std::optional<std::filesystem::path> variableFile;  // loaded at start if it exists
  uint64_t variableStoreSize = kDefaultVariableStoreSize;  // names and data, in bytes
  UefiFaults faults;
};

// How an application run ended, in the terms of `fwsim uefi`.
struct [[nodiscard]] ApplicationRun {
  Outcome outcome;        // Returned (with the status) when the image returned or called Exit
  bool returned = false;  // the entry point returned (or the image called Exit)
  EFI_STATUS status = 0;  // its status, when returned
  uint64_t instructions = 0;
};

// How a driver's start ended. A driver whose entry returned success stays
// resident; one whose entry returned an error is unloaded again (without
// calling its Unload function), as a DXE core does.
struct [[nodiscard]] DriverRun {
  Outcome outcome;  // Returned with the entry's status, or how the run stopped
  uint64_t imageHandle = 0;
  bool resident = false;
  uint64_t instructions = 0;
  uint64_t stackUsed = 0;  // deepest stack below the entry's RSP
};

class Console;
class FileSystem;
class GraphicsOutput;
class BootServices;
class RuntimeServices;
class ImageServices;

class UefiPlatform {
 public:
  explicit UefiPlatform(UefiConfig config = {});
  ~UefiPlatform();
  UefiPlatform(const UefiPlatform &) = delete;
  UefiPlatform &operator=(const UefiPlatform &) = delete;

  // Loads the image, gives it an image handle whose loaded image protocol
  // names the volume's device (memory types EfiLoaderCode and EfiLoaderData),
  // and calls its entry point. Throws image::ImageError or SimError when the
  // image cannot be loaded.
  ApplicationRun StartApplication(const std::string &path);
  // The same for an image the machine has loaded already (machine().LoadImage),
  // so that a snapshot can be taken between the load and the start.
  ApplicationRun StartApplication(const LoadedImage &image);
  // Starts a boot service driver (subsystem 11) the same way, with
  // EfiBootServicesCode and EfiBootServicesData as its memory types. Throws
  // SimError for an image of another subsystem.
  DriverRun StartDriver(const std::string &path);
  // The host side of UnloadImage: calls the image's Unload function from its
  // loaded image protocol; when that succeeds, takes the image handle away
  // and frees the image. EFI_INVALID_PARAMETER for a handle that is no
  // image, EFI_UNSUPPORTED when the image has no Unload function, Unload's
  // own error as it gave it, EFI_ABORTED when the run stopped in it.
  EFI_STATUS UnloadImage(uint64_t imageHandle);

  Machine &machine() { return machine_; }
  GuestMemory &memory() { return machine_.memory(); }
  const UefiConfig &config() const { return config_; }
  UefiFaults &faults() { return config_.faults; }
  CallLog &log() { return log_; }
  ServiceTables &tables() { return tables_; }
  MemoryMap &memoryMap() { return map_; }
  Pool &pool() { return pool_; }
  ProtocolDatabase &protocols() { return protocols_; }
  Events &events() { return events_; }
  VariableStore &variables() { return variables_; }
  Console &console() { return *console_; }
  FileSystem *fileSystem() { return fileSystem_.get(); }  // null without a volume
  // The first GOP installed, or null; every GOP installed, in install order.
  GraphicsOutput *graphics() { return gops_.empty() ? nullptr : gops_.front().get(); }
  const std::vector<std::unique_ptr<GraphicsOutput>> &gops() const { return gops_; }
  ImageServices &images() { return *images_; }
  GuestAddress systemTable() const { return systemTable_; }

  // Installs a graphics output protocol on a new handle now; the protocol
  // notify functions registered for it run at their TPL before this returns.
  // Throws std::invalid_argument for modes that cannot be shown.
  GraphicsOutput &InstallGop(const GopSpec &spec);
  // Installs an interface from the host (handle 0: on a new handle) and
  // gives the handle; notify functions run as for a guest's install. Throws
  // SimError naming the protocol when the database refuses it.
  uint64_t InstallProtocol(const EFI_GUID &guid, GuestAddress interface, uint64_t handle = 0);
  // The interface of a protocol on a handle, or the first one installed
  // anywhere (handle 0); null when there is none.
  GuestAddress FindProtocol(const EFI_GUID &guid, uint64_t handle = 0);

  // Writes the variable store to the configured file (if any).
  void SaveVariables() const;

  // A snapshot for running calls again and again from one state (a guest
  // fuzz target's executions): the machine's (Machine::TakeSnapshot: pages,
  // registers, memory checking) with the platform's own state beside it:
  // pool blocks, the memory map, variables, the protocol database, events
  // and the TPL, image handles, open files, the console's text, the GOPs'
  // modes (GOPs installed since go), the services' call counts and the call
  // log. RestoreSnapshot gives the pages the machine put back; what did not
  // change is not copied. Only between calls from the host; host services
  // registered since (new thunks) stay registered.
  void TakeSnapshot();
  size_t RestoreSnapshot();

  // Guest instructions that ran inside services (notify functions and other
  // guest code the platform called), so that figures can leave them out.
  uint64_t instructionsInServices() const { return instructionsInServices_; }
  // Calls guest code from a service or from the host (MS x64) and counts
  // its instructions. A call into an image that was unloaded stops the run
  // as a fault naming the image instead of running freed code.
  GuestCallResult CallGuest(GuestAddress function, std::initializer_list<uint64_t> args);
  // Calls the function at `offset` of a record in guest memory (a protocol
  // member the guest installed) with these arguments. A null member stops
  // the run as a fault naming the record and the offset.
  GuestCallResult CallMember(GuestAddress record, uint64_t offset,
                             std::initializer_list<uint64_t> args);

  // Firmware memory for the platform's own records (filled with zeros);
  // throws SimError when the memory map has no room.
  GuestAddress AllocateFirmware(uint64_t size, EFI_MEMORY_TYPE type = EfiBootServicesData);
  // A fresh unique guest address for a handle, an event or a registration key.
  uint64_t NewToken();

  // Fault bookkeeping: true when call number `n` of `list` is to fail.
  static bool Hits(const std::vector<unsigned> &list, unsigned n);

 private:
  struct Started {
    const LoadedImage *image = nullptr;
    uint64_t handle = 0;
    GuestCallResult result;
    uint64_t instructions = 0;
  };
  // Runs the entry point of an image the machine has loaded.
  Started StartImage(const LoadedImage &image, EFI_MEMORY_TYPE codeType, EFI_MEMORY_TYPE dataType);
  void InstallGops(GopInstall when);
  void SetUpMemory();
  void KeepFirmwareMemory();

  Machine machine_;
  UefiConfig config_;
  CallLog log_;
  ServiceTables tables_;
  MemoryMap map_;
  Pool pool_;
  ProtocolDatabase protocols_;
  Events events_;
  VariableStore variables_;
  std::unique_ptr<Console> console_;
  std::unique_ptr<FileSystem> fileSystem_;
  std::vector<std::unique_ptr<GraphicsOutput>> gops_;
  std::vector<bool> gopsInstalled_;  // per configured GOP
  std::unique_ptr<BootServices> bootServices_;
  std::unique_ptr<RuntimeServices> runtimeServices_;
  std::unique_ptr<ImageServices> images_;
  GuestAddress systemTable_;
  uint64_t instructionsInServices_ = 0;
  struct Saved {
    size_t gops = 0;
    std::vector<bool> gopsInstalled;
    uint64_t instructionsInServices = 0;
    CallLog::Mark log;
  };
  std::optional<Saved> saved_;
};

// Helpers for handlers: decoded argument values.
std::string GuidArg(GuestMemory &memory, GuestAddress guid);  // protocol name or GUID, "null"
EFI_GUID ReadGuid(GuestMemory &memory, GuestAddress guid);

}  // namespace corvane::sim::uefi
