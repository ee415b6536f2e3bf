// Activation, re-activation, deactivation and an install with its re-apply in a game folder,
// stopped half-way: with the host layer failing each of their mutating calls in turn, one per
// run, or killed before each of them in turn (a child process stopped by the host's stop seam
// with SIGKILL). quol/profile.json is always the previous file or the new one, whole; so is, in
// copy mode, the config copy the game reads, right after each failure or stop (on a file system
// that cannot exchange two names, a stop between the swap's renames leaves it whole in its work
// folder instead); and the
// same operation run again undisturbed leaves what one clean run leaves (the generation and the
// copy count may differ): the player's latest config in use in both folders, no config set aside
// as another data folder's, no temporaries and no work folders.
//
// The kill walks run as their own test entries (ActivationKillWalk.*), beside the rest.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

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
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/util.hpp"
#include "manage/install/transaction.hpp"
#include "manage/placement/receipts.hpp"
#include "manage/profiles/activation.hpp"
#include "manage/profiles/activation_record.hpp"
#include "manage/profiles/reapply.hpp"
#include "manage/profiles/store.hpp"
#include "support/fault_walk.hpp"
#include "support/install_folder.hpp"
#include "support/mode_bound_child.hpp"
#include "support/library_items.hpp"
#include "support/runtime_bundle.hpp"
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

// How the game reaches the profile's folders: through copies in its own folder (a manual client
// run by Wine without a prefix), or through a prefix whose Z: drive is the host's root.
enum class Mode { Copy, Z };

// What the stored profile holds besides a Quol mod and a native mod loading at dllmain: with
// `Placed`, the native mod has a settings folder (placed in the game's mods folder) and a
// ShroudForge mod is placed there too, so the other loaders' folders take part; with `Own`, only
// the activation's own files do (the native mod goes into the chain list alone), and in copy mode
// the profile holds a greeneye mod, which the changed profile updates: the activation deletes the
// fallback copy of the earlier version and makes the new one under the same name.
enum class Mods { Placed, Own };

// A client folder with Quol's folder and a data folder with the stored profile "p". The clock
// stands still, so that every run writes the same times.
struct World {
  test::InstallFolder f;
  host::clock::FixedClock clock{kNow};
  Mode mode;
  Mods mods;
  test::StoredItem quol1 = test::put_library_item(
      f.data, ModKind::Quol, "q", "1.0.0",
      {{"quol.mod.json", R"({"id": "q", "version": "1.0.0", "apiVersion": "0.2"})"},
       {"data/a.txt", "q 1"}});
  test::StoredItem quol2 = test::put_library_item(
      f.data, ModKind::Quol, "q", "2.0.0",
      {{"quol.mod.json", R"({"id": "q", "version": "2.0.0", "apiVersion": "0.2"})"},
       {"data/a.txt", "q 2"}});
  test::StoredItem native = put_native();
  test::StoredItem forge = test::put_library_item(
      f.data, ModKind::ShroudForge, "s", "1.0.0",
      {{"mod.json", R"({"id": "s", "name": "S", "version": "1.0.0"})"}, {"mod.lua", "code"}});
  test::StoredItem greeneye = test::put_library_item(
      f.data, ModKind::GreenEye, "ge", "1.0.0",
      {{"mod.json", R"({"id": "ge", "version": "1.0.0"})"}, {"ge/main.lua", "code"}});
  test::StoredItem greeneye2 = test::put_library_item(
      f.data, ModKind::GreenEye, "ge", "1.1.0",
      {{"mod.json", R"({"id": "ge", "version": "1.1.0"})"}, {"ge/main.lua", "code 2"}});

