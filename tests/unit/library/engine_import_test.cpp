// Other loaders' packages as the library sees them: their own manifest read for the listing
// (byte-order marks and comments accepted, the first file that parses wins), and the package
// import: the ids it refuses and why, the Library id and version it gives, the checks of the
// copied content by kind, the manifest a lone DLL gets, the notes, and the work folder gone on
// every way out.
#include "manage/library/engine_import.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "manage/formats/json_file.hpp"
#include "manage/formats/json_write.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/library/items.hpp"
#include "manage/library/names.hpp"
#include "manage/mods/kinds.hpp"
#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::engine_import_test {
namespace {

namespace stdfs = std::filesystem;

// The names are tried in a fixed order: mod.json, flame.json, shroudtopia.json. A file that is
// missing, empty or broken passes the turn to the next. Parsing is the only condition, so
// flame.json with "[1]" wins over a proper object in shroudtopia.json. The name pack.json is not
// among those tried.
TEST(EngineManifest, TheFirstManifestThatParsesWins) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::string> expected;  // compact text of the document
  };
  // The second case begins with the three bytes of a UTF-8 byte-order mark and has a // comment,
  // neither of which strict JSON allows. The manifest reader has to accept both.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{{"mod.json", "\xEF\xBB\xBF{\"id\": \"a\", // note\n}"}}, R"({"id":"a"})"},
      {{{"mod.json", "{broken"}, {"flame.json", R"({"dll": "f.dll"})"}}, R"({"dll":"f.dll"})"},
      {{{"flame.json", "[1]"}, {"shroudtopia.json", R"({"id": "s"})"}}, "[1]"},
      {{{"mod.json", "nope"}, {"flame.json", ""}, {"shroudtopia.json", R"({"id": "s"})"}},
       R"({"id":"s"})"},
      {{{"pack.json", R"({"id": "p"})"}, {"init.lua", "--"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    test::TempDir tmp;
    for (const auto& [name, text] : c.files)
      test::write_file(tmp / name, text);
    const auto document = engine_mods::read_engine_mod_manifest(tmp.path());
    // Fatal, because the comparison below dereferences both values once one is known to be set.
    ASSERT_EQ(document.has_value(), c.expected.has_value()) << c.files.size();
    if (document) {
      // Comparing the compact text makes the spacing of the input irrelevant.
      EXPECT_EQ(json::to_compact_text(*document), *c.expected);
    }
  }
}

TEST(EngineManifest, ADocumentInAFolderOfThatNameIsNoManifest) {
  test::TempDir tmp;
  // An entry of the right name is not enough. The folder called mod.json must lead to an empty
  // result, as the missing file below does.
  stdfs::create_directories(tmp / "mod.json");
  EXPECT_FALSE(engine_mods::read_engine_mod_manifest(tmp.path()));
  EXPECT_FALSE(engine_mods::parse_manifest_json(tmp / "missing.json"));
}

// A pack.toml is preferred to a mod.json beside it, unless a quol.mod.json marks the folder as a
// Quol mod. In both cases the mod.json carries a different id, so the id that comes back tells
// which file was read.
TEST(EngineManifest, AnEnshwickPackGivesItsPackToml) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"a pack", {{"pack.toml", "id = \"pk-id\"\nversion = \"1.0.0\"\n"},
                  {"mod.json", R"({"id": "from-mod-json"})"}}, "pk-id"},
      {"a Quol mod that carries a pack.toml is no pack",
       {{"pack.toml", "id = \"pk-id\"\n"},
        {"quol.mod.json", R"({"id": "q", "version": "1.0.0", "apiVersion": "0.2"})"},
        {"mod.json", R"({"id": "from-mod-json"})"}},
       "from-mod-json"},
  };
  for (const Case& c : cases) {
    test::TempDir tmp;
    for (const auto& [name, text] : c.files)
      test::write_file(tmp / "pkg" / name, text);
    const auto document = engine_mods::read_engine_mod_manifest(tmp / "pkg");
    ASSERT_TRUE(document) << c.what;
    const json::Value* id = document->find("id");
    ASSERT_NE(id, nullptr) << c.what;
    EXPECT_EQ(*id->as_string(), c.id) << c.what;
  }
}


