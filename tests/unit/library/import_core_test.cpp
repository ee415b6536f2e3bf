// The import core's forms: manifest folders stored with the side their manifest gives, bad ids
// skipped before anything is copied, plugin DLLs under their plain SHA-256, lone EMF DLLs with
// the generated mod.json, the generated native.json, and the work folder always removed.
#include "manage/library/import_core.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "host/fs.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/library/items.hpp"
#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::import_core_test {
namespace {

namespace stdfs = std::filesystem;
using namespace library;

// Gives a test, or one pass of its loop, an empty library and report of its own. The tests write
// mod files under tmp, pass data, source and report to an import function, then check the report
// together with the library read back from disk. Data is built from tmp, so tmp has to stay
// declared before it. Nothing here creates data, which lets a test check that an import made no
// library folder at all.
struct Fixture {
  test::TempDir tmp;
  stdfs::path data = tmp / "data";
  ImportReport report;
  records::ImportSource source{"folder", "/offered"};

  // Every entry of <data>/library whose name starts with ".": work folders left behind.
  std::vector<std::string> leftovers() const {
    // The error_code overload gives an end iterator when the library folder does not exist, so a
    // library that was never created counts as having no leftovers instead of throwing.
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : stdfs::directory_iterator(data / "library", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("."))
        names.push_back(name);
    }
    return names;
  }
  // Reads the items of one kind back from disk and expects exactly one. It uses EXPECT because the
  // fatal ASSERT macros need a function that returns void. An empty list therefore yields a
  // default record, so front() is never called on an empty vector and the caller's own checks fail
  // instead.
  records::ImportRecord only_record(ModKind kind) const {
    auto items = read_kind_items(data, kind);
    EXPECT_EQ(items.size(), 1u);
    return items.empty() ? records::ImportRecord{} : items.front().record;
  }
};

// Stands in for the result of detection. Only these four fields are set; detected_class, engine
// and description keep their defaults, which is enough for the tests that call one importer
// directly. The test that goes through import_folder_into_library sets those three itself.
engines::DetectedMod found_mod(std::string path, std::optional<std::string> id,
                               std::optional<std::string> version,
                               std::optional<std::string> name) {
  engines::DetectedMod mod;
  mod.path = std::move(path);
  mod.id = std::move(id);
  mod.version = std::move(version);
  mod.name = std::move(name);
  return mod;
}

// Builds the bytes of a DLL with the given export names. The exports decide how an importer treats
// the DLL, for example DirectInput8Create for a dinput8 proxy, and the payload can carry a version
// resource.
std::string dll_bytes(std::vector<std::string> exports, std::string payload = {}) {
  test::PeSpec spec;
  spec.exports = std::move(exports);
  spec.payload = std::move(payload);
  return test::build_pe(spec).bytes;
}

