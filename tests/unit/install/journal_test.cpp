#include "manage/install/journal.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <span>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "manage/formats/json_value.hpp"
#include "support/digest.hpp"
#include "support/journal_text.hpp"
#include "support/temp_dir.hpp"

namespace quol::install {
namespace {

using test::read_file;
using test::sha256_of;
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
  write_file(game / "aside", "set aside");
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

// The rollback never empties a place: a placed file goes only when the file that held its place
// comes back, from where it was set aside or moved, or else from its backup copy in quol/backups
// (copied, so the copy stays, and only while its bytes are those recorded). Where nothing can come
// back, the install's file stays and the rollback is incomplete, naming the place.
TEST(RollbackInstall, NeverEmptiesAPlace) {
  const std::string loader = "the player's loader";
  const std::string proxy = "the bundle's proxy";
  enum class Displaced { Moved, SetAside };
  struct Case {
    const char* name;
    Displaced displaced;
    bool backup;         // the journal names a backup copy of the displaced file
    bool copy_changed;   // that copy's bytes are no longer the file's
    bool in_place;       // the displaced file is back in its place already (set-aside gone)
    const char* result;  // the place's bytes afterwards
    bool complete;       // the rollback undid everything
  };
  const Case cases[] = {
      {"the chained loader lost, its copy intact", Displaced::Moved, true, false, false,
       "the player's loader", true},
      {"the chained loader lost, no copy", Displaced::Moved, false, false, false,
       "the bundle's proxy", false},
      {"the set-aside file lost, its copy intact", Displaced::SetAside, true, false, false,
       "the player's loader", true},
      {"the set-aside file lost, no copy", Displaced::SetAside, false, false, false,
       "the bundle's proxy", false},
      {"the set-aside file lost, its copy changed", Displaced::SetAside, true, true, false,
       "the bundle's proxy", false},
      {"the chained loader lost, its copy changed", Displaced::Moved, true, true, false,
       "the bundle's proxy", false},
      // A rollback stopped right after it put the set-aside file back, whose bytes are the
      // bundle's; run again where the numbering changed, so that the bytes name the placed file.
      {"the set-aside file back already, holding the bundle's bytes", Displaced::SetAside, true,
       false, true, "the bundle's proxy", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const stdfs::path game = dir / "game";
    const stdfs::path staging = game / "quol/.staging-0123456789ab";
    const stdfs::path slot = game / "dinput8.dll";
    const stdfs::path copy = game / "quol/backups/install-1/dinput8.dll";
    const std::string displaced = c.in_place ? proxy : loader;
    write_file(copy, c.copy_changed ? "another loader" : displaced);
    ASSERT_TRUE(host::fs::create_dirs(staging / "new"));
    write_file(slot, proxy);
    const auto staging_meta = host::fs::lstat(staging).value();
    const auto placed_meta = host::fs::lstat(slot).value();
    // Recorded under the staging folder's inode, or, for the rerun, another one.
    const FolderId recorded_staging{staging_meta.device,
                                    staging_meta.inode + (c.in_place ? 1 : 0)};
    const FileId placed{placed_meta.device, placed_meta.inode, proxy.size(),
                        sha256_of(proxy), recorded_staging};
    std::optional<BackupCopy> backup;
    if (c.backup)
      backup = BackupCopy{copy, sha256_of(displaced)};
    UndoJournal journal;
    journal.game_folder = game;
    if (c.displaced == Displaced::Moved) {
      journal.entries.push_back(MovedFile{slot, game / "quol/chain/emf-dinput8.dll", backup});
      journal.entries.push_back(
          PlacedFile{slot, std::nullopt, staging / "new/dinput8.dll", placed, std::nullopt});
    } else {
      journal.entries.push_back(PlacedFile{slot, staging / "previous/dinput8.dll",
                                           staging / "new/dinput8.dll", placed, backup});
    }

    const Error original = failure_with_detail();
    const Error result = rollback_install(journal, original, staging);
    EXPECT_EQ(read_file(slot), c.result);
    if (c.backup) {
      EXPECT_EQ(read_file(copy), c.copy_changed ? "another loader" : displaced);
    }
    if (c.complete) {
      EXPECT_EQ(result.message, original.message);
    } else {
      EXPECT_EQ(result.message,
                fmt::format("writing the receipt failed; rollback incomplete: restoring {}: No "
                            "such file or directory (os error 2). Recovery files remain in {} "
                            "and quol/backups",
                            slot.string(), staging.string()));
    }
  }
}

// A set-aside file is taken for one put back where its place holds the same file or a file with
// its bytes; a link in its place that leads to it is neither: the set-aside file, the only copy
// of the player's bytes, stays.
TEST(RollbackInstall, KeepsASetAsideFileALinkInItsPlaceLeadsTo) {
  TempDir dir;
  const stdfs::path game = dir / "game";
  const stdfs::path staging = game / "quol/.staging-0123456789ab";
  const stdfs::path target = game / "readme.txt";
  const stdfs::path aside = staging / "previous/readme.txt";
  write_file(aside, "the player's readme");
  write_file(staging / "new/readme.txt", "the runtime's readme");
  ASSERT_TRUE(host::fs::symlink(aside, target));
  UndoJournal journal;
  journal.game_folder = game;
  journal.entries.push_back(
      PlacedFile{target, aside, staging / "new/readme.txt", std::nullopt, std::nullopt});
  (void)rollback_install(journal, failure_with_detail(), staging);
  EXPECT_EQ(read_file(aside), "the player's readme");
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

  // chain.ini was given back before the failure and is marked so: what the player wrote into it
  // since stays, and only the move that failed is undone again.
  EXPECT_EQ(read_file(t.game / "quol/chain.ini"), "[chain]\n");
  EXPECT_TRUE(read_file(t.staging / "journal").ends_with("{\"entry\":1,\"op\":\"undone\"}\n"));
  write_file(t.game / "quol/chain.ini", "[chain]\nthe player's\n");
  ASSERT_TRUE(recover_stopped_installs(t.game, t.progress));
  EXPECT_EQ(read_file(t.game / "readme.txt"), "the game's");
  EXPECT_EQ(read_file(t.game / "quol/chain.ini"), "[chain]\nthe player's\n");
  EXPECT_EQ(journal_state(t.staging), JournalState::RolledBack);
}

// Only entries whose undo worked are marked undone, and not one whose paths meet a newer entry
// that failed or was left (its undo may yet change what the older one finds).
TEST(RollbackInstall, MarksUndoneOnlyWhatNoFailedEntryStillTouches) {
  StoppedInstall t;
  ASSERT_TRUE(host::fs::create_dirs(t.staging / "previous"));
  UndoJournal journal = open_journal(t.game, t.staging).value();
  write_file(t.game / "notes.txt", "edited");
  ASSERT_TRUE(record(journal, FileSnapshot{t.game / "notes.txt", "first"}));     // 0: blocked
  ASSERT_TRUE(record(journal, FileSnapshot{t.game / "other.txt", std::nullopt}));  // 1: undone
  ASSERT_TRUE(host::fs::create_dirs(t.game / "plugins"));
  ASSERT_TRUE(record(journal, CreatedFolder{t.game / "plugins"}));  // 2: left, not empty
  write_file(t.game / "plugins/a.dll", "new");
  write_file(t.staging / "previous/plugins/a.dll", "old");
  ASSERT_TRUE(record(journal, PlacedFile{t.game / "plugins/a.dll",
                                         t.staging / "previous/plugins/a.dll"}));  // 3: fails
  journal.entries.push_back(FileSnapshot{t.game / "notes.txt", std::nullopt,
                                         "restoring notes.txt: lost"});  // 4: fails

  host::fs::inject_fault(host::fs::FaultOp::Rename, 1, EACCES);  // the set-aside file's way back
  const Error result = rollback_install(journal, failure_with_detail(), t.staging);
  host::fs::clear_faults();
  EXPECT_NE(result.message.find("rollback incomplete"), std::string::npos) << result.message;
  EXPECT_EQ(journal.undone, (std::set<std::size_t>{1}));
  EXPECT_EQ(read_file(t.game / "notes.txt"), "first");
  EXPECT_FALSE(host::fs::exists_nofollow(t.game / "plugins/a.dll"));
  EXPECT_EQ(read_file(t.staging / "previous/plugins/a.dll"), "old");
}

// A file the install created where there was none is removed by the rollback only while it is
// that file: one put in its place since stays. After a remount (the journal's device numbers no
// longer those of the disk) it is that file while it has the recorded inode, size and bytes; a
// journal of the earlier form, without size and digest, is undone as before.
TEST(RecoverStoppedInstalls, RemovesACreatedFileOnlyWhileItIsTheOneCreated) {
  enum class Journal { AsWritten, Remounted, EarlierForm };
  enum class Since { Untouched, RewrittenInPlace, Replaced };
  struct Case {
    const char* name;
    Journal journal;
    Since since;
    bool removed;
  };
  const Case cases[] = {
      {"untouched", Journal::AsWritten, Since::Untouched, true},
      {"replaced", Journal::AsWritten, Since::Replaced, false},
      {"untouched, remounted", Journal::Remounted, Since::Untouched, true},
      {"rewritten in place, remounted", Journal::Remounted, Since::RewrittenInPlace, false},
      {"replaced by the same bytes, remounted", Journal::Remounted, Since::Replaced, false},
      {"untouched, earlier form", Journal::EarlierForm, Since::Untouched, true},
  };
  const std::string created = "[chain]\nchain\\emf-dinput8.dll\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoppedInstall t;
    ASSERT_TRUE(host::fs::create_dirs(t.staging));
    {
      UndoJournal journal = open_journal(t.game, t.staging).value();
      ASSERT_TRUE(record(journal, snapshot_file(t.game / "quol/chain.ini").value()));
      write_file(t.game / "quol/chain.ini", created);
      ASSERT_TRUE(record_created(journal, t.game / "quol/chain.ini"));
    }
    const stdfs::path journal = t.staging / std::string(kJournalName);
    if (c.journal == Journal::Remounted) {
      ASSERT_EQ(test::move_journal_devices(journal), 1);
    }
    if (c.journal == Journal::EarlierForm)
      test::drop_journal_digests(journal);
    // The player's bytes: as many as the install wrote, so that only the digest tells them apart.
    std::string now = created;
    if (c.since == Since::RewrittenInPlace) {
      now = "[chain]\nchain\\the-player.dll\n";
      now.resize(created.size(), ' ');
      write_file(t.game / "quol/chain.ini", now);
    }
    if (c.since == Since::Replaced) {
      write_file(t.game / "quol/new.ini", now);
      ASSERT_TRUE(host::fs::rename(t.game / "quol/new.ini", t.game / "quol/chain.ini"));
    }
    ASSERT_TRUE(recover_stopped_installs(t.game, t.progress));
    EXPECT_EQ(journal_state(t.staging), JournalState::RolledBack);
    if (c.removed)
      EXPECT_FALSE(host::fs::exists_nofollow(t.game / "quol/chain.ini"));
    else
      EXPECT_EQ(read_file(t.game / "quol/chain.ini"), now);
  }
}

// A created folder goes while it is empty; one that holds something (a file the player put
// there since) stays, and neither is a failure.
TEST(RollbackInstall, RemovesCreatedFoldersOnlyWhileEmpty) {
  TempDir dir;
  const stdfs::path game = dir / "game";
  UndoJournal journal;
  ASSERT_TRUE(host::fs::create_dirs(game / "plugins/deep"));
  ASSERT_TRUE(host::fs::create_dirs(game / "kept"));
  write_file(game / "kept/player.txt", "the player's");
  journal.entries.push_back(CreatedFolder{game / "plugins"});
  journal.entries.push_back(CreatedFolder{game / "plugins/deep"});
  journal.entries.push_back(CreatedFolder{game / "kept"});
  journal.entries.push_back(CreatedFolder{game / "never-made"});
  const Error original = failure_with_detail();
  EXPECT_EQ(rollback_install(journal, original, dir / "staging").message, original.message);
  EXPECT_FALSE(host::fs::exists_nofollow(game / "plugins"));
  EXPECT_EQ(read_file(game / "kept/player.txt"), "the player's");
}

// A line that could be written only in part is cut off again: the file ends with its last
// complete line, and the next line follows it.
TEST(RecordJournal, AShortWriteIsCutBackToTheLastLine) {
  StoppedInstall t;
  ASSERT_TRUE(host::fs::create_dirs(t.staging));
  UndoJournal journal = open_journal(t.game, t.staging).value();
  ASSERT_TRUE(record(journal, MovedFile{t.game / "a.txt", t.staging / "previous/a.txt"}));
  const std::string first = read_file(t.staging / "journal");

  // A file size limit lets the next line in only in part (the write then fails with EFBIG).
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* const previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  limited.rlim_cur = first.size() + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  auto failed = record(journal, MovedFile{t.game / "b.txt", t.staging / "previous/b.txt"});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            fmt::format("writing {}: File too large (os error 27)",
                        (t.staging / "journal").string()));
  EXPECT_EQ(read_file(t.staging / "journal"), first);
  EXPECT_EQ(journal.entries.size(), 1u);

