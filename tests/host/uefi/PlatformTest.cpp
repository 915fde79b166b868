// SPDX-License-Identifier: BSD-2-Clause
// The UEFI platform through its guest interface: services are called the way
// an image calls them (the thunk addresses in the tables, Microsoft x64), with
// host services standing in for guest notify functions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Protocol/GraphicsOutput.h"
#include "Protocol/SimpleFileSystem.h"
#include "core/MemoryLayout.h"
#include "uefi/Console.h"
#include "uefi/FileSystem.h"
#include "uefi/GraphicsOutput.h"
#include "uefi/UefiPlatform.h"

namespace corvane::sim::uefi {
namespace {

// Calls the UEFI platform the way a guest image does: function addresses are read from tables in
// guest memory and called on the simulated machine. Platform offers the steps for this, with Put
// and Cell placing arguments in guest memory and Get reading results back. VolumePlatform adds a
// host folder as the volume and an opened root directory. Tests prepare cells, call services by
// their offset in the UEFI headers, then check the status, the cells and sometimes the platform's
// own state.
class Platform {
 public:
  explicit Platform(UefiConfig config = {}) : uefi(std::move(config)) {}

  // Follows two pointers: the table's address from a field of the system table, then the
  // function's address at the given offset in that table. Reading them anew on each call means a
  // test uses what the guest would see.
  uint64_t Member(uint64_t tableField, uint64_t offset) {
    const uint64_t table = machine.memory().Read<uint64_t>(uefi.systemTable() + tableField);
    return machine.memory().Read<uint64_t>(GuestAddress(table + offset));
  }
  uint64_t Boot(uint64_t offset) {
    return Member(offsetof(EFI_SYSTEM_TABLE, BootServices), offset);
  }
  uint64_t Runtime(uint64_t offset) {
    return Member(offsetof(EFI_SYSTEM_TABLE, RuntimeServices), offset);
  }
  uint64_t Call(uint64_t function, std::span<const uint64_t> args) {
    const GuestCallResult r = machine.Call(GuestAddress(function), args);
    // A call that stops the machine fails the test here and prints the outcome. A test that
    // expects a stop must use machine.Call directly.
    EXPECT_TRUE(r.returned) << machine.outcome().Describe();
    return r.value;
  }
  uint64_t Call(uint64_t function, std::initializer_list<uint64_t> args) {
    // The span refers to the list's own array, which lives until the caller's expression ends, so
    // it must not be kept.
    return Call(function, std::span<const uint64_t>(args.begin(), args.size()));
  }
  // Calls the function at `offset` of a record in guest memory (a protocol's member).
  uint64_t CallMember(uint64_t record, uint64_t offset, std::initializer_list<uint64_t> args) {
    const GuestCallResult r = uefi.CallMember(GuestAddress(record), offset, args);
    EXPECT_TRUE(r.returned) << machine.outcome().Describe();
    return r.value;
  }
  // Copies host data into new guest memory and gives its address. Nothing here frees it, so it can
  // serve for the rest of the test.
  GuestAddress Put(const void *data, size_t size) {
    const GuestAddress at = machine.memory().Allocate(size, 16);
    machine.memory().WriteBytes(at, std::span(static_cast<const uint8_t *>(data), size));
    return at;
  }
  // An 8-byte place in guest memory for a pointer or size argument that a service reads or writes;
  // the service gets its address, and Get reads the result.
  GuestAddress Cell(uint64_t value = 0) { return Put(&value, 8); }
  uint64_t Get(GuestAddress cell) { return machine.memory().Read<uint64_t>(cell); }

