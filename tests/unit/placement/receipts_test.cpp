// Reading a game folder's placement receipts through the path guard, and a placed folder's
// ownership marker; writing the receipts a piece at a time, with the text the whole-list writer
// gives, and a failed or stopped write leaving the old file whole and the caller's list equal to
// the file.
#include "manage/placement/receipts.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/formats/json_record.hpp"
#include "manage/placement/receipt_write.hpp"
#include "manage/placement/removal.hpp"
#include "support/temp_dir.hpp"

namespace quol::receipts_test {
namespace {

namespace stdfs = std::filesystem;
using namespace engine_mods;

const records::Marker kMarker{1, ModKind::Flame, "mod", "1.0.0", "qdh1:ab"};

// A receipt of 100 files for the folder mods/mod-<n> of `game`: about 10 KiB of text.
records::Placement large_receipt(const stdfs::path& game, int n) {
  records::Placement placement;
  placement.path = game / fmt::format("mods/mod-{:02}", n);
  placement.marker = kMarker;
  for (int f = 0; f < 100; ++f)
    placement.files[fmt::format("part/file-{:03}.pak", f)] =
        std::string(64, static_cast<char>('a' + f % 6));
  return placement;
}

// The receipt file's text as the whole-list writer writes it.
std::string whole_text(const records::PlacementList& list) {
  return json::to_text(list).value() + "\n";
}

TEST(ReadPlacements, MissingFileGuardAndParse) {
  test::TempDir game;
  auto empty = read_placements(game.path());
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE(empty->empty());

  records::Placement placement;
  placement.path = game / "mods/mod";
  placement.marker = kMarker;
  placement.files["a.txt"] = std::string(64, 'a');
  ASSERT_TRUE(util::write_json(placements_file(game.path()), records::PlacementList{placement}));
  auto read = read_placements(game.path());
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, records::PlacementList{placement});

  test::write_file(placements_file(game.path()), "\xEF\xBB\xBF[] tail");
  auto broken = read_placements(game.path());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, ErrorCode::Parse);
  EXPECT_TRUE(broken.error().message.starts_with(placements_file(game.path()).string() + ": "))
      << broken.error().message;

  // A linked state folder is refused before anything is read through it.
  test::TempDir elsewhere;
  stdfs::rename(game / "quol/state", elsewhere / "state");
  stdfs::create_directory_symlink(elsewhere / "state", game / "quol/state");
  auto linked = read_placements(game.path());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code, ErrorCode::Refused);
  EXPECT_EQ(linked.error().message, (game / "quol/state").string() + ": symlinks are not allowed");
}

// Receipts as every earlier version wrote them (full paths, no record of the game folder),
// written before the game folder moved: read in its new place where the path shows the folder
// of the copy's kind, and written back in the same form with the new paths.
TEST(ReadPlacements, ReceiptsWrittenBeforeTheGameFolderMovedAreReadInItsNewPlace) {
  test::TempDir dir;
  const stdfs::path game = dir / "library2/steamapps/common/Enshrouded";
  const std::string digest(64, 'a');
  const auto receipt_text = [&](std::string_view path, std::string_view kind) {
    return fmt::format(R"({{"path": "{}", "marker": {{"format": 1, "kind": "{}", "id": "ge", )"
                       R"("version": "1.0.0", "hash": "qdh1:ab"}}, "files": {{"ge.dll": "{}"}}}})",
                       path, kind, digest);
  };
  test::write_file(placements_file(game),
                   fmt::format("[{}, {}]\n",
                               receipt_text("/old/steamapps/common/Enshrouded/greeneye/ge",
                                            "greeneye"),
                               receipt_text("/old/steamapps/common/Enshrouded/other/ge", "emf")));
  const records::PlacementList read = read_placements(game).value();
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].path, game / "greeneye/ge");
  EXPECT_EQ(read[0].files, (std::map<std::string, std::string>{{"ge.dll", digest}}));
  // No folder of its kind in the path: it stays as it was, and no ownership check passes it.
  EXPECT_EQ(read[1].path, "/old/steamapps/common/Enshrouded/other/ge");

  ASSERT_TRUE(write_placements(game, read));
  const std::string written = test::read_file(placements_file(game));
  EXPECT_EQ(written, whole_text(read));
  EXPECT_NE(written.find(fmt::format("\"path\": \"{}\"", (game / "greeneye/ge").string())),
            std::string::npos)
      << written;
}