// Each row is a manifest with the side and clients its record must hold. Without a clients entry,
// side client or both gives Clients::Mod and side server gives Clients::None; an explicit
// "clients": "quol" wins over that. The EMF row names a side too, yet its record holds neither
// value.
TEST(ImportCore, ManifestFoldersTakeSideAndClientsFromTheCopiedManifest) {
  struct Case {
    ModKind kind;
    const char* manifest_name;
    std::string manifest;
    std::optional<Side> side;
    std::optional<Clients> clients;
  };
  const std::vector<Case> cases = {
      {ModKind::Quol, "quol.mod.json",
       R"({"id": "mod", "version": "1.0.0", "apiVersion": "0.2", "side": "client"})",
       Side::Client, Clients::Mod},
      {ModKind::Native, "native.json",
       R"({"id": "mod", "version": "1.0.0", "dlls": ["a.dll"], "side": "server"})", Side::Server,
       Clients::None},
      {ModKind::Native, "native.json",
       R"({"id": "mod", "version": "1.0.0", "dlls": ["a.dll"], "side": "both"})", Side::Both,
       Clients::Mod},
      {ModKind::Native, "native.json",
       R"({"id": "mod", "version": "1.0.0", "dlls": ["a.dll"], "side": "client", "clients": "quol"})",
       Side::Client, Clients::Quol},
      {ModKind::Emf, "mod.json", R"({"emf": 21, "id": "mod", "side": "server"})", std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    Fixture f;
    const stdfs::path mod = f.tmp / "offered";
    // Three files are offered, but the recorded size counts two: the manifest and the 3 bytes of
    // a.dll. The 6 bytes of .git/HEAD must not appear in it.
    test::write_file(mod / c.manifest_name, c.manifest);
    test::write_file(mod / "a.dll", "dll");
    test::write_file(mod / ".git" / "HEAD", "hidden");
    const engines::DetectedMod found = found_mod("/offered", "mod", "1.0.0", "My Mod");
    ASSERT_TRUE(import_manifest_folder(f.data, c.kind, found, mod, f.source, f.report))
        << c.manifest;
    const records::ImportRecord record = f.only_record(c.kind);
    EXPECT_EQ(record.side, c.side) << c.manifest;
    EXPECT_EQ(record.clients, c.clients) << c.manifest;
    EXPECT_EQ(record.name, "My Mod");
    EXPECT_EQ(record.source, f.source);
    EXPECT_EQ(record.size, c.manifest.size() + 3);  // the hidden file is not copied
    EXPECT_FALSE(record.file);
    ASSERT_EQ(f.report.imported.size(), 1u);
    EXPECT_EQ(f.report.imported[0].hash, record.hash);
    // The digest is taken over the offered folder, which still holds .git/HEAD, and must equal the
    // hash of the stored copy. Copying and hashing therefore have to leave out the same hidden
    // files; if just one of them changed, this check would fail.
    EXPECT_EQ(record.hash, hash::folder_content_digest(mod).value());
    EXPECT_TRUE(record.hash.starts_with("qdh1:"));
    EXPECT_EQ(f.leftovers(), std::vector<std::string>{});
  }
}

TEST(ImportCore, ManifestFolderVersionsThatAreNoSemanticVersionGetAnImportVersion) {
  // Pairs of the version detection found and the version stored. "2.1.0-beta" and "v3" are kept as
  // they are, "build 7" becomes 0.0.0-build-7 with the space turned into a hyphen, and a missing
  // version becomes 0.0.0-mod.
  for (const auto& [found, stored] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {"2.1.0-beta", "2.1.0-beta"}, {"v3", "v3"}, {"build 7", "0.0.0-build-7"},
           {std::nullopt, "0.0.0-mod"}}) {
    Fixture f;
    const stdfs::path mod = f.tmp / "offered";
    // The manifest says 1.0.0 in every pass, while none of the expected versions is 1.0.0. This
    // shows that the stored version comes from the DetectedMod and not from a second reading of
    // the manifest.
    test::write_file(mod / "quol.mod.json", R"({"id": "mod", "version": "1.0.0", "apiVersion": "0.2"})");
    ASSERT_TRUE(import_manifest_folder(f.data, ModKind::Quol, found_mod("s", "mod", found, std::nullopt),
                                       mod, f.source, f.report));
    EXPECT_EQ(f.only_record(ModKind::Quol).version, stored) << stored;
  }
}

TEST(ImportCore, ABadManifestIdIsSkippedBeforeAnythingIsMade) {
  // Three ways to fail the id rule: upper case letters, no id at all, and 65 letters where 64 is
  // the limit.
  for (const std::optional<std::string>& id :
       {std::optional<std::string>("My_Mod"), std::optional<std::string>(),
        std::optional<std::string>(std::string(65, 'a'))}) {
    Fixture f;
    const stdfs::path mod = f.tmp / "offered";
    test::write_file(mod / "quol.mod.json", "{}");
    // A skip is a success for the caller: the result holds no error, and the reason is found only
    // in report.skipped.
    ASSERT_TRUE(import_manifest_folder(f.data, ModKind::Quol, found_mod("/offered", id, "1.0.0", std::nullopt), mod,
                                       f.source, f.report));
    ASSERT_EQ(f.report.skipped.size(), 1u);
    EXPECT_EQ(f.report.skipped[0].first, "/offered");
    // A missing id is put into the message as empty text, so that case reads "gives the id , which
    // is not".
    EXPECT_EQ(f.report.skipped[0].second,
              "quol.mod.json gives the id " + id.value_or("") +
                  ", which is not a Quol mod id (lower case letters, digits, . _ -, at most 64): "
                  "the author has to change it");
    // The library folder itself must be absent, which is stricter than having no leftovers: the id
    // has to be checked before any directory is created.
    EXPECT_FALSE(stdfs::exists(f.data / "library"));
  }
}

