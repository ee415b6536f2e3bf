#include "manage/placement/transaction.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/formats/json_write.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/placement/file_classes.hpp"
#include "manage/placement/receipt_write.hpp"
#include "manage/placement/receipts.hpp"
#include "support/fault_walk.hpp"
#include "support/temp_dir.hpp"

namespace quol::engine_mods {
namespace {

namespace stdfs = std::filesystem;
using Files = std::map<std::string, std::string>;
using host::fs::FaultOp;
using test::tree_of;

// Every file below `folder` (relative path to bytes); empty for a missing folder.
// A game folder and a data folder with two versions of one Library mod.
struct Fixture {
  test::TempDir dir;
  stdfs::path game = dir / "game";
  stdfs::path data = dir / "data";
  ModKind kind = ModKind::Eml;
  stdfs::path target = game / "mods/m";

  stdfs::path item(std::string_view version, const Files& files) {
    const stdfs::path folder = data / "library/eml/m" / version;
    for (const auto& [name, bytes] : files)
      test::write_file(folder / name, bytes);
    return folder;
  }
  stdfs::path v1 = item(
      "1.0.0", {{"mod.dll", "code 1"}, {"config.txt", "shipped 1"}, {"notes.txt", "readme 1"}});
  stdfs::path v2 = item("2.0.0", {{"mod.dll", "code 2"},
                                  {"config.txt", "shipped 2"},
                                  {"notes.txt", "readme 2"},
                                  {"data/table.json", "{}"}});

  PlaceRequest request(const stdfs::path& source, std::string_view version) {
    PlaceRequest r;
    r.game = game;
    r.data = data;
    r.source = source;
    r.target = target;
    r.marker = {1, kind, "m", std::string(version), hash::folder_content_digest(source).value()};
    return r;
  }
};

TEST(PlacementTransaction, FirstPlacementCreatesParentsMarkerAndReceipt) {
  Fixture f;
  records::PlacementList receipts;
  const PlaceRequest request = f.request(f.v1, "1.0.0");
  auto placed = place_mod_folder(request, receipts);
  ASSERT_TRUE(placed) << placed.error().message;
  EXPECT_EQ(placed->put_back_note, std::nullopt);
  EXPECT_EQ(test::names_in(f.game / "mods"), std::vector<std::string>{"m"});
  EXPECT_EQ(read_marker(f.target), request.marker);
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].path, f.target);
  EXPECT_FALSE(receipts[0].game_folder);
  EXPECT_FALSE(receipts[0].files.contains(".quol-library.json"));
  EXPECT_EQ(receipts[0].files, digest_placed_copy(f.v1, f.kind).value());
  EXPECT_EQ(read_placements(f.game).value(), receipts);
}

TEST(PlacementTransaction, ReplacementCarriesChangedSettingsAndNewFiles) {
  Fixture f;
  records::PlacementList receipts;
  ASSERT_TRUE(place_mod_folder(f.request(f.v1, "1.0.0"), receipts));
  test::write_file(f.target / "config.txt", "player config");
  test::write_file(f.target / "saves/one.sav", "save");
  const std::vector<std::string> extras =
      receipt_extras(digest_placed_copy(f.target, f.kind).value(), receipts[0].files, f.kind)
          .value();
  EXPECT_EQ(extras, (std::vector<std::string>{"config.txt", "saves/", "saves/one.sav"}));
  PlaceRequest request = f.request(f.v2, "2.0.0");
  request.kept_files = CarriedFiles{extras, f.target, false};
  auto placed = place_mod_folder(request, receipts);
  ASSERT_TRUE(placed) << placed.error().message;
  EXPECT_EQ(placed->put_back_note, std::nullopt);
  EXPECT_EQ(tree_of(f.target),
            (Files{{".quol-library.json", tree_of(f.target).at(".quol-library.json")},
                   {"config.txt", "player config"},
                   {"data/table.json", "{}"},
                   {"mod.dll", "code 2"},
                   {"notes.txt", "readme 2"},
                   {"saves/one.sav", "save"}}));
  ASSERT_EQ(receipts.size(), 1u);
  // The receipt is the copy as placed, before the player's files went in.
  EXPECT_EQ(receipts[0].files.at("config.txt"), digest_placed_copy(f.v2, f.kind)->at("config.txt"));
  EXPECT_FALSE(receipts[0].files.contains("saves/one.sav"));
  EXPECT_EQ(test::names_in(f.game / "mods"), std::vector<std::string>{"m"});
}