  UefiPlatform uefi;
  // Refers to the machine inside uefi, so it must be declared after uefi. In a copied Platform it
  // would need to be bound again.
  Machine &machine = uefi.machine();
};

// A folder of its own in the temporary folder, removed at the end.
struct TempFolder {
  explicit TempFolder(const std::string &stem)
      : path(std::filesystem::temp_directory_path() / (stem + "-" + std::to_string(::getpid()))) {
    // Clears what an earlier run with the same process id may have left, so the test starts with
    // an empty folder.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// A platform whose volume is a host folder, with its root directory opened
// the way an image opens it and the file protocol called through its members.
class VolumePlatform : public Platform {
 public:
  // The configuration comes from a static function because it is needed before the base class
  // exists.
  explicit VolumePlatform(const std::filesystem::path &folder) : Platform(WithVolume(folder)) {
    // OpenVolume takes the protocol's own address as its first argument and writes the root
    // directory's address to the cell.
    const uint64_t fs = uefi.fileSystem()->protocol().value;
    const GuestAddress cell = Cell();
    EXPECT_EQ(
        CallMember(fs, offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume), {fs, cell.value}),
        EFI_SUCCESS);
    root = Get(cell);
  }
  // Puts the file's address in front of the other arguments, as each member of the file protocol
  // takes its own record first, and reads the function from the record itself.
  uint64_t File(uint64_t file, size_t member, std::initializer_list<uint64_t> rest) {
    std::vector<uint64_t> args{file};
    args.insert(args.end(), rest);
    return Call(machine.memory().Read<uint64_t>(GuestAddress(file + member)), args);
  }
  // Opens Name below the root into the cell Out; gives the status.
  uint64_t Open(const std::u16string &name, GuestAddress out, uint64_t mode = EFI_FILE_MODE_READ) {
    // The extra character is the terminator, without which the guest side would read on past the
    // name.
    const GuestAddress text = Put(name.c_str(), (name.size() + 1) * sizeof(char16_t));
    return File(root, offsetof(EFI_FILE_PROTOCOL, Open), {out.value, text.value, mode, 0});
  }

  uint64_t root = 0;

 private:
  static UefiConfig WithVolume(const std::filesystem::path &folder) {
    UefiConfig config;
    config.volume = folder;
    return config;
  }
};

TEST(Platform, EveryServiceTableMemberIsAThunkAndUnmodelledOnesStopNamingTheService) {
  Platform p;
  // The service pointers start right after the header and are 8 bytes each, so this reaches each
  // member by its offset. Reserved holds no function and is skipped.
  for (uint64_t offset = sizeof(EFI_TABLE_HEADER); offset < sizeof(EFI_BOOT_SERVICES);
       offset += 8) {
    if (offset == offsetof(EFI_BOOT_SERVICES, Reserved)) continue;
    EXPECT_TRUE(p.machine.services().IsThunk(GuestAddress(p.Boot(offset))))
        << "boot services +" << offset;
  }
  for (uint64_t offset = sizeof(EFI_TABLE_HEADER); offset < sizeof(EFI_RUNTIME_SERVICES);
       offset += 8) {
    EXPECT_TRUE(p.machine.services().IsThunk(GuestAddress(p.Runtime(offset))))
        << "runtime services +" << offset;
  }
  const auto st = p.machine.memory().Read<EFI_SYSTEM_TABLE>(p.uefi.systemTable());
  EXPECT_EQ(st.Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(reinterpret_cast<uint64_t>(st.ConOut), p.uefi.console().textOut().value);

  // Goes to the machine directly, because Platform::Call would count the missing return as a
  // failure.
  const GuestCallResult r =
      p.machine.Call(GuestAddress(p.Boot(offsetof(EFI_BOOT_SERVICES, SetTimer))), {1, 0, 0});
  EXPECT_FALSE(r.returned);
  EXPECT_EQ(p.machine.outcome().kind, OutcomeKind::Fault);
  EXPECT_EQ(p.machine.outcome().detail, "service not modelled: SetTimer, called from the host");
}

TEST(Platform, ProtocolNotifyRunsAtItsTplAndSeesTheNewInterface) {
  Platform p;
  const EFI_GUID gop = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
  const GuestAddress guid = p.Put(&gop, sizeof gop);
  const GuestAddress key = p.Cell();
  std::vector<std::pair<EFI_TPL, uint64_t>> seen;  // TPL in the notify, interface it located
  // Registering a host function gives an address that guest code can call, so this lambda takes
  // the place of an image's notify function.
  const GuestAddress notify =
      p.machine.services().Register("test.Notify", [&](ServiceCall &c) -> uint64_t {
        const GuestAddress found = p.Cell();
        // Runs a guest call from inside a service, as a real notify function would. The key is
        // read from its cell only now, because RegisterProtocolNotify fills it in after this
        // lambda is created.
        const uint64_t status =
            c.machine()
                .Call(GuestAddress(p.Boot(offsetof(EFI_BOOT_SERVICES, LocateProtocol))),
                      {guid.value, p.Get(key), found.value})
                .value;
        seen.emplace_back(p.uefi.events().current(), status == EFI_SUCCESS ? p.Get(found) : 0);
        return 0;
      });

  const GuestAddress event = p.Cell();
  // The event must exist first: its token is read from the cell and passed to
  // RegisterProtocolNotify, which links the protocol to it.
  ASSERT_EQ(p.Call(p.Boot(offsetof(EFI_BOOT_SERVICES, CreateEvent)),
                   {EVT_NOTIFY_SIGNAL, TPL_CALLBACK, notify.value, 0, event.value}),
            EFI_SUCCESS);
  ASSERT_EQ(p.Call(p.Boot(offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify)),
                   {guid.value, p.Get(event), key.value}),
            EFI_SUCCESS);
  EXPECT_TRUE(seen.empty()) << "the platform's own GOP came before the registration";

  // A cell holding 0 asks for a new handle, whose value is then written back to it.
  const GuestAddress handle = p.Cell();
  ASSERT_EQ(p.Call(p.Boot(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface)),
                   {handle.value, guid.value, EFI_NATIVE_INTERFACE, 0xABC000}),
            EFI_SUCCESS);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, static_cast<EFI_TPL>(TPL_CALLBACK));
  EXPECT_EQ(seen[0].second, 0xABC000u);