  ASSERT_TRUE(record(journal, MovedFile{t.game / "c.txt", t.staging / "previous/c.txt"}));
  const std::string text = read_file(t.staging / "journal");
  EXPECT_TRUE(text.starts_with(first));
  EXPECT_EQ(std::ranges::count(text, '\n'), 2);
  EXPECT_EQ(journal_state(t.staging), JournalState::Unfinished);
  EXPECT_TRUE(commit_journal(journal));
  EXPECT_EQ(journal_state(t.staging), JournalState::Committed);
}

// A run stopped while it wrote a line leaves it without its line feed: the recovery reads the
// journal up to its last complete line and writes its mark on a line of its own.
TEST(RecoverStoppedInstalls, AnUnfinishedLastLineIsCutOff) {
  StoppedInstall t;
  {
    UndoJournal journal = t.stop();
    const std::string_view part = R"({"op":"placed","pa)";
    ASSERT_TRUE(host::fs::write_all_at(journal.fd.get(), journal.length, std::as_bytes(std::span(part))));
  }
  ASSERT_TRUE(recover_stopped_installs(t.game, t.progress));
  EXPECT_EQ(read_file(t.game / "readme.txt"), "the game's");
  EXPECT_EQ(read_file(t.game / "quol/chain.ini"), "[chain]\n");
  EXPECT_EQ(journal_state(t.staging), JournalState::RolledBack);
  EXPECT_TRUE(read_file(t.staging / "journal").ends_with("{\"op\":\"rolled-back\"}\n"));
}

