// SPDX-License-Identifier: BSD-2-Clause
#include "FileSystem.h"

#include "Protocol/DevicePath.h"
#include "Protocol/SimpleFileSystem.h"
#include "uefi/Utf16.h"

namespace corvane::sim::uefi {

namespace {

constexpr std::string_view F = "EFI_FILE_PROTOCOL.";

// The volume's device path: a vendor media node naming our volume, then the end.
const EFI_GUID kVolumeVendor = {
    0x6E1D52A9, 0x33C0, 0x4F5B, {0x8C, 0x17, 0x2B, 0x5D, 0xC0, 0x4A, 0x9E, 0x31}};

std::string Show(const ResolvedPath &path) { return ShowVolumePath(path.path); }

}  // namespace

FileSystem::FileSystem(UefiPlatform &p, const std::filesystem::path &folder)
    : p_(p), volume_(folder) {
  using S = FileSystem;
  static constexpr ServiceRow<S> kFileRows[] = {
      {offsetof(EFI_FILE_PROTOCOL, Open), "Open", &S::Open},
      {offsetof(EFI_FILE_PROTOCOL, Close), "Close", &S::Close},
      {offsetof(EFI_FILE_PROTOCOL, Delete), "Delete", &S::Delete},
      {offsetof(EFI_FILE_PROTOCOL, Read), "Read", &S::Read},
      {offsetof(EFI_FILE_PROTOCOL, Write), "Write", &S::Write},
      {offsetof(EFI_FILE_PROTOCOL, GetPosition), "GetPosition", &S::GetPosition},
      {offsetof(EFI_FILE_PROTOCOL, SetPosition), "SetPosition", &S::SetPosition},
      {offsetof(EFI_FILE_PROTOCOL, GetInfo), "GetInfo", &S::GetInfo},
      {offsetof(EFI_FILE_PROTOCOL, SetInfo), "SetInfo", &S::SetInfo},
      {offsetof(EFI_FILE_PROTOCOL, Flush), "Flush", &S::Flush},
      {offsetof(EFI_FILE_PROTOCOL, OpenEx), "OpenEx"},
      {offsetof(EFI_FILE_PROTOCOL, ReadEx), "ReadEx"},
      {offsetof(EFI_FILE_PROTOCOL, WriteEx), "WriteEx"},
      {offsetof(EFI_FILE_PROTOCOL, FlushEx), "FlushEx"},
  };
  fileThunks_ = p.tables().Register(sizeof(EFI_FILE_PROTOCOL), *this, kFileRows, F);

  static constexpr ServiceRow<S> kVolumeRows[] = {
      {offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume), "OpenVolume", &S::OpenVolume},
  };
  protocol_ = p.tables().Build(sizeof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL), *this, kVolumeRows,
                               "EFI_SIMPLE_FILE_SYSTEM_PROTOCOL.");
  p.memory().Write<uint64_t>(protocol_, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION);

  // Device path: vendor media node + end node.
  const GuestAddress path =
      p.AllocateFirmware(sizeof(VENDOR_DEVICE_PATH) + sizeof(EFI_DEVICE_PATH_PROTOCOL));
  VENDOR_DEVICE_PATH vendor{};
  vendor.Header = {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}};
  vendor.Guid = kVolumeVendor;
  p.memory().Write(path, vendor);
  p.memory().Write(
      path + sizeof(VENDOR_DEVICE_PATH),
      EFI_DEVICE_PATH_PROTOCOL{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}});

  const EFI_GUID fsGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
  const EFI_GUID dpGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  p.protocols().Install(deviceHandle_, dpGuid, path.value);
  p.protocols().Install(deviceHandle_, fsGuid, protocol_.value);
}

uint64_t FileSystem::OpenHandle(ResolvedPath path, std::optional<HostFile> file) {
  OpenFile f;
  if (path.directory) f.entries = volume_.List(path);
  f.file = std::move(file);
  f.path = std::move(path);
  const GuestAddress handle = p_.tables().Instantiate(sizeof(EFI_FILE_PROTOCOL), fileThunks_);
  p_.memory().Write<uint64_t>(handle, EFI_FILE_PROTOCOL_REVISION);
  files_[handle.value] = std::move(f);
  ++changes_;
  return handle.value;
}

