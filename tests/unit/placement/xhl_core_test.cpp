// Which native mods carry the XHL-Core host, and the path each of their DLLs takes in Quol's copy.
#include "manage/placement/xhl_core.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::xhl_core_test {
namespace {

namespace stdfs = std::filesystem;
using namespace engine_mods;
using Targets = std::vector<DllTarget>;

// Carries both the DirectInput8Create export and the two host texts. kOtherProxy below has the
// same export without the texts, so a case that swaps one for the other shows that the export
// alone does not make a DLL the host.
const std::string kHost =
    test::dll_image({"DirectInput8Create"}, "..XHL-Native-Plugin-Host.log..native-plugin.ini..");
const std::string kOtherProxy = test::dll_image({"DirectInput8Create"}, "..another proxy..");

// `dlls` is pasted as raw JSON between the brackets, so the caller supplies the quotes and commas.
// The "init" key is added only for the phase dllmain: manifest(R"("dinput8.dll")", "early") ends
// in "dlls": ["dinput8.dll"], "phase": "early"}.
std::string manifest(const std::string& dlls, const std::string& phase = "dllmain") {
  return R"({"id": "xhl", "version": "1.0.0", "dlls": [)" + dlls + R"(], "phase": ")" + phase +
         "\"" + (phase == "dllmain" ? ", \"init\": null" : "") + "}";
}

// The first three cases are carriers; each of the other five breaks one condition: the phase, the
// DLL's content, a free xhl-core.dll name beside the host, the host file itself, or the manifest.
TEST(XhlCoreDllOf, Carriers) {
  const struct {
    const char* what;
    std::string native_json;  // empty: none
    std::vector<std::pair<std::string, std::string>> files;
    // Pairs of a DLL's path in the mod and its path in the copy, compared in order; nullopt when
    // the mod is no carrier. Only the host's file name changes and its folder stays, so
    // a/dinput8.dll becomes a/xhl-core.dll while other.dll keeps its path.
    std::optional<Targets> targets;
  } cases[] = {
      {"the host at the top and another DLL",
       manifest(R"("dinput8.dll", "other.dll")"),
       {{"dinput8.dll", kHost}, {"other.dll", "x"}},
       Targets{{"dinput8.dll", "xhl-core.dll"}, {"other.dll", "other.dll"}}},
      {"the entry in another letter case",
       manifest(R"("DInput8.DLL")"),
       {{"DInput8.DLL", kHost}},
       Targets{{"DInput8.DLL", "xhl-core.dll"}}},
      {"two hosts in two folders",
       manifest(R"("a/dinput8.dll", "b/c/dinput8.dll")"),
       {{"a/dinput8.dll", kHost}, {"b/c/dinput8.dll", kHost}},
       Targets{{"a/dinput8.dll", "a/xhl-core.dll"}, {"b/c/dinput8.dll", "b/c/xhl-core.dll"}}},
      {"phase early",
       manifest(R"("dinput8.dll")", "early"),
       {{"dinput8.dll", kHost}},
       std::nullopt},
      {"another proxy", manifest(R"("dinput8.dll")"), {{"dinput8.dll", kOtherProxy}}, std::nullopt},
      {"the host's folder holds an xhl-core.dll",
       manifest(R"("a/dinput8.dll")"),
       {{"a/dinput8.dll", kHost}, {"a/XHL-Core.dll", "x"}},
       std::nullopt},
      {"the host missing", manifest(R"("dinput8.dll")"), {}, std::nullopt},
      {"no native.json", "", {{"dinput8.dll", kHost}}, std::nullopt},
  };
  for (const auto& c : cases) {
    test::TempDir mod;
    // An empty text leaves native.json out altogether, which is not the same input as an empty
    // file.
    if (!c.native_json.empty())
      test::write_file(mod / "native.json", c.native_json);
    for (const auto& [name, content] : c.files)
      test::write_file(mod / name, content);
    EXPECT_EQ(xhl_core_dll_of(mod.path()), c.targets) << c.what;
  }
}

// The limit is inclusive: a host of exactly 128 MiB (134217728 bytes) still counts, and one byte
// more makes the mod no carrier.
TEST(XhlCoreDllOf, HostSizeLimit) {
  test::TempDir mod;
  test::write_file(mod / "native.json", manifest(R"("dinput8.dll")"));
  const stdfs::path dll = test::write_file(mod / "dinput8.dll", kHost);
  stdfs::resize_file(dll, 128ull * 1024 * 1024);  // sparse: the image with zeros after it
  EXPECT_EQ(xhl_core_dll_of(mod.path()), (Targets{{"dinput8.dll", "xhl-core.dll"}}));
  stdfs::resize_file(dll, 128ull * 1024 * 1024 + 1);
  EXPECT_FALSE(xhl_core_dll_of(mod.path()));
}

TEST(FolderHasXhlCoreDll, NameInAnyCase) {
  using host::fs::DirEntry;
  const std::vector<DirEntry> with{{"a.dll", {}}, {"Xhl-Core.DLL", {}}};
  // Near misses: the whole file name has to match, not just its beginning.
  const std::vector<DirEntry> without{{"xhl-core.dll.bak", {}}, {"xhl-core", {}}};
  EXPECT_TRUE(folder_has_xhl_core_dll(with));
  EXPECT_FALSE(folder_has_xhl_core_dll(without));
  EXPECT_FALSE(folder_has_xhl_core_dll({}));
}