// A snapshot whose copy of the previous bytes is gone, or was replaced by a link (never read
// through), cannot be undone: the recovery names the file it could not give back, and still
// undoes every other entry.
TEST(RecoverStoppedInstalls, ALostSnapshotCopyIsAnUndoFailureNamingTheFile) {
  struct Case {
    bool link;
    std::string_view reason;
  };
  for (const Case& c : {Case{false, "No such file or directory (os error 2)"},
                        Case{true, "Too many levels of symbolic links (os error 40)"}}) {
    SCOPED_TRACE(c.link);
    StoppedInstall t;
    t.stop();
    ASSERT_TRUE(host::fs::remove_file(t.staging / "snapshot-1"));
    if (c.link) {
      write_file(t.dir / "elsewhere.ini", "[chain]\n");
      ASSERT_TRUE(host::fs::symlink(t.dir / "elsewhere.ini", t.staging / "snapshot-1"));
    }
    auto failed = recover_stopped_installs(t.game, t.progress);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message,
              fmt::format("an install stopped before it finished; rollback incomplete: restoring "
                          "{}/quol/chain.ini: {}. Recovery files remain in {} and quol/backups",
                          t.game.string(), c.reason, t.staging.string()));
    EXPECT_EQ(read_file(t.game / "readme.txt"), "the game's");
    EXPECT_EQ(journal_state(t.staging), JournalState::Unfinished);
  }
}

