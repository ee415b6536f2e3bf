// Activation, re-activation and deactivation of a copy-mode game folder with the host layer
// failing each of its mutating calls in turn, one per run: quol/profile.json is always the
// previous file or the new one, whole, and the same operation run again without a fault leaves
// what one clean run leaves (the generation and the copy count may differ).
//
// One outcome differs by design: a re-activation that failed once it had replaced
// quol/profile.json leaves the data folder's earlier record, which no longer matches the file,
// so the next run takes the game's config copy for another data folder's and sets it aside in
// quol/backups with its note before copying the config afresh. The player's config files must
// then be whole in that backup.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "host/clock.hpp"
#include "host/fs.hpp"
#include "manage/formats/json_record.hpp"
#include "manage/foundation/util.hpp"
#include "manage/placement/receipts.hpp"
#include "manage/profiles/activation.hpp"
#include "manage/profiles/activation_record.hpp"
#include "manage/profiles/reapply.hpp"
#include "manage/profiles/store.hpp"
#include "support/fault_walk.hpp"
#include "support/install_folder.hpp"
#include "support/library_items.hpp"
#include "support/temp_dir.hpp"

namespace quol::activation_faults_test {
namespace {

namespace stdfs = std::filesystem;
using host::fs::FaultOp;
using Files = std::map<std::string, std::string>;

constexpr host::clock::Instant kNow{1767225600, 0};  // 2026-01-01T00:00:00Z
constexpr std::string_view kStamp = "20260101T000000Z";

// Every kind of call the seam can fail; a kind the operations never use ends after one run.
constexpr std::array kFaults = {FaultOp::Write,   FaultOp::Rename, FaultOp::CreateDir,
                                FaultOp::Remove,  FaultOp::Sync,   FaultOp::CopyData,
                                FaultOp::HardLink};

// The player's config in the data folder, and what the game changed and added in its copy.
const Files kPlayerConfig = {{"player.cfg", "the player's settings"}};
const Files kGameChanges = {{"player.cfg", "changed in the game"},
                            {"sub/added.cfg", "added in the game"}};

// A manual client folder (platform wine, no prefix: copy mode) with Quol's folder and a data
// folder whose stored profile "p" holds a Quol mod, a native mod loading at dllmain with a
// settings folder (placed in the game's mods folder) and a ShroudForge mod (placed there too).
// The clock stands still, so that every run writes the same times.
struct World {
  test::InstallFolder f;
  host::clock::FixedClock clock{kNow};
  test::StoredItem quol1 = test::put_library_item(
      f.data, ModKind::Quol, "q", "1.0.0",
      {{"quol.mod.json", R"({"id": "q", "version": "1.0.0", "apiVersion": "0.2"})"},
       {"data/a.txt", "q 1"}});
  test::StoredItem quol2 = test::put_library_item(
      f.data, ModKind::Quol, "q", "2.0.0",
      {{"quol.mod.json", R"({"id": "q", "version": "2.0.0", "apiVersion": "0.2"})"},
       {"data/a.txt", "q 2"}});
  test::StoredItem native = test::put_library_item(
      f.data, ModKind::Native, "n", "1.0.0",
      {{"native.json", R"({"id": "n", "version": "1.0.0", "dlls": ["n.dll"], "phase": "dllmain"})"},
       {"n.dll", "native code"},
       {"mods/nset/config.ini", "a=1"}});
  test::StoredItem forge = test::put_library_item(
      f.data, ModKind::ShroudForge, "s", "1.0.0",
      {{"mod.json", R"({"id": "s", "name": "S", "version": "1.0.0"})"}, {"mod.lua", "code"}});

  World() {
    f.game.id = "g";
    f.game.platform = Platform::Wine;
    stdfs::create_directories(f.game_folder / "quol");
    EXPECT_TRUE(profile::create_profile(f.data, "P", std::nullopt));
    change_profile([&](Profile& p) {
      p.mods.quol = {quol1.mod()};
      p.mods.native = {native.mod()};
      p.mods.shroudforge = {forge.mod()};
    });
    for (const auto& [name, bytes] : kPlayerConfig)
      test::write_file(f.data / "profiles/p/config" / name, bytes);
  }

  void change_profile(const std::function<void(Profile&)>& change) {
    Profile p = profile::load_profile(f.data, "p").value();
    change(p);
    ASSERT_TRUE(profile::save_profile(f.data, p));
  }

  stdfs::path profile_json() const { return f.game_folder / "quol/profile.json"; }
  stdfs::path record() const { return profile::activation_record_path(f.data, f.game).value(); }
  stdfs::path config_copy() const { return f.game_folder / "quol/profiles/p/config"; }