using engines::DetectedClass;
using Files = std::vector<std::pair<std::string, std::string>>;

// Writes a record of `kind` whose identity is `manifest_id` (else its id) under `id`, with an
// item folder beside it, as the library listings find it.
void put_record(const stdfs::path& data, ModKind kind, const std::string& id,
                std::optional<std::string> manifest_id) {
  // The place of an item inside the data folder: library, then kind, id, and version with a
  // suffix. The kind is a level of its own, so the same id can be in use once for each kind.
  const stdfs::path item = data / "library" / manifest::mod_kind_name(kind) / id / "1.0.0+00000000";
  stdfs::create_directories(item);
  records::ImportRecord record;
  record.kind = kind;
  record.id = id;
  record.version = "1.0.0";
  record.hash = "qdh1:" + std::string(64, '0');
  record.imported = "2025-01-01T00:00:00Z";
  // Without a manifest id the record's own id is the package identity. The cases for "plain" and
  // "Plain" depend on this.
  record.manifest_id = std::move(manifest_id);
  // The record lies beside the item folder under the same name plus ".json". The text is appended
  // because replace_extension would treat ".0+00000000" as an extension and cut it off. A fatal
  // assertion ends only this helper, so the calling test goes on after a failure here.
  ASSERT_TRUE(util::write_json(stdfs::path(item.string() + ".json"), record));
}

// Six digits again, but of a text: Library ids are told apart by a hash of the package id and a
// counter, not of a file.
std::string sha6(std::string_view text) {
  hash::Sha256 digest;
  digest.update(text);
  return digest.hex().substr(0, 6);
}

// The base id is the slug of the package id. If a record of the same kind holds it for another
// identity, the id becomes the base, a dash and six digits of the hash of the package id, a line
// break and a counter that starts at 0. The same package must get the same id again, or each
// import would create a second item.
TEST(LibraryIdForPackage, TheBaseIdUnlessAnotherIdentityHoldsIt) {
  test::TempDir tmp;
  const stdfs::path data = tmp / "data";
  // 56 + 1 + 7 characters make 64. A suffix of a dash and six digits takes 7, which leaves 57 for
  // the base, and the last of those is the dash. The expected id has one dash there, not two, and
  // is 63 characters long.
  const std::string long_base = std::string(56, 'a') + "-" + std::string(7, 'b');
  put_record(data, ModKind::Eml, "my-mod", "My Mod");
  put_record(data, ModKind::Eml, "plain", std::nullopt);
  put_record(data, ModKind::Eml, "taken", "other");
  // Takes the id that counter 0 would give, so the package "taken" has to go on to counter 1.
  put_record(data, ModKind::Eml, "taken-" + sha6("taken\n0"), "other too");
  put_record(data, ModKind::Eml, long_base, "someone");
  struct Case {
    ModKind kind;
    std::string package_id;
    std::string expected;
  };
  // Identity is compared exactly, not by slug. "My Mod" gets my-mod back because the record names
  // it, while the package "my-mod" has the same slug but is another mod and gets a suffix. The
  // hash covers the package id as written: "Plain\n0", not "plain\n0". For Flame my-mod is free,
  // since the record there belongs to another kind.
  const std::vector<Case> cases = {
      {ModKind::Eml, "fresh", "fresh"},
      {ModKind::Eml, "Fresh Pack", "fresh-pack"},
      {ModKind::Eml, "My Mod", "my-mod"},
      {ModKind::Eml, "my-mod", "my-mod-" + sha6("my-mod\n0")},
      {ModKind::Flame, "my-mod", "my-mod"},
      {ModKind::Eml, "plain", "plain"},
      {ModKind::Eml, "Plain", "plain-" + sha6("Plain\n0")},
      {ModKind::Eml, "taken", "taken-" + sha6("taken\n1")},
      {ModKind::Eml, long_base, std::string(56, 'a') + "-" + sha6(long_base + "\n0")},
      // A slug that begins with "." or "_" loses them: no Library id may begin so.
      {ModKind::Eml, "_Core", "core"},
      {ModKind::Eml, "._My Mod", "my-mod-" + sha6("._My Mod\n0")},
      {ModKind::Eml, "_._", "mod"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine_mods::library_id_for_package(data, c.kind, c.package_id), c.expected)
        << c.package_id;
  }
}