// A list whose text spans many pieces is written as the whole-list writer writes it: after
// `record_placement` (a new receipt, and one replacing a receipt in the middle, which moves to the
// end) and `write_placements_without`. A receipt that cannot be written fails before the file is
// replaced, and the list stays as it was.
TEST(WritePlacements, StreamedTextEqualsTheWholeText) {
  test::TempDir game;
  const auto receipt = [&](int n) { return large_receipt(game.path(), n); };
  records::PlacementList list;
  records::PlacementList expected;
  for (int n = 0; n < 30; ++n) {
    ASSERT_TRUE(record_placement(game.path(), list, receipt(n)));
    expected.push_back(receipt(n));
  }
  EXPECT_EQ(list, expected);
  EXPECT_GT(whole_text(list).size(), 4u * 64 * 1024);
  EXPECT_EQ(test::read_file(placements_file(game.path())), whole_text(list));

  records::Placement replaced = receipt(7);
  replaced.marker.version = "2.0.0";
  ASSERT_TRUE(record_placement(game.path(), list, replaced));
  expected.erase(expected.begin() + 7);
  expected.push_back(replaced);
  EXPECT_EQ(list, expected);
  EXPECT_EQ(test::read_file(placements_file(game.path())), whole_text(list));

  ASSERT_TRUE(write_placements_without(game.path(), list, game / "mods/mod-03"));
  EXPECT_EQ(list, expected);
  expected.erase(expected.begin() + 3);
  EXPECT_EQ(test::read_file(placements_file(game.path())), whole_text(expected));

  records::Placement unwritable = receipt(40);
  unwritable.files["\xFF.pak"] = std::string(64, 'f');
  const std::string before = test::read_file(placements_file(game.path()));
  const records::PlacementList kept = list;
  auto failed = record_placement(game.path(), list, unwritable);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::Parse);
  EXPECT_EQ(list, kept);
  EXPECT_EQ(test::read_file(placements_file(game.path())), before);
  EXPECT_EQ(test::names_in(game / "quol/state"),
            std::vector<std::string>{"library-placements.json"});
}

// The two writes of the receipt file that change the caller's list: a receipt recorded in place
// of another, and a folder's receipts dropped. Each gives the list it leaves.
struct ReceiptChange {
  const char* name;
  std::function<Result<void>(const stdfs::path&, records::PlacementList&)> run;
  std::function<records::PlacementList(const stdfs::path&, records::PlacementList)> after;
};

std::vector<ReceiptChange> receipt_changes() {
  const auto replaced = [](const stdfs::path& game) {
    records::Placement placement = large_receipt(game, 7);
    placement.marker.version = "2.0.0";
    return placement;
  };
  return {
      {"record",
       [=](const stdfs::path& game, records::PlacementList& list) {
         return record_placement(game, list, replaced(game));
       },
       [=](const stdfs::path& game, records::PlacementList list) {
         list.erase(list.begin() + 7);
         list.push_back(replaced(game));
         return list;
       }},
      {"drop",
       [](const stdfs::path& game, records::PlacementList& list) {
         return drop_receipts_at(game, list, game / "mods/mod-03");
       },
       [](const stdfs::path&, records::PlacementList list) {
         list.erase(list.begin() + 3);
         return list;
       }},
  };
}

// The state folder's entries besides the receipt file: only `.receipt-` work folders, which no
// reader looks at.
void expect_only_receipt_work_folders(const stdfs::path& game) {
  for (const std::string& name : test::names_in(game / "quol/state")) {
    if (name != "library-placements.json") {
      EXPECT_TRUE(name.starts_with(".receipt-")) << name;
    }
  }
}

