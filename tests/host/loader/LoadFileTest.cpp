// LoadFile and the loader's own memcmp.
#include <gtest/gtest.h>

#include "FakeFirmware.h"
#include "LoadFile.h"

namespace {

TEST(Memcmp, ComparesBytesAsUnsignedUpToTheFirstDifference) {
  struct Case {
    std::vector<uint8_t> Left, Right;
    UINTN Count;
    int Want;
  };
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
  EXPECT_EQ(reinterpret_cast<FakeFile *>(File)->Data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(Fw.LastOpenMode, EFI_FILE_MODE_READ);
  EXPECT_EQ(Fw.LastOpenAttributes, EFI_FILE_READ_ONLY);
  LoadFile(nullptr, Utf16(u"kernel.elf"), Fw.ImageHandle(), Fw.SystemTable());
  EXPECT_EQ(Fw.OpenVolumeCalls, 2) << "each call with no directory opens a fresh root";
}

TEST(LoadFile, OpensRelativeToAGivenDirectoryWithoutOpeningTheVolume) {
  FakeFirmware Fw;
  std::map<std::u16string, std::vector<uint8_t>> Boot = {{u"kernel.elf", {7}}};
  Fw.RootFiles[u"kernel.elf"] = {1};
  FakeFile *Dir = Fw.MakeDirectory(&Boot);
  EFI_FILE_PROTOCOL *File =
      LoadFile(&Dir->Protocol, Utf16(u"kernel.elf"), Fw.ImageHandle(), Fw.SystemTable());
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(reinterpret_cast<FakeFile *>(File)->Data, std::vector<uint8_t>{7});
  EXPECT_EQ(Fw.OpenVolumeCalls, 0);
}

TEST(LoadFile, GivesNullWhenTheFileIsAbsent) {
  FakeFirmware Fw;
  EXPECT_EQ(LoadFile(nullptr, Utf16(u"kernel.elf"), Fw.ImageHandle(), Fw.SystemTable()), nullptr);
  EXPECT_EQ(Fw.Opens, std::vector<std::u16string>{u"kernel.elf"});
}

}  // namespace