// A pack.toml without an id belongs to the pack found in its folder when the found id is the
// folder name's id, the one classification gives it.
TEST(PackMatchesFound, APackWithoutIdByItsFolderName) {
  json::Value no_id = json::Object{};
  no_id.as_object()->push_back({"version", "1.0.0"});
  // The id is added to the copy only. no_id has to stay without one for the cases that fall back
  // on the folder name.
  json::Value with_id = no_id;
  with_id.as_object()->push_back({"id", "pk"});
  // The version equals the one in both packs, so the id alone decides each case.
  const auto found = [](std::string id) {
    engines::DetectedMod mod;
    mod.id = std::move(id);
    mod.version = "1.0.0";
    return mod;
  };
  // A folder name without ASCII letters gives "mod-" and a hash of the name, so the bare "mod"
  // does not match and neither does the hash of another folder. A trailing slash must not hide the
  // folder name. A pack with its own id matches by that, whatever its folder is called. The table
  // holds references, so both packs have to outlive it.
  const struct {
    const json::Value& pack;
    std::string folder;
    std::string found_id;
    bool matches;
  } cases[] = {
      {no_id, "Оружие", "mod-0736fbba", true},
      {no_id, "Броня", "mod-0736fbba", false},
      {no_id, "Оружие", "mod", false},
      {no_id, "Cool Pack/", "cool-pack", true},
      {with_id, "Оружие", "pk", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine_mods::pack_matches_found(c.pack, stdfs::path("/m") / c.folder,
                                              found(c.found_id)),
              c.matches)
        << c.folder << " " << c.found_id;
  }
}

// Windows reserves device names such as con, nul and lpt3 even with an extension, so con.pack is
// refused, but "console" only begins like one and passes. Upper case, a leading dash, a trailing
// dot, the empty id and 65 characters fail the id's own rules. "enshwick" is refused because that
// folder belongs to the loader itself.
TEST(IsSafePackId, WindowsFolderRule) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"pack", true},      {"console", true},  {"com0", true},      {"my.pack_2-x", true},
      {"con", false},      {"CON", false},     {"con.pack", false}, {"lpt3.x", false},
      {"nul", false},      {"com9", false},    {"pack.", false},    {"enshwick", false},
      {"Pack", false},     {"", false},        {"-pack", false},    {std::string(65, 'a'), false},
  };
  for (const auto& [id, safe] : cases)
    EXPECT_EQ(engine_mods::is_safe_pack_id(id), safe) << id;
}

std::string dll(std::vector<std::string> exports) { return test::dll_image(std::move(exports)); }

// One package offered to the importer, and what should come of it.
struct ImportCase {
  const char* what;
  DetectedClass found_class;
  // No value and an empty string differ: without an id the name may supply one, but a declared
  // empty id is refused even when there is a name.
  std::optional<std::string> id;
  std::optional<std::string> version;
  std::optional<std::string> name;
  Files files;       // below "pkg" (a folder), or one entry "" for a lone file "pkg.dll"
  std::string skip;  // the skip reason, or the error message when `error` is set
  // Separates a failed import, where the call returns an error, from a skipped package, where the
  // call succeeds and the report gives the reason.
  bool error = false;
  // When stored: the record's id, version, manifest id and game folder, and the item's files.
  std::string stored_id = {};
  std::string stored_version = {};
  // Set when the Library id differs from the id the package declares, as for "Cool Mod" stored as
  // cool-mod. It stays empty when both are the same, or when the id came from the name.
  std::optional<std::string> manifest_id = {};
  std::optional<std::string> game_folder = {};
  std::vector<std::string> item_files = {};
};