// A write, flush, rename or folder creation failing at any point of a receipt write, which
// streams the text in several pieces: the call fails, the old file is whole, the caller's list
// equals it and no work folder is left; or the failure came after the rename (a removal), and the
// file and the list are both the new ones.
TEST(WritePlacements, AFailedWriteKeepsTheOldFileAndList) {
  using host::fs::FaultOp;
  test::TempDir game;
  records::PlacementList base;
  for (int n = 0; n < 30; ++n)
    base.push_back(large_receipt(game.path(), n));
  ASSERT_GT(whole_text(base).size(), 4u * 64 * 1024);
  for (const ReceiptChange& change : receipt_changes()) {
    const records::PlacementList changed = change.after(game.path(), base);
    for (FaultOp op : {FaultOp::Write, FaultOp::Sync, FaultOp::Rename, FaultOp::CreateDir,
                       FaultOp::Remove}) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(fmt::format("{}: fault {} at call {}", change.name, static_cast<int>(op), n));
        stdfs::remove_all(game / "quol");
        ASSERT_TRUE(write_placements(game.path(), base));
        records::PlacementList list = base;
        host::fs::inject_fault(op, n, EIO);
        auto written = change.run(game.path(), list);
        const bool armed = host::fs::fault_armed(op);
        host::fs::clear_faults();
        if (written) {
          EXPECT_EQ(list, changed);
          EXPECT_EQ(test::read_file(placements_file(game.path())), whole_text(changed));
          expect_only_receipt_work_folders(game.path());
        } else {
          EXPECT_EQ(list, base);
          EXPECT_EQ(test::read_file(placements_file(game.path())), whole_text(base));
          EXPECT_EQ(test::names_in(game / "quol/state"),
                    std::vector<std::string>{"library-placements.json"});
        }
        if (armed)
          break;
      }
    }
  }
}