TEST(PlacementTransaction, RefusalsBeforeAnythingIsMade) {
  Fixture f;
  records::PlacementList receipts;
  // An item changed after import names the item's folder.
  PlaceRequest changed = f.request(f.v1, "1.0.0");
  test::write_file(f.v1 / "mod.dll", "tampered");
  auto mismatch = place_mod_folder(changed, receipts);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().code, ErrorCode::HashMismatch);
  EXPECT_EQ(mismatch.error().message, f.v1.string() + ": library hash mismatch");
  // A native entry outside a mods folder.
  const stdfs::path native = f.data / "library/native/n/1.0.0/Settings/entry";
  test::write_file(native / "a.ini", "x");
  PlaceRequest entry = f.request(native, "1.0.0");
  entry.marker.kind = ModKind::Native;
  auto outside = place_game_folder_mod(entry, receipts);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message, "native settings must be under the package's mods folder");
  EXPECT_FALSE(stdfs::exists(f.game));
  EXPECT_TRUE(receipts.empty());
}

TEST(PlacementTransaction, NativeEntryUnderModsIsCheckedAgainstItsPackage) {
  Fixture f;
  const stdfs::path package = f.data / "library/native/n/1.0.0";
  test::write_file(package / "native.json", "{}");
  test::write_file(package / "MODS/entry/a.ini", "x");
  PlaceRequest request = f.request(package / "MODS/entry", "1.0.0");
  request.marker.kind = ModKind::Native;
  request.marker.hash = hash::folder_content_digest(package).value();
  request.settings_files = {{"user.ini", "mine"}};
  records::PlacementList receipts;
  auto placed = place_game_folder_mod(request, receipts);
  ASSERT_TRUE(placed) << placed.error().message;
  EXPECT_EQ(test::read_file(f.target / "user.ini"), "mine");
  EXPECT_TRUE(receipts.at(0).game_folder);
  EXPECT_FALSE(receipts.at(0).files.contains("user.ini"));
}