  // Raised to TPL_NOTIFY, the install's notify waits for RestoreTPL.
  const uint64_t old = p.Call(p.Boot(offsetof(EFI_BOOT_SERVICES, RaiseTPL)), {TPL_NOTIFY});
  // A second new handle, as one handle cannot carry the same protocol twice.
  const GuestAddress second = p.Cell();
  p.Call(p.Boot(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface)),
         {second.value, guid.value, EFI_NATIVE_INTERFACE, 0xDEF000});
  EXPECT_EQ(seen.size(), 1u);
  p.Call(p.Boot(offsetof(EFI_BOOT_SERVICES, RestoreTPL)), {old});
  ASSERT_EQ(seen.size(), 2u);
  // The same key now finds the second interface, so a search by registration moves on to what was
  // installed since the last one.
  EXPECT_EQ(seen[1].second, 0xDEF000u);
}

TEST(Platform, VariablesSurviveIntoTheNextBoot) {
  TempFolder folder("vars-platform");
  const auto file = folder.path / "variables";
  const EFI_GUID vendor = {
      0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};
  const char16_t name[] = u"PlatformConfig";
  const uint32_t data = 0x03000400;
  {
    UefiConfig config;
    config.variableFile = file;
    Platform p(config);
    ASSERT_EQ(p.Call(p.Runtime(offsetof(EFI_RUNTIME_SERVICES, SetVariable)),
                     {p.Put(name, sizeof name).value, p.Put(&vendor, sizeof vendor).value,
                      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 4,
                      p.Put(&data, 4).value}),
              EFI_SUCCESS);
    // Writes the file explicitly, and the first platform is gone by the end of this block, so the
    // second can know the variable only from the file.
    p.uefi.SaveVariables();
  }
  UefiConfig config;
  config.variableFile = file;
  Platform p(config);
  // The size starts at 2, less than the 4 bytes stored. The first call therefore fails but sets
  // the cell to 4, and the second call with the same arguments succeeds.
  const GuestAddress size = p.Cell(2), attributes = p.Cell(), buffer = p.Cell();
  const uint64_t get = p.Runtime(offsetof(EFI_RUNTIME_SERVICES, GetVariable));
  const GuestAddress n = p.Put(name, sizeof name), v = p.Put(&vendor, sizeof vendor);
  EXPECT_EQ(p.Call(get, {n.value, v.value, attributes.value, size.value, buffer.value}),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(p.Get(size), 4u);
  ASSERT_EQ(p.Call(get, {n.value, v.value, attributes.value, size.value, buffer.value}),
            EFI_SUCCESS);
  EXPECT_EQ(p.machine.memory().Read<uint32_t>(buffer), data);
  EXPECT_EQ(p.machine.memory().Read<uint32_t>(attributes),
            EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
}

TEST(Platform, PagesUnderTheFramebufferAndImagesAreTaken) {
  Platform p;
  const uint64_t allocate = p.Boot(offsetof(EFI_BOOT_SERVICES, AllocatePages));
  // Addresses the platform has already taken or left unmapped. Handing one out would let a guest
  // overwrite a part of the platform, so exact requests for them must fail.
  for (uint64_t taken :
       {p.uefi.graphics()->frameBufferBase().value, layout::kImageBase, uint64_t{0x2000},
        layout::kStackBase - layout::kStackGuardSize /* unmapped */}) {
    // The address goes in through a cell, because AllocatePages takes a pointer to it and may
    // write the result there.
    const GuestAddress at = p.Cell(taken);
    EXPECT_EQ(p.Call(allocate, {AllocateAddress, EfiLoaderData, 1, at.value}), EFI_NOT_FOUND)
        << Hex(taken);
  }
  const GuestAddress at = p.Cell(0x1000000);
  EXPECT_EQ(p.Call(allocate, {AllocateAddress, EfiLoaderData, 2, at.value}), EFI_SUCCESS);
  EXPECT_EQ(p.Call(allocate, {AllocateAddress, EfiLoaderData, 1, at.value}), EFI_NOT_FOUND)
      << "taken by the first";

  // A size of 0 makes the first call report the space needed instead of a map, and the buffer is
  // then made exactly that large.
  const GuestAddress size = p.Cell(0), key = p.Cell(), descriptorSize = p.Cell(),
                     version = p.Cell();
  const uint64_t getMap = p.Boot(offsetof(EFI_BOOT_SERVICES, GetMemoryMap));
  ASSERT_EQ(p.Call(getMap, {size.value, 0, key.value, descriptorSize.value, version.value}),
            EFI_BUFFER_TOO_SMALL);
  const GuestAddress map = p.machine.memory().Allocate(p.Get(size), 8);
  ASSERT_EQ(p.Call(getMap, {size.value, map.value, key.value, descriptorSize.value, version.value}),
            EFI_SUCCESS);
  EXPECT_EQ(p.Get(descriptorSize), sizeof(EFI_MEMORY_DESCRIPTOR));
  bool loaderData = false;
  // Steps by sizeof(EFI_MEMORY_DESCRIPTOR), which is valid here because the reported descriptor
  // size was just checked to be the same.
  for (uint64_t i = 0; i < p.Get(size) / sizeof(EFI_MEMORY_DESCRIPTOR); ++i) {
    const auto d =
        p.machine.memory().Read<EFI_MEMORY_DESCRIPTOR>(map + i * sizeof(EFI_MEMORY_DESCRIPTOR));
    // The two pages must show up as one descriptor with the requested type, so an allocation made
    // by the guest is visible in the map it gets.
    loaderData |= d.Type == EfiLoaderData && d.PhysicalStart == 0x1000000 && d.NumberOfPages == 2;
  }
  EXPECT_TRUE(loaderData);
}

TEST(Platform, VolumeListsFoldersAndDescribesFiles) {
  TempFolder folder("volume-platform");
  std::filesystem::create_directories(folder.path / "EFI");
  std::ofstream(folder.path / "kernel.elf") << "0123456789";
  VolumePlatform p(folder.path);
  GuestMemory &mem = p.machine.memory();

  // Directory entries, one per Read, then a size of 0.
  std::vector<std::string> names;
  const GuestAddress buffer = mem.Allocate(256, 8);
  for (;;) {
    // Read replaces the buffer size with the number of bytes delivered, so each round needs a new
    // cell with the full 256.
    const GuestAddress size = p.Cell(256);
    ASSERT_EQ(p.File(p.root, offsetof(EFI_FILE_PROTOCOL, Read), {size.value, buffer.value}),
              EFI_SUCCESS);
    // A directory reports its end by success with a size of 0, not by an error.
    if (p.Get(size) == 0) break;
    const auto info = mem.Read<EFI_FILE_INFO>(buffer);
    // The name follows the fixed part of the record. Copying its characters one by one to a narrow
    // string works because the names in this test are ASCII.
    std::u16string name = mem.ReadUtf16(buffer + SIZE_OF_EFI_FILE_INFO);
    names.push_back(std::string(name.begin(), name.end()) +
                    ((info.Attribute & EFI_FILE_DIRECTORY) ? "/" : ""));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"EFI/", "kernel.elf"}));

  // Goes into a folder and back out, so the path is resolved below the root and not merely
  // compared with the names there.
  const std::u16string path = u"EFI\\..\\kernel.elf";
  const GuestAddress file = p.Cell();
  ASSERT_EQ(p.Open(path, file), EFI_SUCCESS);
  // The file exists and can be read, so the refusal is due to the write mode alone.
  EXPECT_EQ(p.Open(path, file + 8, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE), EFI_WRITE_PROTECTED);
  const EFI_GUID infoId = EFI_FILE_INFO_ID;
  const GuestAddress size = p.Cell(256);
  ASSERT_EQ(p.File(p.Get(file), offsetof(EFI_FILE_PROTOCOL, GetInfo),
                   {p.Put(&infoId, sizeof infoId).value, size.value, buffer.value}),
            EFI_SUCCESS);
  EXPECT_EQ(mem.Read<EFI_FILE_INFO>(buffer).FileSize, 10u);
  // SetPosition to the end, then GetPosition.
  p.File(p.Get(file), offsetof(EFI_FILE_PROTOCOL, SetPosition), {EFI_FILE_POSITION_END_OF_FILE});
  const GuestAddress position = p.Cell();
  p.File(p.Get(file), offsetof(EFI_FILE_PROTOCOL, GetPosition), {position.value});
  // Seeking to the special end value stores the real size, so the position reads back as 10 for
  // ten characters.
  EXPECT_EQ(p.Get(position), 10u);
}