// Keeps the temporary folder together with the results, so the stored files still exist while the
// caller checks them.
struct ImportRun {
  test::TempDir tmp;
  library::ImportReport report;
  Result<void> result;
  stdfs::path source;
};

std::unique_ptr<ImportRun> run_import(const ImportCase& c) {
  auto run = std::make_unique<ImportRun>();
  // A single entry with an empty name means that the package is one DLL file. Its content is then
  // written to pkg.dll itself instead of below a folder.
  const bool lone = c.files.size() == 1 && c.files.front().first.empty();
  run->source = run->tmp / (lone ? "pkg.dll" : "pkg");
  if (lone) {
    test::write_file(run->source, c.files.front().second);
  } else {
    stdfs::create_directories(run->source);
    for (const auto& [name, text] : c.files)
      test::write_file(run->source / name, text);
  }
  // The classification is filled in by hand instead of being run, so a case can pair a kind with
  // content that does not fit it. This is how the importer's own checks of the content are
  // reached.
  engines::DetectedMod found;
  // Differs from the real source path on purpose of the checks below: report entries must carry
  // the path that was offered, not the place the files were read from.
  found.path = "offered/pkg";
  found.description = "found it";
  found.detected_class = c.found_class;
  found.id = c.id;
  found.version = c.version;
  found.name = c.name;
  run->result = engine_mods::import_engine_package(run->tmp / "data", found, run->source,
                                                   {"folder", "offered"}, run->report);
  return run;
}

// Hidden entries of the library folder: work folders that were left.
std::vector<std::string> leftovers(const stdfs::path& data) {
  std::vector<std::string> names;
  // After an early refusal there is no library folder, and listing a missing one would fail.
  if (stdfs::exists(data / "library"))
    for (const std::string& name : test::names_in(data / "library"))
      if (name.starts_with("."))
        names.push_back(name);
  return names;
}

// The refusals that come after the package was copied into the work folder.
const std::vector<std::string> kCopyRefusals = {
    "the XHL companion must retain native-plugin.ini and must not be an EML package (src/mod.lua)",
    "invalid, unsupported or changed pack.toml, or no Enshwick mod DLL",
    "no DLL exporting shroudlink_mod_v2 or shroudlink_mod_v1",
    "an Ember mod folder holds exactly one library (.dll), and no other engine's mod DLL",
};

