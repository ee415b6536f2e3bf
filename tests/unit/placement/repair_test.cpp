// The repair of what a stopped placement or removal left. Each run below is stopped (SIGKILL, in
// a child process) at every mutating call in turn; the repair must then leave the game folder as
// the run found it or as it would have finished it, never anything in between, and must have met
// every state that the table names. Hand-made states cover what no stop of Quol's leaves: a work
// folder whose target holds something else, a recovery folder, a live temporary.
#include "manage/placement/repair.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/engines/shroudforge_switch.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/util.hpp"
#include "manage/placement/kept_files.hpp"
#include "manage/placement/native_plugins.hpp"
#include "manage/placement/receipt_write.hpp"
#include "manage/placement/receipts.hpp"
#include "manage/placement/removal.hpp"
#include "manage/placement/runtime_settings.hpp"
#include "manage/placement/transaction.hpp"
#include "manage/placement/work_folders.hpp"
#include "support/call_log.hpp"
#include "support/library_items.hpp"
#include "support/pe_build.hpp"
#include "support/placed_copies.hpp"
#include "support/temp_dir.hpp"

namespace quol::repair_test {
namespace {

using namespace engine_mods;

namespace stdfs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Every file (with its bytes) and every folder (as its path and "/") below `folder`.
Files layout_of(const stdfs::path& folder) {
  Files layout;
  if (!stdfs::is_directory(folder))
    return layout;
  for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
    const std::string relative = entry.path().lexically_relative(folder).generic_string();
    if (entry.is_directory())
      layout[relative + "/"] = "";
    else
      layout[relative] = test::read_file(entry.path());
  }
  return layout;
}

// Runs `action` in a child process that is killed right before its `nth` mutating call; true when
// it was killed there, false when it finished first.
bool stopped_at(int nth, const std::function<void()>& action) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    host::fs::stop_at_call(nth, SIGKILL);
    action();
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The one work folder of a stopped run in `parent`, if any.
std::optional<stdfs::path> work_folder_in(const stdfs::path& parent) {
  if (!stdfs::is_directory(parent))
    return std::nullopt;
  for (const auto& entry : stdfs::directory_iterator(parent)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".quol-place-") || name.starts_with(".quol-remove-"))
      return entry.path();
  }
  return std::nullopt;
}

// Names a kept or stashed file, a temporary or a work folder that must not survive a repair.
bool is_leftover(const std::string& path) {
  for (std::string_view part : util::split_path_components(path)) {
    if (util::is_writer_temporary(part) || is_kept_name(part) || part.starts_with(".quol-place-") ||
        part.starts_with(".quol-remove-") || part.starts_with(".receipt-") ||
        part.starts_with(".settings-"))
      return true;
  }
  return false;
}

struct Fixture {
  test::TempDir dir;
  stdfs::path data = dir / "data";
  stdfs::path game = dir / "game";
  stdfs::path pristine = dir / "pristine";

  Fixture() { stdfs::create_directories(game); }

  records::PlacementList receipts() const { return read_placements(game).value(); }
  // Keeps the prepared game folder, to start every stopped run from it.
  void keep_pristine() { stdfs::copy(game, pristine, stdfs::copy_options::recursive); }
  void reset() {
    stdfs::remove_all(game);
    stdfs::copy(pristine, game, stdfs::copy_options::recursive);
  }
  std::vector<LeftWorkFolder> repair() {
    records::PlacementList list = receipts();
    return repair_stopped_runs(game, list);
  }
};

// One stopped run of the table: what it prepares, the run, and how it names the state a stop
// left (before the repair).
struct Scenario {
  std::string what;
  std::function<void(Fixture&)> prepare;
  std::function<void(Fixture&)> run;
  std::function<std::string(Fixture&)> state;
  std::set<std::string> states;  // every one of them must be met
};