// Both calls share one report, so its lists add up. The repeat succeeds, adds nothing to imported,
// and puts an equal entry in already.
TEST(ImportCore, ASecondImportOfTheSameFolderIsAlreadyThere) {
  Fixture f;
  const stdfs::path mod = f.tmp / "offered";
  test::write_file(mod / "quol.mod.json", R"({"id": "mod", "version": "1.0.0", "apiVersion": "0.2"})");
  const engines::DetectedMod found = found_mod("/offered", "mod", "1.0.0", std::nullopt);
  ASSERT_TRUE(import_manifest_folder(f.data, ModKind::Quol, found, mod, f.source, f.report));
  ASSERT_TRUE(import_manifest_folder(f.data, ModKind::Quol, found, mod, f.source, f.report));
  EXPECT_EQ(f.report.imported.size(), 1u);
  ASSERT_EQ(f.report.already.size(), 1u);
  EXPECT_EQ(f.report.already[0], f.report.imported[0]);
  // The second run must clean up as well, even though it ends without storing a new item.
  EXPECT_EQ(f.leftovers(), std::vector<std::string>{});
}

TEST(ImportCore, AFolderThatCannotBeCopiedFailsAndLeavesNoWorkFolder) {
  Fixture f;
  const stdfs::path mod = f.tmp / "offered";
  test::write_file(mod / "quol.mod.json", R"({"id": "mod", "version": "1.0.0", "apiVersion": "0.2"})");
  // The manifest is valid, so the link is the only reason to fail. Creating a symlink does not
  // need its target to exist, so the test does not depend on that file being there.
  stdfs::create_symlink("/etc/hostname", mod / "link");
  auto result = import_manifest_folder(f.data, ModKind::Quol, found_mod("s", "mod", "1.0.0", std::nullopt), mod,
                                       f.source, f.report);
  ASSERT_FALSE(result);
  // The message names the link by its path in the offered folder, not by a path in the work
  // folder, so the user can find it.
  EXPECT_EQ(result.error().message,
            (mod / "link").string() + ": links and special files are not allowed in a mod");
  EXPECT_EQ(f.leftovers(), std::vector<std::string>{});
  EXPECT_TRUE(f.report.imported.empty());
}

TEST(ImportCore, PluginDllsKeepTheirNameAndPlainDigest) {
  Fixture f;
  // The mixed case name shows which fields keep the spelling: name and file stay Plug.DLL, while
  // the id made from it is lower case.
  const stdfs::path dll = test::write_file(f.tmp / "Plug.DLL", dll_bytes({"quol_plugin_main"}));
  ASSERT_TRUE(import_plugin_dll(f.data, found_mod("s", std::nullopt, std::nullopt, std::nullopt), dll,
                                f.source, f.report));
  const records::ImportRecord record = f.only_record(ModKind::Plugin);
  EXPECT_EQ(record.id, "plug.dll");  // without a found id: the slug of the whole name
  EXPECT_EQ(record.version, "0.0.0");
  // A plugin is hashed as a single file, so its hash is the bare SHA-256 without the qdh1: prefix
  // that folder items carry.
  EXPECT_EQ(record.hash, hash::sha256_file(dll).value().sha256);
  EXPECT_EQ(record.name, "Plug.DLL");
  // The record of a plugin names its file, whereas the records of manifest folders leave this
  // field empty.
  EXPECT_EQ(record.file, "Plug.DLL");
  EXPECT_EQ(record.size, stdfs::file_size(dll));
  EXPECT_FALSE(record.side);
  EXPECT_FALSE(record.clients);
  // Looking the item up by the record's key shows that record and storage agree on where the
  // plugin lies.
  EXPECT_TRUE(find_library_item(f.data, key_of(record)).has_value());

  // A name with letters outside ASCII is told apart by its digest.
  Fixture other;
  // This import goes to a second Fixture because only_record accepts just one plugin in a library.
  const stdfs::path cyrillic =
      test::write_file(other.tmp / "Плагин.dll", dll_bytes({"quol_plugin_main"}));
  ASSERT_TRUE(import_plugin_dll(other.data, found_mod("s", std::nullopt, std::nullopt, std::nullopt),
                                cyrillic, other.source, other.report));
  EXPECT_EQ(other.only_record(ModKind::Plugin).id, "dll-d0c4c03b");
}