// An eml copy bound for ShroudForge whose switch cannot be set is placed as it came; the player's
// values in the older copy's extended.mod.json are kept instead of lost: in the kept files when
// the new version ships its own, else carried into the new copy without a note.
TEST(PlacementTransaction, UnswitchableEmlCopyKeepsTheOlderExtension) {
  struct Case {
    const char* what;
    Files item;
    std::string placed_extension;
    std::optional<std::string> kept_extension;
    std::optional<std::string> note;
    std::optional<std::string> recorded;
  } cases[] = {
      {"the new version ships one",
       {{"mod.json", R"({"id":"m","name":"m","version":"bad"})"},
        {"extended.mod.json", R"({"launcher":"EML"})"}},
       R"({"launcher":"EML"})",
       "player values",
       "eml:m: kept 1 file the mod wrote (extended.mod.json) in quol/kept-mod-files/eml/m: "
       "this version ships its own file of that name",
       R"({"launcher":"EML"})"},
      {"the new version ships none",
       {{"mod.json", R"({"id":"m","name":"m","version":"bad"})"}},
       "player values",
       std::nullopt,
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    Fixture f;
    const stdfs::path item = f.item("3.0.0", c.item);
    records::PlacementList receipts;
    test::write_file(f.target / "extended.mod.json", "player values");
    PlaceRequest request = f.request(item, "3.0.0");
    request.shroudforge_run = ShroudForgeRun::Yes;
    request.carried_settings = {{"volume", json::Value(3)}};
    auto placed = place_mod_folder(request, receipts);
    ASSERT_TRUE(placed) << c.what << ": " << placed.error().message;
    EXPECT_EQ(test::read_file(f.target / "extended.mod.json"), c.placed_extension) << c.what;
    const stdfs::path kept = kept_files_dir(f.game, f.kind, "m") / "extended.mod.json";
    EXPECT_EQ(stdfs::exists(kept) ? std::optional(test::read_file(kept)) : std::nullopt,
              c.kept_extension)
        << c.what;
    EXPECT_EQ(placed->put_back_note, c.note) << c.what;
    EXPECT_TRUE(placed->settings_notes.empty()) << c.what;
    EXPECT_EQ(receipts.at(0).extension, c.recorded) << c.what;
  }
}

// An extended.mod.json that is not UTF-8 text is recorded as no extension; the mod is placed.
TEST(PlacementTransaction, ExtensionThatIsNotUtf8IsRecordedAsNone) {
  Fixture f;
  const stdfs::path item = f.item("3.0.0", {{"mod.dll", "code 3"},
                                            {"extended.mod.json", "{\"name\":\"\xff\xfe\"}"}});
  records::PlacementList receipts;
  auto placed = place_mod_folder(f.request(item, "3.0.0"), receipts);
  ASSERT_TRUE(placed) << placed.error().message;
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].extension, std::nullopt);
  EXPECT_EQ(read_placements(f.game).value(), receipts);
}

// A ShroudForge copy is switched and given the older copy's settings, whether or not the request
// says ShroudForge runs it: a declared setting is written, an undeclared one dropped, a refused one
// keeps the new version's default with a note; the extension is taken after all of it.
TEST(PlacementTransaction, ShroudForgeCopyIsSwitchedAndGivenTheCarriedSettings) {
  for (ShroudForgeRun run : {ShroudForgeRun::No, ShroudForgeRun::Yes}) {
    const std::string what = run == ShroudForgeRun::Yes ? "run named" : "run not named";
    Fixture f;
    f.kind = ModKind::ShroudForge;
    const stdfs::path item = f.item(
        "2.0.0",
        {{"mod.json", R"({"id": "m", "name": "M", "version": "2.0.0"})"},
         {"extended.mod.json",
          R"({"schemaVersion": 1, "enabled": true, "settings": {"n": 3, "s": {"value": "a", "options": {"a": "A", "b": "B"}}}})"}});
    PlaceRequest request = f.request(item, "2.0.0");
    request.shroudforge_run = run;
    request.switch_value = false;
    request.carried_settings = {{"n", json::Value(4)},
                                {"gone", json::Value(1)},
                                {"s", json::Value(std::string("zzz"))}};
    records::PlacementList receipts;
    auto placed = place_mod_folder(request, receipts);
    ASSERT_TRUE(placed) << what << ": " << placed.error().message;
    const std::string placed_text = test::read_file(f.target / "extended.mod.json");
    EXPECT_EQ(
        placed_text,
        R"({"schemaVersion": 1, "enabled": false, "settings": {"n": 4, "s": {"value": "a", "options": {"a": "A", "b": "B"}}}})")
        << what;
    ASSERT_EQ(placed->settings_notes.size(), 1u) << what;
    const std::string& note = placed->settings_notes[0];
    EXPECT_TRUE(note.starts_with(
        "shroudforge:m: the setting s was \"zzz\", which version 2.0.0 does not accept ("))
        << note;
    EXPECT_TRUE(note.ends_with(R"(); it starts with that version's default "a")")) << note;
    EXPECT_EQ(receipts.at(0).extension, placed_text) << what;
  }
}

