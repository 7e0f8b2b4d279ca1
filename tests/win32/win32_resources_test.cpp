// The resources and the header of the built palomire.exe, read with the system's own resource
// functions: icon group 32512 with six PNG images, the version record, the manifest, and the
// graphical subsystem.
#include "win32_test_support.hpp"

namespace palomire::win32_testing {
namespace {

#pragma pack(push, 2)
// The 2-byte packing makes an entry 14 bytes, as stored in the resource. Natural alignment would
// pad it to 16, and every entry after the first would be read from the wrong offset.
struct IconDirectoryEntry {
  BYTE width;
  BYTE height;
  BYTE colours;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  WORD id;
};
struct IconDirectory {
  WORD reserved;
  WORD type;
  WORD count;
  // Stands for `count` entries that follow one another, so a reader must check the resource's size
  // before going past the first.
  IconDirectoryEntry entries[1];
};
#pragma pack(pop)

// Maps the program anew for each test as data only, so none of its code runs and its imports are
// not resolved.
class ProgramFile : public ::testing::Test {
 protected:
  void SetUp() override {
    m_module = ::LoadLibraryExW((bin_dir() / "palomire.exe").wstring().c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(m_module, nullptr) << "error " << ::GetLastError();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when the assertion in SetUp failed, and then there is no
    // module to free.
    if (m_module) ::FreeLibrary(m_module);
  }
  // The view points into the mapped module, so it is valid only until TearDown. A missing resource
  // gives an empty view, which the callers' size checks catch.
  std::string_view resource(LPCWSTR type, LPCWSTR name) {
    HRSRC found = ::FindResourceW(m_module, name, type);
    if (!found) return {};
    HGLOBAL loaded = ::LoadResource(m_module, found);
    return {static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(m_module, found)};
  }
  HMODULE m_module = nullptr;
};

TEST_F(ProgramFile, IconGroup32512HoldsSixPngImages) {
  const std::string_view group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  // The directory without its entry is 20 - 14 = 6 bytes, the least that must exist before `type`
  // and `count` are read.
  ASSERT_GE(group.size(), sizeof(IconDirectory) - sizeof(IconDirectoryEntry));
  const auto* directory = reinterpret_cast<const IconDirectory*>(group.data());
  EXPECT_EQ(directory->type, 1);
  ASSERT_EQ(directory->count, 6);
  // Six entries need 6 + 6 * 14 = 90 bytes; the loop below relies on this.
  ASSERT_GE(group.size(), 6 + 6 * sizeof(IconDirectoryEntry));
  std::vector<int> sides;
  for (int i = 0; i < directory->count; ++i) {
    const IconDirectoryEntry& entry = directory->entries[i];
    // A byte cannot hold 256, so the icon format stores that width as 0.
    sides.push_back(entry.width == 0 ? 256 : entry.width);
    EXPECT_EQ(entry.bit_count, 32);
    // The group holds only descriptions; each entry's `id` names the separate RT_ICON resource
    // with the pixels.
    const std::string_view image = resource(RT_ICON, MAKEINTRESOURCEW(entry.id));
    ASSERT_GE(image.size(), 8u);
    EXPECT_EQ(image.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8)) << "image " << i;
  }
  EXPECT_EQ(sides, (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

TEST_F(ProgramFile, VersionRecordNamesTheProduct) {
  const std::string_view record = resource(RT_VERSION, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(record.empty());
  // VerQueryValueW returns pointers into this buffer, so it must outlive `fixed` and every `text`
  // below.
  std::vector<char> copy(record.begin(), record.end());
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(copy.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Each half packs two 16-bit numbers: 2 and 13 here, 1 and 0 in the next, together 2.13.1.0.
  EXPECT_EQ(fixed->dwFileVersionMS, (2u << 16) | 13u);
  EXPECT_EQ(fixed->dwFileVersionLS, 1u << 16);
  // A missing string reads as "", so the LegalCopyright check holds whether the entry is absent or
  // empty.
  auto value = [&](const wchar_t* name) {
    wchar_t* text = nullptr;
    UINT size = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!::VerQueryValueW(copy.data(), path.c_str(), reinterpret_cast<void**>(&text), &size))
      return std::string();
    return narrow(text);
  };
  EXPECT_EQ(value(L"ProductName"), "Palomire");
  EXPECT_EQ(value(L"ProductVersion"), "2.13.1");
  EXPECT_EQ(value(L"FileVersion"), "2.13.1");
  EXPECT_EQ(value(L"OriginalFilename"), "palomire.exe");
  EXPECT_EQ(value(L"LegalCopyright"), "");  // no publisher or copyright is set
}

// The manifest: common controls 6, no elevation, the systems it was made for (so that they do
// not apply the compatibility behaviour of older ones), and per-monitor DPI awareness (v2 where
// the system has it) before any code runs.
TEST_F(ProgramFile, ManifestDeclaresControlsElevationSystemsAndDpiAwareness) {
  const std::string manifest(resource(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1)));
  ASSERT_FALSE(manifest.empty());
  auto count = [&](std::string_view what) {
    std::size_t n = 0;
    for (auto at = manifest.find(what); at != std::string::npos; at = manifest.find(what, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count("<dependency>"), 1u);
  EXPECT_EQ(count("<assemblyIdentity"), 1u);
  // These are exact substrings, so even a changed attribute order or spacing in the manifest fails
  // the test.
  for (
      const char* present : {
          R"(name="Microsoft.Windows.Common-Controls")",
          R"(version="6.0.0.0")",
          R"(processorArchitecture="*")",
          R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
          R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
          R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>)",
          R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, PerMonitor</dpiAwareness>)",
      })
    EXPECT_NE(manifest.find(present), std::string::npos) << present;
  // Together with the Id matched above, this makes that system the only one declared.
  EXPECT_EQ(count("<supportedOS"), 1u);
  for (const char* absent : {"requireAdministrator", "highestAvailable", "gdiScaling"})
    EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
}

TEST_F(ProgramFile, IsAGraphical64BitProgram) {
  // Reads the raw file because a module handle loaded as a data file carries flag bits and is not
  // the plain address of the headers.
  const std::string bytes = read_file(bin_dir() / "palomire.exe");
  ASSERT_GT(bytes.size(), 0x200u);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
  ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(bytes.data() + dos->e_lfanew);
  ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
  // Signature and FileHeader have the same layout in 32-bit and 64-bit images, so this field is
  // read correctly for either and tells them apart.
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

}  // namespace
}  // namespace palomire::win32_testing