OpenFile *FileSystem::Find(uint64_t handle) {
  auto it = files_.find(handle);
  // A closed handle keeps its entry but is treated like an unknown one, so handlers see nullptr in
  // both cases.
  return it == files_.end() || !it->second.open ? nullptr : &it->second;
}

void FileSystem::CloseHandle(OpenFile &f) {
  f.open = false;
  // Releases the host file straight away, although the record itself stays in files_.
  f.file.reset();
}

uint64_t FileSystem::Open(ServiceCall &c, CallRecord &r) {
  OpenFile *dir = Find(c.arg(0));
  const std::u16string name = c.arg(2) != 0 ? c.memory().ReadUtf16(c.argAddress(2)) : u"";
  const uint64_t mode = c.arg(3);
  r.args["This"] = Hex(c.arg(0));
  r.args["FileName"] = Utf16ToUtf8(name);
  r.args["OpenMode"] = Hex(mode);
  r.args["Attributes"] = Hex(c.arg(4));
  if (dir == nullptr || c.arg(1) == 0 || c.arg(2) == 0) return EFI_INVALID_PARAMETER;
  r.args["Directory"] = Show(dir->path);

  const bool validMode = mode == EFI_FILE_MODE_READ ||
                         mode == (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE) ||
                         mode == (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE);
  if (!validMode) return EFI_INVALID_PARAMETER;

  // A file handle resolves paths from its own folder.
  VolumePath base = dir->path.path;
  if (!dir->path.directory && !base.empty()) base.pop_back();
  PathRefusal refusal;
  const auto resolved = volume_.Resolve(base, name, &refusal);
  if (!resolved) {
    r.path = ShowVolumePath(base) + (base.empty() ? "" : "\\") + Utf16ToUtf8(name);
    r.result["Reason"] = refusal.reason;
    return refusal.status;
  }
  r.path = Show(*resolved);
  if (mode != EFI_FILE_MODE_READ) return EFI_WRITE_PROTECTED;
  std::optional<HostFile> file;
  if (!resolved->directory) {
    std::string reason;
    file = volume_.Open(*resolved, &reason);
    if (!file) {
      r.result["Reason"] = reason;
      return EFI_ACCESS_DENIED;
    }
  }
  // A kernel read from the volume gets its functions named in fault messages.
  if (file) p_.machine().symbolFiles().Add(resolved->hostPath);
  const uint64_t handle = OpenHandle(*resolved, std::move(file));
  c.memory().Write<uint64_t>(c.argAddress(1), handle);
  r.result["NewHandle"] = Hex(handle);
  return EFI_SUCCESS;
}