TEST(XhlCoreHostNote, Candidates) {
  // Both texts are in UTF-16LE and in a letter case unlike kHost's, so a search for the plain
  // bytes would miss them.
  const std::string utf16_host = test::dll_image(
      {"DirectInput8Create"},
      test::utf16("xhl-NATIVE-plugin-host.LOG") + ".." + test::utf16("Native-Plugin.INI"));
  // Chain entries are looked up below quol/, so xhl\dinput8.dll means quol/xhl/dinput8.dll. The
  // refused entries have real host files where a plain join would lead, such as host.dll for
  // ..\host.dll, so a false result comes from the entry's form and not from an absent file.
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    bool found;
  } cases[] = {
      {"the host in the game folder's proxy slot", {{"dinput8.dll", kHost}}, true},
      {"the host under another slot name", {{"version.dll", kHost}}, true},
      {"a host under no slot name is not looked at", {{"host.dll", kHost}}, false},
      {"another proxy", {{"dinput8.dll", kOtherProxy}}, false},
      {"texts only as UTF-16LE, in any case", {{"dinput8.dll", utf16_host}}, true},
      {"a [chain] entry below quol/",
       {{"quol/chain.ini", "[chain]\nxhl\\dinput8.dll\n"}, {"quol/xhl/dinput8.dll", kHost}},
       true},
      {"[profile] and [late] entries, repeated separators and an inner '.'",
       {{"quol/chain.ini", "[profile]\nother.dll\n[late]\nxhl\\\\.\\h.dll\n"},
        {"quol/xhl/h.dll", kHost}},
       true},
      {"'..' and a leading '.' are no candidates",
       {{"quol/chain.ini", "[chain]\n..\\host.dll\n.\\h.dll\nx\\..\\h.dll\n"},
        {"host.dll", kHost},
        {"quol/h.dll", kHost}},
       false},
      {"drive-letter, UNC and rooted entries name no host file here",
       {{"quol/chain.ini", "[chain]\nC:\\games\\h.dll\n\\\\server\\h.dll\n\\h.dll\nC:h.dll\n"},
        {"quol/C:/games/h.dll", kHost},
        {"quol/h.dll", kHost},
        {"quol/C:h.dll", kHost}},
       false},
      {"a chain.ini that cannot be read leaves the game folder's DLLs",
       {{"quol/chain.ini/x", ""}, {"dinput8.dll", kHost}},
       true},
  };
  for (const auto& c : cases) {
    test::TempDir game;
    // The name quol/chain.ini/x turns chain.ini into a folder, which is how that case makes it
    // unreadable.
    for (const auto& [name, content] : c.files)
      test::write_file(game / name, content);
    const XhlCoreHostNote note = xhl_core_host_note(game.path());
    EXPECT_EQ(note.host_found, c.found) << c.what;
    EXPECT_EQ(note.text, c.found ? kXhlCoreHostFoundNote : kXhlCoreNoHostNote) << c.what;
  }
}

TEST(XhlCoreHostNote, EntriesBeyondTheSectionLimitAreNoCandidates) {
  test::TempDir game;
  std::string ini = "[chain]\n";
  // missing0.dll to missing255.dll take up 256 entries, so h.dll is the 257th. Its file does exist
  // and is a host; only its position keeps it from being found.
  for (int i = 0; i < 256; ++i)
    ini += "missing" + std::to_string(i) + ".dll\n";
  test::write_file(game / "quol/chain.ini", ini + "h.dll\n");
  test::write_file(game / "quol/h.dll", kHost);
  EXPECT_FALSE(xhl_core_host_note(game.path()).host_found);
}

TEST(FindXhlCoreHostDll, LinksAndSize) {
  test::TempDir dir;
  const stdfs::path host = test::write_file(dir / "host.dll", kHost);
  stdfs::create_symlink(host, dir / "link.dll");
  test::write_file(dir / "other.dll", kOtherProxy);
  // The link is passed alone, so the real host it points to cannot be found by its own path.
  const std::vector<stdfs::path> link{dir / "link.dll"};
  EXPECT_FALSE(find_xhl_core_host_dll(link));
  // A missing file and a DLL that is not the host come first: neither may end the search before
  // the last path.
  const std::vector<stdfs::path> in_order{dir / "missing.dll", dir / "other.dll", host};
  EXPECT_TRUE(find_xhl_core_host_dll(in_order));
  stdfs::resize_file(host, 128ull * 1024 * 1024);
  EXPECT_TRUE(find_xhl_core_host_dll(in_order));
  stdfs::resize_file(host, 128ull * 1024 * 1024 + 1);
  EXPECT_FALSE(find_xhl_core_host_dll(in_order));

  // A link named dinput8.dll in the game folder is never a host.
  test::TempDir game;
  stdfs::create_symlink(dir / "other.dll", game / "dinput8.dll");
  // The link's target becomes a host only here, so the refusal below is due to the link and not to
  // the content behind it.
  test::write_file(dir / "other.dll", kHost);
  EXPECT_FALSE(xhl_core_host_note(game.path()).host_found);
}

}  // namespace
}  // namespace quol::xhl_core_test
