// SPDX-License-Identifier: BSD-2-Clause
// LoadFile and the loader's own memcmp.
#include <gtest/gtest.h>

#include <functional>

#include "FakeFirmware.h"
#include "LoadFile.h"

namespace {

TEST(Memcmp, ComparesBytesAsUnsignedUpToTheFirstDifference) {
  struct Case {
    std::vector<uint8_t> Left, Right;
    UINTN Count;
    int Want;
  };
  // Results are exactly -1, 0 or 1, not the difference of the bytes: 9 against 2 gives 1 and not
  // 7. The buffers are never empty, even for count 0, because the failure message prints their
  // first bytes.
  const Case Cases[] = {
      {{1}, {2}, 0, 0},  // nothing compared
      {{1, 2, 3}, {1, 2, 3}, 3, 0},
      {{0x80}, {0x7F}, 1, 1},  // 0x80 is the larger: bytes are unsigned
      {{0x7F}, {0x80}, 1, -1},
      {{1, 9, 0}, {1, 2, 0xFF}, 3, 1},  // the first difference decides
      {{1, 2, 7}, {1, 2, 9}, 2, 0},     // differences past Count do not count
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(LoaderMemcmp(C.Left.data(), C.Right.data(), C.Count), C.Want)
        << "count " << C.Count << ", first bytes " << int(C.Left[0]) << " and " << int(C.Right[0]);
  }
}

TEST(LoadFile, OpensFromAFreshVolumeRootForReadingOnly) {
  FakeFirmware Fw;
  Fw.RootFiles[u"kernel.elf"] = {1, 2, 3};
  EFI_FILE_PROTOCOL *File =
      LoadFile(nullptr, Utf16(u"kernel.elf"), Fw.ImageHandle(), Fw.SystemTable());
  ASSERT_NE(File, nullptr);
  // The contents show that the handle belongs to the requested file, which a non-null check alone
  // would not.
  EXPECT_EQ(reinterpret_cast<FakeFile *>(File)->Data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(Fw.LastOpenMode, EFI_FILE_MODE_READ);
  EXPECT_EQ(Fw.LastOpenAttributes, EFI_FILE_READ_ONLY);
  // Only the volume counter matters here, so the returned handle is not used.
  LoadFile(nullptr, Utf16(u"kernel.elf"), Fw.ImageHandle(), Fw.SystemTable());
  EXPECT_EQ(Fw.OpenVolumeCalls, 2) << "each call with no directory opens a fresh root";
}

TEST(LoadFile, OpensRelativeToAGivenDirectoryWithoutOpeningTheVolume) {
  FakeFirmware Fw;
  std::map<std::u16string, std::vector<uint8_t>> Boot = {{u"kernel.elf", {7}}};
  // The root has a file of the same name with other contents. Data of 7 proves that the given
  // directory was searched, and 1 would mean the root.
  Fw.RootFiles[u"kernel.elf"] = {1};
  FakeFile *Dir = Fw.MakeDirectory(&Boot);
  EFI_FILE_PROTOCOL *File =
      LoadFile(&Dir->Protocol, Utf16(u"kernel.elf"), Fw.ImageHandle(), Fw.SystemTable());
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(reinterpret_cast<FakeFile *>(File)->Data, std::vector<uint8_t>{7});
  EXPECT_EQ(Fw.OpenVolumeCalls, 0);
}

// Only EFI_SUCCESS from Open gives the file: an error or a warning status
// gives null even when Open handed back a handle, and so does a loader
// image without a volume to open.
TEST(LoadFile, GivesNullUnlessOpenSucceeds) {
  struct Case {
    const char *Name;
    std::function<void(FakeFirmware &)> Setup;
    // Tells on which side of Open the case has to fail: true expects exactly one recorded Open,
    // false expects the loader to give up before it.
    bool OpenCalled;
  };
  // The Open status cases leave kernel.elf in place, so only the status can turn the result into
  // null. The warning case rules out a test that looks for error codes alone, since a UEFI warning
  // does not have the error bit set.
  const Case Cases[] = {
      {"file absent", [](FakeFirmware &F) { F.RootFiles.erase(u"kernel.elf"); }, true},
      {"Open denies access", [](FakeFirmware &F) { F.OpenStatus = EFI_ACCESS_DENIED; }, true},
      {"Open gives a warning", [](FakeFirmware &F) { F.OpenStatus = EFI_WARN_DELETE_FAILURE; },
       true},
      {"device without a file system",
       [](FakeFirmware &F) { F.LoadedImage.DeviceHandle = nullptr; }, false},
      {"OpenVolume fails", [](FakeFirmware &F) { F.OpenVolumeStatus = EFI_MEDIA_CHANGED; }, false},
  };
  for (const Case &C : Cases) {
    FakeFirmware Fw;
    Fw.RootFiles[u"kernel.elf"] = {1};
    // Runs after the file has been added, as the first case needs something to erase.
    C.Setup(Fw);
    EXPECT_EQ(LoadFile(nullptr, Utf16(u"kernel.elf"), Fw.ImageHandle(), Fw.SystemTable()), nullptr)
        << C.Name;
    EXPECT_EQ(Fw.Opens.size(), C.OpenCalled ? 1u : 0u) << C.Name;
  }
  FakeFirmware Fw;
  int OtherImage = 0;
  EXPECT_EQ(LoadFile(nullptr, Utf16(u"kernel.elf"), &OtherImage, Fw.SystemTable()), nullptr)
      << "an image handle without a loaded image protocol";
}

}  // namespace