uint64_t FileSystem::Read(ServiceCall &c, CallRecord &r) {
  ++changes_;
  OpenFile *f = Find(c.arg(0));
  if (f == nullptr) return EFI_INVALID_PARAMETER;
  GuestMemory &mem = c.memory();
  const GuestAddress sizeAddress = c.argAddress(1);
  const GuestAddress buffer = c.argAddress(2);
  const uint64_t asked = mem.Read<uint64_t>(sizeAddress);
  r.path = Show(f->path);
  r.args["BufferSize"] = asked;
  r.args["Buffer"] = Hex(buffer.value);

  if (f->path.directory) {
    // One EFI_FILE_INFO per call; a size of 0 at the end of the listing.
    if (f->position >= f->entries.size()) {
      mem.Write<uint64_t>(sizeAddress, 0);
      r.result["BufferSize"] = 0;
      return EFI_SUCCESS;
    }
    const DirectoryEntry &e = f->entries[f->position];
    const std::u16string name = Utf8ToUtf16(e.name);
    const uint64_t need = SIZE_OF_EFI_FILE_INFO + (name.size() + 1) * 2;
    if (asked < need) {
      mem.Write<uint64_t>(sizeAddress, need);
      r.result["BufferSize"] = need;
      return EFI_BUFFER_TOO_SMALL;
    }
    EFI_FILE_INFO info{};
    info.Size = need;
    info.FileSize = e.size;
    info.PhysicalSize = (e.size + 4095) / 4096 * 4096;
    info.Attribute = EFI_FILE_READ_ONLY | (e.directory ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE);
    mem.WriteBytes(buffer,
                   std::span(reinterpret_cast<const uint8_t *>(&info), SIZE_OF_EFI_FILE_INFO));
    std::vector<uint8_t> nameBytes;
    for (char16_t ch : name) {
      nameBytes.push_back(ch & 0xFF);
      nameBytes.push_back(ch >> 8);
    }
    nameBytes.insert(nameBytes.end(), {0, 0});
    mem.WriteBytes(buffer + SIZE_OF_EFI_FILE_INFO, nameBytes);
    mem.Write<uint64_t>(sizeAddress, need);
    r.result["BufferSize"] = need;
    r.result["Entry"] = e.name;
    ++f->position;
    return EFI_SUCCESS;
  }

  const uint64_t size = FileSize(*f);
  if (f->position > size) return EFI_DEVICE_ERROR;
  uint64_t deliver = std::min<uint64_t>(asked, size - f->position);
  const unsigned n = ++reads_[r.path];
  for (const auto &fault : p_.faults().shortReads) {
    if (fault.path != r.path || fault.call != n) continue;
    if (EFI_ERROR(fault.status)) {
      r.result["Fault"] = "read fails";
      return fault.status;
    }
    deliver = std::min(deliver, fault.deliver);
    r.result["Fault"] = "short read";
  }
  // Through a bounded host buffer: the guest may ask for a whole large file.
  constexpr uint64_t kChunk = 1 << 20;
  std::vector<uint8_t> chunk(std::min(deliver, kChunk));
  for (uint64_t done = 0; done < deliver;) {
    const uint64_t n = std::min(deliver - done, kChunk);
    if (!f->file->Read(f->position + done, std::span(chunk.data(), n))) {
      r.result["Reason"] = "the host file cannot be read at " + std::to_string(f->position + done);
      return EFI_DEVICE_ERROR;
    }
    mem.WriteBytes(buffer + done, std::span<const uint8_t>(chunk.data(), n));
    done += n;
  }
  f->position += deliver;
  mem.Write<uint64_t>(sizeAddress, deliver);
  r.result["BufferSize"] = deliver;
  bytesRead_[r.path] += deliver;
  if (deliver != 0 && onRead) onRead(r.path, buffer, deliver);
  return EFI_SUCCESS;
}

uint64_t FileSystem::GetInfo(ServiceCall &c, CallRecord &r) {
  OpenFile *f = Find(c.arg(0));
  if (f == nullptr) return EFI_INVALID_PARAMETER;
  GuestMemory &mem = c.memory();
  const EFI_GUID type = ReadGuid(mem, c.argAddress(1));
  const EFI_GUID fileInfo = EFI_FILE_INFO_ID;
  r.path = Show(f->path);
  r.args["InformationType"] = ProtocolName(type);
  if (!GuidEqual(type, fileInfo)) return EFI_UNSUPPORTED;

  // The root has no last path part, so its name is empty and 82 bytes are enough.
  const std::u16string name = f->path.path.empty() ? u"" : Utf8ToUtf16(f->path.path.back());
  const uint64_t need = SIZE_OF_EFI_FILE_INFO + (name.size() + 1) * 2;
  const uint64_t asked = mem.Read<uint64_t>(c.argAddress(2));
  // The needed size goes out whether or not the buffer fits, so the caller's own size must be read
  // first from the same address.
  mem.Write<uint64_t>(c.argAddress(2), need);
  r.args["BufferSize"] = asked;
  r.result["BufferSize"] = need;
  if (asked < need) return EFI_BUFFER_TOO_SMALL;

  EFI_FILE_INFO info{};
  info.Size = need;
  info.FileSize = FileSize(*f);
  info.PhysicalSize = (info.FileSize + 4095) / 4096 * 4096;
  info.Attribute = EFI_FILE_READ_ONLY | (f->path.directory ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE);
  const GuestAddress buffer = c.argAddress(3);
  mem.WriteBytes(buffer,
                 std::span(reinterpret_cast<const uint8_t *>(&info), SIZE_OF_EFI_FILE_INFO));
  // Runs one step past the name to write the terminating zero.
  for (size_t i = 0; i <= name.size(); ++i) {
    mem.Write<uint16_t>(buffer + SIZE_OF_EFI_FILE_INFO + 2 * i, i < name.size() ? name[i] : 0);
  }
  return EFI_SUCCESS;
}

