// Quol's XHL-Core copies in quol/chain: built from the Library item with the host renamed,
// left alone when current, updated all or nothing, refused over files Quol did not write, taken
// away when they leave the profile, and guarded in play-once mode.
#include "manage/placement/native_plugins.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/formats/json_value.hpp"
#include "manage/placement/receipts.hpp"
#include "manage/placement/repair.hpp"
#include "manage/placement/xhl_core.hpp"
#include "support/call_log.hpp"
#include "support/fault_walk.hpp"
#include "support/library_items.hpp"
#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::native_plugins_test {
namespace {

namespace stdfs = std::filesystem;
using namespace engine_mods;
using Files = std::map<std::string, std::string>;
using host::fs::FaultOp;
using test::tree_of;

const std::string kHost1 =
    test::dll_image({"DirectInput8Create"}, "..XHL-Native-Plugin-Host.log..native-plugin.ini..1");
const std::string kHost2 =
    test::dll_image({"DirectInput8Create"}, "..XHL-Native-Plugin-Host.log..native-plugin.ini..2");

std::string manifest(const std::string& version, const std::string& dlls) {
  return R"({"id": "xhl", "version": ")" + version + R"(", "dlls": [)" + dlls +
         R"(], "phase": "dllmain", "init": null})";
}

std::string copy_manifest(const std::string& version, const std::string& dlls) {
  return "{\n  \"dlls\": [\n    " + dlls + "\n  ],\n  \"id\": \"xhl\",\n  \"init\": null,\n" +
         "  \"phase\": \"dllmain\",\n  \"version\": \"" + version + "\"\n}\n";
}

// A game folder and a data folder holding two versions of one XHL-Core mod: 1.0.0 with its host
// in bin/ and another DLL, 2.0.0 with a new host and without the other DLL.
struct Fixture {
  test::TempDir dir;
  stdfs::path game = dir / "game";
  stdfs::path data = dir / "data";
  stdfs::path copy = game / "quol/chain/xhl";
  test::StoredItem v1 = test::put_library_item(
      data, ModKind::Native, "xhl", "1.0.0",
      {{"native.json", manifest("1.0.0", R"("bin/dinput8.dll", "other.dll")")},
       {"bin/dinput8.dll", kHost1},
       {"bin/Mods/companion.dll", "companion"},
       {"other.dll", "other"}});
  test::StoredItem v2 = test::put_library_item(
      data, ModKind::Native, "xhl", "2.0.0",
      {{"native.json", manifest("2.0.0", R"("bin/dinput8.dll")")}, {"bin/dinput8.dll", kHost2}});
  Files v1_copy = {{"bin/xhl-core.dll", kHost1},
                   {"other.dll", "other"},
                   {"native.json", copy_manifest("1.0.0", "\"bin/xhl-core.dll\",\n    \"other.dll\"")}};
  Files v2_copy = {{"bin/xhl-core.dll", kHost2},
                   {"native.json", copy_manifest("2.0.0", "\"bin/xhl-core.dll\"")}};
  records::PlacementList receipts;
  PlacementOutcome outcome;

  Fixture() { stdfs::create_directories(game); }