  explicit World(Mode mode = Mode::Copy, Mods mods = Mods::Placed) : mode(mode), mods(mods) {
    f.game.id = "g";
    f.game.platform = Platform::Wine;
    if (mode == Mode::Z) {
      f.game.platform = Platform::Proton;
      f.game.prefix = f.dir / "pfx";
      stdfs::create_directories(*f.game.prefix / "dosdevices");
      stdfs::create_directory_symlink("/", *f.game.prefix / "dosdevices/z:");
    }
    stdfs::create_directories(f.game_folder / "quol");
    EXPECT_TRUE(profile::create_profile(f.data, "P", std::nullopt));
    change_profile([&](Profile& p) {
      p.mods.quol = {quol1.mod()};
      p.mods.native = {native.mod()};
      if (mods == Mods::Placed)
        p.mods.shroudforge = {forge.mod()};
      if (mode == Mode::Copy && mods == Mods::Own)
        p.mods.greeneye = {greeneye.mod()};
    });
    for (const auto& [name, bytes] : kPlayerConfig)
      test::write_file(f.data / "profiles/p/config" / name, bytes);
  }

  test::StoredItem put_native() const {
    Files files = {
        {"native.json", R"({"id": "n", "version": "1.0.0", "dlls": ["n.dll"], "phase": "dllmain"})"},
        {"n.dll", "native code"}};
    if (mods == Mods::Placed)
      files["mods/nset/config.ini"] = "a=1";
    return test::put_library_item(f.data, ModKind::Native, "n", "1.0.0", files);
  }

  void change_profile(const std::function<void(Profile&)>& change) {
    Profile p = profile::load_profile(f.data, "p").value();
    change(p);
    ASSERT_TRUE(profile::save_profile(f.data, p));
  }

