// The UEFI platform of the simulator: a system table with console, boot
// services and runtime services, the protocol database, pool and pages over
// a memory map, events and TPLs, image handles, a console that records text,
// a read-only volume over a host folder, a graphics output protocol with a
// real framebuffer, and variables that can persist between runs. It starts a
// UEFI application (a PE32+ image) as firmware's boot manager would and
// records every service call the application makes.
//
//   Machine machine;
//   UefiPlatform uefi(machine, {.volume = "disk/", .gopModes = {{1024, 768, 1056}}});
//   ApplicationRun run = uefi.StartApplication("build/images/loader.efi");
//   run.outcome.kind, uefi.console().text(), uefi.log().records() ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Machine.h"
#include "uefi/CallLog.h"
#include "uefi/Events.h"
#include "uefi/MemoryMap.h"
#include "uefi/Pool.h"
#include "uefi/ProtocolDatabase.h"
#include "uefi/VariableStore.h"

namespace corvane::sim::uefi {

struct GopModeSpec {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pixelsPerScanLine = 0;  // 0: the same as width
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
  std::optional<std::filesystem::path> volume;  // none: the image has no file system
  std::vector<GopModeSpec> gopModes = {{800, 600, 800}, {1024, 768, 1024}};
  uint32_t gopMode = 0;
  bool gop = true;
  std::optional<std::filesystem::path> variableFile;  // loaded at start if it exists
  UefiFaults faults;
};

// How an application run ended, in the terms of `fwsim uefi`.
struct ApplicationRun {
  Outcome outcome;        // the machine's outcome; Completed when the image returned
  bool returned = false;  // the entry point returned (or the image called Exit)
  EFI_STATUS status = 0;  // its status, when returned
  uint64_t instructions = 0;
};

// One entry of a table of function pointers that the platform builds in
// guest memory: a modelled service (handler set) or an unmodelled one.
struct TableEntry {
  uint64_t offset = 0;
  std::string name;  // the UEFI name the call log uses: "AllocatePages", "EFI_FILE_PROTOCOL.Read"
  // Fills the record's args and result; gives RAX.
  std::function<uint64_t(ServiceCall &, CallRecord &)> handler;
  bool returnsStatus = true;
};

class Console;
class FileSystem;
class GraphicsOutput;
class BootServices;
class RuntimeServices;
class ImageServices;

class UefiPlatform {
 public:
  UefiPlatform(Machine &machine, UefiConfig config = {});
  ~UefiPlatform();
  UefiPlatform(const UefiPlatform &) = delete;
  UefiPlatform &operator=(const UefiPlatform &) = delete;

  // Loads the image, gives it an image handle whose loaded image protocol
  // names the volume's device, and calls its entry point. Throws
  // image::ImageError or SimError when the image cannot be loaded.
  ApplicationRun StartApplication(const std::string &path);

  Machine &machine() { return machine_; }
  GuestMemory &memory() { return machine_.memory(); }
  const UefiConfig &config() const { return config_; }
  UefiFaults &faults() { return config_.faults; }
  CallLog &log() { return log_; }
  MemoryMap &memoryMap() { return map_; }
  Pool &pool() { return pool_; }
  ProtocolDatabase &protocols() { return protocols_; }
  Events &events() { return events_; }
  VariableStore &variables() { return variables_; }
  Console &console() { return *console_; }
  FileSystem *fileSystem() { return fileSystem_.get(); }  // null without a volume
  GraphicsOutput *graphics() { return graphics_.get(); }  // null with no GOP
  ImageServices &images() { return *images_; }
  GuestAddress systemTable() const { return systemTable_; }

  // Writes the variable store to the configured file (if any).
  void SaveVariables() const;

  // Guest instructions that ran inside services (notify functions and other
  // guest code the platform called), so that figures can leave them out.
  uint64_t instructionsInServices() const { return instructionsInServices_; }
  // Calls guest code from a service (MS x64) and counts its instructions.
  GuestCallResult CallGuest(GuestAddress function, std::initializer_list<uint64_t> args);

  // Firmware memory for the platform's own records (filled with zeros);
  // throws SimError when the memory map has no room.
  GuestAddress AllocateFirmware(uint64_t size, EFI_MEMORY_TYPE type = EfiBootServicesData);
  // A fresh unique guest address for a handle, an event or a registration key.
  uint64_t NewToken();
  // Builds a table of service thunks (a protocol, a services table).
  GuestAddress BuildTable(uint64_t size, const std::vector<TableEntry> &entries,
                          EFI_MEMORY_TYPE type = EfiBootServicesData);
  // Registers the thunks once, for records that many instances share (files).
  std::vector<std::pair<uint64_t, GuestAddress>> RegisterThunks(
      const std::vector<TableEntry> &entries);
  GuestAddress Instantiate(uint64_t size,
                           const std::vector<std::pair<uint64_t, GuestAddress>> &thunks);

  // Fault bookkeeping: true when call number `n` of `list` is to fail.
  static bool Hits(const std::vector<unsigned> &list, unsigned n);

 private:
  GuestAddress Thunk(const TableEntry &entry);
  void SetUpMemory();

  Machine &machine_;
  UefiConfig config_;
  CallLog log_;
  MemoryMap map_;
  Pool pool_;
  ProtocolDatabase protocols_;
  Events events_;
  VariableStore variables_;
  std::unique_ptr<Console> console_;
  std::unique_ptr<FileSystem> fileSystem_;
  std::unique_ptr<GraphicsOutput> graphics_;
  std::unique_ptr<BootServices> bootServices_;
  std::unique_ptr<RuntimeServices> runtimeServices_;
  std::unique_ptr<ImageServices> images_;
  GuestAddress systemTable_;
  uint64_t instructionsInServices_ = 0;
};

// Helpers for handlers: decoded argument values.
std::string Hex(uint64_t value);
std::string GuidArg(GuestMemory &memory, GuestAddress guid);  // protocol name or GUID, "null"
EFI_GUID ReadGuid(GuestMemory &memory, GuestAddress guid);

}  // namespace corvane::sim::uefi