  // The data and game folders copied to `to`, and put back in place from there.
  void save(const stdfs::path& to) const { test::save_folders({f.data, f.game_folder}, to); }
  void restore(const stdfs::path& from) const {
    test::restore_folders({f.data, f.game_folder}, from);
  }
};

std::optional<std::string> text_of(const stdfs::path& file) {
  if (!stdfs::exists(file))
    return std::nullopt;
  return test::read_file(file);
}

// The game and data folders: every file with its bytes, every folder, by path relative to the
// folder holding both ("game/...", "data/..."). Three things a run after a failed one may give
// otherwise are evened out: the generation and the copy count, masked in the profile file and
// the record; and the order of the placement receipts (the run appends the receipts the failed
// run did not write), taken in path order.
using Trees = test::FilesAndFolders;

Trees trees_of(const World& w) {
  static const std::regex counts(R"re("(generation|copied)": \d+)re");
  Trees trees;
  const stdfs::path root = w.f.dir.path();
  const auto relative = [&](const stdfs::path& path) {
    return path.lexically_relative(root).generic_string();
  };
  for (const stdfs::path& top : {w.f.data, w.f.game_folder}) {
    const std::string name = top.filename().string();
    for (auto& [path, bytes] : test::tree_of(top))
      trees.files[name + "/" + path] = std::move(bytes);
    for (const auto& entry : stdfs::recursive_directory_iterator(top)) {
      if (entry.is_directory() && !entry.is_symlink())
        trees.folders.insert(relative(entry.path()));
    }
  }
  for (const stdfs::path& masked : {w.profile_json(), w.record()}) {
    auto it = trees.files.find(relative(masked));
    if (it != trees.files.end())
      it->second = std::regex_replace(it->second, counts, "\"$1\": #");
  }
  auto receipts = trees.files.find(relative(engine_mods::placements_file(w.f.game_folder)));
  if (receipts != trees.files.end()) {
    records::PlacementList list = engine_mods::read_placements(w.f.game_folder).value();
    std::ranges::sort(list, {}, [](const records::Placement& p) { return p.path; });
    receipts->second = json::to_text(list).value();
  }
  return trees;
}

bool in_removal_work_folder(const std::string& path) {
  return path.find("/.quol-remove-") != std::string::npos;
}

// One of the three operations under test.
struct Operation {
  std::function<Result<void>(World&)> run;
  // Whether the run's profile file, replaced by a failed run whose record was not written, makes
  // the next run set the game's config copy aside.
  bool stale_record_sets_config_aside = false;
};

Result<void> activate(World& w) {
  auto activation = profile::activate_profile(w.f.data, "p", w.f.game);
  if (!activation)
    return std::unexpected(activation.error());
  return {};
}

Result<void> deactivate(World& w) {
  auto outcome = profile::deactivate_profile(w.f.data, w.f.game);
  if (!outcome)
    return std::unexpected(outcome.error());
  return {};
}

// The tree a run after a failed re-activation leaves when it set the config copy aside: the
// clean run's, with the config copy the failed run made (which is the clean run's) in
// quol/backups and the note in the record's warnings.
Trees with_config_set_aside(const World& w, Trees clean, std::string& note) {
  const std::string copy = "game/quol/profiles/p/config";
  const std::string backup = fmt::format("game/quol/backups/profile-config-p-{}", kStamp);
  Files added;
  for (const auto& [path, bytes] : clean.files) {
    if (path.starts_with(copy + "/"))
      added[backup + path.substr(copy.size())] = bytes;
  }
  clean.files.merge(added);
  std::set<std::string> folders = {"game/quol/backups", backup};
  for (const std::string& folder : clean.folders) {
    if (folder.starts_with(copy + "/"))
      folders.insert(backup + folder.substr(copy.size()));
  }
  clean.folders.merge(folders);
  note = fmt::format(
      "The game held the configs of another data folder's profile \"p\": they were kept in {}, "
      "not mixed into this one.",
      util::path_display(w.f.dir / backup));
  return clean;
}

// Runs `op` from the state saved in `before`, once cleanly and then with every fault point, and
// checks each faulted run and the clean run after it.
void walk(World& w, const stdfs::path& before, const Operation& op) {
  w.restore(before);
  const std::optional<std::string> previous = text_of(w.profile_json());
  const std::optional<std::string> previous_record = text_of(w.record());
  {
    auto clean = op.run(w);
    ASSERT_TRUE(clean) << clean.error().message;
  }
  const std::optional<std::string> next = text_of(w.profile_json());
  ASSERT_NE(previous, next);
  const Trees clean = trees_of(w);
  const std::optional<Activation> clean_record = util::read_activation_json(w.record()).value();
  if (op.stale_record_sets_config_aside) {
    ASSERT_TRUE(clean_record);
  }
  const stdfs::path backup = w.f.game_folder / fmt::format("quol/backups/profile-{}.json", kStamp);
  int set_aside = 0;

  test::walk_faults(kFaults, [&](test::FaultPoint& point) {
    const std::string& what = point.what();
    w.restore(before);
    auto faulted = point.during([&] { return op.run(w); });
    if (!point.fired()) {
      ASSERT_TRUE(faulted) << what << ": " << faulted.error().message;
    }
    const std::optional<std::string> now = text_of(w.profile_json());
    ASSERT_TRUE(now == previous || now == next)
        << what << ": quol/profile.json is neither the previous file nor the new one:\n"
        << now.value_or("(none)");
    // A profile file moved out of the way by a deactivation is whole in its backup.
    if (previous && !now && !next) {
      EXPECT_EQ(text_of(backup), previous) << what;
    }
    const bool replaced = now != previous;
    const bool stale_record = text_of(w.record()) == previous_record;

    auto again = op.run(w);
    ASSERT_TRUE(again) << what << ", then a clean run: " << again.error().message;
    Trees want = clean;
    Trees got = trees_of(w);
    if (op.stale_record_sets_config_aside && replaced && stale_record) {
      ++set_aside;
      std::string note;
      want = with_config_set_aside(w, clean, note);
      // The record differs from the clean run's by the note alone.
      Activation written = util::read_activation_json(w.record()).value().value();
      EXPECT_EQ(std::erase(written.warnings, note), 1u) << what;
      written.generation = clean_record->generation;
      written.copied = clean_record->copied;
      EXPECT_EQ(written, *clean_record) << what;
      const std::string record = w.record().lexically_relative(w.f.dir.path()).generic_string();
      got.files.erase(record);
      want.files.erase(record);
      // The player's files, as the game changed them, are whole in the backup.
      for (const auto& [name, bytes] : kGameChanges) {
        EXPECT_EQ(text_of(w.f.game_folder / "quol/backups" /
                          fmt::format("profile-config-p-{}", kStamp) / name),
                  bytes)
            << what;
      }
    }
    // A removal that moved a placed copy into its work folder and then failed to delete it
    // leaves that hidden folder (<parent>/.quol-remove-<hex>, the placement's own rule) with
    // the unchanged copy in it.
    if (point.op() == FaultOp::Remove) {
      std::erase_if(got.files, [](const auto& file) { return in_removal_work_folder(file.first); });
      std::erase_if(got.folders, in_removal_work_folder);
    }
    // The switches the failed run wrote into the game's config copy may have come back into the
    // data folder's config, as every run brings that copy back first.
    const auto switches = got.files.find("data/profiles/p/config/native.json");
    const auto game_switches = got.files.find("game/quol/profiles/p/config/native.json");
    if (switches != got.files.end() && game_switches != got.files.end() &&
        switches->second == game_switches->second) {
      want.files.erase(switches->first);
      got.files.erase(switches);
    }
    EXPECT_EQ(test::differences_between(got, want, "expected"), "") << what;
  });
  if (op.stale_record_sets_config_aside) {
    EXPECT_GT(set_aside, 0) << "no fault struck after the profile file was replaced";
  }
}

// The states the walks start from, each saved once: a fresh world; the profile activated and
// its config then changed by the game; the same with the stored profile changed since (the Quol
// mod updated, the native mod switched off, the ShroudForge mod dropped).
struct States {
  World w;
  stdfs::path fresh = w.f.dir / "fresh";
  stdfs::path activated = w.f.dir / "activated";
  stdfs::path changed = w.f.dir / "changed";

  States() {
    w.save(fresh);
    auto first = profile::activate_profile(w.f.data, "p", w.f.game);
    EXPECT_TRUE(first) << first.error().message;
    for (const auto& [name, bytes] : kGameChanges)
      test::write_file(w.config_copy() / name, bytes);
    w.save(activated);
    w.change_profile([&](Profile& p) {
      p.mods.quol = {w.quol2.mod()};
      p.mods.native = {w.native.mod(false)};
      p.mods.shroudforge.clear();
    });
    w.save(changed);
  }
};

TEST(ActivationFaults, FirstActivation) {
  States s;
  walk(s.w, s.fresh, {activate});
}

TEST(ActivationFaults, ReactivationOfTheSameProfile) {
  States s;
  walk(s.w, s.activated, {activate, true});
}

TEST(ActivationFaults, ReactivationAfterTheProfileChanged) {
  States s;
  walk(s.w, s.changed, {activate, true});
}

TEST(ActivationFaults, Deactivation) {
  States s;
  walk(s.w, s.activated, {deactivate});
}

}  // namespace
}  // namespace quol::activation_faults_test
