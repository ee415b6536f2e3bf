// The re-apply of a game folder's active profile after a runtime install: when two profile files
// count as the same, the activation record refreshed from the game's file, the merge of earlier
// notes, and the re-apply itself: nothing to do, the quick path (placements and chain list
// renewed, the file left alone, a running game left alone) and the full path.
#include "manage/profiles/reapply.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "manage/chain/list.hpp"
#include "manage/placement/receipts.hpp"
#include "manage/profiles/activation.hpp"
#include "manage/profiles/activation_record.hpp"
#include "manage/profiles/profile_build.hpp"
#include "manage/profiles/store.hpp"
#include "support/idle_process.hpp"
#include "support/library_items.hpp"
#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::reapply_test {
namespace {

namespace stdfs = std::filesystem;
using namespace profile;

using Strings = std::vector<std::string>;

// ---- profile_files_match ----

ProfileFile sample_file() {
  ProfileFile file;
  file.schema = "https://example.invalid/profile.schema.json";
  file.id = "p";
  file.name = "P";
  file.generation = 3;
  file.written = "2026-01-01T00:00:00Z";
  file.writer = "quol-manage 0.2.0";
  file.path_mode = PathMode::Native;
  file.config_dir = "/data/profiles/p/config";
  file.fingerprint = "qms1:abc";
  file.mods.quol = {{"q", "1.0.0", "/data/library/quol/q", "qdh1:1", true}};
  file.mods.plugin = {{"pl", "1.0.0", "/data/library/plugin/pl.dll", "f00d", true}};
  return file;
}

TEST(ProfileFilesMatch, OnlyTheWriteStampsMayDiffer) {
  struct Case {
    const char* what;
    std::function<void(ProfileFile&)> change;
    bool match;
  };
  const Case cases[] = {
      {"nothing", [](ProfileFile&) {}, true},
      {"$schema absent", [](ProfileFile& f) { f.schema.reset(); }, true},
      {"generation", [](ProfileFile& f) { f.generation = 9; }, true},
      {"written", [](ProfileFile& f) { f.written = "2027-01-01T00:00:00Z"; }, true},
      {"writer absent", [](ProfileFile& f) { f.writer.reset(); }, true},
      {"all four",
       [](ProfileFile& f) {
         f = ProfileFile{.id = f.id,
                         .name = f.name,
                         .path_mode = f.path_mode,
                         .config_dir = f.config_dir,
                         .fingerprint = f.fingerprint,
                         .mods = f.mods};
       },
       true},
      {"format", [](ProfileFile& f) { f.format = 0; }, false},
      {"name absent", [](ProfileFile& f) { f.name.reset(); }, false},
      {"path mode absent", [](ProfileFile& f) { f.path_mode.reset(); }, false},
      {"path mode", [](ProfileFile& f) { f.path_mode = PathMode::Z; }, false},
      {"data dir present", [](ProfileFile& f) { f.data_dir = "/data/profiles/p/data"; }, false},
      {"drop-ins", [](ProfileFile& f) { f.dropins = std::vector<ModKind>{}; }, false},
      {"fingerprint", [](ProfileFile& f) { f.fingerprint = "qms1:abd"; }, false},
      {"server", [](ProfileFile& f) { f.server = BoundServer{}; }, false},
      {"a mod's path", [](ProfileFile& f) { f.mods.quol[0].path += "/"; }, false},
      {"a mod's enabled", [](ProfileFile& f) { f.mods.quol[0].enabled = false; }, false},
      {"a mod's hash absent", [](ProfileFile& f) { f.mods.quol[0].hash.reset(); }, false},
      {"a plugin's id absent", [](ProfileFile& f) { f.mods.plugin[0].id.reset(); }, false},
      {"a mod more", [](ProfileFile& f) { f.mods.ember.push_back(f.mods.quol[0]); }, false},
      {"id case", [](ProfileFile& f) { f.id = "P"; }, false},
  };
  for (const Case& c : cases) {
    ProfileFile changed = sample_file();
    c.change(changed);
    EXPECT_EQ(profile_files_match(sample_file(), changed), c.match) << c.what;
    EXPECT_EQ(profile_files_match(changed, sample_file()), c.match) << c.what;
  }
}

// ---- merge_activation_lists ----

TEST(MergeActivationLists, GivenListsFirstThenEarlierEntriesNotYetThere) {
  struct Case {
    Strings earlier;
    Strings given;
    Strings merged;
  };
  const Case cases[] = {
      {{}, {}, {}},
      {{"a", "b"}, {}, {"a", "b"}},
      {{}, {"x", "x"}, {"x", "x"}},  // the given list is taken as it is
      {{"a", "b"}, {"b", "c"}, {"b", "c", "a"}},
      {{"a", "a", "c"}, {"c"}, {"c", "a"}},  // earlier duplicates dropped too
  };
  for (const Case& c : cases) {
    Activation activation;
    activation.kept_files = c.earlier;
    activation.warnings = c.earlier;
    activation.warnings.push_back("only a warning");
    merge_activation_lists(activation, c.given, c.given);
    EXPECT_EQ(activation.kept_files, c.merged);
    Strings warnings = c.merged;
    warnings.push_back("only a warning");
    EXPECT_EQ(activation.warnings, warnings);
  }
}

// ---- a game folder with a stored profile ----

const std::string kEmfLoader = test::dll_image({"emf_loader_identity"}, "");
const std::string kGreeneyeLoader = test::dll_image({}, "..greeneye..");

// A Windows client folder with Quol's folder and EMF's loader, and profile p holding an EMF mod
// and a native mod that loads at dllmain.
struct Fixture {
  test::TempDir root;
  stdfs::path data = root / "data";
  stdfs::path game = root / "game";
  stdfs::path profile_json = game / "quol/profile.json";
  GameInstall install;