  stdfs::path profile_json() const { return f.game_folder / "quol/profile.json"; }
  stdfs::path record() const { return profile::activation_record_path(f.data, f.game).value(); }
  stdfs::path config_copy() const { return f.game_folder / "quol/profiles/p/config"; }
  stdfs::path data_config() const { return f.data / "profiles/p/config"; }
  // The config folder the game reads, where it keeps the player's changes.
  stdfs::path config_in_use() const { return mode == Mode::Copy ? config_copy() : data_config(); }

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

// The config copy the game reads in copy mode, as files with their bytes and folders; none when
// it is missing. A writer's temporary is left out: the native switches' atomic write leaves one
// beside native.json when stopped, and the next run removes it.
std::optional<Trees> config_tree(const stdfs::path& copy) {
  if (!stdfs::is_directory(copy))
    return std::nullopt;
  Trees tree;
  for (auto& [path, bytes] : test::tree_of(copy)) {
    if (!util::is_writer_temporary(stdfs::path(path).filename().string()))
      tree.files[path] = std::move(bytes);
  }
  for (const auto& entry : stdfs::recursive_directory_iterator(copy)) {
    if (entry.is_directory() && !entry.is_symlink())
      tree.folders.insert(entry.path().lexically_relative(copy).generic_string());
  }
  return tree;
}

std::optional<Trees> game_config(const World& w) {
  return config_tree(w.config_copy());
}

// The config copy that a swap without the exchange, stopped between its two renames, left whole
// in its work folder (<quol/profiles/p>/.quol-config-<hex>/old); none when no work folder holds
// one.
std::optional<Trees> parked_old_config(const World& w) {
  const stdfs::path root = w.config_copy().parent_path();
  if (!stdfs::is_directory(root))
    return std::nullopt;
  for (const auto& entry : stdfs::directory_iterator(root)) {
    if (entry.path().filename().string().starts_with(".quol-config-") &&
        stdfs::is_directory(entry.path() / "old"))
      return config_tree(entry.path() / "old");
  }
  return std::nullopt;
}

bool same_tree(const std::optional<Trees>& a, const std::optional<Trees>& b) {
  if (!a || !b)
    return !a && !b;
  return a->files == b->files && a->folders == b->folders;
}

std::string describe(const std::optional<Trees>& tree) {
  if (!tree)
    return "(no config copy)\n";
  std::string text;
  for (const auto& [path, bytes] : tree->files)
    text += fmt::format("  {}: {}\n", path, bytes);
  for (const std::string& folder : tree->folders)
    text += fmt::format("  {}/\n", folder);
  return text;
}

// Whether the config the game reads is whole: byte for byte the copy before the run, or the new
// copy, which stands first with the switches it was copied with (those of the copy before, which
// the run brought back) and then with the run's own.
::testing::AssertionResult config_whole(const std::optional<Trees>& got,
                                        const std::optional<Trees>& before,
                                        const std::optional<Trees>& after) {
  std::optional<Trees> unswitched = after;
  // Without a copy before, the new one before step 8 has no switches file.
  if (unswitched) {
    const auto switches = before ? before->files.find("native.json") : unswitched->files.end();
    if (before && switches != before->files.end())
      unswitched->files["native.json"] = switches->second;
    else
      unswitched->files.erase("native.json");
  }
  if (same_tree(got, before) || same_tree(got, after) || same_tree(got, unswitched))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the game's config copy is neither the copy before nor the new one:\n"
         << describe(got) << "before:\n" << describe(before) << "new:\n" << describe(after);
}

// One of the operations under test.
using Operation = std::function<Result<void>(World&)>;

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

// The runtime bundle an install installs, built once per process.
const stdfs::path& runtime_bundle() {
  static const test::TempDir dir;
  static const stdfs::path bundle = test::build_runtime_bundle(
      dir / "runtime", {.config = {"quol/quol.json"},
                        .files = {{"core", "dinput8.dll", test::quol_proxy_dll("1.0.0")},
                                  {"core", "quol/core.dll", "core"},
                                  {"core", "quol/quol.json", "{}"}}});
  return bundle;
}

// The re-apply of the active profile after an install.
Result<void> reapply(World& w) {
  QUOL_TRY(profile::reapply_active_profile(w.f.data, w.f.game));
  return {};
}

// `client install` of the runtime: the install, then the re-apply (whose failure the command
// only notes: here it fails the operation).
Result<void> install_and_reapply(World& w) {
  QUOL_TRY(install::install_bundle_core(w.f.data, w.f.game, runtime_bundle(), {}, w.f.progress));
  return reapply(w);
}

// The player's changes in the config the game reads, and the clean run's config in both folders
// holding them.
void expect_players_config(const World& w, const Trees& trees) {
  const stdfs::path root = w.f.dir.path();
  for (const stdfs::path& config : {w.data_config(), w.config_in_use()}) {
    for (const auto& [name, bytes] : kGameChanges) {
      const std::string path = (config / name).lexically_relative(root).generic_string();
      EXPECT_EQ(trees.files.contains(path) ? trees.files.at(path) : "(none)", bytes) << path;
    }
  }
}

// The switches a stopped run wrote into the game's config copy may have come back into the data
// folder's config, as every run brings that copy back first: the data folder's switches are then
// left out of both trees.
void even_out_switches(Trees& got, Trees& want) {
  const auto switches = got.files.find("data/profiles/p/config/native.json");
  const auto game_switches = got.files.find("game/quol/profiles/p/config/native.json");
  if (switches != got.files.end() && game_switches != got.files.end() &&
      switches->second == game_switches->second) {
    want.files.erase(switches->first);
    got.files.erase(switches);
  }
}

// Runs `op` from the state saved in `before`, once cleanly and then with every fault point, and
// checks each faulted run and the clean run after it.
void walk(World& w, const stdfs::path& before, const Operation& op) {
  w.restore(before);
  const std::optional<std::string> previous = text_of(w.profile_json());
  const std::optional<Trees> previous_config = game_config(w);
  {
    auto clean = op(w);
    ASSERT_TRUE(clean) << clean.error().message;
  }
  const std::optional<std::string> next = text_of(w.profile_json());
  ASSERT_NE(previous, next);
  const std::optional<Trees> next_config = game_config(w);
  const Trees clean = trees_of(w);
  const stdfs::path backup = w.f.game_folder / fmt::format("quol/backups/profile-{}.json", kStamp);

  test::walk_faults(kFaults, [&](test::FaultPoint& point) {
    const std::string& what = point.what();
    w.restore(before);
    auto faulted = point.during([&] { return op(w); });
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
    // The game's config copy is the one before the run, unless the failure came after the new
    // one took its place.
    if (w.mode == Mode::Copy) {
      EXPECT_TRUE(config_whole(game_config(w), previous_config, next_config)) << what;
    }

    auto again = op(w);
    ASSERT_TRUE(again) << what << ", then a clean run: " << again.error().message;
    Trees got = trees_of(w);
    // A removal that moved a placed copy into its work folder and then failed to delete it
    // leaves that hidden folder (<parent>/.quol-remove-<hex>, the placement's own rule) with
    // the unchanged copy in it.
    if (point.op() == FaultOp::Remove) {
      std::erase_if(got.files, [](const auto& file) { return in_removal_work_folder(file.first); });
      std::erase_if(got.folders, in_removal_work_folder);
    }
    Trees want = clean;
    even_out_switches(got, want);
    EXPECT_EQ(test::differences_between(got, want, "expected"), "") << what;
  });
}

// Runs `op` in a child process killed before its `nth` mutating call; false when the child ran
// to its end before that call (the walk is over).
bool killed_at(World& w, const Operation& op, int nth) {
  return test::killed_before_call(nth, [&] { (void)op(w); });
}

// Whether a path of the trees is the placement's or the install's own: the loaders' folders and
// every file outside quol/ (the install's proxy among them), quol/state and quol/kept-mod-files.
// A stopped placement leaves its work there for the placement's own repair, whose walks are its
// own; the activation's files (quol/profile.json, quol/profiles, quol/backups, the chain lists,
// the data folder's profiles and records) are compared whole.
bool placements_own(const std::string& path) {
  if (path.starts_with("data/"))
    return false;
  if (!path.starts_with("game/quol/"))
    return true;
  return path.starts_with("game/quol/state") || path.starts_with("game/quol/kept-mod-files");
}

void leave_out_placements(Trees& trees) {
  std::erase_if(trees.files, [](const auto& file) { return placements_own(file.first); });
  std::erase_if(trees.folders, placements_own);
}

// One command's kill walk: the command run from `before`, and the run that is killed at each of
// its mutating calls in turn (the command itself from `before`, or its later part from a state
// part-way through it).
// Whether the file system can exchange two names in one step, or fails that with EINVAL (as a
// game folder on an NTFS volume does).
enum class Exchange { Available, Unavailable };

struct KillWalk {
  stdfs::path before;
  Operation command;
  stdfs::path stopped_from;
  Operation stopped;
  Exchange exchange = Exchange::Available;
};

// Runs the command once cleanly, then the stopped run killed before each of its mutating calls in
// turn, each kill followed by one undisturbed run of the command, which must leave the clean
// run's activation files.
void kill_walk(World& w, const KillWalk& walk) {
  // Every run of the walk, the killed ones included, meets the same file system.
  if (walk.exchange == Exchange::Unavailable)
    host::fs::inject_fault(FaultOp::Exchange, 1, EINVAL, 1 << 20);
  struct Clear {
    ~Clear() { host::fs::clear_faults(); }
  } clear;
  w.restore(walk.before);
  {
    auto clean = walk.command(w);
    ASSERT_TRUE(clean) << clean.error().message;
  }
  Trees clean = trees_of(w);
  if (text_of(w.profile_json()))
    expect_players_config(w, clean);
  leave_out_placements(clean);
  const std::optional<Trees> new_config = game_config(w);
  int kills = 0;
  int parked = 0;  // stops between the two renames of a swap without the exchange
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(fmt::format("killed at call {}", nth));
    w.restore(walk.stopped_from);
    const std::optional<Trees> old_config = game_config(w);
    if (!killed_at(w, walk.stopped, nth))
      break;
    ++kills;
    // What a game started right now would read; without the exchange, a stop between the two
    // renames leaves no copy there, and the old one whole in the work folder.
    if (w.mode == Mode::Copy) {
      const std::optional<Trees> now = game_config(w);
      if (!now && walk.exchange == Exchange::Unavailable) {
        ++parked;
        EXPECT_TRUE(same_tree(parked_old_config(w), old_config))
            << "no config copy, and no old copy in a work folder";
      } else {
        EXPECT_TRUE(config_whole(now, old_config, new_config));
      }
    }
    auto again = walk.command(w);
    ASSERT_TRUE(again) << again.error().message;
    Trees got = trees_of(w);
    leave_out_placements(got);
    Trees want = clean;
    even_out_switches(got, want);
    EXPECT_EQ(test::differences_between(got, want, "expected"), "");
    if (::testing::Test::HasFailure())
      break;
  }
  EXPECT_GT(kills, 5);
  EXPECT_EQ(parked > 0, walk.exchange == Exchange::Unavailable && w.mode == Mode::Copy);
}

