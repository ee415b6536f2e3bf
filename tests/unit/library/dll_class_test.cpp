// What a DLL offered to the import is: the classification ladder with its notes and ids, the
// XHL-Core host test, a folder's one DirectInput8 proxy mod and loader-slot entry names.
#include "manage/library/dll_class.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/fs.hpp"
#include "host/mapped_file.hpp"
#include "manage/foundation/hash.hpp"
#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"
#include "support/waiting_fifo.hpp"

namespace quol::dll_class_test {
namespace {

namespace stdfs = std::filesystem;
using namespace library;
using test::build_pe;
using test::PeBits;
using test::PeSpec;

// Builds the bytes of a PE image in memory, so each case can vary one property and leave the rest
// at a 64-bit DLL's defaults. The characteristics matter as much as the exports: 0x2022 carries
// the 0x2000 bit that marks a DLL in a PE header, and the EXE case passes 0x0022, the same value
// without that bit, to get a refusal.
std::string dll(std::vector<std::string> exports, std::string payload = "",
                PeBits bits = PeBits::x64, std::uint16_t characteristics = 0x2022) {
  PeSpec spec;
  spec.bits = bits;
  spec.exports = std::move(exports);
  spec.payload = std::move(payload);
  spec.characteristics = characteristics;
  return build_pe(spec).bytes;
}

// Passes the string's pointer and length rather than a C string, so the zero bytes inside a PE
// image do not cut it short. The string has to outlive the call that uses the result, as the case
// tables here do.
pe::Bytes bytes_of(const std::string& image) {
  return {reinterpret_cast<const std::uint8_t*>(image.data()), image.size()};
}

// The first six hex digits of the file's SHA-256, which a mod found under a loader-slot name
// carries at the end of its id. They are computed from the written file, so no digits are fixed in
// the tables and a change in the image builder cannot make them stale.
std::string sha6(const stdfs::path& file) {
  return hash::sha256_file(file).value().sha256.substr(0, 6);
}

// Holds both texts the host test looks for, the log name and the ini name, with other characters
// around them: they are searched for inside the image, not compared with the whole payload.
const std::string kXhlTexts = "..XHL-Native-Plugin-Host.log..native-plugin.ini..";
const std::string kPlainNote = "a plain DLL: added as a native mod, loaded early";
// Also the note expected for the XHL-Core host, which differs from any other proxy in its id only.
const std::string kProxyNote =
    "a DLL mod that loads as a DirectInput8 proxy: a native mod, phase dllmain (chain-loaded)";
// Expected only when the DLL sits under a loader-slot name. The same image called loot.dll gets
// the proxy note instead.
const std::string kChainNote =
    "a DLL mod that also loads the DLLs named in dinput8-chain.ini (Auto Loot Plus, XHL-Core): a "
    "native mod, phase dllmain (chain-loaded)";

// Several images fit more than one rung, and these pin the order. A DLL exporting both
// emf_mod_load and quol_plugin_main is a Quol plugin, and Quol's own proxy is refused although it
// exports DirectInput8Create like an ordinary proxy mod. Moving a rung in classify_dll changes the
// kind, note or id of such cases first.
TEST(ClassifyDll, TheLadderInOrder) {
  test::TempDir tmp;
  struct Case {
    std::string what;
    std::string name;
    std::string image;
    FoundKind kind;
    std::string note;
    // No value means the file was not recognised at all. A refused file can still have an id, as
    // Quol's own proxy does.
    std::optional<std::string> id;  // "<hash>" is replaced by the file's first six digits
    std::optional<Engine> engine = std::nullopt;
  };
  // The expected ids show the naming rule: the stem in lower case with a space turned into a dash,
  // so "My Plugin.dll" gives "my-plugin" and "Emf.Mod.dll" keeps its inner dot as "emf.mod". A
  // native mod under a slot name adds a hash, because many different mods share a name such as
  // dinput8.dll. The XHL-Core host has the fixed id "xhl-core" under either kind of name, and
  // Quol's proxy and ReShade keep the bare stem.
  const Case cases[] = {
      {"a 32-bit DLL", "x86.dll", dll({"quol_plugin_main"}, "", PeBits::x86), FoundKind::Refused,
       "not a 64-bit Windows DLL", std::nullopt},
      {"an EXE", "tool.dll", dll({}, "", PeBits::x64, 0x0022), FoundKind::Refused,
       "not a 64-bit Windows DLL", std::nullopt},
      {"a text file", "notes.dll", "just text", FoundKind::Refused, "not a 64-bit Windows DLL",
       std::nullopt},
      {"an empty file", "empty.dll", "", FoundKind::Refused, "not a 64-bit Windows DLL",
       std::nullopt},
      {"Quol's proxy, even exporting DirectInput8Create", "dinput8.dll",
       dll({"DirectInput8Create", "QuolProxyInfo"}), FoundKind::Refused,
       "dinput8.dll is Quol's own loader: install or update Quol on the Runtime page instead of "
       "adding it as a mod",
       "dinput8"},
      {"Quol's proxy by its marker", "Proxy.dll", dll({}, "QuolProxy/3 1.2.0"),
       FoundKind::Refused,
       "Proxy.dll is Quol's own loader: install or update Quol on the Runtime page instead of "
       "adding it as a mod",
       "proxy"},
      {"a plugin that also exports emf_mod_load", "My Plugin.dll",
       dll({"emf_mod_load", "quol_plugin_main"}), FoundKind::QuolPlugin,
       "a Quol plugin (exports quol_plugin_main)", "my-plugin"},
      {"an EMF mod DLL; only the last extension leaves the stem", "Emf.Mod.dll",
       dll({"emf_mod_load"}), FoundKind::Emf,
       "an EMF mod DLL (exports emf_mod_load); a mod.json is generated", "emf.mod"},
      {"a chain loader in a loader slot", "dinput8.dll",
       dll({"DirectInput8Create"}, "reads dinput8-chain.ini"), FoundKind::NativeDllMod,
       kChainNote, "dinput8-<hash>"},
      {"a chain loader's text outside a slot is a plain proxy", "loot.dll",
       dll({"DirectInput8Create"}, "reads dinput8-chain.ini"), FoundKind::NativeDllMod,
       kProxyNote, "loot"},
      {"another engine's mod", "Green.dll", dll({"GreeneyeModStart"}), FoundKind::GreenEye,
       "Green.dll: a Greeneye Loader mod (Library importer: quol-greeneye)", "green",
       Engine::GreenEye},
      {"another loader in its slot", "dxgi.dll", dll({}, "ReShade"), FoundKind::Loader,
       "dxgi.dll is ReShade, which runs on its own next to Quol: Quol doesn't manage it, copy it "
       "into the Enshrouded folder yourself",
       "dxgi", Engine::ReShade},
      {"a DirectInput8 proxy in a slot", "dinput8.dll", dll({"DirectInput8Create"}),
       FoundKind::NativeDllMod, kProxyNote, "dinput8-<hash>"},
      {"the same proxy under another name", "other.dll", dll({"DirectInput8Create"}),
       FoundKind::NativeDllMod, kProxyNote, "other"},
      {"a DLL without exports", "MyMod.dll", dll({}), FoundKind::NativeDllMod, kPlainNote,
       "mymod"},
      {"a plain DLL in a slot, name in capitals", "VERSION.DLL", dll({"GetFileVersionInfoW"}),
       FoundKind::NativeDllMod, kPlainNote, "version-<hash>"},
      {"export names are case-sensitive", "case.dll", dll({"Quol_Plugin_Main", "directinput8create"}),
       FoundKind::NativeDllMod, kPlainNote, "case"},
      {"the XHL-Core host under any name", "whatever.dll",
       dll({"DirectInput8Create"}, kXhlTexts), FoundKind::NativeDllMod, kProxyNote, "xhl-core"},
      {"the XHL-Core host in a slot", "dinput8.dll", dll({"DirectInput8Create"}, kXhlTexts),
       FoundKind::NativeDllMod, kProxyNote, "xhl-core"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The element's index names its folder, which keeps the many cases called dinput8.dll apart.
    // This works only while c is a reference into the array: a copy would make the pointer
    // difference meaningless.
    const stdfs::path folder = tmp / std::to_string(&c - cases);
    const stdfs::path path = test::write_file(folder / c.name, c.image);
    const FoundMod found = classify_dll(path);
    EXPECT_EQ(found.path, path.string());
    EXPECT_EQ(found.detected_class, c.kind);
    EXPECT_EQ(found.description, c.note);
    EXPECT_EQ(found.engine, c.engine);
    EXPECT_TRUE(found.inner.empty());
    std::optional<std::string> id = c.id;
    // Cuts the six characters of "<hash>" and appends six digits: "dinput8-<hash>" has 14
    // characters, the first 8 stay as "dinput8-", and the digits of the file just written follow.
    if (id && id->ends_with("<hash>"))
      id = id->substr(0, id->size() - 6) + sha6(path);
    EXPECT_EQ(found.id, id);
    // Version and name come together with the id: either all three are set or none is. The name is
    // the file name as written, so VERSION.DLL stays in capitals while its id is in lower case.
    if (c.id) {
      EXPECT_EQ(found.version, "0.0.0");
      EXPECT_EQ(found.name, c.name);
    } else {
      EXPECT_EQ(found.version, std::nullopt);
      EXPECT_EQ(found.name, std::nullopt);
    }
  }
}

TEST(ClassifyDll, UnreadablePathsAreRefusedWithTheSystemsMessage) {
  test::TempDir tmp;
  const FoundMod missing = classify_dll(tmp / "gone.dll");
  EXPECT_EQ(missing.detected_class, FoundKind::Refused);
  EXPECT_EQ(missing.description, "No such file or directory (os error 2)");
  // One check for three fields: it fails as soon as any of them holds a value.
  EXPECT_FALSE(missing.id || missing.version || missing.name);

  // The extension alone must not make an entry a DLL. The assertion is fatal because without the
  // folder the next call would report a missing file and hide the real cause.
  ASSERT_TRUE(host::fs::create_dirs(tmp / "folder.dll"));
  const FoundMod folder = classify_dll(tmp / "folder.dll");
  EXPECT_EQ(folder.detected_class, FoundKind::Refused);
  EXPECT_EQ(folder.description, "Is a directory (os error 21)");

  // A DLL shortened between its opening and its reading is refused as unreadable.
  const stdfs::path shortened =
      test::write_file(tmp / "short.dll", dll({"DirectInput8Create"}, std::string(1 << 20, 'p')));
  // The hook acts on the next mapping, so it has to be set directly before the call under test.
  // The file holds over 1,048,576 bytes when it is opened and 4,096 afterwards, so a read that
  // relies on the first size would run past the end. classify_dll has to notice this and answer
  // with a refusal.
  host::fs::on_next_map([](const stdfs::path& path) { stdfs::resize_file(path, 4096); });
  const FoundMod found = classify_dll(shortened);
  EXPECT_EQ(found.detected_class, FoundKind::Refused);
  EXPECT_EQ(found.description, "the file shrank while it was read");
}

// Files that are no regular files are refused at once: nothing waits on a FIFO or reads a device.
TEST(ClassifyDll, OddFilesAreRefusedWithoutWaiting) {
  test::TempDir tmp;
  // The object stays in scope for the whole loop, so the FIFO is there while classify_dll looks at
  // it.
  const test::WaitingFifo fifo(tmp / "fifo.dll");
  // Reading /dev/zero never reaches an end, so the kind of the link's target has to be checked
  // before any content is read.
  ASSERT_TRUE(host::fs::symlink("/dev/zero", tmp / "device.dll"));
  ASSERT_TRUE(host::fs::symlink(tmp / "nowhere.dll", tmp / "dangling.dll"));
  const struct {
    std::string name;
    std::string note;
  } cases[] = {
      {"fifo.dll", "not a regular file"},
      {"device.dll", "not a regular file"},
      {"dangling.dll", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    const FoundMod found = classify_dll(tmp / c.name);
    EXPECT_EQ(found.detected_class, FoundKind::Refused) << c.name;
    EXPECT_EQ(found.description, c.note) << c.name;
    EXPECT_FALSE(found.id || found.version || found.name) << c.name;
  }
}

// The test needs all of this at once: a 64-bit image, the export in its exact letter case, and
// both texts. The texts are looser than the export: letter case does not count, and each may be
// ASCII or UTF-16 independently of the other. Bytes that are no image give false rather than an
// error.
TEST(ClassifyDll, XhlPluginHostTest) {
  const struct {
    std::string what;
    std::string image;
    bool host;
  } cases[] = {
      {"both texts", dll({"DirectInput8Create"}, kXhlTexts), true},
      {"both texts in other case, as UTF-16",
       dll({"DirectInput8Create"},
           test::utf16("xhl-native-plugin-host.LOG") + test::utf16("NATIVE-PLUGIN.INI")),
       true},
      {"one as ASCII, one as UTF-16",
       dll({"DirectInput8Create"}, "XHL-Native-Plugin-Host.log" + test::utf16("native-plugin.ini")),
       true},
      {"without the export", dll({"Other"}, kXhlTexts), false},
      {"the export in another case", dll({"directinput8create"}, kXhlTexts), false},
      {"only the log name", dll({"DirectInput8Create"}, "XHL-Native-Plugin-Host.log"), false},
      {"only the ini name", dll({"DirectInput8Create"}, "native-plugin.ini"), false},
      {"a 32-bit image", dll({"DirectInput8Create"}, kXhlTexts, PeBits::x86), false},
      {"no image at all", kXhlTexts, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_xhl_plugin_host(bytes_of(c.image)), c.host) << c.what;
}

// A result needs exactly one DLL that is a proxy mod and also has a loader-slot name. In the first
// case a.dll is a proxy without a slot name and winmm.dll has a slot name but is plain, so neither
// competes with dinput8.dll. Two full matches give no result, since nothing decides between them.
TEST(ScanFolderDlls, ExactlyOneSlotNamedProxyMod) {
  const std::string proxy = dll({"DirectInput8Create"});
  const std::string plain = dll({"Something"});
  const std::string quol_proxy = dll({"DirectInput8Create", "QuolProxyInfo"});
  const std::string chain = dll({"DirectInput8Create"}, "dinput8-chain.ini");
  const struct {
    std::string what;
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::string> found;
  } cases[] = {
      {"one proxy among other DLLs",
       {{"dinput8.dll", proxy}, {"a.dll", proxy}, {"b.dll", plain}, {"winmm.dll", plain}},
       "dinput8.dll"},
      {"slot name in capitals", {{"Version.DLL", proxy}}, "Version.DLL"},
      {"a chain loader counts", {{"dinput8.dll", chain}}, "dinput8.dll"},
      {"two slot-named proxies", {{"dinput8.dll", proxy}, {"winmm.dll", proxy}}, std::nullopt},
      {"a proxy outside a slot name", {{"mymod.dll", proxy}}, std::nullopt},
      {"a slot-named plain DLL", {{"dinput8.dll", plain}}, std::nullopt},
      {"Quol's proxy is refused", {{"dinput8.dll", quol_proxy}}, std::nullopt},
      {"a file that only ends in .dll", {{"dinput8.dll.bak", proxy}}, std::nullopt},
      {"no DLL", {{"readme.txt", "hi"}}, std::nullopt},
  };
  test::TempDir tmp;
  for (const auto& c : cases) {
    const stdfs::path folder = tmp / std::to_string(&c - cases);
    ASSERT_TRUE(host::fs::create_dirs(folder));
    for (const auto& [name, image] : c.files)
      test::write_file(folder / name, image);
    const auto found = scan_folder_dlls(folder);
    if (c.found) {
      // The returned path keeps the file's own spelling, so "Version.DLL" must come back unchanged
      // although slot names are matched without regard to case.
      EXPECT_EQ(found, folder / *c.found) << c.what;
    } else {
      EXPECT_EQ(found, std::nullopt) << c.what;
    }
  }
  // A folder that cannot be listed counts as one without a proxy, not as an error.
  EXPECT_EQ(scan_folder_dlls(tmp / "missing"), std::nullopt);
}

// The number is the name's position in the list of loader slots, so reordering that list or
// inserting before xinput9_1_0.dll or steam_api64.dll breaks these cases. Matching ignores letter
// case but returns the entry's spelling, and the whole file name has to match, extension included.
TEST(DllNames, EntryFileNamesOfLoaderSlots) {
  const struct {
    std::string entry;
    std::optional<std::pair<std::size_t, std::string>> slot;
  } cases[] = {
      {"/g/DINPUT8.DLL", std::pair<std::size_t, std::string>{0, "DINPUT8.DLL"}},
      {"/g/xinput9_1_0.dll", std::pair<std::size_t, std::string>{10, "xinput9_1_0.dll"}},
      {"/g/Steam_Api64.dll", std::pair<std::size_t, std::string>{12, "Steam_Api64.dll"}},
      {"/g/dinput8.dll.bak", std::nullopt},
      {"/g/dinput8", std::nullopt},
      {"/g/", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(entry_file_name(c.entry), c.slot) << c.entry;
}

TEST(DllNames, DefaultsAndStringMembers) {
  EXPECT_EQ(default_dll_name(), "mod.dll");
  EXPECT_EQ(default_plugin_dll_name(), "plugin.dll");
  EXPECT_EQ(default_version(), "0.0.0");

  // The members are appended directly to the object's list, which lets "name" occur twice. The
  // last one wins, so "B" is expected. The number 3 is not converted to text: a member of another
  // type reads like a missing one.
  json::Value object = json::Object{};
  object.as_object()->push_back({"name", "A"});
  object.as_object()->push_back({"version", 3});
  object.as_object()->push_back({"name", "B"});
  EXPECT_EQ(json_string_member(object, "name"), "B");
  EXPECT_EQ(json_string_member(object, "version"), std::nullopt);
  EXPECT_EQ(json_string_member(object, "missing"), std::nullopt);
  // A value that is no object has no members, even when it is a string equal to the key.
  EXPECT_EQ(json_string_member(json::Value("name"), "name"), std::nullopt);
}

}  // namespace
}  // namespace quol::dll_class_test