// The staging folder's state beside `target`: which of receipt, new/, old/ it holds, and which
// version's marker and receipt the target has.
std::string staging_state(const Fixture& f, const stdfs::path& target) {
  const std::optional<stdfs::path> work = work_folder_in(target.parent_path());
  if (!work)
    return "no work folder";
  if (!stdfs::exists(*work / "receipt.json"))
    return "work folder without its receipt";
  const bool staged = stdfs::exists(*work / "new");
  const bool parked = stdfs::exists(*work / "old");
  const std::optional<records::Marker> marker = read_marker(target);
  const records::PlacementList list = f.receipts();
  const auto recorded = std::ranges::find(list, target, &records::Placement::path);
  const std::string in_place = marker ? marker->version : "nothing";
  const std::string receipt = recorded != list.end() ? recorded->marker.version : "none";
  if (staged && !parked)
    return fmt::format("staged, {} in place", in_place);
  if (staged && parked && !stdfs::exists(target))
    return "older copy parked, target free";
  if (!staged)
    return fmt::format("{} in place, receipt {}", in_place, receipt);
  return "other";
}

PlaceRequest request_for(const Fixture& f, const test::StoredItem& item,
                         const stdfs::path& target) {
  PlaceRequest request;
  request.game = f.game;
  request.data = f.data;
  request.source = item.folder;
  request.target = target;
  request.marker = {1, item.key.kind, item.key.id, item.key.version, item.key.hash};
  return request;
}

stdfs::path emf_target(const Fixture& f) {
  return f.game / "emf/mods/m";
}

test::StoredItem emf_item(const Fixture& f, const std::string& version, const std::string& code) {
  return test::put_library_item(f.data, ModKind::Emf, "m", version,
                                {{"m.dll", code}, {"mod.json", R"({"id": "m"})"}});
}

// Places `item` over the EMF copy, carrying its player file.
void update_emf_copy(Fixture& f, const test::StoredItem& item) {
  PlaceRequest request = request_for(f, item, emf_target(f));
  request.kept_files = CarriedFiles{{"log.txt"}, emf_target(f), false};
  records::PlacementList list = f.receipts();
  (void)place_mod_folder(request, list);
}

Scenario update_with_player_file() {
  auto target = emf_target;
  auto item = emf_item;
  return {"an update of a copy holding a player file",
          [=](Fixture& f) {
            records::PlacementList list;
            test::place_library_copy(f.data, f.game, item(f, "1.0.0", "one"), list, target(f));
            test::write_file(target(f) / "log.txt", "what the mod logged");
            item(f, "2.0.0", "two");
          },
          [=](Fixture& f) { update_emf_copy(f, item(f, "2.0.0", "two")); },
          [=](Fixture& f) { return staging_state(f, target(f)); },
          {"work folder without its receipt", "staged, 1.0.0 in place",
           "older copy parked, target free", "2.0.0 in place, receipt 1.0.0",
           "2.0.0 in place, receipt 2.0.0"}};
}

Scenario first_placement_with_kept_files() {
  auto target = [](const Fixture& f) { return f.game / "mods/fl"; };
  auto item = [](const Fixture& f) {
    return test::put_library_item(f.data, ModKind::Flame, "fl", "1.0.0",
                                  {{"fl.dll", "flame code"}, {"flame.json", "{}"}});
  };
  return {"a first placement carrying kept files, with no receipts file yet",
          [=](Fixture& f) {
            item(f);
            stdfs::create_directories(target(f).parent_path());
            test::write_file(kept_files_dir(f.game, ModKind::Flame, "fl") / "saves/slot1.sav",
                             std::string(300000, 's'));
          },
          [=](Fixture& f) {
            PlaceRequest request = request_for(f, item(f), target(f));
            request.kept_files =
                list_kept_files(f.game, kept_files_dir(f.game, ModKind::Flame, "fl"),
                                ModKind::Flame)
                    .value();
            records::PlacementList list = f.receipts();
            (void)place_mod_folder(request, list);
          },
          [=](Fixture& f) {
            const std::string state = staging_state(f, target(f));
            return stdfs::exists(placements_file(f.game)) ? state : state + ", no receipts file";
          },
          {"staged, nothing in place, no receipts file",
           "1.0.0 in place, receipt none, no receipts file", "1.0.0 in place, receipt 1.0.0"}};
}