// The states the walks start from, each saved once: a fresh world; the profile activated and
// its config then changed by the game; the same with the stored profile changed since (the Quol
// mod updated, the native mod switched off, the ShroudForge mod dropped; the greeneye mod updated
// in copy mode with `Own` mods). With `installed`, Quol's runtime is installed before the
// profile is activated, and `reinstalled` is the changed state with the runtime installed again,
// its re-apply still to come.
struct States {
  World w;
  stdfs::path fresh = w.f.dir / "fresh";
  stdfs::path activated = w.f.dir / "activated";
  stdfs::path changed = w.f.dir / "changed";
  stdfs::path reinstalled = w.f.dir / "reinstalled";

  explicit States(Mode mode = Mode::Copy, Mods mods = Mods::Placed, bool installed = false)
      : w(mode, mods) {
    if (installed) {
      EXPECT_TRUE(install(w));
    }
    w.save(fresh);
    auto first = profile::activate_profile(w.f.data, "p", w.f.game);
    EXPECT_EQ(first ? first->path_mode : PathMode::Native,
              mode == Mode::Copy ? PathMode::Copy : PathMode::Z);
    for (const auto& [name, bytes] : kGameChanges)
      test::write_file(w.config_in_use() / name, bytes);
    w.save(activated);
    w.change_profile([&](Profile& p) {
      p.mods.quol = {w.quol2.mod()};
      p.mods.native = {w.native.mod(false)};
      p.mods.shroudforge.clear();
      if (mode == Mode::Copy && mods == Mods::Own)
        p.mods.greeneye = {w.greeneye2.mod()};
    });
    w.save(changed);
    if (installed) {
      EXPECT_TRUE(install(w));
      w.save(reinstalled);
    }
  }

