// The ShroudForge switch of placed ShroudForge and EML copies with their receipts kept in step,
// the undo when the receipts cannot be written, and the settings comparison.
#include "manage/placement/placed_switch.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/placement/extension_digest.hpp"
#include "manage/placement/file_classes.hpp"
#include "manage/placement/receipt_write.hpp"
#include "manage/placement/receipts.hpp"
#include "support/call_log.hpp"
#include "support/fault_walk.hpp"
#include "support/library_items.hpp"
#include "support/temp_dir.hpp"

namespace quol::engine_mods {
namespace {

namespace stdfs = std::filesystem;
using host::fs::FaultOp;

constexpr std::string_view kModJson = R"({"id": "m", "name": "M", "version": "1.0.0"})";
// An edit of the switch changes only the switch's own text.
constexpr std::string_view kOn =
    "{\n  \"schemaVersion\": 1,\n  \"enabled\": true,\n  \"settings\": {\"n\": "
    "{\"label\": \"N\", \"value\": 3}}\n}\n";

// The text with its switch set to `enabled` (unchanged when it already is).
std::string with_enabled(std::string text, bool enabled) {
  const std::string from = enabled ? "\"enabled\": false" : "\"enabled\": true";
  const std::string to = enabled ? "\"enabled\": true" : "\"enabled\": false";
  if (const std::size_t at = text.find(from); at != std::string::npos)
    text.replace(at, from.size(), to);
  return text;
}

// Either switch, turning the copy on, without its written-or-not answer.
Result<void> switch_on(ModKind kind, records::PlacementList& receipts, const stdfs::path& game,
                       const stdfs::path& folder) {
  if (kind == ModKind::ShroudForge)
    return switch_placed_shroudforge_mod(game, receipts, folder, true);
  auto switched = switch_placed_eml_mod(game, receipts, folder, true);
  if (!switched)
    return std::unexpected(std::move(switched).error());
  return {};
}

// A placed package at <game>/mods/m with its receipt written.
struct Copy {
  test::TempDir dir;
  stdfs::path game = dir / "game";
  stdfs::path folder = game / "mods/m";
  stdfs::path file = folder / "extended.mod.json";
  records::PlacementList receipts;