Scenario removal_of_a_copy() {
  auto target = [](const Fixture& f) { return f.game / "greeneye/ge"; };
  return {"a removal of a copy whose player files were kept",
          [=](Fixture& f) {
            records::PlacementList list;
            test::place_library_copy(
                f.data, f.game,
                test::put_library_item(f.data, ModKind::GreenEye, "ge", "1.0.0",
                                       {{"ge.dll", "greeneye code"}}),
                list, target(f));
          },
          [=](Fixture& f) {
            records::PlacementList list = f.receipts();
            (void)remove_placed_copy(f.game, list, target(f));
          },
          [=](Fixture& f) {
            const std::optional<stdfs::path> work = work_folder_in(target(f).parent_path());
            if (!work)
              return std::string("no work folder");
            if (!stdfs::exists(*work / "removed"))
              return std::string("nothing moved");
            return std::string(f.receipts().empty() ? "moved, receipt dropped"
                                                    : "moved, receipt listed");
          },
          {"nothing moved", "moved, receipt listed", "moved, receipt dropped"}};
}

std::vector<ProfileMod> xhl_core_mod(const Fixture& f, const std::string& version,
                                     const Files& extra) {
  Files files = extra;
  files["native.json"] = R"({"id": "xhl", "version": ")" + version +
                         R"(", "dlls": ["bin/dinput8.dll"], "phase": "dllmain", "init": null})";
  files["bin/dinput8.dll"] = test::dll_image({"DirectInput8Create"},
                                             "..XHL-Native-Plugin-Host.log..native-plugin.ini.." +
                                                 version);
  return {test::put_library_item(f.data, ModKind::Native, "xhl", version, files).mod()};
}

Scenario xhl_core_update() {
  auto run = [](Fixture& f, const std::vector<ProfileMod>& mods) {
    records::PlacementList list = f.receipts();
    PlacementOutcome outcome;
    (void)place_native_plugins(f.data, mods, f.game, list, outcome,
                               NativePluginMode::Activation);
  };
  return {"an update of Quol's XHL-Core copy",
          [=](Fixture& f) { run(f, xhl_core_mod(f, "1.0.0", {{"bin/old.txt", "leaves"}})); },
          [=](Fixture& f) { run(f, xhl_core_mod(f, "2.0.0", {{"bin/new.txt", "arrives"}})); },
          [=](Fixture& f) {
            const std::optional<stdfs::path> work = work_folder_in(f.game / "quol/chain");
            if (!work)
              return std::string("no work folder");
            return std::string(stdfs::exists(*work / "receipt.json") ? "staged, receipt written"
                                                                      : "staging");
          },
          {"staging", "staged, receipt written"}};
}

// Also when the whole game folder moved to another place between the stop and the repair: the
// stopped run's work folders and the receipts then name the old place.
TEST(RepairStoppedRuns, EveryStoppedRunEndsAsItBeganOrAsItWouldHaveFinished) {
  for (const bool moved : {false, true}) {
    for (const Scenario& scenario :
         {update_with_player_file(), first_placement_with_kept_files(), removal_of_a_copy(),
          xhl_core_update()}) {
      Fixture f;
      scenario.prepare(f);
      f.keep_pristine();
      const Files before = layout_of(f.game);
      scenario.run(f);
      const Files after = layout_of(f.game);
      ASSERT_NE(before, after) << scenario.what;
      std::set<std::string> met;
      for (int n = 1;; ++n) {
        SCOPED_TRACE(fmt::format("{}, stopped at call {}{}", scenario.what, n,
                                 moved ? ", then the game folder moved" : ""));
        f.reset();
        if (!stopped_at(n, [&] { scenario.run(f); }))
          break;
        const std::string state = scenario.state(f);
        met.insert(state);
        const stdfs::path made = f.game;
        if (moved) {
          f.game = f.dir / "library/game";
          stdfs::create_directories(f.game.parent_path());
          stdfs::rename(made, f.game);
        }
        const std::vector<LeftWorkFolder> left = f.repair();
        EXPECT_TRUE(left.empty()) << state << ": " << left.front().reason;
        Files repaired = layout_of(f.game);
        if (moved) {
          // Receipts the repair wrote name the new place: compared as if made there.
          const std::string receipts =
              placements_file(f.game).lexically_relative(f.game).generic_string();
          if (auto text = repaired.find(receipts); text != repaired.end()) {
            for (std::size_t at = text->second.find(f.game.string()); at != std::string::npos;
                 at = text->second.find(f.game.string(), at))
              text->second.replace(at, f.game.string().size(), made.string());
          }
          stdfs::rename(f.game, made);
          f.game = made;
        }
        EXPECT_TRUE(repaired == before || repaired == after) << state;
        for (const auto& [path, bytes] : repaired)
          EXPECT_FALSE(is_leftover(path)) << state << ": " << path;
      }
      for (const std::string& state : scenario.states)
        EXPECT_TRUE(met.contains(state)) << scenario.what << ": never met " << state;
    }
  }
}

