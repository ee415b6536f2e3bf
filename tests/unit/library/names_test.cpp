// Names, versions and folder tests of imports, and the content digest of items.
#include "manage/library/names.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "manage/foundation/hash.hpp"
#include "support/temp_dir.hpp"

namespace quol::names_test {
namespace {

namespace stdfs = std::filesystem;
using namespace library;

// Number groups at the end are dropped, also with "-abcd" after them, but "-ab" there keeps the
// whole name. A copy counter goes before the version is looked for: "MyMod 1.0 (3)" becomes "MyMod
// 1.0", then "MyMod". A name that would end up empty, such as "1.0.3", stays as it is, and so does
// a "v" without a number.
TEST(ImportNames, NameFromDownload) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"Cool Mod-1234-1-2-1700000000", "Cool Mod"},
      {"Cool Mod-1234-1-2-1700000000-abcd", "Cool Mod"},
      {"Cool Mod-1234-1-2-1700000000-ab", "Cool Mod-1234-1-2-1700000000-ab"},
      {"MyMod v1.2.3", "MyMod"},
      {"MyMod_V2", "MyMod"},
      {"MyMod (2)", "MyMod"},
      {"MyMod 1.0 (3)", "MyMod"},
      {"1.0.3", "1.0.3"},
      {"2B or not 2B", "2B or not"},
      {"Cool 2 Mod", "Cool 2 Mod"},
      {"-1.0", "-1.0"},
      {"12345", "12345"},
      {"NoSeparators", "NoSeparators"},
      {"Mod - v", "Mod - v"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(name_from_download(c.in), c.out) << c.in;
}

// Only digits in parentheses at the very end count, with or without a space before them and with
// blanks after them. "(2)" alone is kept, because nothing would be left of the name.
TEST(ImportNames, StripCopyCounter) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"Mod (2)  ", "Mod"},     {"Mod(12)", "Mod"},   {"(2)", "(2)"},
      {"Mod (v2)", "Mod (v2)"}, {"Mod ()", "Mod ()"}, {"Mod 2)", "Mod 2)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(strip_copy_counter(c.in), c.out) << c.in;
}

TEST(ImportNames, ImportVersionsAndSemanticVersions) {
  // Lower case with "-" for the space makes a valid pre-release identifier, so the slug follows
  // "0.0.0-" directly.
  EXPECT_EQ(import_version("Cool Mod"), "0.0.0-cool-mod");
  // A slug with "_" is no pre-release identifier, and neither is one that holds "..".
  EXPECT_EQ(import_version("my_mod"), "0.0.0-import-my_mod");
  EXPECT_EQ(import_version("a..b"), "0.0.0-import-a..b");
  // A leading "v" and a missing third number are both accepted; a part that is not a number is
  // not.
  EXPECT_TRUE(is_semantic_version("v1.2"));
  EXPECT_FALSE(is_semantic_version("1.x"));
}

