#include "manage/install/journal.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "manage/formats/json_value.hpp"
#include "support/temp_dir.hpp"

namespace quol::install {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
namespace stdfs = std::filesystem;

Error failure_with_detail() {
  Error error = util::error_new(ErrorCode::Io, "writing the receipt failed");
  error.detail = std::make_shared<const json::Value>(json::Object{{"pid", 7}});
  return error;
}

TEST(SnapshotFile, TakesTheBytesOrTheirAbsence) {
  TempDir dir;
  write_file(dir / "chain.ini", std::string("[chain]\r\n\0x", 11));
  EXPECT_EQ(snapshot_file(dir / "chain.ini").value(),
            (FileSnapshot{dir / "chain.ini", std::string("[chain]\r\n\0x", 11)}));
  EXPECT_EQ(snapshot_file(dir / "missing.ini").value(), (FileSnapshot{dir / "missing.ini", {}}));

  ASSERT_TRUE(host::fs::create_dir(dir / "folder.ini"));
  auto failed = snapshot_file(dir / "folder.ini");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            fmt::format("reading {}: Is a directory (os error 21)", (dir / "folder.ini").string()));
}

// Every kind of entry, undone newest first, puts the folder back as it was; the install's error
// comes back unchanged.
TEST(RollbackInstall, UndoesEveryKindNewestFirst) {
  TempDir dir;
  const stdfs::path game = dir / "game";
  const stdfs::path aside = dir / "staging/previous";
  UndoJournal journal;

  // The loader in the proxy slot moved to its chain file.
  write_file(game / "quol/chain/emf-dinput8.dll", "emf loader");
  journal.entries.push_back(MovedFile{game / "dinput8.dll", game / "quol/chain/emf-dinput8.dll"});
  // chain.ini created, then a file edited twice: the older snapshot wins.
  write_file(game / "quol/chain.ini", "[chain]\nchain\\emf-dinput8.dll\n");
  journal.entries.push_back(FileSnapshot{game / "quol/chain.ini", std::nullopt});
  write_file(game / "notes.txt", "third");
  journal.entries.push_back(FileSnapshot{game / "notes.txt", "first"});
  journal.entries.push_back(FileSnapshot{game / "notes.txt", "second"});
  // A file put over a game file that was set aside, and the proxy put into the emptied slot.
  write_file(game / "quol/core.dll", "new core");
  write_file(aside / "quol/core.dll", "old core");
  journal.entries.push_back(PlacedFile{game / "quol/core.dll", aside / "quol/core.dll"});
  write_file(game / "dinput8.dll", "new proxy");
  journal.entries.push_back(PlacedFile{game / "dinput8.dll", std::nullopt});
  // A placed file that is gone already is fine.
  journal.entries.push_back(PlacedFile{game / "gone.dll", std::nullopt});

  const Error original = failure_with_detail();
  const Error result = rollback_install(journal, original, dir / "staging");
  EXPECT_EQ(result.code, original.code);
  EXPECT_EQ(result.message, original.message);
  EXPECT_EQ(result.detail, original.detail);

  EXPECT_EQ(read_file(game / "dinput8.dll"), "emf loader");
  EXPECT_EQ(read_file(game / "quol/core.dll"), "old core");
  EXPECT_FALSE(host::fs::exists_nofollow(aside / "quol/core.dll"));
  EXPECT_FALSE(host::fs::exists_nofollow(game / "quol/chain.ini"));
  EXPECT_FALSE(host::fs::exists_nofollow(game / "quol/chain/emf-dinput8.dll"));
  EXPECT_EQ(read_file(game / "notes.txt"), "first");
}

// Undo steps that fail are collected, the entries before them are still undone, and the message
// names the staging folder that keeps the set-aside files.
TEST(RollbackInstall, NamesEveryFailedStepAndTheRecoveryFiles) {
  TempDir dir;
  const stdfs::path game = dir / "game";
  UndoJournal journal;
  write_file(game / "moved.dll", "loader");
  journal.entries.push_back(MovedFile{game / "dinput8.dll", game / "moved.dll"});
  // Nothing at the moved file's new place nor at its old one: the file is lost.
  journal.entries.push_back(MovedFile{game / "other.dll", game / "vanished.dll"});
  // A folder where a placed file or an edited file should be cannot be removed as a file.
  write_file(game / "placed/x", "");
  journal.entries.push_back(PlacedFile{game / "placed", game / "aside"});
  write_file(game / "edited/x", "");
  journal.entries.push_back(FileSnapshot{game / "edited", std::nullopt});
  // The set-aside file cannot be renamed back.
  write_file(game / "quol/a.dll", "new");
  write_file(dir / "staging/previous/quol/a.dll", "old");
  journal.entries.push_back(PlacedFile{game / "quol/a.dll", dir / "staging/previous/quol/a.dll"});

  host::fs::inject_fault(host::fs::FaultOp::Rename, 1, EACCES);
  const Error result = rollback_install(journal, failure_with_detail(), dir / "staging");
  host::fs::clear_faults();

  EXPECT_EQ(result.code, ErrorCode::Io);
  EXPECT_EQ(result.detail, nullptr);
  EXPECT_EQ(
      result.message,
      fmt::format("writing the receipt failed; rollback incomplete: restoring {0}/quol/a.dll: "
                  "Permission denied (os error 13); undoing edit {0}/edited: Is a directory "
                  "(os error 21); undoing install {0}/placed: Is a directory (os error 21); "
                  "restoring {0}/other.dll: No such file or directory (os error 2). "
                  "Recovery files remain in {1}/staging and quol/backups",
                  game.string(), dir.path().string()));
  EXPECT_EQ(read_file(game / "dinput8.dll"), "loader");
  EXPECT_EQ(read_file(dir / "staging/previous/quol/a.dll"), "old");
}