TEST(ImportCore, LoneEmfDllsGetAGeneratedModJson) {
  // The version is the DLL's version resource, else 0.0.0, in the record and in mod.json alike.
  const struct {
    // The payload is either empty or a version resource. Of the resource's four numbers the first
    // three are used, so 2, 5, 1, 7 gives 2.5.1.
    std::string payload;
    std::string version;
  } cases[] = {{"", "0.0.0"}, {test::version_resource(2, 5, 1, 7), "2.5.1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    Fixture f;
    const stdfs::path dll =
        test::write_file(f.tmp / "Emf Thing.dll", dll_bytes({"emf_mod_load"}, c.payload));
    // Detection passes 0.0.0 in both passes, so the 2.5.1 of the second can come only from the DLL
    // itself.
    ASSERT_TRUE(import_lone_emf_dll(f.data, found_mod("s", "emf-thing", "0.0.0", "Emf Thing.dll"),
                                    dll, f.source, f.report));
    const records::ImportRecord record = f.only_record(ModKind::Emf);
    // In a fmt string the doubled braces print as single ones, and the lone {} takes the version.
    // The raw string ends after a line break, so the expected file has a final newline, which also
    // counts in the size checked below.
    const std::string expected = fmt::format(R"({{
  "description": "Generated by Quol from Emf Thing.dll",
  "dll": "Emf Thing.dll",
  "emf": 21,
  "id": "emf-thing",
  "name": "Emf Thing.dll",
  "version": "{}"
}}
)",
                                             c.version);
    const stdfs::path item = find_library_item(f.data, key_of(record)).value();
    EXPECT_EQ(host::fs::read_file(item / "mod.json").value(), expected);
    EXPECT_EQ(record.size, stdfs::file_size(dll) + expected.size());
    // The generated mod.json has no side entry, yet the record holds Client and Mod. This differs
    // from an EMF folder with its own manifest, whose record leaves both empty.
    EXPECT_EQ(record.side, Side::Client);
    EXPECT_EQ(record.clients, Clients::Mod);
    EXPECT_EQ(record.version, c.version);
    // The hash covers the stored folder including the generated mod.json, not just the DLL, so a
    // change to the generated text also changes the hash of the item.
    EXPECT_EQ(record.hash, hash::folder_content_digest(item).value());
  }
}