// The staging folder's name, seen where a failure keeps it for recovery.
TEST(PlacementTransaction, StagingFolderName) {
  // A replacement renames the marker's temporary file and that of the receipt it puts into the
  // staging folder, parks the older copy, places the new one and, when that fails, moves the
  // older one back. The fourth and fifth renames fail: the staging folder stays, named by the
  // error.
  Fixture f;
  records::PlacementList receipts;
  ASSERT_TRUE(place_mod_folder(f.request(f.v1, "1.0.0"), receipts));
  host::fs::inject_fault(FaultOp::Rename, 4, EIO, 2);
  auto failed = place_mod_folder(f.request(f.v2, "2.0.0"), receipts);
  host::fs::clear_faults();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("restoring old mod ")) << failed.error().message;
  ASSERT_TRUE(failed.error().detail);
  const json::Value* recovery = failed.error().detail->find("recovery");
  ASSERT_TRUE(recovery && recovery->as_string());
  // T is gone: the older copy waits in the staging folder.
  const std::vector<std::string> names = test::names_in(f.game / "mods");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(stdfs::path(*recovery->as_string()), f.game / "mods" / names[0]);
  EXPECT_TRUE(stdfs::exists(f.game / "mods" / names[0] / "old/mod.dll"));
  EXPECT_TRUE(names[0].starts_with(".quol-place-")) << names[0];
  const std::string hex = names[0].substr(std::string_view(".quol-place-").size());
  EXPECT_EQ(hex.size(), 12u);
  EXPECT_TRUE(hash::is_lower_hex(hex)) << hex;
}

// ---- fault injection ----

using PlaceFn = Result<PlaceResult> (*)(const PlaceRequest&, records::PlacementList&);

struct Scenario {
  const char* what;
  // Prepares the fixture (earlier placements, the player's files) and returns the request.
  std::function<PlaceRequest(Fixture&, records::PlacementList&)> prepare;
  PlaceFn place = place_mod_folder;
};

// Every entry below `folder`: files with their bytes, folders as "<folder>" under a name ending
// in "/", anything else as "<other>"; nothing for a missing folder.
std::optional<Files> snapshot(const stdfs::path& folder) {
  if (!stdfs::exists(stdfs::symlink_status(folder)))
    return std::nullopt;
  Files entries;
  if (stdfs::is_symlink(folder) || !stdfs::is_directory(folder))
    return Files{{"", "<other>"}};
  for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).generic_string();
    if (entry.is_symlink())
      entries[name] = "<other>";
    else if (entry.is_directory())
      entries[name + "/"] = "<folder>";
    else if (entry.is_regular_file())
      entries[name] = test::read_file(entry.path());
    else
      entries[name] = "<other>";
  }
  return entries;
}

PlaceRequest first_placement(Fixture& f, records::PlacementList&) {
  return f.request(f.v1, "1.0.0");
}

PlaceRequest replacement_from_copy(Fixture& f, records::PlacementList& receipts) {
  EXPECT_TRUE(place_mod_folder(f.request(f.v1, "1.0.0"), receipts));
  test::write_file(f.target / "config.txt", "player config");
  test::write_file(f.target / "saves/one.sav", "save");
  PlaceRequest request = f.request(f.v2, "2.0.0");
  request.kept_files = CarriedFiles{
      receipt_extras(digest_placed_copy(f.target, f.kind).value(), receipts[0].files, f.kind)
          .value(),
      f.target, false};
  return request;
}

PlaceRequest replacement_from_kept(Fixture& f, records::PlacementList& receipts) {
  EXPECT_TRUE(place_mod_folder(f.request(f.v1, "1.0.0"), receipts));
  const stdfs::path kept = kept_files_dir(f.game, f.kind, "m");
  test::write_file(kept / "saves/old.sav", "old save");
  test::write_file(kept / "notes.txt", "player notes");
  PlaceRequest request = f.request(f.v2, "2.0.0");
  request.kept_files = list_kept_files(f.game, kept, f.kind).value();
  return request;
}