// A snapshot's copy reaches the disk before the journal names it: a copy that cannot be flushed
// fails the step, and the journal gets no line for it.
TEST(RecordJournal, ASnapshotCopyIsFlushedBeforeItsLine) {
  StoppedInstall t;
  ASSERT_TRUE(host::fs::create_dirs(t.staging));
  UndoJournal journal = open_journal(t.game, t.staging).value();
  host::fs::inject_fault(host::fs::FaultOp::Sync, 1, EIO);
  auto failed = record(journal, FileSnapshot{t.game / "quol/chain.ini", "[chain]\n"});
  host::fs::clear_faults();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, fmt::format("flushing {}: Input/output error (os error 5)",
                                                (t.staging / "snapshot-0").string()));
  EXPECT_EQ(read_file(t.staging / "journal"), "");
  EXPECT_TRUE(journal.entries.empty());
}

// A journal is undone only where its paths lead into the game folder: a line naming any other
// place is refused before anything is touched.
TEST(RecoverStoppedInstalls, RefusesPathsThatLeaveTheGameFolder) {
  const char* const lines[] = {
      R"({"op":"moved","path":"../outside.txt","to":"victim.txt"})",
      R"({"op":"moved","path":"quol/../../outside.txt","to":"victim.txt"})",
      R"({"op":"moved","path":"outside.txt","to":"/victim.txt"})",
      R"({"op":"moved","path":"a//outside.txt","to":"victim.txt"})",
      R"({"op":"moved","path":"./outside.txt","to":"victim.txt"})",
      R"({"op":"moved","path":"","to":"victim.txt"})",
      R"({"op":"placed","path":"victim.txt","source":"../elsewhere"})",
      R"({"op":"snapshot","path":"victim.txt","copy":"../snapshot-0"})",
      R"({"op":"folder","path":".."})",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    StoppedInstall t;
    write_file(t.game / "victim.txt", "the player's");
    write_file(t.staging / "journal", std::string(line) + "\n");
    auto failed = recover_stopped_installs(t.game, t.progress);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ErrorCode::Parse);
    EXPECT_NE(failed.error().message.find("a path outside the game folder"), std::string::npos)
        << failed.error().message;
    EXPECT_EQ(read_file(t.game / "victim.txt"), "the player's");
    EXPECT_FALSE(host::fs::exists_nofollow(t.dir / "outside.txt"));
  }
}