TEST(ImportCore, GeneratedNativeManifests) {
  // The whole text is compared, which fixes the order of the keys and the indentation. There is no
  // newline at the end; the tests that read native.json from disk add one. With the proxy flag
  // false the phase is "early".
  EXPECT_EQ(generated_native_manifest(NativeSource::LoneDll, "a.dll", false, {"a.dll"}, "a",
                                      "A", "1.2.3"),
            R"({
  "description": "Generated by Quol from a.dll",
  "dlls": [
    "a.dll"
  ],
  "format": 1,
  "id": "a",
  "name": "A",
  "phase": "early",
  "side": "client",
  "version": "1.2.3"
})");
  // DllFolder adds "and the files next to it" to the description, and the proxy flag adds the
  // dinput8 remark and turns the phase into "dllmain". Only these parts and the nested DLL path
  // are checked here.
  const std::string proxy = generated_native_manifest(
      NativeSource::DllFolder, "dinput8.dll", true, {"dinput8.dll", "sub/x.dll"}, "p", "P", "0.0.0");
  const std::string description =
      "\"description\": \"Generated by Quol from dinput8.dll and the files next to it (a dinput8 "
      "proxy, chain-loaded in DllMain)\"";
  EXPECT_NE(proxy.find(description), std::string::npos) << proxy;
  EXPECT_NE(proxy.find(R"("phase": "dllmain")"), std::string::npos);
  EXPECT_NE(proxy.find("\"sub/x.dll\""), std::string::npos);
}

TEST(ImportCore, LoneNativeDllsGetAGeneratedNativeJson) {
  // The file name and exports are the input; version, phase and description are what must come
  // out. The second row is a proxy by its export alone, since its file is not called dinput8.dll.
  struct Case {
    std::string file;
    std::vector<std::string> exports;
    std::string payload;
    std::string version;
    std::string phase;
    std::string description;
  };
  const std::vector<Case> cases = {
      {"Better Sky.dll", {"Other"}, "", "0.0.0", "early", "Generated by Quol from Better Sky.dll"},
      {"proxy.dll", {"DirectInput8Create"}, test::version_resource(1, 2, 3, 4), "1.2.3", "dllmain",
       "Generated by Quol from proxy.dll (a dinput8 proxy, chain-loaded in DllMain)"},
  };
  for (const Case& c : cases) {
    Fixture f;
    const stdfs::path dll = test::write_file(f.tmp / "in" / c.file, dll_bytes(c.exports, c.payload));
    test::write_file(f.tmp / "in" / "dinput8-chain.ini", "other.dll\n");  // not copied: no chain
    ASSERT_TRUE(import_lone_native_dll(f.data, found_mod("s", "the-id", "0.0.0", std::nullopt), dll,
                                       f.source, f.report));
    const records::ImportRecord record = f.only_record(ModKind::Native);
    EXPECT_EQ(record.id, "the-id");
    EXPECT_EQ(record.version, c.version);
    EXPECT_EQ(record.name, c.file);
    EXPECT_EQ(record.side, Side::Client);
    EXPECT_EQ(record.clients, Clients::Mod);
    const stdfs::path item = find_library_item(f.data, key_of(record)).value();
    const std::string manifest = host::fs::read_file(item / "native.json").value();
    // The stored file must match the generator's output plus a newline, with only the DLL itself
    // in the dlls list. The row's phase supplies the proxy flag: "dllmain" means true.
    EXPECT_EQ(manifest, generated_native_manifest(NativeSource::LoneDll, c.file,
                                                  c.phase == "dllmain", {c.file}, "the-id",
                                                  c.file, c.version) +
                            "\n");
    // The expected manifest above comes from the same generator, so a wrong description could slip
    // through there. Comparing with literal text closes that gap.
    EXPECT_NE(manifest.find(c.description), std::string::npos) << manifest;
    // The size is exactly the DLL plus the manifest, which also proves that the chain file lying
    // next to the DLL was left behind.
    EXPECT_EQ(record.size, stdfs::file_size(dll) + manifest.size());
    EXPECT_TRUE(f.report.notes.empty());
    EXPECT_EQ(f.leftovers(), std::vector<std::string>{});
  }
}