// The game's own mods folder: the settings files are written into the new copy.
PlaceRequest game_folder_replacement(Fixture& f, records::PlacementList& receipts) {
  EXPECT_TRUE(place_game_folder_mod(f.request(f.v1, "1.0.0"), receipts));
  test::write_file(f.target / "saves/one.sav", "save");
  PlaceRequest request = f.request(f.v2, "2.0.0");
  request.kept_files = CarriedFiles{{"saves/", "saves/one.sav"}, f.target, false};
  request.settings_files = {{"user.ini", "ini 2"}, {"sub/more.ini", "more 2"}};
  return request;
}

// A ShroudForge copy switched off and given the older copy's settings, one of them refused.
PlaceRequest shroudforge_replacement(Fixture& f, records::PlacementList& receipts) {
  f.kind = ModKind::ShroudForge;
  const std::string extended =
      R"({"schemaVersion": 1, "enabled": true, "settings": {"n": 3, "s": {"value": "a", "options": {"a": "A", "b": "B"}}}})";
  const stdfs::path one = f.item("4.0.0", {{"mod.json", R"({"id": "m", "name": "M", "version": "4.0.0"})"},
                                           {"extended.mod.json", extended}});
  const stdfs::path two = f.item("5.0.0", {{"mod.json", R"({"id": "m", "name": "M", "version": "5.0.0"})"},
                                           {"extended.mod.json", extended},
                                           {"data/table.json", "{}"}});
  EXPECT_TRUE(place_mod_folder(f.request(one, "4.0.0"), receipts));
  PlaceRequest request = f.request(two, "5.0.0");
  request.switch_value = false;
  request.carried_settings = {{"n", json::Value(4)}, {"s", json::Value(std::string("zzz"))}};
  return request;
}

// Whether `bytes` are a file in T, the mod's kept files or its settings stash.
bool somewhere(const Fixture& f, const std::string& bytes) {
  for (const stdfs::path& folder :
       {f.target, kept_files_dir(f.game, f.kind, "m"), placed_settings_dir(f.game, f.kind, "m")}) {
    for (const auto& [name, content] : tree_of(folder)) {
      if (content == bytes)
        return true;
    }
  }
  return false;
}

// The files the player made, which no failure may lose.
std::vector<std::string> player_bytes(const Fixture& f) {
  std::vector<std::string> bytes;
  for (const Files& files : {tree_of(f.target), tree_of(kept_files_dir(f.game, f.kind, "m"))}) {
    for (const auto& [name, content] : files) {
      if (content.find("player") != std::string::npos || content.find("save") != std::string::npos)
        bytes.push_back(content);
    }
  }
  return bytes;
}

// Only T, the receipts and the lock are left beside T and in quol/state; work folders and
// temporary files only when `leftovers` (their removal failed, or a recovery folder was named).
void expect_only_work_folders_left(const Fixture& f, const std::string& what, bool leftovers) {
  if (stdfs::exists(f.game / "mods")) {
    for (const std::string& name : test::names_in(f.game / "mods"))
      EXPECT_TRUE(name == "m" || (leftovers && name.starts_with(".quol-place-")))
          << what << ": " << name;
  }
  if (stdfs::exists(f.game / "quol/state")) {
    for (const std::string& name : test::names_in(f.game / "quol/state"))
      EXPECT_TRUE(name == "library-placements.json" || name == "engine-mods.lock" ||
                  (leftovers && (name.starts_with(".receipt-") ||
                                 name == "placement-recovery.json")))
          << what << ": " << name;
  }
}