// A refused line's values are quoted escaped in the error: a line feed in one would start a line
// of the printed message.
TEST(RecoverStoppedInstalls, QuotesTheValuesOfARefusedLineEscaped) {
  const struct {
    const char* line;
    const char* message;  // after the journal's path
  } cases[] = {
      {R"({"op":"x\nquolctl: error: forged"})",
       R"(a "x\nquolctl: error: forged" line without a path)"},
      {R"({"op":"x\nquolctl: error: forged","path":"a"})",
       R"(an unknown journal line "x\nquolctl: error: forged")"},
      {R"({"op":"moved","path":"../\"x\u001b[2J\nquolctl: error: forged","to":"b"})",
       R"(a path outside the game folder "../\"x\u{1b}[2J\nquolctl: error: forged")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    StoppedInstall t;
    write_file(t.staging / "journal", std::string(c.line) + "\n");
    auto failed = recover_stopped_installs(t.game, t.progress);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message,
              fmt::format("{}: {}", (t.staging / "journal").string(), c.message));
  }
}

// Nor does an undo go through a link that now stands on the way to a path (a folder the player
// replaced by a link since): the entry is an undo failure and what the link leads to is left.
TEST(RecoverStoppedInstalls, NeverUndoesThroughALink) {
  StoppedInstall t;
  write_file(t.dir / "elsewhere/new.ini", "someone else's");
  ASSERT_TRUE(host::fs::create_dirs(t.game));
  ASSERT_TRUE(host::fs::symlink(t.dir / "elsewhere", t.game / "mods"));
  write_file(t.game / "made.ini", "made by the install");
  write_file(t.staging / "journal", std::string(R"({"op":"snapshot","path":"made.ini"})") + "\n" +
                                        R"({"op":"snapshot","path":"mods/new.ini"})" + "\n");
  auto failed = recover_stopped_installs(t.game, t.progress);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            fmt::format("an install stopped before it finished; rollback incomplete: {}/mods is a "
                        "symlink; move it away before installing. Recovery files remain in {} and "
                        "quol/backups",
                        t.game.string(), t.staging.string()));
  EXPECT_EQ(read_file(t.dir / "elsewhere/new.ini"), "someone else's");
  EXPECT_FALSE(host::fs::exists_nofollow(t.game / "made.ini"));
}

}  // namespace
}  // namespace quol::install