TEST(Platform, VolumeReadsLargeFilesInPart) {
  TempFolder folder("volume-ondemand");
  constexpr uint64_t kSize = uint64_t{1} << 30;  // sparse: no disk, and never read whole
  std::ofstream(folder.path / "big.img") << "head";
  std::filesystem::resize_file(folder.path / "big.img", kSize);
  VolumePlatform p(folder.path);
  GuestMemory &mem = p.machine.memory();

  const GuestAddress file = p.Cell();
  ASSERT_EQ(p.Open(u"big.img", file), EFI_SUCCESS);
  const EFI_GUID infoId = EFI_FILE_INFO_ID;
  const GuestAddress buffer = mem.Allocate(256, 8);
  const GuestAddress size = p.Cell(256);
  ASSERT_EQ(p.File(p.Get(file), offsetof(EFI_FILE_PROTOCOL, GetInfo),
                   {p.Put(&infoId, sizeof infoId).value, size.value, buffer.value}),
            EFI_SUCCESS);
  EXPECT_EQ(mem.Read<EFI_FILE_INFO>(buffer).FileSize, kSize);
  // Two bytes before the end, a read of 6 delivers the last 2.
  mem.Fill(buffer, 8, 0xAA);
  // Offset 2 of "head" leaves "ad", and four zeros from the hole complete the 6 bytes. The two
  // bytes after them keep the fill of 0xAA, which shows that the read wrote no more than it was
  // asked for.
  p.File(p.Get(file), offsetof(EFI_FILE_PROTOCOL, SetPosition), {2});
  mem.Write<uint64_t>(size, 6);
  ASSERT_EQ(p.File(p.Get(file), offsetof(EFI_FILE_PROTOCOL, Read), {size.value, buffer.value}),
            EFI_SUCCESS);
  EXPECT_EQ(p.Get(size), 6u);
  EXPECT_EQ(mem.Read<uint64_t>(buffer), 0xAAAA000000006461u);  // "ad", then the hole
  p.File(p.Get(file), offsetof(EFI_FILE_PROTOCOL, SetPosition), {kSize - 2});
  // The size cell is set again before each read because the read before it used it for its result.
  mem.Write<uint64_t>(size, 6);
  ASSERT_EQ(p.File(p.Get(file), offsetof(EFI_FILE_PROTOCOL, Read), {size.value, buffer.value}),
            EFI_SUCCESS);
  // Only 2 bytes remain, and the guest gets them with a success status. HostFile-style reads past
  // the end fail, so the file protocol has to shorten the request first.
  EXPECT_EQ(p.Get(size), 2u);
  // 6 + 2 = 8 bytes for a 1 GiB file, so neither opening it nor asking for its size read the
  // contents.
  EXPECT_EQ(p.uefi.fileSystem()->bytesRead().at("\\big.img"), 8u);
}