  Result<void> run(const test::StoredItem& item, NativePluginMode mode,
                   bool enabled = true) {
    const std::vector<ProfileMod> mods{item.mod(enabled)};
    return place_native_plugins(data, mods, game, receipts, outcome, mode);
  }
  Result<void> run_none() {
    return place_native_plugins(data, {}, game, receipts, outcome, NativePluginMode::Activation);
  }
};

// The copy without the files the host writes there, which the plan never touches.
Files planned_part(const stdfs::path& copy) {
  Files files = tree_of(copy);
  std::erase_if(files, [](const auto& entry) {
    return entry.first == "bin/XHL-Native-Plugin-Host.log" || entry.first.starts_with("bin/mods/");
  });
  return files;
}

TEST(PlaceNativePlugins, PlacesOnceThenWritesNothing) {
  Fixture f;
  // A host log the recorded hash did not include: the item still counts as unchanged.
  test::write_file(f.v1.folder / "bin/xhl-native-plugin-host.log", "log");
  ASSERT_TRUE(f.run(f.v1, NativePluginMode::Activation));
  EXPECT_EQ(tree_of(f.copy), f.v1_copy);
  ASSERT_EQ(f.receipts.size(), 1u);
  EXPECT_EQ(f.receipts[0].marker,
            (records::Marker{1, ModKind::Native, "xhl", "1.0.0", f.v1.key.hash}));
  EXPECT_EQ(f.receipts[0].files.size(), 3u);
  EXPECT_TRUE(is_chain_folder_placement(f.game, f.receipts[0]));
  EXPECT_EQ(read_placements(f.game).value(), f.receipts);
  EXPECT_TRUE(f.outcome.notes.empty());

  const auto before = stdfs::last_write_time(placements_file(f.game));
  const auto inode = host::fs::stat(placements_file(f.game))->inode;
  ASSERT_TRUE(f.run(f.v1, NativePluginMode::Activation));
  EXPECT_EQ(stdfs::last_write_time(placements_file(f.game)), before);
  EXPECT_EQ(host::fs::stat(placements_file(f.game))->inode, inode);
  EXPECT_TRUE(f.outcome.notes.empty());
  EXPECT_EQ(test::names_in(f.game / "quol/chain"), std::vector<std::string>{"xhl"});
}

// The copy of a library file the group or others may not read is kept from them too; a host
// only its owner and group may run keeps its execute bits.
TEST(PlaceNativePlugins, TheCopyKeepsWhatTheLibraryFileKeepsFromOthers) {
  Fixture f;
  const test::ScopedUmask umask(002);
  stdfs::permissions(f.v1.folder / "other.dll", static_cast<stdfs::perms>(0600));
  stdfs::permissions(f.v1.folder / "bin/dinput8.dll", static_cast<stdfs::perms>(0750));
  ASSERT_TRUE(f.run(f.v1, NativePluginMode::Activation));
  EXPECT_EQ(tree_of(f.copy), f.v1_copy);
  const auto mode_of = [](const stdfs::path& path) {
    return static_cast<unsigned>(stdfs::status(path).permissions() & stdfs::perms::mask);
  };
  EXPECT_EQ(mode_of(f.copy / "other.dll"), 0600u);
  EXPECT_EQ(mode_of(f.copy / "bin/xhl-core.dll"), 0770u);
  EXPECT_EQ(mode_of(f.copy / "native.json"), 0664u);
}

TEST(PlaceNativePlugins, UpdatesAndLeavesFilesOutsideThePlan) {
  Fixture f;
  ASSERT_TRUE(f.run(f.v1, NativePluginMode::Activation));
  test::write_file(f.copy / "bin/XHL-Native-Plugin-Host.log", "host's own log");
  test::write_file(f.copy / "bin/mods/p.dll", "companion in use");
  ASSERT_TRUE(f.run(f.v2, NativePluginMode::Activation));
  Files expected = f.v2_copy;
  expected["bin/XHL-Native-Plugin-Host.log"] = "host's own log";
  expected["bin/mods/p.dll"] = "companion in use";
  EXPECT_EQ(tree_of(f.copy), expected);
  ASSERT_EQ(f.receipts.size(), 1u);
  EXPECT_EQ(f.receipts[0].marker.version, "2.0.0");
  EXPECT_EQ(test::names_in(f.game / "quol/chain"), std::vector<std::string>{"xhl"});
}

TEST(PlaceNativePlugins, StaleFileChangedByThePlayerStays) {
  Fixture f;
  ASSERT_TRUE(f.run(f.v1, NativePluginMode::Activation));
  test::write_file(f.copy / "other.dll", "edited");
  ASSERT_TRUE(f.run(f.v2, NativePluginMode::Activation));
  Files expected = f.v2_copy;
  expected["other.dll"] = "edited";
  EXPECT_EQ(tree_of(f.copy), expected);
  EXPECT_TRUE(f.outcome.notes.empty());
}

TEST(PlaceNativePlugins, RefusesAFileQuolDidNotWrite) {
  Fixture f;
  ASSERT_TRUE(f.run(f.v1, NativePluginMode::Activation));
  test::write_file(f.copy / "bin/xhl-core.dll", "by hand");
  const records::PlacementList receipts = f.receipts;
  ASSERT_TRUE(f.run(f.v2, NativePluginMode::Activation));
  EXPECT_EQ(f.receipts, receipts);
  ASSERT_EQ(f.outcome.notes.size(), 1u);
  EXPECT_EQ(f.outcome.notes[0],
            fmt::format("native:xhl: Quol's copy of XHL-Core in {} was not written ({}: not the "
                        "file Quol placed (changed since, or put there by hand); Quol leaves the "
                        "copy as it is); the game loads what is there now, if anything",
                        f.copy.string(), (f.copy / "bin/xhl-core.dll").string()));
  Files expected = f.v1_copy;
  expected["bin/xhl-core.dll"] = "by hand";
  EXPECT_EQ(tree_of(f.copy), expected);

  // In play-once mode the same refusal is the result.
  auto once = f.run(f.v2, NativePluginMode::PlayOnce);
  ASSERT_FALSE(once);
  EXPECT_EQ(once.error().code, ErrorCode::Refused);
}

TEST(PlaceNativePlugins, AdoptsAnIdenticalCopyWithoutReceipt) {
  Fixture f;
  for (const auto& [name, content] : f.v1_copy)
    test::write_file(f.copy / name, content);
  const auto written = stdfs::last_write_time(f.copy / "other.dll");
  ASSERT_TRUE(f.run(f.v1, NativePluginMode::Activation));
  ASSERT_EQ(f.receipts.size(), 1u);
  EXPECT_EQ(stdfs::last_write_time(f.copy / "other.dll"), written);
}

TEST(PlaceNativePlugins, CopiesThatLeaveTheProfile) {
  {
    Fixture f;
    ASSERT_TRUE(f.run(f.v1, NativePluginMode::Activation));
    test::write_file(f.copy / "bin/XHL-Native-Plugin-Host.log", "log");
    // A disabled mod is no carrier: its copy goes, except what the plan never held.
    ASSERT_TRUE(f.run(f.v1, NativePluginMode::Activation, false));
    EXPECT_EQ(tree_of(f.copy), (Files{{"bin/XHL-Native-Plugin-Host.log", "log"}}));
    EXPECT_TRUE(f.receipts.empty());
    EXPECT_TRUE(read_placements(f.game).value().empty());
  }
  {
    Fixture f;
    ASSERT_TRUE(f.run(f.v1, NativePluginMode::Activation));
    ASSERT_TRUE(f.run_none());
    EXPECT_FALSE(stdfs::exists(f.copy));
    EXPECT_TRUE(f.outcome.retained.empty());
  }
  {
    Fixture f;
    ASSERT_TRUE(f.run(f.v1, NativePluginMode::Activation));
    for (const char* name : {"other.dll", "native.json", "bin/xhl-core.dll"})
      test::write_file(f.copy / name, "changed");
    const records::PlacementList receipts = f.receipts;
    ASSERT_TRUE(f.run_none());
    EXPECT_EQ(f.receipts, receipts);
    ASSERT_EQ(f.outcome.retained.size(), 1u);
    EXPECT_EQ(f.outcome.retained[0],
              (RetainedPlacement{f.copy,
                                 "files of Quol's XHL-Core copy were changed since Quol placed "
                                 "them (bin/xhl-core.dll, native.json, other.dll); Quol neither "
                                 "updates nor removes it",
                                 false, false}));
  }
}

// The receipt vouches only for what is on the disk: the folders of the copy whose entries a first
// placement, an update or a removal changed are flushed before the receipts file is renamed into
// place.
TEST(PlaceNativePlugins, TheCopysFoldersAreFlushedBeforeItsReceipt) {
  Fixture f;
  const std::string copy = f.copy.native();
  const struct {
    const char* what;
    std::function<Result<void>()> run;
    std::vector<std::string> flushed;
  } steps[] = {
      {"first placement", [&] { return f.run(f.v1, NativePluginMode::Activation); },
       {copy + "/bin", copy, f.copy.parent_path().native()}},
      {"update", [&] { return f.run(f.v2, NativePluginMode::Activation); }, {copy + "/bin", copy}},
      {"removal", [&] { return f.run_none(); }, {f.copy.parent_path().native()}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    test::CallLog log;
    const std::vector<std::string>& trace = log.lines();
    auto done = step.run();
    log.stop();
    ASSERT_TRUE(done) << done.error().message;
    const auto recorded = std::find(trace.rbegin(), trace.rend(),
                                    "rename " + placements_file(f.game).native());
    ASSERT_NE(recorded, trace.rend()) << testing::PrintToString(trace);
    for (const std::string& folder : step.flushed) {
      EXPECT_NE(std::find(recorded, trace.rend(), "flush " + folder), trace.rend())
          << folder << " " << testing::PrintToString(trace);
    }
  }
  EXPECT_FALSE(stdfs::exists(f.copy));
}

TEST(PlaceNativePlugins, PlayOnceKeepsTheActiveProfilesCopy) {
  Fixture f;
  ASSERT_TRUE(f.run(f.v1, NativePluginMode::Activation));
  // Without quol/profile.json play-once brings the copy to its own version.
  {
    Fixture g;
    ASSERT_TRUE(g.run(g.v1, NativePluginMode::Activation));
    ASSERT_TRUE(g.run(g.v2, NativePluginMode::PlayOnce));
    EXPECT_EQ(tree_of(g.copy), g.v2_copy);
  }
  ProfileFile active;
  active.mods.native.push_back({"xhl", "1.0.0", "chain/xhl", f.v1.key.hash, true});
  ASSERT_TRUE(util::write_profile_file_json(f.game / "quol/profile.json", active));
  auto once = f.run(f.v2, NativePluginMode::PlayOnce);
  ASSERT_FALSE(once);
  EXPECT_EQ(once.error().code, ErrorCode::Unsupported);
  EXPECT_EQ(once.error().message,
            fmt::format("native:xhl: XHL-Core runs from Quol's copy in {}, which holds the active "
                        "profile's version; activate this profile to change it before playing "
                        "(play-once keeps the active selection)",
                        f.copy.string()));
  EXPECT_EQ(tree_of(f.copy), f.v1_copy);
  // Play-once removes nothing, even without carriers.
  ASSERT_TRUE(place_native_plugins(f.data, {}, f.game, f.receipts, f.outcome,
                                   NativePluginMode::PlayOnce));
  EXPECT_EQ(tree_of(f.copy), f.v1_copy);
}

TEST(PlaceNativePlugins, ChangedLibraryItem) {
  Fixture f;
  test::write_file(f.v1.folder / "other.dll", "changed in the library");
  ASSERT_TRUE(f.run(f.v1, NativePluginMode::Activation));
  ASSERT_EQ(f.outcome.notes.size(), 1u);
  EXPECT_NE(f.outcome.notes[0].find("the Library entry changed since it was imported"),
            std::string::npos)
      << f.outcome.notes[0];
  EXPECT_FALSE(stdfs::exists(f.copy));
}

// A native.json that opens with UTF-8's byte-order mark is a carrier like any other, and its
// copy is written; one in UTF-16 is no carrier (its copy could not be written), so nothing of it
// goes into the chain folder.
TEST(PlaceNativePlugins, ManifestEncodings) {
  std::string utf16 = "\xFF\xFE";
  for (char c : manifest("3.0.0", R"("dinput8.dll")")) {
    utf16 += c;
    utf16 += '\0';
  }
  const struct {
    const char* what;
    std::string native_json;
    bool carrier;
  } cases[] = {
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + manifest("3.0.0", R"("dinput8.dll")"), true},
      {"UTF-16 with a byte-order mark", utf16, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    const test::StoredItem item = test::put_library_item(
        f.data, ModKind::Native, "xhl", "3.0.0",
        {{"native.json", c.native_json}, {"dinput8.dll", kHost2}});
    EXPECT_EQ(xhl_core_dll_of(item.folder).has_value(), c.carrier) << c.what;
    ASSERT_TRUE(f.run(item, NativePluginMode::Activation)) << c.what;
    EXPECT_TRUE(f.outcome.notes.empty()) << c.what;
    if (c.carrier) {
      EXPECT_EQ(tree_of(f.copy), (Files{{"xhl-core.dll", kHost2},
                                        {"native.json", copy_manifest("3.0.0", "\"xhl-core.dll\"")}}))
          << c.what;
    } else {
      EXPECT_FALSE(stdfs::exists(f.copy)) << c.what;
    }
  }
}

// Every single failing rename, write, folder creation, removal or flush during an update leaves
// the copy at the old or at the new version, whole, the host's own files untouched, and the
// receipts on disk equal to those in memory; a run after it brings the new version.
TEST(PlaceNativePluginsFaults, TheCopyIsTheOldOrTheNewVersionWhole) {
  test::walk_faults(test::kMutatingFaults, [&](test::FaultPoint& point) {
    const std::string& what = point.what();
    Fixture f;
    ASSERT_TRUE(f.run(f.v1, NativePluginMode::Activation)) << what;
    test::write_file(f.copy / "bin/XHL-Native-Plugin-Host.log", "host's own log");
    test::write_file(f.copy / "bin/mods/p.dll", "companion in use");

    auto placed = point.during([&] { return f.run(f.v2, NativePluginMode::Activation); });
    ASSERT_TRUE(placed) << what;

    const Files planned = planned_part(f.copy);
    EXPECT_TRUE(planned == f.v1_copy || planned == f.v2_copy) << what;
    EXPECT_EQ(test::read_file(f.copy / "bin/XHL-Native-Plugin-Host.log"), "host's own log") << what;
    EXPECT_EQ(test::read_file(f.copy / "bin/mods/p.dll"), "companion in use") << what;
    ASSERT_EQ(read_placements(f.game).value(), f.receipts) << what;
    ASSERT_EQ(f.receipts.size(), 1u) << what;
    EXPECT_EQ(f.receipts[0].marker.version, planned == f.v2_copy ? "2.0.0" : "1.0.0") << what;
    EXPECT_EQ(f.outcome.notes.empty(), planned == f.v2_copy) << what;

    f.outcome = {};
    ASSERT_TRUE(f.run(f.v2, NativePluginMode::Activation)) << what;
    EXPECT_EQ(planned_part(f.copy), f.v2_copy) << what;
    EXPECT_TRUE(f.outcome.notes.empty()) << what;
  });
}

// Two renames failing in a row make an update fail and then its undo: activation's note names the
// work folder that keeps what could not be moved back, every file of the old copy is in the copy
// or in that folder, the receipts on disk equal memory, and a later run brings the new version.
// Play-once returns the error with the work folder as its "recovery" detail.
TEST(PlaceNativePluginsFaults, AFailedUndoNamesTheWorkFolder) {
  const std::string marker = "; the files that could not be moved back are in ";
  int failed_undos = 0;
  // A fault whose first rename is the update's last leaves its second unused, so the fault's
  // state cannot end the walk: it ends at the first N that fails nothing.
  bool failed = true;
  for (int nth = 1; failed; ++nth) {
    const std::string what = fmt::format("renames {} and {} fail", nth, nth + 1);
    Fixture f;
    ASSERT_TRUE(f.run(f.v1, NativePluginMode::Activation)) << what;
    host::fs::inject_fault(FaultOp::Rename, nth, EIO, 2);
    auto placed = f.run(f.v2, NativePluginMode::Activation);
    host::fs::clear_faults();
    ASSERT_TRUE(placed) << what;
    ASSERT_EQ(read_placements(f.game).value(), f.receipts) << what;
    failed = !f.outcome.notes.empty();
    if (!failed || f.outcome.notes[0].find(marker) == std::string::npos)
      continue;
    ++failed_undos;
    const std::string& note = f.outcome.notes[0];
    const stdfs::path work = note.substr(note.find(marker) + marker.size());
    EXPECT_TRUE(note.starts_with("native:xhl: Quol's copy of XHL-Core in " + f.copy.string() +
                                 " was not written ("))
        << note;
    EXPECT_TRUE(work.filename().string().starts_with(".quol-place-")) << note;
    EXPECT_EQ(work.parent_path(), f.copy.parent_path()) << note;
    ASSERT_TRUE(stdfs::is_directory(work)) << note;
    for (const auto& [path, bytes] : f.v1_copy) {
      const bool kept = (stdfs::exists(f.copy / path) && test::read_file(f.copy / path) == bytes) ||
                        (stdfs::exists(work / "old" / path) &&
                         test::read_file(work / "old" / path) == bytes);
      EXPECT_TRUE(kept) << what << ": " << path;
    }
    // The next run's repair finishes the update the folder holds, as every placement's does.
    EXPECT_TRUE(repair_stopped_runs(f.game, f.receipts).empty()) << what;
    EXPECT_FALSE(stdfs::exists(work)) << what;
    ASSERT_TRUE(f.run(f.v2, NativePluginMode::Activation)) << what;
    EXPECT_EQ(planned_part(f.copy), f.v2_copy) << what;
  }
  EXPECT_GT(failed_undos, 0);

  Fixture f;
  ASSERT_TRUE(f.run(f.v1, NativePluginMode::Activation));
  // The third move of the update (the stale file into old/; the fourth rename, after the one
  // that publishes the work folder's receipt) and the undo of the second fail.
  host::fs::inject_fault(FaultOp::Rename, 4, EIO, 2);
  auto placed = f.run(f.v2, NativePluginMode::PlayOnce);
  host::fs::clear_faults();
  ASSERT_FALSE(placed);
  ASSERT_TRUE(placed.error().detail);
  const json::Value* recovery = placed.error().detail->find("recovery");
  ASSERT_NE(recovery, nullptr);
  ASSERT_NE(recovery->as_string(), nullptr);
  EXPECT_TRUE(stdfs::is_directory(*recovery->as_string()));
}

}  // namespace
}  // namespace quol::native_plugins_test