TEST(ImportCore, NativeDllFoldersKeepTheirFilesAndChain) {
  Fixture f;
  const stdfs::path pack = f.tmp / "Sky Pack";
  test::write_file(pack / "dinput8.dll", dll_bytes({"DirectInput8Create"}));
  test::write_file(pack / "sky.json", "{}");
  // The chain file names one DLL with a backslash and other letter case than on disk, and one that
  // does not exist. The first must match sub/extra.dll and be listed in that spelling; the second
  // leads to a note instead of an error. The [chain] heading is not taken for a DLL.
  test::write_file(pack / "dinput8-chain.ini", "[chain]\nsub\\Extra.DLL\nmissing.dll\n");
  // The content is plain text and not a DLL image, yet the file is still listed in the manifest.
  test::write_file(pack / "sub" / "extra.dll", "chained");
  ASSERT_TRUE(import_native_dll_folder(f.data, found_mod("Sky Pack", "sky", "0.0.0", "Sky Pack"),
                                       pack, f.source, f.report));
  const records::ImportRecord record = f.only_record(ModKind::Native);
  EXPECT_EQ(record.name, "Sky Pack");
  const stdfs::path item = find_library_item(f.data, key_of(record)).value();
  EXPECT_TRUE(stdfs::exists(item / "sky.json"));
  EXPECT_EQ(host::fs::read_file(item / "native.json").value(),
            generated_native_manifest(NativeSource::DllFolder, "dinput8.dll", true,
                                      {"dinput8.dll", "sub/extra.dll"}, "sky", "Sky Pack", "0.0.0") +
                "\n");
  // The size is asserted first so that the two index accesses below cannot run past the end. The
  // order counts: the note about the folder comes before the one about the chain.
  ASSERT_EQ(f.report.notes.size(), 2u);
  EXPECT_EQ(f.report.notes[0].second,
            "Sky Pack is a DLL mod with files: Quol loads dinput8.dll from its own folder, with "
            "those files beside it");
  EXPECT_EQ(f.report.notes[1].second,
            "dinput8-chain.ini: missing.dll is not in the native package (a bundled loader or a "
            "missing file); not chained");
}

// A proxy DLL named for its download brings the files of its package and their settings folders,
// and a link among them refuses the whole package.
TEST(ImportCore, ALoneProxyDllBringsItsPackage) {
  struct Case {
    const char* what;
    bool link;
  };
  // Both passes build the same package; the second only adds a link, so the refusal can have no
  // other cause.
  for (const Case c : {Case{"package", false}, Case{"link among the files", true}}) {
    Fixture f;
    const stdfs::path pack = f.tmp / "Quick Stack";
    const stdfs::path dll = test::write_file(pack / "dinput8.dll", dll_bytes({"DirectInput8Create"}));
    test::write_file(pack / "helper.dll", dll_bytes({"Helper"}));
    test::write_file(pack / "dinput8-chain.ini", "helper.dll\n");
    test::write_file(pack / "config.ini", "a=1");
    test::write_file(pack / "data" / "table.json", "{}");
    test::write_file(pack / "mods" / "QuickStack" / "settings.json", "{\"on\": true}");
    // The link's target is a real file outside the package, so the import is refused because of
    // the link and not because its target is missing.
    test::write_file(f.tmp / "elsewhere.ini", "b=2");
    if (c.link)
      stdfs::create_symlink(f.tmp / "elsewhere.ini", pack / "linked.ini");
    const engines::DetectedMod found =
        found_mod("Quick Stack/dinput8.dll", "quickstack", "0.0.0", "Quick Stack (dinput8.dll)");
    auto imported = import_lone_native_dll(f.data, found, dll, f.source, f.report);
    // Checked before the branch, so the refused import has to remove its work folder just as the
    // successful one does.
    EXPECT_EQ(f.leftovers(), std::vector<std::string>{}) << c.what;
    if (c.link) {
      ASSERT_FALSE(imported) << c.what;
      EXPECT_EQ(imported.error().code, ErrorCode::Refused);
      EXPECT_EQ(imported.error().message, "links are not allowed in a native package");
      // A refusal must not leave a partly stored item: the files that are not links are not kept
      // either.
      EXPECT_TRUE(read_kind_items(f.data, ModKind::Native).empty());
      continue;
    }
    ASSERT_TRUE(imported) << imported.error().message;
    const records::ImportRecord record = f.only_record(ModKind::Native);
    EXPECT_EQ(record.id, "quickstack");
    EXPECT_EQ(record.name, "Quick Stack (dinput8.dll)");
    const stdfs::path item = find_library_item(f.data, key_of(record)).value();
    // Files in nested folders must keep their relative paths, since settings and data are looked
    // up by them.
    for (const char* copied : {"dinput8.dll", "helper.dll", "dinput8-chain.ini", "config.ini",
                               "data/table.json", "mods/QuickStack/settings.json"}) {
      EXPECT_TRUE(stdfs::is_regular_file(item / copied)) << copied;
    }
    const std::string manifest = host::fs::read_file(item / "native.json").value();
    // The source stays LoneDll although other files came along, so the description does not
    // mention them. helper.dll is in the dlls list because the chain file names it.
    EXPECT_EQ(manifest, generated_native_manifest(NativeSource::LoneDll, "dinput8.dll", true,
                                                  {"dinput8.dll", "helper.dll"}, "quickstack",
                                                  "Quick Stack (dinput8.dll)", "0.0.0") +
                            "\n");
    EXPECT_EQ(record.hash, hash::folder_content_digest(item).value());
    // The expected size is summed over the stored files, so it includes the generated native.json
    // and every companion file, not just the DLLs.
    std::uint64_t files = 0;
    for (const auto& entry : stdfs::recursive_directory_iterator(item)) {
      if (entry.is_regular_file())
        files += entry.file_size();
    }
    EXPECT_EQ(record.size, files);
    // The vector is compared as a whole, which fixes the number, order and wording of the notes.
    // Both are filed under the path from detection, and the settings note keeps the folder's own
    // spelling, QuickStack, not the lower case id.
    EXPECT_EQ(f.report.notes,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Quick Stack/dinput8.dll",
                   "QuickStack: settings are placed in the game's mods/QuickStack folder while "
                   "this native mod is enabled"},
                  {"Quick Stack/dinput8.dll",
                   "Quick Stack (dinput8.dll): native companion files stay beside dinput8.dll; "
                   "DLLs from the package's dinput8-chain.ini are loaded by Quol, without "
                   "changing the game's chain file"}}));
    EXPECT_TRUE(f.report.skipped.empty());
  }
}