TEST(ImportEnginePackage, RefusalsErrorsAndStoredPackages) {
  const std::string no_id =
      "its manifest gives no usable id (empty, with control characters, or longer than 256): ask "
      "the author for a fixed version";
  const std::string greeneye = dll({"GreeneyeModStart"});
  // Declares the id "console". Offered as "com0" the same text no longer fits the classification
  // and is refused only after the copy, though com0 itself is an accepted pack id.
  const std::string pack = "id = \"console\"\nversion = \"1.0.0\"\n";
  const std::string sf_mod = R"({"id": "sf-pkg", "name": "SF Pkg", "version": "2.0.0"})";
  // The cases run from id checks to content checks to stored items. An id of 256 characters is
  // stored under its first 64 while the record keeps it whole, and 257 are refused. Versions are
  // completed: "1.2" becomes 1.2.0, "beta build" becomes 0.0.0-beta-build, and none becomes 0.0.0.
  // The oversized pack.toml is padded with "#", a TOML comment, so its size is the only thing
  // wrong. A ShroudForge package is stored under the values of its mod.json, not the found ones.
  const std::vector<ImportCase> cases = {
      {"no kind of ours", DetectedClass::Loader, "x", {}, {}, {{"a", ""}}, "found it"},
      {"no id and no name", DetectedClass::Eml, {}, {}, {}, {{"a", ""}}, no_id},
      {"a declared empty id", DetectedClass::Eml, "", {}, "Named", {{"a", ""}}, no_id},
      {"a control character", DetectedClass::Eml, "a\x7F", {}, {}, {{"a", ""}}, no_id},
      {"257 characters", DetectedClass::Eml, std::string(257, 'a'), {}, {}, {{"a", ""}}, no_id},
      {"256 characters", DetectedClass::Eml, std::string(256, 'a'), "1.0.0", {}, {{"a", ""}}, "",
       false, std::string(64, 'a'), "1.0.0", std::string(256, 'a'), {}, {"a"}},
      {"the name's slug", DetectedClass::Eml, {}, {}, "My Mod", {{"a", ""}}, "", false, "my-mod",
       "0.0.0", {}, {}, {"a"}},
      {"no mod id: its slug", DetectedClass::Eml, "Cool Mod", "1.2", {}, {{"a", ""}}, "", false,
       "cool-mod", "1.2.0", "Cool Mod", {}, {"a"}},
      {"a version that does not parse", DetectedClass::Eml, "v", "beta build", {}, {{"a", ""}},
       "", false, "v", "0.0.0-beta-build", {}, {}, {"a"}},
      {"81-character ShroudForge id", DetectedClass::ShroudForge, std::string(81, 's'), {}, {},
       {{"", "x"}},
       fmt::format("the package id \"{}\" is not a valid ShroudForge package id (ASCII letters, "
                   "digits, . _ -, at most 80): ShroudForge would not load it, so the author has "
                   "to change it",
                   std::string(81, 's'))},
      {"a ShroudForge id quoted", DetectedClass::ShroudForge, "a\\b\"c", {}, {}, {{"", "x"}},
       "the package id \"a\\\\b\\\"c\" is not a valid ShroudForge package id (ASCII letters, "
       "digits, . _ -, at most 80): ShroudForge would not load it, so the author has to change "
       "it"},
      {"ShroudForge refuses the package", DetectedClass::ShroudForge, "sf", {}, {},
       {{"mod.json", R"({"id": "sf", "name": "x", "version": "1"})"}},
       "not a ShroudForge package Quol can run: ShroudForge would refuse mod.json version: "
       "expected a strict three-part version with at most a prerelease or build suffix"},
      {"a ShroudForge package's own id, name and version", DetectedClass::ShroudForge, "found",
       "9.9.9", "Found", {{"mod.json", sf_mod}}, "", false, "sf-pkg", "2.0.0", {}, {},
       {"mod.json"}},
      {"Enshwick upper case", DetectedClass::Enshwick, "Enshwick", {}, {}, {{"a.dll", ""}},
       "the pack id \"Enshwick\" is not a valid mod id: Enshwick packs use lower case letters, "
       "digits, . _ - (at most 64)"},
      {"Enshwick's own folder", DetectedClass::Enshwick, "enshwick", {}, {}, {{"a.dll", ""}},
       "the id \"enshwick\" is Enshwick's own loader folder, not a mod"},
      {"Enshwick con", DetectedClass::Enshwick, "con", {}, {}, {{"a.dll", ""}},
       "the pack id \"con\" is not a safe Windows folder name"},
      {"Enshwick lpt3.x", DetectedClass::Enshwick, "lpt3.x", {}, {}, {{"a.dll", ""}},
       "the pack id \"lpt3.x\" is not a safe Windows folder name"},
      {"Enshwick pack.toml over 1 MiB", DetectedClass::Enshwick, "console", {}, {},
       {{"pack.toml", pack + std::string(1'048'577, '#')}},
       "its pack.toml is invalid or uses metadata Quol can't read"},
      {"Enshwick pack of another id", DetectedClass::Enshwick, "com0", "1.0.0", {},
       {{"pack.toml", pack}}, "invalid, unsupported or changed pack.toml, or no Enshwick mod DLL"},
      {"Enshwick pack without pack.toml or DLL", DetectedClass::Enshwick, "com0", {}, {},
       {{"a.dll", greeneye}}, "invalid, unsupported or changed pack.toml, or no Enshwick mod DLL"},
      {"Enshwick pack", DetectedClass::Enshwick, "console", "1.0.0", {}, {{"pack.toml", pack}}, "",
       false, "console", "1.0.0", {}, {}, {"pack.toml"}},
      {"Enshwick DLL pack", DetectedClass::Enshwick, "dllpack", {}, {},
       {{"e.dll", dll({"enshwick_mod_init"})}}, "", false, "dllpack", "0.0.0", {}, {}, {"e.dll"}},
      {"XHL-Core lone file", DetectedClass::Xhl, "my-plugin", {}, {}, {{"", "x"}},
       "add the original XHL-Core plugin folder with its native-plugin.ini, using a safe Windows "
       "folder name"},
      {"XHL-Core unsafe name", DetectedClass::Xhl, "aux", {}, {}, {{"native-plugin.ini", ""}},
       "add the original XHL-Core plugin folder with its native-plugin.ini, using a safe Windows "
       "folder name"},
      {"XHL-Core without its ini", DetectedClass::Xhl, "my-plugin", {}, {}, {{"p.dll", ""}},
       "the XHL companion must retain native-plugin.ini and must not be an EML package "
       "(src/mod.lua)"},
      {"XHL-Core with src/mod.lua", DetectedClass::Xhl, "my-plugin", {}, {},
       {{"native-plugin.ini", ""}, {"src/mod.lua", ""}},
       "the XHL companion must retain native-plugin.ini and must not be an EML package "
       "(src/mod.lua)"},
      {"XHL-Core plugin", DetectedClass::Xhl, "my-plugin", "0.0.0", {},
       {{"native-plugin.ini", ""}, {"p.dll", "x"}}, "", false, "my-plugin", "0.0.0", {},
       "my-plugin", {"native-plugin.ini", "p.dll"}},
      {"Greeneye folder with its mod.json", DetectedClass::GreenEye, "g", "1.0.0", {},
       {{"mod.json", R"({"id": "g"})"}, {"x.dll", "x"}}, "", false, "g", "1.0.0", {}, {},
       {"mod.json", "x.dll"}},
      {"Greeneye folder without mod.json", DetectedClass::GreenEye, "g", "1.0.0", {},
       {{"b.dll", greeneye}, {"a.dll", greeneye}}, "", false, "g", "1.0.0", {}, {},
       {"a.dll", "b.dll", "mod.json"}},
      {"Greeneye folder without its DLL", DetectedClass::GreenEye, "g", {}, {},
       {{"a.dll", dll({"FlameStartRuntime"})}}, "no Greeneye Loader mod DLL in it", true},
      {"Shroudtopia folder without its DLL", DetectedClass::Shroudtopia, "s", {}, {},
       {{"readme.txt", ""}}, "no Shroudtopia mod DLL in it", true},
      {"Flame folder without flame.json", DetectedClass::Flame, "f", {}, {},
       {{"f.dll", dll({"FlameStartRuntime"})}}, "", false, "f", "0.0.0", {}, {},
       {"f.dll", "flame.json"}},
      {"lone Greeneye DLL", DetectedClass::GreenEye, "gmod", "1.0.0", {}, {{"", greeneye}}, "",
       false, "gmod", "1.0.0", {}, {}, {"mod.json", "pkg.dll"}},
      {"lone Shroudlink DLL", DetectedClass::ShroudLink, "sl", {}, {}, {{"", "x"}}, "", false,
       "sl", "0.0.0", {}, {}, {"pkg.dll"}},
      {"Shroudlink folder without its DLL", DetectedClass::ShroudLink, "sl", {}, {},
       {{"a.dll", greeneye}}, "no DLL exporting shroudlink_mod_v2 or shroudlink_mod_v1"},
      {"lone Ember DLL", DetectedClass::Ember, "e", {}, {}, {{"", "x"}},
       "add the Ember mod's folder (ember/mods/<mod>/), not the DLL alone"},
      {"Ember folder of two DLLs", DetectedClass::Ember, "e", {}, {},
       {{"a.dll", dll({})}, {"b.dll", dll({})}},
       "an Ember mod folder holds exactly one library (.dll), and no other engine's mod DLL"},
      {"Ember folder", DetectedClass::Ember, "e", {}, {}, {{"a.dll", dll({"Run"})}, {"cfg.ini", ""}},
       "", false, "e", "0.0.0", {}, {}, {"a.dll", "cfg.ini"}},
  };
  for (const ImportCase& c : cases) {
    const auto run = run_import(c);
    const stdfs::path data = run->tmp / "data";
    // Checked before the outcome is looked at, because the branches for errors and refusals leave
    // the loop early and the work folder has to be gone after those as well.
    EXPECT_EQ(leftovers(data), std::vector<std::string>{}) << c.what;
    if (c.error) {
      ASSERT_FALSE(run->result) << c.what;
      EXPECT_EQ(run->result.error().message, c.skip) << c.what;
      continue;
    }
    ASSERT_TRUE(run->result) << c.what << ": " << run->result.error().message;
    if (!c.skip.empty()) {
      using Entry = std::pair<std::string, std::string>;
      // Comparing the whole list also proves that a package is skipped once, with one reason.
      EXPECT_EQ(run->report.skipped, std::vector<Entry>{Entry("offered/pkg", c.skip)}) << c.what;
      EXPECT_TRUE(run->report.imported.empty()) << c.what;
      // Refusals of the id come before anything is written; those of the copy leave nothing.
      if (std::ranges::find(kCopyRefusals, c.skip) == kCopyRefusals.end())
        EXPECT_FALSE(stdfs::exists(data)) << c.what;
      else
        EXPECT_EQ(test::names_in(data / "library"), std::vector<std::string>{}) << c.what;
      continue;
    }
    // The streamed text is evaluated only when the check fails, and then the list has an entry, so
    // the index is valid. The same holds for the error message streamed above.
    EXPECT_TRUE(run->report.skipped.empty()) << c.what << ": " << run->report.skipped[0].second;
    ASSERT_EQ(run->report.imported.size(), 1u) << c.what;
    const library::LibraryItemKey& key = run->report.imported.front();
    EXPECT_EQ(key.id, c.stored_id) << c.what;
    EXPECT_EQ(key.version, c.stored_version) << c.what;
    auto folder = library::find_existing_library_item(data, key);
    ASSERT_TRUE(folder) << c.what;
    // The exact list of files shows both that nothing was lost and that a manifest was added where
    // one was needed: the Greeneye folder with two DLLs gains mod.json, while a lone Shroudlink
    // DLL gains nothing.
    EXPECT_EQ(test::names_in(*folder), c.item_files) << c.what;
    auto record = library::read_import_record(data, key);
    ASSERT_TRUE(record) << c.what;
    EXPECT_EQ(record->manifest_id, c.manifest_id) << c.what;
    EXPECT_EQ(record->game_folder, c.game_folder) << c.what;
    // The digest is taken again from the stored folder, so a generated manifest has to be written
    // before the importer computes the hash for the record.
    EXPECT_EQ(record->hash, hash::folder_content_digest(*folder).value()) << c.what;
    EXPECT_EQ(record->source, (records::ImportSource{"folder", "offered"})) << c.what;
    EXPECT_TRUE(record->side && record->clients) << c.what;
  }
}