// A copy that a stopped run left in place, or whose staged files the repair moves in, is on the
// disk before the repair records its receipt: the folders that received it are flushed before
// the receipts file is renamed into place.
TEST(RepairStoppedRuns, ACopyIsFlushedBeforeTheRepairRecordsIt) {
  const struct {
    Scenario scenario;
    std::string state;                 // the stop that leaves the receipt to the repair
    std::vector<std::string> flushed;  // below the game folder
  } cases[] = {
      {update_with_player_file(), "2.0.0 in place, receipt 1.0.0", {"emf/mods"}},
      {xhl_core_update(), "staged, receipt written", {"quol/chain/xhl", "quol/chain"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.scenario.prepare(f);
    f.keep_pristine();
    bool met = false;
    for (int n = 1; !met; ++n) {
      SCOPED_TRACE(fmt::format("{}, stopped at call {}", c.scenario.what, n));
      f.reset();
      if (!stopped_at(n, [&] { c.scenario.run(f); }))
        break;
      if (c.scenario.state(f) != c.state)
        continue;
      met = true;
      test::CallLog log;
      const std::vector<std::string>& trace = log.lines();
      const std::vector<LeftWorkFolder> left = f.repair();
      log.stop();
      EXPECT_TRUE(left.empty());
      const auto recorded =
          std::ranges::find(trace, "rename " + placements_file(f.game).native());
      ASSERT_NE(recorded, trace.end()) << testing::PrintToString(trace);
      for (const std::string& folder : c.flushed) {
        EXPECT_NE(std::find(trace.begin(), recorded, "flush " + (f.game / folder).native()),
                  recorded)
            << folder << " " << testing::PrintToString(trace);
      }
    }
    EXPECT_TRUE(met) << c.scenario.what << ": never met " << c.state;
  }
}

// A run whose moves back failed (two renames in a row, from each call in turn) leaves its work
// folder for recovery; the next run (the repair, then the same run again) is stopped at each of
// its mutating calls in turn, and one more run after it must still end as the undisturbed run
// does, with no work folder and no recovery folder left.
TEST(RepairStoppedRuns, AStoppedSettlingOfARecoveryFolderIsFinishedByTheNextRun) {
  struct Case {
    Scenario scenario;  // what it prepares
    // Gives the run, its Library item written now (no fault may hit that write).
    std::function<std::function<void(Fixture&)>(Fixture&)> run_for;
    std::set<std::string> contexts;  // the failed moves back, each to be met
  };
  const Case cases[] = {
      {update_with_player_file(),
       [](Fixture& f) -> std::function<void(Fixture&)> {
         const test::StoredItem two = emf_item(f, "2.0.0", "two");
         return [two](Fixture& g) { update_emf_copy(g, two); };
       },
       {"restoring old mod", "rolling back new mod"}},
      {removal_of_a_copy(), [](Fixture&) { return removal_of_a_copy().run; },
       {"restoring removed mod"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario.what);
    Fixture f;
    c.scenario.prepare(f);
    f.keep_pristine();
    const std::function<void(Fixture&)> run = c.run_for(f);
    run(f);
    const Files undisturbed = layout_of(f.game);
    const stdfs::path recovery = f.dir / "recovery";
    std::set<std::string> met;
    for (int nth = 1; nth < 40; ++nth) {
      f.reset();
      host::fs::inject_fault(host::fs::FaultOp::Rename, nth, EIO, 2);
      run(f);
      host::fs::clear_faults();
      const std::vector<stdfs::path> kept = recovery_folders(f.game);
      if (kept.empty())
        continue;
      ASSERT_EQ(kept.size(), 1u);
      const std::optional<records::Placement> receipt = read_work_receipt(kept.front());
      ASSERT_TRUE(receipt);
      const std::string context = stdfs::exists(kept.front() / "removed")
                                      ? "restoring removed mod"
                                  : stdfs::exists(receipt->path) ? "rolling back new mod"
                                                                 : "restoring old mod";
      met.insert(context);
      stdfs::remove_all(recovery);
      stdfs::copy(f.game, recovery, stdfs::copy_options::recursive);
      for (int n = 1;; ++n) {
        SCOPED_TRACE(fmt::format("{} failed at rename {}, next run stopped at call {}", context,
                                 nth, n));
        stdfs::remove_all(f.game);
        stdfs::copy(recovery, f.game, stdfs::copy_options::recursive);
        const bool stopped = stopped_at(n, [&] {
          (void)f.repair();
          run(f);
        });
        const std::vector<LeftWorkFolder> left = f.repair();
        EXPECT_TRUE(left.empty()) << left.front().folder << ": " << left.front().reason;
        run(f);
        EXPECT_EQ(layout_of(f.game), undisturbed);
        EXPECT_EQ(recovery_folders(f.game), std::vector<stdfs::path>{});
        if (!stopped)
          break;
      }
    }
    EXPECT_EQ(met, c.contexts);
  }
}

// Runs whose steps outside a work folder are no transaction (keeping files, stashing settings,
// writing receipts): after the repair, the same run finishes as an undisturbed one does, and no
// temporary, partial copy or earlier-version name is left.
TEST(RepairStoppedRuns, AStoppedKeepOrStashIsFinishedByTheNextRun) {
  struct Plain {
    std::string what;
    std::function<void(Fixture&)> prepare;
    std::function<void(Fixture&)> run;
  };
  const std::string big(200000, 'b');
  const Plain runs[] = {
      {"keeping a copy's player files",
       [&](Fixture& f) {
         test::write_file(f.game / "greeneye/ge/saves/slot1.sav", big);
         test::write_file(f.game / "greeneye/ge/saves/slot2.sav", "two");
       },
       [](Fixture& f) {
         const std::vector<std::string> files{"saves/slot1.sav", "saves/slot2.sav"};
         (void)keep_player_files(f.game, f.game / "greeneye/ge", ModKind::GreenEye, "ge", files);
       }},
      {"stashing settings",
       [](Fixture&) {},
       [&](Fixture& f) {
         const std::vector<SettingsFile> files{{"settings.json", big}, {"sub/a.ini", "a=1"}};
         (void)stash_runtime_settings(f.game, ModKind::Set, "s", files);
       }},
      {"writing the receipts",
       [](Fixture&) {},
       [](Fixture& f) {
         const records::PlacementList list{{f.game / "mods/a", {1, ModKind::Flame, "a", "1", "h"},
                                            {{"a.dll", std::string(64, 'a')}}}};
         (void)write_placements(f.game, list);
       }},
  };
  for (const Plain& plain : runs) {
    Fixture f;
    plain.prepare(f);
    f.keep_pristine();
    plain.run(f);
    const Files after = layout_of(f.game);
    for (int n = 1;; ++n) {
      SCOPED_TRACE(fmt::format("{}, stopped at call {}", plain.what, n));
      f.reset();
      if (!stopped_at(n, [&] { plain.run(f); }))
        break;
      EXPECT_TRUE(f.repair().empty());
      for (const auto& [path, bytes] : layout_of(f.game))
        EXPECT_FALSE(is_leftover(path)) << path;
      plain.run(f);
      EXPECT_EQ(layout_of(f.game), after);
    }
  }
}

// A removal without a receipts file still takes away the copy of a first placement that was
// stopped before its receipt was written.
TEST(RepairStoppedRuns, ARemovalWithoutReceiptsTakesAStoppedFirstPlacementAway) {
  const Scenario first = first_placement_with_kept_files();
  Fixture f;
  first.prepare(f);
  f.keep_pristine();
  bool met = false;
  for (int n = 1; !met; ++n) {
    f.reset();
    ASSERT_TRUE(stopped_at(n, [&] { first.run(f); })) << "never stopped between move and receipt";
    met = first.state(f) == "1.0.0 in place, receipt none, no receipts file";
  }
  auto outcome = remove_engine_placements(f.data, f.game);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->removed_folders, std::vector<stdfs::path>{f.game / "mods/fl"});
  EXPECT_TRUE(outcome->retained.empty());
  EXPECT_FALSE(stdfs::exists(f.game / "mods/fl"));
  EXPECT_EQ(test::names_in(f.game / "mods"), std::vector<std::string>{});
  EXPECT_EQ(f.receipts(), records::PlacementList{});
  // The kept files went into the copy, and with it into quol/kept-mod-files again.
  EXPECT_EQ(test::read_file(kept_files_dir(f.game, ModKind::Flame, "fl") / "saves/slot1.sav"),
            std::string(300000, 's'));
}

// States no stop of Quol's leaves: each stays as it is, and the repair names them, a recorded
// recovery folder as one. Also after the whole game folder moved: the record of the recovery folder
// and the work folders' receipts then name the old place.
TEST(RepairStoppedRuns, WhatItCannotSettleOrMustNotTouchStays) {
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "the game folder moved" : "in its place");
    Fixture f;
    records::PlacementList list;
    const test::StoredItem item =
        test::put_library_item(f.data, ModKind::Emf, "m", "1.0.0", {{"m.dll", "one"}});
    stdfs::path target =
        test::place_library_copy(f.data, f.game, item, list, f.game / "emf/mods/m");
    // A parked copy whose target holds a copy that is not the staged one.
    stdfs::path unsettled = f.game / "emf/mods/.quol-place-0123456789ab";
    test::write_file(unsettled / "old/m.dll", "an older copy");
    records::Placement other = list.front();
    other.marker.version = "2.0.0";
    ASSERT_TRUE(write_work_receipt(unsettled, other));
    // A removal's folder an error named for recovery.
    stdfs::path recovery = f.game / "emf/mods/.quol-remove-0123456789ab";
    test::write_file(recovery / "removed/m.dll", "a copy that could not go back");
    (void)keep_for_recovery(f.game, recovery, util::invalid_argument("moving back failed"));
    if (moved) {
      const stdfs::path to = f.dir / "library/common/game";
      stdfs::create_directories(to.parent_path());
      stdfs::rename(f.game, to);
      for (stdfs::path* path : {&target, &unsettled, &recovery})
        *path = to / path->lexically_relative(f.game);
      f.game = to;
    }
    // Temporaries of copies into the kept files: one of a gone writer, one of a live one.
    const stdfs::path kept = kept_files_dir(f.game, ModKind::Emf, "m");
    test::write_file(kept / ".log.txt.0123456789abcdef.quol-tmp", "half a copy");
    stdfs::create_directories(kept);
    auto live = util::create_temporary_beside(kept / "save.sav");
    ASSERT_TRUE(live) << live.error().message;
    ASSERT_TRUE(has_stopped_run_leftovers(f.game));
    const Files before = layout_of(f.game);

    std::vector<LeftWorkFolder> left = f.repair();

    ASSERT_EQ(left.size(), 2u);
    std::ranges::sort(left, {}, &LeftWorkFolder::folder);
    EXPECT_EQ(left[0].folder, unsettled);
    EXPECT_TRUE(left[0].reason.starts_with("a placement or removal of mods was stopped half-way"))
        << left[0].reason;
    EXPECT_EQ(left[1].folder, recovery);
    EXPECT_EQ(left[1].reason,
              "an earlier placement or removal of mods could not move back the copy this folder "
              "holds; Quol leaves it as it is: move out what you need, then delete it");
    Files expected = before;
    expected.erase("quol/kept-mod-files/emf/m/.log.txt.0123456789abcdef.quol-tmp");
    EXPECT_EQ(layout_of(f.game), expected);
    EXPECT_EQ(recovery_folders(f.game), std::vector<stdfs::path>{recovery});
    EXPECT_EQ(test::read_file(target / "m.dll"), "one");
  }
}