// Every single failing call leaves either the older copy exactly as it was with the receipts
// unchanged, or the new copy recorded and exactly as a placement without the failure makes it.
TEST(PlacementTransactionFaults, EveryFailingCallLeavesTheOldCopyOrTheRecordedNewOne) {
  const Scenario scenarios[] = {
      {"first placement", first_placement},
      {"replacement carrying files from the copy", replacement_from_copy},
      {"replacement carrying files from the kept folder", replacement_from_kept},
      {"game-folder replacement with settings files", game_folder_replacement,
       place_game_folder_mod},
      {"ShroudForge replacement with carried settings", shroudforge_replacement},
  };
  for (const Scenario& scenario : scenarios) {
    // T as the same placement makes it when nothing fails.
    std::optional<Files> placed_tree;
    {
      Fixture f;
      records::PlacementList receipts;
      const PlaceRequest request = scenario.prepare(f, receipts);
      auto placed = scenario.place(request, receipts);
      ASSERT_TRUE(placed) << scenario.what << ": " << placed.error().message;
      placed_tree = snapshot(f.target);
    }
    test::walk_faults(test::kMutatingFaults, [&](test::FaultPoint& point) {
      const FaultOp op = point.op();
      const std::string what = fmt::format("{}, {}", scenario.what, point.what());
      Fixture f;
      records::PlacementList receipts;
      const PlaceRequest request = scenario.prepare(f, receipts);
      const records::PlacementList receipts_before = receipts;
      const std::optional<Files> before = snapshot(f.target);
      const std::vector<std::string> players = player_bytes(f);

      auto placed = point.during([&] { return scenario.place(request, receipts); });

      if (!point.fired()) {
        ASSERT_TRUE(placed) << what << ": " << placed.error().message;
      }
      const std::string failure = placed ? "placed" : placed.error().message;
      auto on_disk = read_placements(f.game);
      ASSERT_TRUE(on_disk) << what << ": " << on_disk.error().message;
      EXPECT_EQ(*on_disk, receipts) << what;
      const bool recorded = !receipts.empty() && receipts.back().marker == request.marker;
      if (recorded) {
        EXPECT_EQ(snapshot(f.target), placed_tree) << what << ": " << failure;
        EXPECT_EQ(read_marker(f.target), request.marker) << what;
      } else {
        ASSERT_FALSE(placed) << what;
        EXPECT_EQ(receipts, receipts_before) << what;
        EXPECT_EQ(snapshot(f.target), before) << what << ": " << failure;
      }
      for (const std::string& bytes : players)
        EXPECT_TRUE(somewhere(f, bytes)) << what << ": lost " << bytes;
      const bool recovery =
          !placed && placed.error().detail && placed.error().detail->find("recovery") != nullptr;
      expect_only_work_folders_left(f, what + ": " + failure, op == FaultOp::Remove || recovery);
    });
  }
}

TEST(PlacementTransactionFaults, KeepAndStashNeverLoseAPlayerFile) {
  test::walk_faults(test::kMutatingFaults, [&](test::FaultPoint& point) {
    const std::string& what = point.what();
    Fixture f;
    const stdfs::path kept = kept_files_dir(f.game, f.kind, "m");
    test::write_file(f.target / "saves/one.sav", "save new");
    test::write_file(kept / "saves/one.sav", "save earlier");
    const stdfs::path stash = placed_settings_dir(f.game, f.kind, "m");
    test::write_file(stash / "config.txt", "player earlier config");

    auto [kept_result, stashed] = point.during([&] {
      auto kept_files = keep_player_files(f.game, f.target, f.kind, "m",
                                          std::vector<std::string>{"saves/one.sav"});
      auto stash_files = stash_runtime_settings(
          f.game, f.kind, "m", std::vector<SettingsFile>{{"config.txt", "player config"}});
      return std::pair(std::move(kept_files), std::move(stash_files));
    });
    if (!point.fired()) {
      EXPECT_TRUE(kept_result) << what;
      EXPECT_TRUE(stashed) << what;
      EXPECT_EQ(test::read_file(kept / "saves/one.sav"), "save new") << what;
      EXPECT_EQ(test::read_file(stash / "config.txt"), "player config") << what;
    }
    EXPECT_EQ(test::read_file(f.target / "saves/one.sav"), "save new") << what;
    for (const char* bytes : {"save earlier", "player earlier config"})
      EXPECT_TRUE(somewhere(f, bytes)) << what << ": lost " << bytes;
    if (stashed && kept_result) {
      EXPECT_TRUE(somewhere(f, "player config")) << what;
    }
    for (const std::string& name : test::names_in(stash.parent_path()))
      EXPECT_TRUE(name == "m" || name.starts_with(".settings-")) << what << ": " << name;
  });
}