TEST(ImportCore, ANativeFolderWithoutOneDllModIsSkipped) {
  Fixture f;
  const stdfs::path pack = f.tmp / "two";
  // Both names are proxy slots, so neither DLL can be picked as the one mod of the folder.
  // winmm.dll counts even though it exports nothing.
  test::write_file(pack / "dinput8.dll", dll_bytes({"DirectInput8Create"}));
  test::write_file(pack / "winmm.dll", dll_bytes({}));
  ASSERT_TRUE(import_native_dll_folder(f.data, found_mod("two", std::nullopt, std::nullopt,
                                                         std::nullopt),
                                       pack, f.source, f.report));
  // The skip is filed under the found path, and the call still succeeds. As with a bad id, no
  // library folder may have been made.
  EXPECT_EQ(f.report.skipped, (std::vector<std::pair<std::string, std::string>>{
                                  {"two", "no single DLL mod in this folder"}}));
  EXPECT_FALSE(stdfs::exists(f.data / "library"));
}

TEST(ImportCore, TheFolderProxyDllIsTheOneSlotNamedProxy) {
  test::TempDir tmp;
  const stdfs::path one = tmp / "one", two = tmp / "two";
  // The two DLLs in this folder have the same export, but only dinput8.dll has a slot name. A
  // second proxy under another name therefore does not make the choice unclear; in the other
  // folder, winmm.dll does.
  test::write_file(one / "dinput8.dll", dll_bytes({"DirectInput8Create"}));
  test::write_file(one / "other.dll", dll_bytes({"DirectInput8Create"}));
  test::write_file(two / "dinput8.dll", dll_bytes({"DirectInput8Create"}));
  test::write_file(two / "winmm.dll", dll_bytes({"DirectInput8Create"}));
  EXPECT_TRUE(is_folder_proxy_dll(one / "dinput8.dll", one));
  // Compared by components, not by resolving the path.
  EXPECT_FALSE(is_folder_proxy_dll(tmp / "one" / ".." / "one" / "dinput8.dll", one));
  EXPECT_FALSE(is_folder_proxy_dll(one / "other.dll", one));
  EXPECT_FALSE(is_folder_proxy_dll(two / "dinput8.dll", two));
}