  Fixture() {
    install.id = "game-1";
    install.path = game;
    install.exe = "enshrouded.exe";
    install.platform = Platform::Windows;
    install.path_mode = PathMode::Native;
    test::write_file(game / "enshrouded.exe", "the game");
    test::write_file(game / "dinput8.dll", kEmfLoader);
    stdfs::create_directories(game / "quol");
    Profile profile = create_profile(data, "P", std::nullopt).value();
    const test::StoredItem e = test::put_library_item(
        data, ModKind::Emf, "e", "1.0.0", {{"mod.json", R"({"id": "e"})"}, {"mod.dll", "code"}});
    const test::StoredItem n = test::put_library_item(
        data, ModKind::Native, "n", "1.0.0",
        {{"native.json",
          R"({"id": "n", "version": "1.0.0", "dlls": ["n.dll"], "phase": "dllmain"})"},
         {"n.dll", "native code"}});
    profile.mods.emf = {e.mod()};
    profile.mods.native = {n.mod()};
    save_profile(data, profile).value();
  }

  Profile stored() const { return load_profile(data, "p").value(); }
  Activation activate() const { return activate_profile(data, "p", install).value(); }
  ProfileFile game_file() const { return read_profile_file(game).value().value(); }
  void write_game_file(const ProfileFile& file) const {
    ASSERT_TRUE(util::write_profile_file_json(profile_json, file));
  }
  stdfs::path record_path() const { return activation_record_path(data, install).value(); }
  // The folder placement made for EMF mod e.
  stdfs::path placed_copy() const {
    const records::PlacementList placed = engine_mods::read_placements(game).value();
    EXPECT_EQ(placed.size(), 1u);
    return placed.empty() ? stdfs::path() : placed[0].path;
  }
  Result<std::optional<Activation>> reapply() const {
    return reapply_active_profile(data, install);
  }
};

// The entries of the chain-load list's `[profile]` section.
Strings profile_entries(const stdfs::path& game) {
  Strings paths;
  if (auto list = chain::read_chain_list(game)) {
    for (const chain::ChainEntry& entry : list->profile)
      paths.push_back(entry.path);
  }
  return paths;
}

// ---- refresh_activation_record ----

TEST(RefreshActivationRecord, TheStoredRecordWhenItMatchesElseOneFromTheFile) {
  Fixture f;
  EXPECT_EQ(refresh_activation_record(f.data, f.install).value(), std::nullopt);

  const Activation activated = f.activate();
  EXPECT_EQ(refresh_activation_record(f.data, f.install).value(), activated);

  // Another generation in the game's file: a record made from the file.
  ProfileFile file = f.game_file();
  file.generation = 7;
  file.path_mode.reset();
  file.written.reset();
  f.write_game_file(file);
  Activation expected;
  expected.game_id = "game-1";
  expected.profile_id = "p";
  expected.generation = 7;
  expected.path_mode = PathMode::Native;  // the install's, the file has none
  expected.profile_json = f.profile_json.string();
  expected.fingerprint = file.fingerprint.value();
  EXPECT_EQ(refresh_activation_record(f.data, f.install).value(), expected);

  // A record that cannot be read counts as none.
  file = f.game_file();
  file.generation = activated.generation;
  f.write_game_file(file);
  test::write_file(f.record_path(), "{");
  expected.generation = activated.generation;
  EXPECT_EQ(refresh_activation_record(f.data, f.install).value(), expected);

  // A game file that cannot be read is the error.
  test::write_file(f.profile_json, "not json");
  EXPECT_FALSE(refresh_activation_record(f.data, f.install));
}

// ---- reapply_active_profile ----

TEST(ReapplyActiveProfile, NothingToReapplyChangesNothing) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> setup;
  };
  const Case cases[] = {
      {"no profile file", [](Fixture&) {}},
      {"the stored profile was deleted",
       [](Fixture& f) {
         f.activate();
         stdfs::remove_all(f.data / "profiles/p");
       }},
      {"the stored profile breaks its rules",
       [](Fixture& f) {
         f.activate();
         test::write_file(f.data / "profiles/p/meta.json", "{}");
       }},
      {"activated from another data folder",
       [](Fixture& f) {
         f.activate();
         ProfileFile file = f.game_file();
         file.config_dir = (f.root / "other/profiles/p/config").string();
         f.write_game_file(file);
         stdfs::remove(f.record_path());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    c.setup(f);
    // Whatever a re-apply would renew is gone, so that a change would show.
    if (stdfs::exists(f.game / "emf"))
      stdfs::remove_all(f.placed_copy());
    stdfs::remove(f.game / "quol/chain.ini");
    const auto game_before = test::tree_of(f.game);
    const auto data_before = test::tree_of(f.data);
    auto reapplied = f.reapply();
    ASSERT_TRUE(reapplied) << reapplied.error().message;
    EXPECT_EQ(*reapplied, std::nullopt);
    EXPECT_EQ(test::tree_of(f.game), game_before);
    EXPECT_EQ(test::tree_of(f.data), data_before);
  }
}

TEST(ReapplyActiveProfile, AnUnreadableProfileFileIsTheError) {
  Fixture f;
  f.activate();
  std::string text = test::read_file(f.profile_json);
  text.replace(text.find("\"format\": 1"), 11, "\"format\": 2");
  test::write_file(f.profile_json, text);
  auto reapplied = f.reapply();
  ASSERT_FALSE(reapplied);
  EXPECT_EQ(reapplied.error().message, "quol/profile.json format 2 (this Quol reads format 1)");
}

TEST(ReapplyActiveProfile, QuickPathRenewsPlacementsAndChainListAndReportsNothing) {
  Fixture f;
  f.activate();
  const stdfs::path copy = f.placed_copy();
  const Strings entries = profile_entries(f.game);
  ASSERT_EQ(entries.size(), 1u);
  const std::string file_before = test::read_file(f.profile_json);
  const std::string record_before = test::read_file(f.record_path());
  stdfs::remove_all(copy);
  stdfs::remove(f.game / "quol/chain.ini");

  auto reapplied = f.reapply();
  ASSERT_TRUE(reapplied) << reapplied.error().message;
  EXPECT_EQ(*reapplied, std::nullopt);
  EXPECT_EQ(test::read_file(copy / "mod.dll"), "code");
  EXPECT_EQ(profile_entries(f.game), entries);
  EXPECT_EQ(test::read_file(f.profile_json), file_before);
  EXPECT_EQ(test::read_file(f.record_path()), record_before);
}

TEST(ReapplyActiveProfile, QuickPathReportsAKeptCopyWithTheRecordOnDiskUnchanged) {
  Fixture f;
  const Activation activated = f.activate();
  const stdfs::path copy = f.placed_copy();
  test::write_file(copy / "mod.dll", "changed by the player");
  const std::string file_before = test::read_file(f.profile_json);
  const std::string record_before = test::read_file(f.record_path());

  auto reapplied = f.reapply();
  ASSERT_TRUE(reapplied) << reapplied.error().message;
  ASSERT_TRUE(*reapplied);
  const Activation& record = **reapplied;
  ASSERT_EQ(record.retained.size(), 1u);
  EXPECT_EQ(record.retained[0].path, copy);
  EXPECT_TRUE(record.retained[0].may_run);
  // The stored record with the placement's lists in place of its own.
  Activation expected = activated;
  expected.retained = record.retained;
  expected.own_loaders = record.own_loaders;
  expected.kept_files = record.kept_files;
  expected.warnings = record.warnings;
  EXPECT_EQ(record, expected);
  EXPECT_EQ(test::read_file(copy / "mod.dll"), "changed by the player");
  EXPECT_EQ(test::read_file(f.profile_json), file_before);
  EXPECT_EQ(test::read_file(f.record_path()), record_before);
}

TEST(ReapplyActiveProfile, QuickPathLeavesARunningGameAlone) {
  Fixture f;
  f.activate();
  const stdfs::path copy = f.placed_copy();
  stdfs::remove_all(copy);
  stdfs::remove(f.game / "quol/chain.ini");
  host::process::Child running = test::start_idle_copy(f.game / "enshrouded.exe");

  auto reapplied = f.reapply();
  ASSERT_TRUE(reapplied) << reapplied.error().message;
  EXPECT_EQ(*reapplied, std::nullopt);
  EXPECT_FALSE(stdfs::exists(copy));
  EXPECT_FALSE(stdfs::exists(f.game / "quol/chain.ini"));
}

TEST(ReapplyActiveProfile, AChangedModPathActivatesTheProfileAgain) {
  Fixture f;
  const Activation first = f.activate();
  const ProfileFile good = f.game_file();
  ProfileFile changed = good;
  changed.mods.emf[0].path += "-moved";
  f.write_game_file(changed);

  auto reapplied = f.reapply();
  ASSERT_TRUE(reapplied) << reapplied.error().message;
  ASSERT_TRUE(*reapplied);
  EXPECT_EQ((*reapplied)->generation, first.generation + 1);
  const ProfileFile rewritten = f.game_file();
  EXPECT_EQ(rewritten.generation, first.generation + 1);
  EXPECT_TRUE(profile_files_match(rewritten, good));
  EXPECT_EQ(util::read_activation_json(f.record_path()).value(), *reapplied);
}

// A file that an activation stopped before its record wrote (only the pending activation names
// it) is activated again in full, though the stored profile still gives it: the record is
// written and the pending activation goes. Any other pending activation goes too.
TEST(ReapplyActiveProfile, AnUnfinishedActivationIsActivatedAgain) {
  Fixture f;
  const Activation first = f.activate();
  const ProfileFile file = f.game_file();
  const PendingActivation pending{"p", first.generation + 1, first.fingerprint, "2026-01-01T00:00:00Z"};
  ProfileFile written = file;
  written.generation = pending.generation;
  written.written = pending.written;
  f.write_game_file(written);
  const stdfs::path pending_path = pending_activation_path(f.data, f.install).value();
  ASSERT_TRUE(util::write_pending_activation_json(pending_path, pending));

  auto reapplied = f.reapply();
  ASSERT_TRUE(reapplied) << reapplied.error().message;
  ASSERT_TRUE(*reapplied);
  EXPECT_EQ((*reapplied)->generation, first.generation + 2);
  EXPECT_EQ(util::read_activation_json(f.record_path()).value(), *reapplied);
  EXPECT_FALSE(stdfs::exists(pending_path));
  EXPECT_TRUE(profile_files_match(f.game_file(), file));

  // A pending activation that names no file (its run stopped before the profile file) goes on
  // the quick path, which leaves the file as it is.
  const std::string before = test::read_file(f.profile_json);
  ASSERT_TRUE(util::write_pending_activation_json(
      pending_path, {"p", first.generation + 3, first.fingerprint, "2026-01-01T00:00:00Z"}));
  ASSERT_TRUE(f.reapply());
  EXPECT_FALSE(stdfs::exists(pending_path));
  EXPECT_EQ(test::read_file(f.profile_json), before);
}

TEST(ReapplyActiveProfile, AFileWithoutPathModeOnWindowsIsWrittenNative) {
  Fixture f;
  // A prefix whose Z: drive maps the host: only the platform makes the mode native.
  f.install.prefix = f.root / "pfx";
  stdfs::create_directories(f.root / "pfx/dosdevices");
  stdfs::create_directory_symlink("/", f.root / "pfx/dosdevices/z:");
  f.activate();
  ProfileFile file = f.game_file();
  file.path_mode.reset();
  f.write_game_file(file);

  auto reapplied = f.reapply();
  ASSERT_TRUE(reapplied) << reapplied.error().message;
  ASSERT_TRUE(*reapplied);
  EXPECT_EQ((*reapplied)->path_mode, PathMode::Native);
  const ProfileFile rewritten = f.game_file();
  EXPECT_EQ(rewritten.path_mode, PathMode::Native);
  file.path_mode = PathMode::Native;
  EXPECT_TRUE(profile_files_match(rewritten, file));
}

TEST(ReapplyActiveProfile, APlacementThatChangesTheFileLeadsToTheFullPathWithItsNotes) {
  Fixture f;
  const Activation first = f.activate();
  // Greeneye's loader arrives with a Greeneye mod in the profile; the game's file names the
  // mod's library item, as the profile gives it while no copy is placed.
  test::write_file(f.game / "cfgmgr32.dll", kGreeneyeLoader);
  Profile profile = f.stored();
  const test::StoredItem g = test::put_library_item(
      f.data, ModKind::GreenEye, "g", "1.0.0", {{"mod.json", R"({"id": "g"})"}, {"g.dll", "g"}});
  profile.mods.greeneye = {g.mod()};
  save_profile(f.data, profile).value();
  ProfileFile before = build_profile_file(f.data, f.stored(), f.install, PathMode::Native).value();
  before.generation = first.generation;
  f.write_game_file(before);
  const stdfs::path copy = f.game / "greeneye/g";
  ASSERT_FALSE(stdfs::exists(copy));
  // A kept copy, which the quick path's placement reports and the activation's sees again.
  test::write_file(f.placed_copy() / "mod.dll", "changed by the player");

  auto reapplied = f.reapply();
  ASSERT_TRUE(reapplied) << reapplied.error().message;
  ASSERT_TRUE(*reapplied);
  const Activation& record = **reapplied;
  EXPECT_EQ(record.generation, first.generation + 1);
  EXPECT_EQ(f.game_file().mods.greeneye.at(0).path, copy.string());
  EXPECT_NE(before.mods.greeneye.at(0).path, copy.string());
  // The two placements' reports merged without repeats.
  ASSERT_EQ(record.retained.size(), 1u);
  for (const auto* list : {&record.kept_files, &record.warnings, &record.safety_notes}) {
    for (std::size_t i = 0; i < list->size(); ++i)
      EXPECT_EQ(std::ranges::count(*list, (*list)[i]), 1) << (*list)[i];
  }
}

}  // namespace
}  // namespace quol::reapply_test