// Host descriptors of this process open on the file at path.
int DescriptorsOn(const std::filesystem::path &path) {
  // The links in /proc/self/fd show resolved paths, so the path is resolved as well, in case the
  // temporary folder is itself reached through a link.
  const std::filesystem::path file = std::filesystem::canonical(path);
  int count = 0;
  for (const auto &fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // A descriptor may be gone by the time its link is read. With the error argument that gives an
    // empty path, which does not match, instead of an exception.
    if (std::filesystem::read_symlink(fd.path(), error) == file) ++count;
  }
  return count;
}

// Close and Delete both end the handle, and with it the host file it read.
TEST(Platform, ClosingOrDeletingAFileReleasesItsHostDescriptor) {
  TempFolder folder("volume-release");
  std::ofstream(folder.path / "kernel.elf") << "kernel";
  VolumePlatform p(folder.path);
  for (const size_t member :
       {offsetof(EFI_FILE_PROTOCOL, Close), offsetof(EFI_FILE_PROTOCOL, Delete)}) {
    const GuestAddress file = p.Cell();
    ASSERT_EQ(p.Open(u"kernel.elf", file), EFI_SUCCESS);
    // Checked before the release as well; otherwise a count of 0 afterwards could also mean that
    // the file had not been found.
    EXPECT_EQ(DescriptorsOn(folder.path / "kernel.elf"), 1);
    p.File(p.Get(file), member, {});
    EXPECT_EQ(DescriptorsOn(folder.path / "kernel.elf"), 0) << "member at " << member;
  }
}