TEST(ImportCore, KindsThatAreNoItemsBecomeSkipsNotesOrErrors) {
  using engines::DetectedClass;
  // One detected class with its outcome. The engine matters only in the Loader rows: ShroudForge
  // and ChainLoader give a note, while ReShade or no engine gives a skip.
  struct Case {
    DetectedClass kind;
    std::optional<Engine> engine;
    bool folder;
    std::string skipped;  // the skip's reason, empty for none
    std::string noted;    // the note, empty for none
    std::string error;
  };
  const std::vector<Case> cases = {
      {DetectedClass::Quol, std::nullopt, false, "the note", "", ""},
      {DetectedClass::NativeMod, std::nullopt, false, "the note", "", ""},
      {DetectedClass::ServerModpack, std::nullopt, true, "the note", "", ""},
      {DetectedClass::Refused, std::nullopt, true, "the note", "", ""},
      {DetectedClass::StagedRuntime, std::nullopt, true,
       "this is a Quol runtime, not a mod: add it on the Runtime page", "", ""},
      {DetectedClass::Loader, Engine::ShroudForge, false, "", "the note", ""},
      {DetectedClass::Loader, Engine::ChainLoader, false, "", "the note", ""},
      {DetectedClass::Loader, Engine::ReShade, false, "the note", "", ""},
      {DetectedClass::Loader, std::nullopt, false, "the note", "", ""},
      {DetectedClass::Save, std::nullopt, false, "the note", "", ""},
      {DetectedClass::AsiPlugin, std::nullopt, false, "the note", "", ""},
      // Other loaders' packages go to their importer, which checks the copy by kind.
      {DetectedClass::Enshwick, std::nullopt, true,
       "invalid, unsupported or changed pack.toml, or no Enshwick mod DLL", "", ""},
  };
  for (const Case& c : cases) {
    Fixture f;
    // Some classes are found as folders and others as single files, so the source is created in
    // the form the row asks for.
    const stdfs::path source = c.folder ? f.tmp / "thing" : f.tmp / "thing.bin";
    if (c.folder)
      stdfs::create_directories(source);
    else
      test::write_file(source, "x");
    engines::DetectedMod found = found_mod("thing", "thing", "1.0.0", std::nullopt);
    // Most rows expect this text back, which shows that the description from detection is passed
    // on as the reason. The StagedRuntime and Enshwick rows expect wording of their own instead.
    found.description = "the note";
    found.detected_class = c.kind;
    found.engine = c.engine;
    // Importing twice into the same report shows the difference between the lists: the skip is
    // recorded both times, the note just once.
    for (int twice = 0; twice < 2; ++twice) {
      auto result = import_folder_into_library(f.data, found, source, f.source, f.report);
      ASSERT_EQ(result.has_value(), c.error.empty()) << static_cast<int>(c.kind);
      if (!result) {
        EXPECT_EQ(result.error().message, c.error);
      }
    }
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const Pairs skipped =
        c.skipped.empty() ? Pairs{} : Pairs{{"thing", c.skipped}, {"thing", c.skipped}};
    EXPECT_EQ(f.report.skipped, skipped) << static_cast<int>(c.kind);
    // A note is kept once however often it is met.
    const Pairs noted = c.noted.empty() ? Pairs{} : Pairs{{"thing", c.noted}};
    EXPECT_EQ(f.report.notes, noted) << static_cast<int>(c.kind);
    EXPECT_TRUE(f.report.imported.empty());
  }
}

}  // namespace
}  // namespace quol::import_core_test