// Two faults in a row reach the three cases where a rename back fails: the old copy is then in
// the staging folder that the error's "recovery" detail names.
TEST(PlacementTransactionFaults, RecoveryCasesKeepTheOldCopyInTheNamedFolder) {
  struct Case {
    const char* what;
    FaultOp first;     // fails the receipt write; Rename: the placing rename itself
    int rename_count;  // renames failing in a row
    const char* context;
  } cases[] = {
      {"receipt write by a write, then the first rename back", FaultOp::Write, 1,
       "rolling back new mod"},
      {"receipt write by a folder creation, then the first rename back", FaultOp::CreateDir, 1,
       "rolling back new mod"},
      {"receipt write by a sync, then the first rename back", FaultOp::Sync, 1,
       "rolling back new mod"},
      {"receipt write by a write, then the second rename back", FaultOp::Write, 1,
       "restoring old mod"},
      {"receipt write by a folder creation, then the second rename back", FaultOp::CreateDir, 1,
       "restoring old mod"},
      {"receipt write by a sync, then the second rename back", FaultOp::Sync, 1,
       "restoring old mod"},
      {"the placing rename, then the rename back", FaultOp::Rename, 2, "restoring old mod"},
  };
  for (const Case& c : cases) {
    bool reached = false;
    // The calls are found by trying: the error's own words show which step failed.
    const int first_calls = c.first == FaultOp::Rename ? 1 : 80;
    for (int nth = 1; nth <= first_calls && !reached; ++nth) {
      for (int rename_nth = 1; rename_nth <= 12 && !reached; ++rename_nth) {
        Fixture f;
        records::PlacementList receipts;
        const PlaceRequest request = replacement_from_copy(f, receipts);
        const records::PlacementList receipts_before = receipts;
        const Files before = tree_of(f.target);
        if (c.first != FaultOp::Rename)
          host::fs::inject_fault(c.first, nth, EIO);
        host::fs::inject_fault(FaultOp::Rename, rename_nth, EIO, c.rename_count);
        auto placed = place_mod_folder(request, receipts);
        host::fs::clear_faults();
        if (placed || !placed.error().message.starts_with(c.context) || !placed.error().detail)
          continue;
        reached = true;
        EXPECT_TRUE(placed.error().message.starts_with(std::string(c.context) + " " +
                                                       f.target.string() + ": "))
            << c.what << ": " << placed.error().message;
        const json::Value* recovery = placed.error().detail->find("recovery");
        ASSERT_TRUE(recovery && recovery->as_string()) << c.what;
        const stdfs::path staging = *recovery->as_string();
        EXPECT_EQ(staging.parent_path(), f.target.parent_path()) << c.what;
        EXPECT_EQ(tree_of(staging / "old"), before) << c.what;
        EXPECT_EQ(receipts, receipts_before) << c.what;
        EXPECT_EQ(read_placements(f.game).value(), receipts) << c.what;
      }
    }
    EXPECT_TRUE(reached) << c.what;
  }
}