  static bool install(World& w) {
    auto installed =
        install::install_bundle_core(w.f.data, w.f.game, runtime_bundle(), {}, w.f.progress);
    EXPECT_TRUE(installed) << installed.error().message;
    return installed.has_value();
  }
};

TEST(ActivationFaults, FirstActivation) {
  States s;
  walk(s.w, s.fresh, activate);
}

TEST(ActivationFaults, ReactivationOfTheSameProfile) {
  States s;
  walk(s.w, s.activated, activate);
}

TEST(ActivationFaults, ReactivationAfterTheProfileChanged) {
  States s;
  walk(s.w, s.changed, activate);
}

TEST(ActivationFaults, Deactivation) {
  States s;
  walk(s.w, s.activated, deactivate);
}

// A config file that cannot be read (mode 000, in a child process bound by file modes as a
// normal user is), in the game's copy (copied back first) or in the data folder's config (copied
// into the game): the activation fails with "reading" and that file, and the config the game
// reads is left as it was.
TEST(ActivationFaults, AnUnreadableConfigFileLeavesTheGamesCopy) {
  States s;
  const struct {
    const char* where;
    stdfs::path (World::*folder)() const;
  } rows[] = {
      {"the game's copy", &World::config_copy},
      {"the data folder's config", &World::data_config},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.where);
    World& w = s.w;
    w.restore(s.activated);
    const stdfs::path unreadable = test::write_file((w.*row.folder)() / "sub/locked.cfg", "x");
    // Read before the chmod: an ordinary user could not read the file after it.
    const std::optional<Trees> before = game_config(w);
    stdfs::permissions(unreadable, stdfs::perms::none);
    const std::optional<std::string> failed = test::in_mode_bound_child([&] {
      auto activated = activate(w);
      return activated ? std::string("activated") : activated.error().message;
    });
    stdfs::permissions(unreadable, stdfs::perms::owner_read | stdfs::perms::owner_write);
    if (!failed)
      GTEST_SKIP() << "file modes cannot bind this process";
    EXPECT_EQ(*failed, "reading " + unreadable.string() + ": Permission denied (os error 13)");
    EXPECT_TRUE(same_tree(game_config(w), before)) << describe(game_config(w));
  }
}