// The extension is matched in any case and only the last one is cut from the stem. A name that
// starts with its only dot has no extension, so ".zip" is no archive and is its own stem. The byte
// e9 is not valid UTF-8 and comes out as the replacement character, bytes ef bf bd. "/" has no
// file name and therefore no stem.
TEST(ImportNames, ArchiveKindAndStem) {
  const struct {
    const char* path;
    std::optional<ArchiveKind> kind;
    std::optional<std::string> stem;
  } cases[] = {
      {"/d/Mod.ZIP", ArchiveKind::Zip, "Mod"},
      {"/d/mod.7z", ArchiveKind::SevenZip, "mod"},
      {"/d/x.Rar", ArchiveKind::Rar, "x"},
      {"/d/.zip", std::nullopt, ".zip"},
      {"/d/mod.tar.gz", std::nullopt, "mod.tar"},
      {"/d/plain", std::nullopt, "plain"},
      {"/d/caf\xe9.zip", ArchiveKind::Zip, "caf\xef\xbf\xbd"},
      {"/", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(archive_kind_of(c.path), c.kind) << c.path;
    EXPECT_EQ(file_stem_text(c.path), c.stem) << c.path;
  }
}

// Two kinds of refusal are told apart: an empty name or one with a backslash fails as an unsafe
// path, while a well-formed path that is no DLL directly in the folder gets the plugin message.
// The unsafe name is quoted with its backslash doubled.
TEST(ImportNames, PluginDllPath) {
  const struct {
    std::string name;
    std::string expected;  // the joined path's name, or the error
  } cases[] = {
      {"X.DLL", "X.DLL"},
      {"sub/x.dll", "a library plugin must name one DLL directly in its folder"},
      {"x.DLL.txt", "a library plugin must name one DLL directly in its folder"},
      {"x.dl", "a library plugin must name one DLL directly in its folder"},
      {"", "unsafe path \"\" in the bundle: empty"},
      {"..\\x.dll", "unsafe path \"..\\\\x.dll\" in the bundle: backslash"},
  };
  for (const auto& c : cases) {
    auto path = plugin_dll_path("/item", c.name);
    EXPECT_EQ(path ? path->filename().string() : path.error().message, c.expected) << c.name;
    if (path) {
      EXPECT_EQ(path->parent_path(), "/item");
    }
  }
}

// For a plugin only the DLL's own SHA-256 counts, so sub/settings.json has no part in it. For the
// other kind the digest covers the whole folder and carries the "qdh1:" prefix.
TEST(ImportNames, ItemDigestFollowsTheKind) {
  test::TempDir tmp;
  test::write_file(tmp / "item" / "x.dll", "dll bytes");
  test::write_file(tmp / "item" / "sub" / "settings.json", "{}");
  records::ImportRecord plugin{.kind = ModKind::Plugin, .file = "x.dll"};
  EXPECT_EQ(item_content_digest(tmp / "item", plugin),
            hash::sha256_file(tmp / "item" / "x.dll").value().sha256);
  // Without a file name there is no DLL to hash; the answer is an error, not a digest of the
  // folder.
  plugin.file.reset();
  EXPECT_EQ(item_content_digest(tmp / "item", plugin).error().message,
            "a library plugin record must name its DLL");
  const records::ImportRecord quol{.kind = ModKind::Quol};
  const auto digest = item_content_digest(tmp / "item", quol);
  ASSERT_TRUE(digest);
  EXPECT_TRUE(digest->starts_with("qdh1:"));
  EXPECT_EQ(*digest, hash::folder_content_digest(tmp / "item").value());
}

// Blank text turns into nothing, also when the blank is outside ASCII. Other text comes back
// untouched, with the spaces around it.
TEST(ImportNames, NonBlank) {
  EXPECT_EQ(non_blank(std::nullopt), std::nullopt);
  EXPECT_EQ(non_blank("\t "), std::nullopt);
  EXPECT_EQ(non_blank("\xe2\x80\x83"), std::nullopt);  // an em space
  EXPECT_EQ(non_blank(" a "), " a ");
}

// Lays out the bytes dll_file_version searches: some junk, the marker with a zero after each
// character as in UTF-16, `pad` zero bytes, then four 32-bit numbers. With `cut` the last number
// is left out, so the data ends inside the record.
std::vector<std::byte> version_resource(std::size_t pad, std::uint32_t ms, std::uint32_t ls,
                                        bool cut = false) {
  std::string bytes = "MZ junk";
  for (char c : std::string_view("VS_VERSION_INFO")) {
    bytes += c;
    bytes += '\0';
  }
  bytes.append(pad, '\0');
  // Writes the lowest byte first: 0x00010002 becomes 02 00 01 00.
  auto put = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      bytes += static_cast<char>(v >> (8 * i) & 0xff);
  };
  put(0xFEEF04BD);
  put(0x00010000);
  put(ms);
  if (!cut)
    put(ls);
  // A char does not convert to std::byte by itself, so the bytes are copied as raw memory.
  std::vector<std::byte> out(bytes.size());
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

// Each number holds two parts of 16 bits: 0x00010002 gives 1 and 2, 0x00030004 gives 3 and 4, and
// the fourth part is dropped, so "1.2.3". Padding of 0 and 4 bytes is accepted, 5 is not. A
// version of all zeros, a cut record and empty data each give nothing.
TEST(ImportNames, DllFileVersion) {
  EXPECT_EQ(dll_file_version(version_resource(4, 0x00010002, 0x00030004)), "1.2.3");
  EXPECT_EQ(dll_file_version(version_resource(0, 0x000A0000, 0x00000000)), "10.0.0");
  EXPECT_EQ(dll_file_version(version_resource(5, 0x00010002, 0x00030004)), std::nullopt);
  EXPECT_EQ(dll_file_version(version_resource(4, 0, 0)), std::nullopt);
  EXPECT_EQ(dll_file_version(version_resource(4, 0x00010002, 0, true)), std::nullopt);
  EXPECT_EQ(dll_file_version({}), std::nullopt);
}

TEST(ImportNames, ExtraNames) {
  for (const char* name : {"README.md", "license", "Licence.rtf", "notes.TXT", "install.ps1",
                           "vortex_override_instructions.json", "CHANGELOG", "uninstall.exe"}) {
    EXPECT_TRUE(is_extra_file_name(name)) << name;
  }
  for (const char* name : {"settings.json", "mod.dll", "config.ini", "data.pak"})
    EXPECT_FALSE(is_extra_file_name(name)) << name;
  EXPECT_TRUE(is_extra_folder_name("__MACOSX"));
  EXPECT_TRUE(is_extra_folder_name("Screenshots"));
  EXPECT_FALSE(is_extra_folder_name("config"));
}

// The folder is filled step by step and the order matters: each check relies on what has been
// written up to there.
TEST(ImportNames, FolderTests) {
  test::TempDir tmp;
  const stdfs::path mod = tmp / "mod";
  const stdfs::path dll = test::write_file(mod / "mod.dll", "dll");
  test::write_file(mod / "readme.txt", "read me");
  test::write_file(mod / "LICENSE", "licence");
  test::write_file(mod / "screenshots" / "a.png", "png");
  test::write_file(mod / "other.DLL", "dll");
  test::write_file(mod / ".hidden", "x");
  EXPECT_FALSE(holds_importable_entry(mod, dll)) << "only extras, hidden files and DLLs";
  // One file that is neither extra, hidden nor a DLL is enough to turn the answer.
  test::write_file(mod / "settings.json", "{}");
  EXPECT_TRUE(holds_importable_entry(mod, dll));
  // A folder that does not exist answers false instead of failing.
  EXPECT_FALSE(holds_importable_entry(tmp / "missing", dll));

  // holds_manifest_file looks for a manifest in the folder itself, holds_manifest_folder for a
  // folder below it that has one, hence the parent as its argument.
  EXPECT_FALSE(holds_manifest_file(mod));
  EXPECT_FALSE(holds_manifest_folder(tmp.path()));
  test::write_file(mod / "Native-Plugin.INI", "");
  EXPECT_TRUE(holds_manifest_file(mod)) << "native-plugin.ini in any case";
  EXPECT_TRUE(holds_manifest_folder(tmp.path()));
  // A manifest inside does not help a folder whose own name starts with a dot.
  test::write_file(tmp / ".hidden" / "mod.json", "{}");
  EXPECT_FALSE(is_manifest_folder(tmp / ".hidden"));
  EXPECT_TRUE(is_manifest_folder(mod));

  EXPECT_TRUE(is_lua_file("/a/init.LUA"));
  // A leading dot starts the name, not an extension, so ".lua" is no Lua file.
  EXPECT_FALSE(is_lua_file("/a/.lua"));
}

}  // namespace
}  // namespace quol::names_test