TEST(Platform, VolumeDeniesAFileTheHostCannotOpen) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root reads a file without permissions; HostVolumeTest shows a failed open";
  }
  TempFolder folder("volume-locked");
  std::ofstream(folder.path / "locked") << "locked";
  // The file is still there and its path resolves, so only the opening on the host can fail.
  std::filesystem::permissions(folder.path / "locked", std::filesystem::perms::none);
  VolumePlatform p(folder.path);
  EXPECT_EQ(p.Open(u"locked", p.Cell()), EFI_ACCESS_DENIED);
}

TEST(Platform, MultipleInterfacesInstallTogetherOrNotAtAll) {
  Platform p;
  const EFI_GUID a = {0xA1, 1, 1, {1}}, b = {0xB2, 2, 2, {2}}, c = {0xC3, 3, 3, {3}};
  const GuestAddress ga = p.Put(&a, 16), gb = p.Put(&b, 16), gc = p.Put(&c, 16);
  const uint64_t install = p.Boot(offsetof(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces));
  const uint64_t uninstall =
      p.Boot(offsetof(EFI_BOOT_SERVICES, UninstallMultipleProtocolInterfaces));
  // Three pairs: the later ones and the closing null come from the stack.
  const GuestAddress handle = p.Cell();
  // Of the eight arguments, handle, ga, 0xA000 and gb travel in registers, and 0xB000, gc, 0xC000
  // and the closing 0 on the stack. A service that read just the registers would see one whole
  // pair.
  ASSERT_EQ(
      p.Call(install, {handle.value, ga.value, 0xA000, gb.value, 0xB000, gc.value, 0xC000, 0}),
      EFI_SUCCESS);
  const Handle *h = p.uefi.protocols().Find(p.Get(handle));
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->protocols.size(), 3u);
  EXPECT_EQ(h->protocols[2].interface, 0xC000u);

  // A protocol already on the handle: nothing of this call stays installed.
  const EFI_GUID d = {0xD4, 4, 4, {4}};
  const GuestAddress gd = p.Put(&d, 16);
  // The pair for d can be installed, but b is already on the handle. The first pair must be taken
  // back, so the count stays at 3 and not 4.
  EXPECT_EQ(p.Call(install, {handle.value, gd.value, 0xD000, gb.value, 0xB001, 0}),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(p.uefi.protocols().Find(p.Get(handle))->protocols.size(), 3u);

  // The pair for a matches and could be removed before the mismatch at b is found, so the service
  // has to leave or put back a.
  EXPECT_EQ(p.Call(uninstall, {p.Get(handle), ga.value, 0xA000, gb.value, 0xBBBB, 0}),
            EFI_INVALID_PARAMETER)
      << "the second interface is not the installed one";
  EXPECT_EQ(p.uefi.protocols().Find(p.Get(handle))->protocols.size(), 3u);
  EXPECT_EQ(
      p.Call(uninstall, {p.Get(handle), ga.value, 0xA000, gb.value, 0xB000, gc.value, 0xC000, 0}),
      EFI_SUCCESS);
  // A handle exists as long as it carries a protocol, so removing the last three ends it.
  EXPECT_FALSE(p.uefi.protocols().isHandle(p.Get(handle)));
}