// The copy is on the disk before anything vouches for it: its files are flushed after its check
// (the first flush of a placement), its folders before the older copy moves, and the folder that
// receives it before its receipt is written. Any of these flushes failing fails the placement
// with "flushing" and the path: no receipt names the new copy, T is as it was, no work folder is
// left, and the next placement places the whole copy.
TEST(PlacementTransactionFaults, AFailedFlushOfTheCopyLeavesNoReceiptForIt) {
  enum class Flushed { CopyFile, CopyFolder, TargetParent };
  struct Case {
    const char* what;
    bool older_copy;  // Quol's copy of version 1 stands at T, with its receipt
    Flushed fails;
  } cases[] = {
      {"first placement, a file of the copy", false, Flushed::CopyFile},
      {"replacement, a file of the copy", true, Flushed::CopyFile},
      {"replacement, a folder of the copy", true, Flushed::CopyFolder},
      {"first placement, the folder receiving the copy", false, Flushed::TargetParent},
      {"replacement, the folder receiving the copy", true, Flushed::TargetParent},
  };
  const std::vector<std::string> item_files = {"config.txt", "data/table.json", "mod.dll",
                                               "notes.txt"};
  for (const Case& c : cases) {
    // Whether the message names the flush the case is about; the first file of the copy is
    // the first flush of all.
    const auto names_the_flush = [&](const Fixture& f, const std::string& message) {
      const std::string parent = f.target.parent_path().string();
      if (c.fails == Flushed::TargetParent)
        return message.starts_with("flushing " + parent + ": ");
      const std::string staging = "flushing " + parent + "/.quol-place-";
      if (!message.starts_with(staging))
        return false;
      const std::size_t at = message.find("/new", staging.size());
      if (at == std::string::npos)
        return false;
      const std::string rest = message.substr(at + 4, message.find(": ") - at - 4);
      if (c.fails == Flushed::CopyFolder)
        return rest.empty() || rest == "/data";
      return rest.starts_with('/') &&
             std::ranges::find(item_files, rest.substr(1)) != item_files.end();
    };
    bool reached = false;
    // The other flushes are found by trying: the error's words show which one failed.
    const int last_nth = c.fails == Flushed::CopyFile ? 1 : 30;
    for (int nth = 1; nth <= last_nth && !reached; ++nth) {
      Fixture f;
      records::PlacementList receipts;
      if (c.older_copy) {
        ASSERT_TRUE(place_mod_folder(f.request(f.v1, "1.0.0"), receipts)) << c.what;
      }
      const records::PlacementList receipts_before = receipts;
      const std::optional<Files> before = snapshot(f.target);
      const PlaceRequest request = f.request(f.v2, "2.0.0");

      host::fs::inject_fault(FaultOp::Sync, nth, EIO);
      auto failed = place_mod_folder(request, receipts);
      host::fs::clear_faults();
      ASSERT_FALSE(failed) << c.what << ": the flush " << nth << " did not fail the placement";
      if (!names_the_flush(f, failed.error().message)) {
        EXPECT_NE(c.fails, Flushed::CopyFile) << c.what << ": " << failed.error().message;
        continue;
      }
      reached = true;
      EXPECT_EQ(receipts, receipts_before) << c.what;
      EXPECT_EQ(read_placements(f.game).value(), receipts_before) << c.what;
      EXPECT_EQ(snapshot(f.target), before) << c.what << ": " << failed.error().message;
      expect_only_work_folders_left(f, c.what, false);

      auto placed = place_mod_folder(request, receipts);
      ASSERT_TRUE(placed) << c.what << ": " << placed.error().message;
      Files whole = tree_of(f.v2);
      whole[".quol-library.json"] = tree_of(f.target)[".quol-library.json"];
      EXPECT_EQ(tree_of(f.target), whole) << c.what;
      EXPECT_EQ(read_marker(f.target), request.marker) << c.what;
      ASSERT_EQ(receipts.size(), 1u) << c.what;
      EXPECT_EQ(receipts[0].marker, request.marker) << c.what;
      EXPECT_EQ(read_placements(f.game).value(), receipts) << c.what;
    }
    EXPECT_TRUE(reached) << c.what;
  }
}

}  // namespace
}  // namespace quol::engine_mods