TEST(ImportEnginePackage, ALoneDllCountsItsManifestInTheSize) {
  const std::string flame = dll({"FlameStartRuntime"});
  // The kind is Flame and the package is a lone DLL, so the importer has to write the flame.json
  // that names it.
  const auto run = run_import({"lone Flame DLL", DetectedClass::Flame, "f", "1.0.0", {},
                               {{"", flame}}, ""});
  ASSERT_TRUE(run->result) << run->result.error().message;
  ASSERT_EQ(run->report.imported.size(), 1u);
  const stdfs::path data = run->tmp / "data";
  const auto record = library::read_import_record(data, run->report.imported.front());
  ASSERT_TRUE(record);
  // The exact bytes matter, since their length enters the expected size: this text adds 23 bytes
  // to those of the DLL. A change in indentation or in the final line break would fail both
  // checks.
  const std::string manifest = "{\n  \"dll\": \"pkg.dll\"\n}\n";
  EXPECT_EQ(record->size, flame.size() + manifest.size());
  const stdfs::path item =
      library::find_existing_library_item(data, run->report.imported.front()).value();
  EXPECT_EQ(test::read_file(item / "flame.json"), manifest);
  EXPECT_EQ(record->side, Side::Both);
  EXPECT_EQ(record->clients, Clients::Mod);
}