constexpr uint64_t kQueryMode = offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, QueryMode);

TEST(Platform, GopQueryModeFailsForTheChosenModeOnly) {
  UefiConfig config;
  // failQueryMode is a mode number counted from 0, so here it is the 1024x768 mode that reports a
  // device error.
  config.gops = {{.modes = {{800, 600}, {1024, 768}}, .failQueryMode = 1}};
  Platform p(config);
  const uint64_t gop = p.uefi.graphics()->protocol().value;
  const GuestAddress size = p.Cell(), info = p.Cell();
  EXPECT_EQ(p.CallMember(gop, kQueryMode, {gop, 0, size.value, info.value}), EFI_SUCCESS);
  // QueryMode writes the address of an information record to the cell. Its horizontal resolution
  // is at offset 4, after the 32-bit version.
  EXPECT_EQ(p.machine.memory().Read<uint32_t>(GuestAddress(p.Get(info) + 4)), 800u);
  EXPECT_EQ(p.CallMember(gop, kQueryMode, {gop, 1, size.value, info.value}), EFI_DEVICE_ERROR);
  // Mode 2 is one past the last of the two modes, so the range check answers and not the planned
  // failure.
  EXPECT_EQ(p.CallMember(gop, kQueryMode, {gop, 2, size.value, info.value}), EFI_INVALID_PARAMETER);
}