// A work folder's receipt that names the folder holding the work folder ("<mods>/." or
// "<mods>/", planted with a marker copied there and no files) claims nothing: the work folder
// stays unsettled, nothing is recorded, and a removal afterwards takes away only the real copy.
TEST(RepairStoppedRuns, AReceiptNamingTheFolderAroundItIsNeverRecorded) {
  for (const std::string end : {"/.", "/"}) {
    SCOPED_TRACE(end);
    Fixture f;
    records::PlacementList list;
    const stdfs::path copy = test::place_library_copy(
        f.data, f.game,
        test::put_library_item(f.data, ModKind::Flame, "fl", "1.0.0",
                               {{"fl.dll", "flame code"}, {"flame.json", "{}"}}),
        list, f.game / "mods/fl");
    const stdfs::path mods = f.game / "mods";
    stdfs::copy_file(copy / ".quol-library.json", mods / ".quol-library.json");
    const stdfs::path planted = mods / ".quol-place-bbbbbbbbbbbb";
    records::Placement claim = list.front();
    claim.path = mods.string() + end;
    claim.files = {};
    stdfs::create_directories(planted);
    ASSERT_TRUE(write_work_receipt(planted, claim));

    const std::vector<LeftWorkFolder> left = f.repair();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].folder, planted);
    EXPECT_EQ(f.receipts(), list);

    auto removed = remove_engine_placements(f.data, f.game);
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(removed->removed_folders, std::vector<stdfs::path>{copy});
    EXPECT_EQ(f.receipts(), records::PlacementList{});
    EXPECT_TRUE(stdfs::exists(mods / ".quol-library.json"));
    EXPECT_FALSE(stdfs::exists(f.game / "quol/kept-mod-files"));
  }
}

