// SPDX-License-Identifier: BSD-2-Clause
// The volume of the application: EFI_SIMPLE_FILE_SYSTEM_PROTOCOL and
// EFI_FILE_PROTOCOL over a HostVolume, on a device handle that also carries
// the volume's device path. Read-only: Open in any mode but read gives
// EFI_WRITE_PROTECTED. Every open file is its own EFI_FILE_PROTOCOL record.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "uefi/HostVolume.h"
#include "uefi/UefiPlatform.h"

namespace corvane::sim::uefi {

struct OpenFile {
  ResolvedPath path;
  std::optional<HostFile> file;         // a file's host file, read on demand
  std::vector<DirectoryEntry> entries;  // a directory's listing, read at open
  uint64_t position = 0;                // bytes for a file, entries for a directory
  bool open = true;
};

class FileSystem {
 public:
  FileSystem(UefiPlatform &platform, const std::filesystem::path &folder);

  uint64_t deviceHandle() const { return deviceHandle_; }
  GuestAddress protocol() const { return protocol_; }
  HostVolume &volume() { return volume_; }

  // Every file handle opened so far (closed ones too), by its guest address.
  const std::map<uint64_t, OpenFile> &files() const { return files_; }
  // Bytes delivered by Read calls, per file path ("\kernel.elf").
  const std::map<std::string, uint64_t> &bytesRead() const { return bytesRead_; }

  // Called after every Read that delivered bytes into guest memory.
  std::function<void(const std::string &path, GuestAddress buffer, uint64_t bytes)> onRead;

  // A platform snapshot's part: Restore gives back the handles and counts of
  // Save, copying only when a file call came since. Throws SimError for a
  // handle open at Save and closed since.
  void Save();
  void Restore();

 private:
  uint64_t OpenHandle(ResolvedPath path, std::optional<HostFile> file = std::nullopt);
  uint64_t FileSize(const OpenFile &f) const { return f.file ? f.file->size() : 0; }
  OpenFile *Find(uint64_t handle);
  // Ends a handle (Close, and Delete, which closes it too) and releases its host file.
  static void CloseHandle(OpenFile &f);
  // EFI_FILE_PROTOCOL
  uint64_t Open(ServiceCall &c, CallRecord &r);
  uint64_t Close(ServiceCall &c, CallRecord &r);
  uint64_t Delete(ServiceCall &c, CallRecord &r);
  uint64_t Read(ServiceCall &c, CallRecord &r);
  uint64_t Write(ServiceCall &c, CallRecord &r);
  uint64_t GetPosition(ServiceCall &c, CallRecord &r);
  uint64_t SetPosition(ServiceCall &c, CallRecord &r);
  uint64_t GetInfo(ServiceCall &c, CallRecord &r);
  uint64_t SetInfo(ServiceCall &c, CallRecord &r);
  uint64_t Flush(ServiceCall &c, CallRecord &r);
  // EFI_SIMPLE_FILE_SYSTEM_PROTOCOL
  uint64_t OpenVolume(ServiceCall &c, CallRecord &r);

  UefiPlatform &p_;
  HostVolume volume_;
  uint64_t deviceHandle_ = 0;
  GuestAddress protocol_;
  SharedThunks fileThunks_;
  std::map<uint64_t, OpenFile> files_;
  std::map<std::string, unsigned> reads_, setPositions_;
  std::map<std::string, uint64_t> bytesRead_;
  uint64_t changes_ = 0;  // every file call that may change the maps adds one
  struct Saved {
    std::map<uint64_t, std::pair<uint64_t, bool>> positions;  // position, open
    std::map<std::string, unsigned> reads, setPositions;
    std::map<std::string, uint64_t> bytesRead;
    uint64_t changes = 0;
  } saved_;
};

}  // namespace corvane::sim::uefi