// The flush of the receipts' folder failing after the rename: the previous file goes back (or the
// new one goes, when there was none) and the write fails; when that undo fails too, the error
// says the previous receipts are not back.
TEST(WritePlacements, AFailedFolderFlushPutsThePreviousFileBack) {
  using host::fs::FaultOp;
  const struct {
    const char* what;
    bool previous;                      // a receipts file stands before the write
    std::optional<FaultOp> undo_fault;  // fails the undo's own call
    int undo_nth;
    const char* undo_failure;  // the undo's error: "<action> <receipts file>"
  } cases[] = {
      {"put back", true, std::nullopt, 0, ""},
      {"new file removed", false, std::nullopt, 0, ""},
      // The write's own rename is the first one.
      {"put back fails", true, FaultOp::Rename, 2, "renaming to"},
      {"removal fails", false, FaultOp::Remove, 1, "removing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir game;
    const records::PlacementList base{large_receipt(game.path(), 1)};
    if (c.previous) {
      ASSERT_TRUE(write_placements(game.path(), base));
    }
    const stdfs::path file = placements_file(game.path());
    host::fs::inject_fault(FaultOp::FolderSync, 1, EIO);
    if (c.undo_fault)
      host::fs::inject_fault(*c.undo_fault, c.undo_nth, EIO);
    auto written = write_placements(game.path(), {large_receipt(game.path(), 2)});
    host::fs::clear_faults();
    ASSERT_FALSE(written);
    std::string message =
        "flushing " + file.parent_path().native() + ": Input/output error (os error 5)";
    if (c.undo_fault) {
      message += fmt::format("; the previous receipts could not be put back: {} {}: {}",
                             c.undo_failure, file.native(), "Input/output error (os error 5)");
    }
    EXPECT_EQ(written.error().message, message);
    if (c.undo_fault)
      continue;
    if (c.previous) {
      EXPECT_EQ(test::read_file(file), whole_text(base));
    } else {
      EXPECT_FALSE(stdfs::exists(file));
    }
  }
}

// A run killed at any mutating call of a receipt write leaves the old file or the new one, whole,
// and at most a `.receipt-` work folder, which the next write ignores.
TEST(WritePlacements, AStoppedWriteLeavesTheOldOrTheNewFile) {
  test::TempDir game;
  records::PlacementList base;
  for (int n = 0; n < 8; ++n)
    base.push_back(large_receipt(game.path(), n));
  ASSERT_GT(whole_text(base).size(), 64u * 1024);  // written in two pieces at least
  for (const ReceiptChange& change : receipt_changes()) {
    const records::PlacementList changed = change.after(game.path(), base);
    for (int n = 1;; ++n) {
      SCOPED_TRACE(fmt::format("{}: killed at call {}", change.name, n));
      stdfs::remove_all(game / "quol");
      ASSERT_TRUE(write_placements(game.path(), base));
      const pid_t pid = ::fork();
      if (pid == 0) {
        host::fs::stop_at_call(n, SIGKILL);
        records::PlacementList list = base;
        auto written = change.run(game.path(), list);
        ::_exit((written ? 0 : 1) + (host::fs::stop_armed() ? 100 : 0));
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      if (!WIFSIGNALED(status)) {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 100);
        break;
      }
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
      const std::string text = test::read_file(placements_file(game.path()));
      EXPECT_TRUE(text == whole_text(base) || text == whole_text(changed));
      expect_only_receipt_work_folders(game.path());
      auto read = read_placements(game.path());
      ASSERT_TRUE(read) << read.error().message;
      records::PlacementList list = std::move(*read);
      ASSERT_TRUE(change.run(game.path(), list));
      EXPECT_EQ(list, changed);
      EXPECT_EQ(test::read_file(placements_file(game.path())), whole_text(changed));
    }
  }
}

// The receipt recorded, or the folder dropped, may be named by a receipt of the caller's list
// itself, which the list's change moves over: every receipt for that folder goes (here two), the
// recorded one comes last, and the list equals the file.
TEST(WritePlacements, AReceiptOfTheListItselfMayBeRecordedOrDropped) {
  test::TempDir game;
  records::PlacementList base;
  for (int n = 0; n < 6; ++n)
    base.push_back(large_receipt(game.path(), n));
  records::Placement older = large_receipt(game.path(), 2);
  older.marker.version = "0.9.0";
  base.push_back(older);
  records::PlacementList others = base;
  others.erase(others.begin() + 6);
  others.erase(others.begin() + 2);

  records::PlacementList list = base;
  ASSERT_TRUE(record_placement(game.path(), list, list[2]));
  records::PlacementList expected = others;
  expected.push_back(base[2]);
  EXPECT_EQ(list, expected);
  EXPECT_EQ(test::read_file(placements_file(game.path())), whole_text(expected));

  list = base;
  ASSERT_TRUE(drop_receipts_at(game.path(), list, list[2].path));
  EXPECT_EQ(list, others);
  EXPECT_EQ(test::read_file(placements_file(game.path())), whole_text(others));
}

TEST(ReadMarker, AnythingButAMarkerIsNone) {
  test::TempDir folder;
  EXPECT_FALSE(read_marker(folder.path()));
  const stdfs::path file = folder / std::string(kMarkerFileName);
  const struct {
    const char* what;
    std::string text;
    bool marker;
  } cases[] = {
      {"empty", "", false},
      {"not JSON", "{", false},
      {"a kind that is none",
       R"({"format": 1, "kind": "lua", "id": "mod", "version": "1.0.0", "hash": "qdh1:ab"})",
       false},
      {"without hash", R"({"format": 1, "kind": "flame", "id": "mod", "version": "1.0.0"})", false},
      {"a marker",
       R"({"format": 1, "kind": "flame", "id": "mod", "version": "1.0.0", "hash": "qdh1:ab"})",
       true},
  };
  for (const auto& c : cases) {
    test::write_file(file, c.text);
    const auto marker = read_marker(folder.path());
    EXPECT_EQ(marker.has_value(), c.marker) << c.what;
    if (c.marker && marker) {
      EXPECT_TRUE(records::marker_eq(*marker, kMarker));
    }
  }
}

}  // namespace
}  // namespace quol::receipts_test