// Places version 1.0.0 of the package `id` of `kind` at <game>/mods/<id>: a mod.json, a mod.lua
// and `files`.
stdfs::path place_package(Fixture& f, records::PlacementList& list, ModKind kind,
                          const std::string& id, Files files) {
  files["mod.json"] = R"({"id": ")" + id + R"(", "name": "P", "version": "1.0.0"})";
  files["mod.lua"] = "code";
  return test::place_library_copy(f.data, f.game,
                                  test::put_library_item(f.data, kind, id, "1.0.0", files), list,
                                  f.game / "mods" / id);
}

// A stopped switch's work folder beside a copy: its receipt counts only for what a switch
// changes (the extension text the copy holds), never for the files map or the variant it also
// holds, and that text only when a switch could have made it from the recorded one: the same
// JSON but for `enabled`, numbers by value. A text that changes a setting value (a planted
// receipt making the player's values Quol's) is not taken, and the next removal keeps the copy. A
// file that cannot be read leaves the folder for the next run, and one that is gone means the
// switch never wrote it.
TEST(RepairStoppedRuns, AStoppedSwitchRecordsOnlyTheSwitchedText) {
  const std::string on =
      "{\n  \"schemaVersion\": 1,\n  \"enabled\": true,\n  \"settings\": {\"n\": "
      "{\"label\": \"N\", \"value\": 3}}\n}\n";
  auto edited = [&](std::string_view from, std::string_view to) {
    std::string text = on;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string off = edited("\"enabled\": true", "\"enabled\": false");
  const std::string off_widened =
      edited("true,\n  \"settings\": {\"n\": {\"label\": \"N\", \"value\": 3}",
             "false,\n  \"settings\": {\"n\": {\"label\": \"N\", \"value\": 3.0}");
  const std::string player_value = edited("\"value\": 3", "\"value\": 5");
  const std::string more =
      edited("\"enabled\": true,", "\"enabled\": false, \"targets\": [\"server\"],");
  enum class Copy { Holds, Unreadable, Gone };
  struct Row {
    std::string what;
    Copy copy;
    std::string text;  // the text the work folder's receipt holds (and the copy, with Holds)
    bool taken;
  };
  const Row rows[] = {
      {"the copy holds the switched text", Copy::Holds, off, true},
      {"the switched text with a decimal point a switch adds", Copy::Holds, off_widened, true},
      {"a text with a setting value the player set", Copy::Holds, player_value, false},
      {"a text with a member no switch writes", Copy::Holds, more, false},
      {"the copy's extended.mod.json cannot be read", Copy::Unreadable, off, false},
      {"the copy has no extended.mod.json", Copy::Gone, off, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Fixture f;
    records::PlacementList list;
    const stdfs::path copy =
        place_package(f, list, ModKind::ShroudForge, "sf", {{"extended.mod.json", on}});
    ASSERT_EQ(list.front().extension, on);
    const stdfs::path work = f.game / "mods/.quol-switch-cccccccccccc";
    records::Placement claim = list.front();
    claim.extension = row.text;
    claim.files = {{"mod.lua", std::string(64, '0')}, {"planted.dll", std::string(64, '1')}};
    claim.game_folder = !claim.game_folder;
    stdfs::create_directories(work);
    ASSERT_TRUE(write_work_receipt(work, claim));
    stdfs::remove(copy / "extended.mod.json");
    if (row.copy == Copy::Holds)
      test::write_file(copy / "extended.mod.json", row.text);
    if (row.copy == Copy::Unreadable)
      stdfs::create_directories(copy / "extended.mod.json");

    const std::vector<LeftWorkFolder> left = f.repair();

    records::PlacementList expected = list;
    if (row.taken)
      expected.front().extension = row.text;
    EXPECT_EQ(f.receipts(), expected);
    if (row.copy == Copy::Unreadable) {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left[0].folder, work);
      EXPECT_TRUE(left[0].reason.starts_with("reading " + (copy / "extended.mod.json").string()))
          << left[0].reason;
      EXPECT_EQ(read_work_receipt(work), claim);
      continue;
    }
    EXPECT_TRUE(left.empty()) << left.front().reason;
    EXPECT_FALSE(stdfs::exists(work));
    if (row.copy == Copy::Holds && !row.taken) {
      auto removed = remove_engine_placements(f.data, f.game);
      ASSERT_TRUE(removed) << removed.error().message;
      EXPECT_EQ(removed->removed_folders, std::vector<stdfs::path>{});
      EXPECT_EQ(test::read_file(copy / "extended.mod.json"), row.text);
    }
  }
}

// A stopped switch of an EML copy that had no extended.mod.json (an older receipt that lists
// none): the text counts only when it is the file a switch creates.
TEST(RepairStoppedRuns, AStoppedSwitchThatCreatedTheFileRecordsOnlyThatFile) {
  const struct {
    std::string what;
    std::string text;
    bool taken;
  } rows[] = {
      {"the file a switch creates", shroudforge::created_extended_mod_json(true), true},
      {"any other file",
       R"({"enabled": true, "launcher": "EML", "settings": {"k": {"value": 5}}})",
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Fixture f;
    records::PlacementList list;
    const stdfs::path copy = place_package(f, list, ModKind::Eml, "ee", {});
    ASSERT_FALSE(list.front().extension);
    ASSERT_FALSE(list.front().files.contains("extended.mod.json"));
    const stdfs::path work = f.game / "mods/.quol-switch-cccccccccccc";
    records::Placement claim = list.front();
    claim.extension = row.text;
    stdfs::create_directories(work);
    ASSERT_TRUE(write_work_receipt(work, claim));
    test::write_file(copy / "extended.mod.json", row.text);

    EXPECT_TRUE(f.repair().empty());

    const records::Placement recorded = f.receipts().front();
    EXPECT_EQ(recorded.extension.has_value(), row.taken);
    EXPECT_EQ(recorded.files.contains("extended.mod.json"), row.taken);
    EXPECT_FALSE(stdfs::exists(work));
  }
}

}  // namespace
}  // namespace quol::repair_test