// A graphics driver that only blits: no framebuffer taken, PixelBltOnly in
// every mode, and a GOP without modes at all; only it may have none.
TEST(Platform, BltOnlyGopHasNoFramebufferAndMayHaveNoModes) {
  UefiConfig config;
  config.gops = {{.modes = {{1024, 768}, {640, 480}}, .bltOnly = true},
                 {.modes = {}, .bltOnly = true}};
  Platform p(config);
  ASSERT_EQ(p.uefi.gops().size(), 2u);
  GuestMemory &mem = p.machine.memory();
  const GraphicsOutput &blt = *p.uefi.gops()[0];
  // The protocol record holds a pointer to its mode record, so reading it takes two steps through
  // guest memory.
  const auto mode = mem.Read<EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE>(GuestAddress(
      mem.Read<uint64_t>(blt.protocol() + offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, Mode))));
  EXPECT_EQ(mode.MaxMode, 2u);
  EXPECT_EQ(mode.FrameBufferBase, 0u);
  EXPECT_EQ(mode.FrameBufferSize, 0u);
  const GuestAddress size = p.Cell(), info = p.Cell();
  EXPECT_EQ(p.CallMember(blt.protocol().value, kQueryMode,
                         {blt.protocol().value, 1, size.value, info.value}),
            EFI_SUCCESS);
  const auto one = mem.Read<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION>(GuestAddress(p.Get(info)));
  EXPECT_EQ(one.HorizontalResolution, 640u);
  EXPECT_EQ(one.PixelFormat, PixelBltOnly);
  // Without a framebuffer there are no pixels to save, so the picture is refused instead of coming
  // out empty.
  EXPECT_THROW(blt.WritePng("unused.png"), std::runtime_error);

  const GraphicsOutput &none = *p.uefi.gops()[1];
  const auto empty = mem.Read<EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE>(GuestAddress(
      mem.Read<uint64_t>(none.protocol() + offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, Mode))));
  EXPECT_EQ(empty.MaxMode, 0u);
  // With no modes there is no current one either, so the pointer to its information is null and
  // even mode 0 is refused below.
  EXPECT_EQ(empty.Info, nullptr);
  EXPECT_EQ(p.CallMember(none.protocol().value, kQueryMode,
                         {none.protocol().value, 0, size.value, info.value}),
            EFI_INVALID_PARAMETER);

  // Here bltOnly is not set, and an output with a framebuffer needs at least one mode.
  EXPECT_THROW(GraphicsOutput::Check({.modes = {}}), std::invalid_argument);
}

TEST(Platform, GopModesParseAndBadOnesAreNamed) {
  const auto modes = ParseGopModes("1024x768/1056,800x600");
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes[0].pixelsPerScanLine, 1056u);
  // Without a number after the slash a scan line is as long as the mode is wide, so 800x600 gives
  // 800.
  EXPECT_EQ(modes[1].pixelsPerScanLine, 800u);
  EXPECT_EQ(ParseGopModes("65535x65535/65535")[0].height, 65535u) << "the largest mode";
  // Nothing that could wrap a framebuffer size or read a sign as a number.
  for (const char *bad : {"1024", "1024x768/1000", "0x600", "800x600,", "800x600/x", "-1x-1",
                          "+800x600", "65536x1", "1x65536", "800x600/65536",
                          "2147380029x2147587272", "800 x600", "800x600x1"}) {
    // The bad texts cover missing parts, signs, spaces, hexadecimal, trailing characters and
    // values one above 65535. In "1024x768/1000" the numbers are fine by themselves, but a scan
    // line cannot be shorter than the width.
    EXPECT_THROW(ParseGopModes(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace corvane::sim::uefi