  // `extended` none: the copy has no extended.mod.json. The receipt records the files as they are
  // now, and `extension` as its text.
  Copy(ModKind kind, std::optional<std::string_view> extended,
       std::optional<std::string> extension) {
    test::write_file(folder / "mod.json", kModJson);
    if (extended)
      test::write_file(file, *extended);
    receipts.push_back({folder, {1, kind, "m", "1.0.0", "qdh1:0"},
                        digest_placed_copy(folder, kind).value(), std::move(extension), false});
    receipts.push_back({game / "mods/other", {1, kind, "other", "1.0.0", "qdh1:1"}, {}, {}, false});
    EXPECT_TRUE(write_placements(game, receipts));
  }
};

TEST(SwitchPlacedShroudForgeMod, ReceiptFollowsOnlyWhenInStep) {
  const struct {
    const char* what;
    bool player_edit;  // a setting value changed after the receipt
    bool wanted;
  } cases[] = {
      {"in step, switched off", false, false},
      {"in step, already on", false, true},
      {"a value changed by the player", true, false},
  };
  for (const auto& c : cases) {
    Copy copy(ModKind::ShroudForge, kOn, std::string(kOn));
    std::string before(kOn);
    if (c.player_edit) {
      before.replace(before.find("\"value\": 3"), 10, "\"value\": 7");
      test::write_file(copy.file, before);
    }
    const records::PlacementList receipts = copy.receipts;
    // Gone from the disk, the receipts file shows whether the switch wrote it.
    stdfs::remove(placements_file(copy.game));
    auto switched = switch_placed_shroudforge_mod(copy.game, copy.receipts, copy.folder, c.wanted);
    ASSERT_TRUE(switched) << c.what << ": " << switched.error().message;
    const std::string after = test::read_file(copy.file);
    EXPECT_EQ(after, with_enabled(before, c.wanted)) << c.what;
    records::PlacementList expected = receipts;
    if (!c.player_edit)
      expected[0].extension = after;
    EXPECT_EQ(copy.receipts, expected) << c.what;
    EXPECT_EQ(stdfs::exists(placements_file(copy.game)), !c.player_edit) << c.what;
    if (!c.player_edit) {
      EXPECT_EQ(read_placements(copy.game).value(), expected) << c.what;
    }
  }
}

TEST(SwitchPlacedShroudForgeMod, RefusesALinkedFileAndLeavesItsTargetAlone) {
  Copy copy(ModKind::ShroudForge, kOn, std::string(kOn));
  const stdfs::path outside = copy.dir / "outside.json";
  test::write_file(outside, kOn);
  stdfs::remove(copy.file);
  stdfs::create_symlink(outside, copy.file);
  const records::PlacementList receipts = copy.receipts;
  auto switched = switch_placed_shroudforge_mod(copy.game, copy.receipts, copy.folder, false);
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().code, ErrorCode::Refused);
  EXPECT_EQ(switched.error().message,
            copy.file.string() + ": symlinks are not allowed");
  EXPECT_EQ(test::read_file(outside), kOn);
  EXPECT_EQ(copy.receipts, receipts);
}

TEST(SwitchPlacedEmlMod, ReceiptFollowsOnlyWhenInStep) {
  const std::string off = with_enabled(std::string(kOn), false);
  const struct {
    const char* what;
    std::optional<std::string> extended;   // the copy's file
    std::optional<std::string> extension;  // the receipt's text
    bool older;  // the receipt holds the file's plain digest, as older receipts did
    bool written;
    bool follows;
  } cases[] = {
      {"no file yet", std::nullopt, std::nullopt, false, true, true},
      {"off, in step", off, off, false, true, true},
      {"an older receipt, file as placed", off, std::nullopt, true, true, true},
      {"off, not the receipt's text", off, off + " ", false, true, false},
      {"already on", std::string(kOn), std::string(kOn), false, false, false},
  };
  for (const auto& c : cases) {
    Copy copy(ModKind::Eml, c.extended, c.extension);
    if (c.older) {
      copy.receipts[0].files["extended.mod.json"] = hash::sha256_file(copy.file)->sha256;
      ASSERT_TRUE(write_placements(copy.game, copy.receipts));
    }
    const records::PlacementList receipts = copy.receipts;
    auto switched = switch_placed_eml_mod(copy.game, copy.receipts, copy.folder, true);
    ASSERT_TRUE(switched) << c.what << ": " << switched.error().message;
    EXPECT_EQ(*switched, c.written) << c.what;
    const std::string after = test::read_file(copy.file);
    if (c.extended) {
      EXPECT_EQ(after, with_enabled(*c.extended, true)) << c.what;
    }
    records::PlacementList expected = receipts;
    if (c.follows) {
      expected[0].extension = after;
      expected[0].files["extended.mod.json"] =
          extension_digest(copy.folder, copy.file, ModKind::Eml).value();
    }
    EXPECT_EQ(copy.receipts, expected) << c.what;
    EXPECT_EQ(read_placements(copy.game).value(), expected) << c.what;
  }
}

// When the receipts cannot be written the switch is undone: the previous text is back, or the
// file the switch created is gone; when the undo fails too, both errors are told.
TEST(PlacedSwitch, FailedReceiptWriteUndoesTheSwitch) {
  const std::string off = with_enabled(std::string(kOn), false);
  const struct {
    const char* what;
    ModKind kind;
    std::optional<std::string> extended;
    std::optional<FaultOp> undo_fault;  // fails the undo's own call
    int undo_nth;
  } cases[] = {
      {"shroudforge", ModKind::ShroudForge, off, std::nullopt, 0},
      {"eml with a file", ModKind::Eml, off, std::nullopt, 0},
      {"eml without a file", ModKind::Eml, std::nullopt, std::nullopt, 0},
      // The receipt the switch is to record goes into its work folder with one rename, the
      // switch's own write renames once more; the undo's write is the third rename.
      {"shroudforge, undo fails", ModKind::ShroudForge, off, FaultOp::Rename, 3},
      {"eml without a file, undo fails", ModKind::Eml, std::nullopt, FaultOp::Remove, 1},
  };
  for (const auto& c : cases) {
    Copy copy(c.kind, c.extended, c.extended);
    const records::PlacementList receipts = copy.receipts;
    // quol/state cannot be created: the receipts write fails.
    stdfs::remove_all(copy.game / "quol/state");
    test::write_file(copy.game / "quol/state", "in the way");
    if (c.undo_fault)
      host::fs::inject_fault(*c.undo_fault, c.undo_nth, EIO);
    Result<void> switched = switch_on(c.kind, copy.receipts, copy.game, copy.folder);
    host::fs::clear_faults();
    ASSERT_FALSE(switched) << c.what;
    EXPECT_EQ(copy.receipts, receipts) << c.what;
    const std::string& message = switched.error().message;
    if (c.undo_fault) {
      EXPECT_NE(message.find("; the previous ShroudForge switch could not be restored: "),
                std::string::npos)
          << c.what << ": " << message;
      continue;
    }
    EXPECT_EQ(message.find("could not be restored"), std::string::npos) << c.what;
    if (c.extended) {
      EXPECT_EQ(test::read_file(copy.file), *c.extended) << c.what;
    } else {
      EXPECT_FALSE(stdfs::exists(copy.file)) << c.what;
    }
  }
}

// The switch's own write can fail with the new text already in place (the flush of the copy's
// folder fails after the rename): the switch is undone all the same, the previous text back or
// the file it created gone, and the receipts stay as they were.
TEST(PlacedSwitch, FailedFlushOfTheSwitchedFileUndoesTheSwitch) {
  const std::string off = with_enabled(std::string(kOn), false);
  const struct {
    const char* what;
    ModKind kind;
    std::optional<std::string> extended;
  } cases[] = {
      {"shroudforge", ModKind::ShroudForge, off},
      {"eml with a file", ModKind::Eml, off},
      {"eml without a file", ModKind::Eml, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The number of the folder flush that commits the switched file, from a run without faults.
    int nth = 0;
    {
      Copy copy(c.kind, c.extended, c.extended);
      test::CallLog log;
      ASSERT_TRUE(switch_on(c.kind, copy.receipts, copy.game, copy.folder));
      log.stop();
      int flushes = 0;
      for (const std::string& line : log.lines()) {
        if (!line.starts_with("flush "))
          continue;
        ++flushes;
        if (line == "flush " + copy.folder.native()) {
          nth = flushes;
          break;
        }
      }
      ASSERT_GT(nth, 0) << testing::PrintToString(log.lines());
    }
    Copy copy(c.kind, c.extended, c.extended);
    const records::PlacementList receipts = copy.receipts;
    host::fs::inject_fault(FaultOp::FolderSync, nth, EIO);
    Result<void> switched = switch_on(c.kind, copy.receipts, copy.game, copy.folder);
    host::fs::clear_faults();
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error().message,
              "flushing " + copy.folder.native() + ": Input/output error (os error 5)");
    EXPECT_EQ(copy.receipts, receipts);
    EXPECT_EQ(read_placements(copy.game).value(), receipts);
    if (c.extended) {
      EXPECT_EQ(test::read_file(copy.file), *c.extended);
    } else {
      EXPECT_FALSE(stdfs::exists(copy.file));
    }
  }
}

TEST(CompareExtensionFile, ValuesAndDefinitions) {
  const std::string placed = R"({"enabled": true, "settings": {"n": {"type": "number", "value": 3}, "s": {"type": "text", "value": "a"}}})";
  const struct {
    const char* what;
    std::string now;
    bool with_values;
    bool without_values;
  } cases[] = {
      {"unchanged", placed, false, false},
      {"a value changed",
       R"({"enabled": true, "settings": {"n": {"type": "number", "value": 4}, "s": {"type": "text", "value": "a"}}})",
       true, false},
      {"a setting removed", R"({"enabled": true, "settings": {"n": {"type": "number", "value": 3}}})",
       true, true},
      {"a type changed",
       R"({"enabled": true, "settings": {"n": {"type": "text", "value": 3}, "s": {"type": "text", "value": "a"}}})",
       true, true},
      {"layout, comments, order and the switch only",
       "\xEF\xBB\xBF{ // note\n \"enabled\": false,\n \"settings\": {\"s\": {\"value\": \"a\", "
       "\"type\": \"text\"}, \"n\": {\"value\": 3, \"type\": \"number\"},},\n}",
       false, false},
      {"no longer JSON", "{", true, true},
  };
  for (const auto& c : cases) {
    Copy copy(ModKind::Eml, c.now, placed);
    EXPECT_EQ(compare_extension_file("/no-data", copy.folder, copy.receipts[0],
                                     SettingValues::With),
              c.with_values)
        << c.what;
    EXPECT_EQ(compare_extension_file("/no-data", copy.folder, copy.receipts[0],
                                     SettingValues::Without),
              c.without_values)
        << c.what;
    const std::vector<std::string> listed =
        read_placed_extension("/no-data", copy.folder, copy.receipts[0], {"config.txt"});
    EXPECT_EQ(listed.size(), c.without_values ? 2u : 1u) << c.what;
  }
  // No placed file: unchanged. An older receipt whose item is gone: nothing proves it unchanged.
  Copy missing(ModKind::Eml, std::nullopt, placed);
  EXPECT_FALSE(compare_extension_file("/no-data", missing.folder, missing.receipts[0],
                                      SettingValues::With));
  Copy older(ModKind::Eml, placed, std::nullopt);
  older.receipts[0].files["extended.mod.json"] = "changed since";
  EXPECT_TRUE(compare_extension_file("/no-data", older.folder, older.receipts[0],
                                     SettingValues::With));
}

TEST(KeepChangedEmlCopy, ChangedValuesKeepTheCopySwitchedOff) {
  test::TempDir data;
  Copy copy(ModKind::Eml, kOn, std::string(kOn));
  PlacementOutcome outcome;
  EXPECT_FALSE(keep_changed_eml_copy(data.path(), copy.game, copy.receipts, outcome, copy.folder));
  EXPECT_TRUE(outcome.retained.empty());
  std::string edited(kOn);
  edited.replace(edited.find("\"value\": 3"), 10, "\"value\": 7");
  test::write_file(copy.file, edited);
  EXPECT_TRUE(keep_changed_eml_copy(data.path(), copy.game, copy.receipts, outcome, copy.folder));
  EXPECT_EQ(test::read_file(copy.file), with_enabled(edited, false));
  ASSERT_EQ(outcome.retained.size(), 1u);
  EXPECT_EQ(outcome.retained[0],
            (RetainedPlacement{
                copy.folder,
                "its ShroudForge settings (extended.mod.json) were changed since Quol placed it "
                "(values set in the game, or an edit), so Quol keeps the folder and Quol switched "
                "it off in ShroudForge's settings. Switch the mod on in the profile to use them "
                "again, or remove the folder by hand to drop them",
                true, true}));
}

TEST(SwitchOnEmlCopy, FailureNoteQuotesTheMessageWithoutTheFolder) {
  Copy copy(ModKind::Eml, std::nullopt, std::nullopt);
  PlacementOutcome outcome;
  // A copy that is no package (mod.json without a name or version) cannot be switched.
  test::write_file(copy.folder / "mod.json", "{");
  switch_on_eml_copy(copy.game, copy.receipts, outcome, "eml:m", copy.folder);
  ASSERT_EQ(outcome.notes.size(), 1u);
  const std::string& note = outcome.notes[0];
  EXPECT_TRUE(note.starts_with(fmt::format("eml:m: ShroudForge's switch in {} could not be turned on (",
                                           copy.folder.string())))
      << note;
  EXPECT_TRUE(note.ends_with("), so ShroudForge does not run it")) << note;
  EXPECT_FALSE(stdfs::exists(copy.file));
}

// ---- fault injection ----

// Every single failing call of either switch leaves extended.mod.json with its previous or its
// new text, and the receipts file equal to the list in memory.
TEST(PlacedSwitchFaults, EveryFailingCallLeavesOneOfTheTwoTexts) {
  const std::string off = with_enabled(std::string(kOn), false);
  const struct {
    const char* what;
    ModKind kind;
    std::optional<std::string> extended;
  } cases[] = {
      {"shroudforge", ModKind::ShroudForge, off},
      {"eml with a file", ModKind::Eml, off},
      {"eml without a file", ModKind::Eml, std::nullopt},
  };
  auto run = [](const auto& c, Copy& copy) {
    return switch_on(c.kind, copy.receipts, copy.game, copy.folder);
  };
  for (const auto& c : cases) {
    std::string switched_text;  // the file as the switch writes it when nothing fails
    {
      Copy copy(c.kind, c.extended, c.extended);
      ASSERT_TRUE(run(c, copy)) << c.what;
      switched_text = test::read_file(copy.file);
    }
    test::walk_faults(test::kMutatingFaults, [&](test::FaultPoint& point) {
      const std::string what = fmt::format("{}, {}", c.what, point.what());
      Copy copy(c.kind, c.extended, c.extended);
      const records::PlacementList receipts = copy.receipts;
      Result<void> switched = point.during([&] { return run(c, copy); });
      if (!point.fired()) {
        ASSERT_TRUE(switched) << what << ": " << switched.error().message;
      }
      EXPECT_EQ(read_placements(copy.game).value(), copy.receipts) << what;
      const std::optional<std::string> now =
          stdfs::exists(copy.file) ? std::optional(test::read_file(copy.file)) : std::nullopt;
      EXPECT_TRUE(now == c.extended || now == switched_text) << what;
      if (switched) {
        EXPECT_EQ(now, switched_text) << what;
        EXPECT_EQ(copy.receipts[0].extension, now) << what;
      } else {
        EXPECT_EQ(copy.receipts, receipts) << what;
        // Only an undo that failed itself leaves the new text.
        if (switched.error().message.find("could not be restored") == std::string::npos) {
          EXPECT_EQ(now, c.extended) << what << ": " << switched.error().message;
        }
      }
    });
  }
}

}  // namespace
}  // namespace quol::engine_mods