uint64_t FileSystem::Close(ServiceCall &c, CallRecord &r) {
  ++changes_;
  OpenFile *f = Find(c.arg(0));
  if (f == nullptr) return EFI_INVALID_PARAMETER;
  r.path = Show(f->path);
  CloseHandle(*f);
  return EFI_SUCCESS;
}

uint64_t FileSystem::Delete(ServiceCall &c, CallRecord &r) {
  ++changes_;
  OpenFile *f = Find(c.arg(0));
  if (f == nullptr) return EFI_INVALID_PARAMETER;
  r.path = Show(f->path);
  CloseHandle(*f);  // Delete closes the handle even when it cannot delete
  return EFI_WARN_DELETE_FAILURE;
}

uint64_t FileSystem::Write(ServiceCall &c, CallRecord &r) {
  OpenFile *f = Find(c.arg(0));
  if (f == nullptr) return EFI_INVALID_PARAMETER;
  r.path = Show(f->path);
  return EFI_WRITE_PROTECTED;
}

uint64_t FileSystem::GetPosition(ServiceCall &c, CallRecord &r) {
  OpenFile *f = Find(c.arg(0));
  if (f == nullptr) return EFI_INVALID_PARAMETER;
  r.path = Show(f->path);
  // A folder's position is an index into its listing, not a byte offset, so it is not handed out.
  if (f->path.directory) return EFI_UNSUPPORTED;
  c.memory().Write<uint64_t>(c.argAddress(1), f->position);
  r.result["Position"] = f->position;
  return EFI_SUCCESS;
}

uint64_t FileSystem::SetPosition(ServiceCall &c, CallRecord &r) {
  ++changes_;
  OpenFile *f = Find(c.arg(0));
  if (f == nullptr) return EFI_INVALID_PARAMETER;
  const uint64_t position = c.arg(1);
  r.path = Show(f->path);
  r.args["Position"] = position;
  const unsigned n = ++setPositions_[r.path];
  for (const auto &fault : p_.faults().failSetPosition) {
    if (fault.path == r.path && fault.call == n) return EFI_DEVICE_ERROR;
  }
  if (f->path.directory) {
    if (position != 0) return EFI_UNSUPPORTED;
    f->position = 0;
    return EFI_SUCCESS;
  }
  f->position = position == EFI_FILE_POSITION_END_OF_FILE ? FileSize(*f) : position;
  return EFI_SUCCESS;
}

uint64_t FileSystem::SetInfo(ServiceCall &, CallRecord &) { return EFI_WRITE_PROTECTED; }

// The volume accepts no writes, so there is nothing to flush.
uint64_t FileSystem::Flush(ServiceCall &, CallRecord &) { return EFI_SUCCESS; }

uint64_t FileSystem::OpenVolume(ServiceCall &c, CallRecord &r) {
  if (c.arg(0) != protocol_.value) return EFI_INVALID_PARAMETER;
  const auto root = volume_.Resolve({}, u"\\");
  if (!root) return EFI_DEVICE_ERROR;
  const uint64_t handle = OpenHandle(*root);
  c.memory().Write<uint64_t>(c.argAddress(1), handle);
  r.result["Root"] = Hex(handle);
  return EFI_SUCCESS;
}

void FileSystem::Save() {
  saved_.positions.clear();
  for (const auto &[handle, f] : files_) saved_.positions[handle] = {f.position, f.open};
  saved_.reads = reads_;
  saved_.setPositions = setPositions_;
  saved_.bytesRead = bytesRead_;
  saved_.changes = changes_;
}

// Handles opened since Save go (their host files are closed); the others get
// their positions back. A handle closed since cannot be opened again here.
void FileSystem::Restore() {
  if (changes_ == saved_.changes) return;
  for (auto it = files_.begin(); it != files_.end();) {
    const auto was = saved_.positions.find(it->first);
    if (was == saved_.positions.end()) {
      it = files_.erase(it);
      continue;
    }
    if (was->second.second && !it->second.open) {
      throw SimError("the file handle " + Hex(it->first) + " (" + Show(it->second.path) +
                     ") was open at the snapshot and has been closed since");
    }
    it->second.position = was->second.first;
    ++it;
  }
  reads_ = saved_.reads;
  setPositions_ = saved_.setPositions;
  bytesRead_ = saved_.bytesRead;
  changes_ = saved_.changes;
}

}  // namespace corvane::sim::uefi