// On a file system that cannot flush folders (every folder flush refused with EINVAL or ENOTSUP,
// files flushed as usual) an activation that copies the config and places a ShroudForge mod and a
// native mod's settings (from the fresh state), or changes them (from the changed one), leaves
// what it leaves where folders flush; a folder flush that fails otherwise fails it as before.
TEST(ActivationFaults, FolderFlushesRefusedAsUnsupportedActivateAsUsual) {
  States s;
  World& w = s.w;
  const struct {
    const char* name;
    const stdfs::path& state;
    bool placed;
  } starts[] = {{"fresh", s.fresh, true}, {"changed", s.changed, false}};
  const struct {
    int errno_value;
    bool activated;
  } rows[] = {{EINVAL, true}, {ENOTSUP, true}, {EIO, false}};
  for (const auto& start : starts) {
    w.restore(start.state);
    ASSERT_TRUE(activate(w));
    const Trees clean = trees_of(w);
    if (start.placed) {
      EXPECT_TRUE(clean.files.contains("game/mods/s/.quol-library.json"));
    }
    for (const auto& row : rows) {
      SCOPED_TRACE(fmt::format("{}, errno {}", start.name, row.errno_value));
      w.restore(start.state);
      host::fs::inject_fault(FaultOp::FolderSync, 1, row.errno_value, 1 << 20);
      auto activated = activate(w);
      host::fs::clear_faults();
      if (!row.activated) {
        ASSERT_FALSE(activated);
        EXPECT_TRUE(activated.error().message.starts_with("flushing ") &&
                    activated.error().message.ends_with(": Input/output error (os error 5)"))
            << activated.error().message;
        continue;
      }
      ASSERT_TRUE(activated) << activated.error().message;
      EXPECT_EQ(test::differences_between(trees_of(w), clean, "clean run"), "");
    }
  }
}

TEST(ActivationKillWalk, CopyModeActivation) {
  States s(Mode::Copy, Mods::Own);
  kill_walk(s.w, {s.changed, activate, s.changed, activate});
}

// On a file system that cannot exchange two names, the config copy is swapped by two renames; a
// stop between them loses no config either.
TEST(ActivationKillWalk, CopyModeActivationWithoutTheExchange) {
  States s(Mode::Copy, Mods::Own);
  kill_walk(s.w, {s.changed, activate, s.changed, activate, Exchange::Unavailable});
}

TEST(ActivationKillWalk, ZModeActivation) {
  States s(Mode::Z, Mods::Own);
  kill_walk(s.w, {s.changed, activate, s.changed, activate});
}

TEST(ActivationKillWalk, Deactivation) {
  States s(Mode::Copy, Mods::Own);
  kill_walk(s.w, {s.activated, deactivate, s.activated, deactivate});
}

// The install's own stops are the install's walks; here the re-apply after it is stopped at each
// call, and `client install` then runs again whole.
TEST(ActivationKillWalk, InstallWithReapply) {
  States s(Mode::Copy, Mods::Own, true);
  kill_walk(s.w, {s.changed, install_and_reapply, s.reinstalled, reapply});
}

}  // namespace
}  // namespace quol::activation_faults_test