// A journal on disk of an install that stopped after two changes: a game file moved aside and
// chain.ini edited. The next run undoes it once, reports it, and marks it rolled back; a journal
// whose writer still holds it is a live install's and is left alone.
struct StoppedInstall {
  TempDir dir;
  stdfs::path game = dir / "game";
  stdfs::path staging = game / "quol/.staging-0123456789ab";
  std::vector<std::string> reports;
  bundle::ProgressSink progress{
      [this](std::optional<float>, std::string_view text) { reports.emplace_back(text); },
      [] { return false; }};

  // Makes the two changes under a journal and returns it still open.
  UndoJournal stop() {
    write_file(game / "readme.txt", "the game's");
    write_file(game / "quol/chain.ini", "[chain]\n");
    EXPECT_TRUE(host::fs::create_dirs(staging / "previous"));
    UndoJournal journal = open_journal(game, staging).value();
    EXPECT_TRUE(record(journal, MovedFile{game / "readme.txt", staging / "previous/readme.txt"}));
    EXPECT_TRUE(host::fs::rename(game / "readme.txt", staging / "previous/readme.txt"));
    EXPECT_TRUE(record(journal, snapshot_file(game / "quol/chain.ini").value()));
    write_file(game / "quol/chain.ini", "[chain]\nchain\\emf-dinput8.dll\n");
    return journal;
  }
};

TEST(RecoverStoppedInstalls, UndoesAStoppedInstallOnceAndLeavesALiveOne) {
  StoppedInstall t;
  {
    UndoJournal live = t.stop();
    EXPECT_EQ(journal_state(t.staging), JournalState::Unfinished);
    ASSERT_TRUE(recover_stopped_installs(t.game, t.progress));
    EXPECT_TRUE(t.reports.empty());
    EXPECT_FALSE(host::fs::exists_nofollow(t.game / "readme.txt"));
  }  // the writer is gone
  ASSERT_TRUE(recover_stopped_installs(t.game, t.progress));
  EXPECT_EQ(t.reports, std::vector<std::string>{fmt::format(
                           "rolled back an install that stopped before it finished (staging "
                           "folder {})",
                           t.staging.string())});
  EXPECT_EQ(read_file(t.game / "readme.txt"), "the game's");
  EXPECT_EQ(read_file(t.game / "quol/chain.ini"), "[chain]\n");
  EXPECT_EQ(journal_state(t.staging), JournalState::RolledBack);

  // Done once: the same files again are not touched.
  write_file(t.game / "quol/chain.ini", "[chain]\nedited later\n");
  ASSERT_TRUE(recover_stopped_installs(t.game, t.progress));
  EXPECT_EQ(t.reports.size(), 1u);
  EXPECT_EQ(read_file(t.game / "quol/chain.ini"), "[chain]\nedited later\n");
}

// A rollback that cannot finish ends the run naming the recovery folder; the journal stays
// unfinished, and a plain second run completes it.
TEST(RecoverStoppedInstalls, AnIncompleteRollbackIsRepeatedByTheNextRun) {
  StoppedInstall t;
  t.stop();
  host::fs::inject_fault(host::fs::FaultOp::Rename, 2, EACCES);  // the move back of readme.txt
  auto failed = recover_stopped_installs(t.game, t.progress);
  host::fs::clear_faults();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            fmt::format("an install stopped before it finished; rollback incomplete: restoring "
                        "{}/readme.txt: Permission denied (os error 13). Recovery files remain "
                        "in {} and quol/backups",
                        t.game.string(), t.staging.string()));
  EXPECT_EQ(journal_state(t.staging), JournalState::Unfinished);

  ASSERT_TRUE(recover_stopped_installs(t.game, t.progress));
  EXPECT_EQ(read_file(t.game / "readme.txt"), "the game's");
  EXPECT_EQ(read_file(t.game / "quol/chain.ini"), "[chain]\n");
  EXPECT_EQ(journal_state(t.staging), JournalState::RolledBack);
}

}  // namespace
}  // namespace quol::install