// A package with a native-plugin.ini also gets a game folder in its record and a note that says
// so, whether it was found as an XHL-Core plugin or as an EML package. The EML package without
// that file gets neither.
TEST(ImportEnginePackage, NotesOnPackagesXhlCoreLoads) {
  struct Case {
    const char* what;
    DetectedClass found_class;
    std::optional<std::string> name;
    std::string folder;
    Files files;
    std::optional<std::string> game_folder;
    std::string note;  // empty: none
  };
  // The game folder comes from the offered folder without its copy number, so "My Mod (2)" gives
  // "My Mod". The note begins with the mod's name when there is one, as with "Fancy".
  const std::vector<Case> cases = {
      {"an XHL-Core plugin", DetectedClass::Xhl, {}, "my-plugin", {{"native-plugin.ini", ""}},
       "my-plugin",
       "my-plugin: requires XHL-Core: only that separately installed host runs it; Quol never "
       "loads this plugin DLL itself, so Quol copies it into the game's mods\\my-plugin folder "
       "while a profile with it is active"},
      {"an EML package that is also a plugin", DetectedClass::Eml, "Fancy", "My Mod (2)",
       {{"native-plugin.ini", ""}, {"mod.json", "{}"}}, "My Mod",
       "Fancy: it is also an XHL-Core plugin (native-plugin.ini), which XHL-Core loads from the "
       "game's mods folder, so Quol copies it into the game's mods\\My Mod folder while a "
       "profile with it is active"},
      {"an EML package alone", DetectedClass::Eml, "Plain", "plain", {{"mod.json", "{}"}}, {}, ""},
  };
  for (const Case& c : cases) {
    test::TempDir tmp;
    const stdfs::path source = tmp / c.folder;
    for (const auto& [name, text] : c.files)
      test::write_file(source / name, text);
    engines::DetectedMod found;
    found.path = c.folder;
    found.detected_class = c.found_class;
    found.id = "my-plugin";
    found.name = c.name;
    library::ImportReport report;
    // Imports the same package twice into one report. The second round finds the item in place, so
    // it must appear under already, without a second entry under imported and without repeating
    // the note.
    for (int round = 0; round < 2; ++round) {
      auto result = engine_mods::import_engine_package(tmp / "data", found, source,
                                                       {"folder", c.folder}, report);
      ASSERT_TRUE(result) << c.what << ": " << result.error().message;
    }
    using Entry = std::pair<std::string, std::string>;
    EXPECT_EQ(report.notes, c.note.empty() ? std::vector<Entry>{}
                                           : std::vector<Entry>{Entry(c.folder, c.note)})
        << c.what;
    // Fatal, because the record is looked up through the first entry below.
    ASSERT_EQ(report.imported.size(), 1u) << c.what;
    EXPECT_EQ(report.already, report.imported) << c.what;
    EXPECT_EQ(library::read_import_record(tmp / "data", report.imported.front())->game_folder,
              c.game_folder)
        << c.what;
  }
}

}  // namespace
}  // namespace quol::engine_import_test
