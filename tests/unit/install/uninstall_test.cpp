#include "manage/install/uninstall.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/call_trace.hpp"
#include "host/fs.hpp"
#include "manage/chain/list.hpp"
#include "manage/install/receipt.hpp"
#include "manage/install/transaction.hpp"
#include "manage/placement/removal.hpp"
#include "support/fault_walk.hpp"
#include "support/install_folder.hpp"
#include "support/pe_build.hpp"
#include "support/placed_copies.hpp"
#include "support/runtime_bundle.hpp"
#include "support/temp_dir.hpp"

namespace quol::install::uninstall_tests {
namespace {

using test::BundleSpec;
using test::folder_files;
using test::QuolFolder;
using test::read_file;
using test::TempDir;
using test::write_file;
namespace stdfs = std::filesystem;

const std::string& kEmfLoader = test::emf_loader_dll();
const std::string kPlainDinput8 = test::build_pe({.exports = {"DirectInput8Create"}}).bytes;

BundleSpec runtime(std::string git, std::string proxy_version) {
  return {.git = std::move(git),
          .config = {"quol/quol.json"},
          .files = {{"core", "dinput8.dll", test::quol_proxy_dll(proxy_version)},
                    {"core", "quol/quol-core.dll", "core " + proxy_version},
                    {"core", "quol/quol.json", "{}"},
                    {"core", "quol/deep/er/file.txt", "deep"},
                    {"core", "extra.txt", "the runtime's extra"},
                    {"core", "same.txt", "identical"}}};
}

// A game folder holding EMF's loader in the proxy slot, a game file the bundle overwrites and
// one that already has the bundle's bytes; `installed` runs a first install and an upgrade.
struct Uninstall : test::InstallFolder {
  std::map<std::string, std::string> before;

  Uninstall() {
    write_file(game_folder / "dinput8.dll", kEmfLoader);
    write_file(game_folder / "extra.txt", "the game's extra");
    write_file(game_folder / "same.txt", "identical");
    before = folder_files(game_folder);
  }
  void installed() {
    for (const BundleSpec& spec : {runtime("1111111", "1.0.0"), runtime("2222222", "2.0.0")}) {
      auto outcome = install_bundle_core(data, game, test::build_runtime_bundle(dir / "b", spec),
                                         {}, bundle::silent_progress());
      ASSERT_TRUE(outcome) << outcome.error().message;
    }
  }
  Result<UninstallOutcome> run(
      const RemovePlacements& removal = engine_mods::remove_engine_placements) {
    reports.clear();
    return uninstall(data, game, progress, removal);
  }
  std::vector<std::string> chain_entries() const {
    std::vector<std::string> out;
    const chain::ChainList list = chain::read_chain_list(game_folder).value();
    for (const chain::ChainEntry& entry : list.chain)
      out.push_back(entry.path);
    return out;
  }
  bool reported(std::string_view start) const {
    return std::ranges::any_of(reports, [&](const std::string& r) { return r.starts_with(start); });
  }
};

TEST(Uninstall, GivesTheFolderBackByteForByte) {
  Uninstall t;
  t.installed();
  ASSERT_EQ(t.chain_entries(), std::vector<std::string>{"chain\\emf-dinput8.dll"});
  write_file(t.game_folder / "quol/quol.json", "{\"edited\": true}");
  auto outcome = t.run();
  ASSERT_TRUE(outcome) << outcome.error().message;

  EXPECT_EQ(folder_files(t.game_folder, QuolFolder::Leave), t.before);
  EXPECT_EQ(outcome->restored, (std::vector<std::string>{"dinput8.dll", "extra.txt"}));
  EXPECT_EQ(outcome->adopted, std::vector<std::string>{"same.txt"});
  EXPECT_EQ(outcome->kept, std::vector<std::string>{});
  EXPECT_EQ(outcome->removed, 4u);  // the proxy, the core DLL, the deep file and extra.txt
  EXPECT_EQ(t.chain_entries(), std::vector<std::string>{});
  EXPECT_FALSE(stdfs::exists(t.game_folder / "quol/chain"));
  EXPECT_FALSE(stdfs::exists(t.game_folder / "quol/deep"));
  EXPECT_FALSE(stdfs::exists(receipt_path(t.game_folder)));
  EXPECT_FALSE(stdfs::exists(t.game_folder / "quol/.install.lock"));
  EXPECT_EQ(read_file(t.game_folder / "quol/quol.json"), "{\"edited\": true}");
  EXPECT_TRUE(stdfs::is_directory(t.game_folder / "quol/backups"));
  EXPECT_EQ(t.reports.back(),
            "1.0|uninstalled: 4 file(s) removed, 2 restored, 1 adopted file(s) left as they were, "
            "0 changed file(s) kept");
  EXPECT_TRUE(t.reported("0.1|removed dinput8.dll"));
  EXPECT_FALSE(t.reported("0.7|removed same.txt"));  // adopted: no progress

  auto again = t.run();
  ASSERT_FALSE(again);
  EXPECT_EQ(
      again.error().message,
      fmt::format("Quol is not installed in {} (no quol/.install.json)", t.game_folder.string()));
}

TEST(Uninstall, AdoptedFileDroppedByAnUpgradeIsNotCountedAsAdopted) {
  // The upgrade no longer carries same.txt: the game's own file stays, and the receipt still
  // names it as adopted, but it is no receipt file any more.
  Uninstall t;
  BundleSpec without_same = runtime("2222222", "2.0.0");
  std::erase_if(without_same.files, [](const test::BundleFile& f) { return f.path == "same.txt"; });
  for (const BundleSpec& spec : {runtime("1111111", "1.0.0"), without_same}) {
    auto outcome =
        install_bundle_core(t.data, t.game, test::build_runtime_bundle(t.dir / "b", spec), {},
                            bundle::silent_progress());
    ASSERT_TRUE(outcome) << outcome.error().message;
  }
  auto outcome = t.run();
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->adopted, std::vector<std::string>{});
  EXPECT_EQ(read_file(t.game_folder / "same.txt"), "identical");
  EXPECT_EQ(folder_files(t.game_folder, QuolFolder::Leave), t.before);
  EXPECT_EQ(t.reports.back(),
            "1.0|uninstalled: 4 file(s) removed, 2 restored, 0 adopted file(s) left as they were, "
            "0 changed file(s) kept");
}

TEST(Uninstall, ChangesMadeAfterTheInstall) {
  struct Case {
    const char* name;
    void (*change)(const stdfs::path& game);
    std::vector<std::string> kept;
    std::string slot;  // dinput8.dll afterwards
    const char* note;  // the start of a note, or nothing
  };
  const std::vector<Case> cases = {
      {"chain file deleted, backup intact",
       [](const stdfs::path& game) { stdfs::remove(game / "quol/chain/emf-dinput8.dll"); },
       {},
       kEmfLoader,
       nullptr},
      {"another Quol proxy build in the slot",
       [](const stdfs::path& game) {
         write_file(game / "dinput8.dll", test::quol_proxy_dll("9.9.9"));
       },
       {},
       kEmfLoader,
       "-|Moved the changed Quol dinput8.dll to "},
      {"another loader in the slot",
       [](const stdfs::path& game) { write_file(game / "dinput8.dll", kPlainDinput8); },
       {"dinput8.dll"},
       kPlainDinput8,
       "-|Kept current dinput8.dll because it changed outside Quol."},
      {"a runtime file edited",
       [](const stdfs::path& game) { write_file(game / "quol/quol-core.dll", "mine"); },
       {"quol/quol-core.dll"},
       kEmfLoader,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Uninstall t;
    t.installed();
    c.change(t.game_folder);
    auto outcome = t.run();
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->kept, c.kept);
    EXPECT_EQ(read_file(t.game_folder / "dinput8.dll"), c.slot);
    EXPECT_EQ(t.chain_entries(), std::vector<std::string>{});
    if (c.note) {
      EXPECT_TRUE(t.reported(c.note));
    }
    EXPECT_EQ(read_file(t.game_folder / "extra.txt"), "the game's extra");
  }
}

// An uninstall whose move of the chained loader back into the proxy slot reached the disk as the
// slot's name without the chain file's removal (btrfs replays a rename so after a power loss),
// or whose folder was then copied without its links (the two names two files with the same
// bytes), run again: the loader stays in its slot, its second name in quol/chain goes, the
// folder is as before the install, and the next install chains the loader under the plain name.
TEST(Uninstall, ALoaderBackInItsSlotLosesItsChainName) {
  for (const bool linked : {true, false}) {
    SCOPED_TRACE(linked ? "one file under two names" : "two files with the same bytes");
    Uninstall t;
    t.installed();
    const stdfs::path slot = t.game_folder / "dinput8.dll";
    const stdfs::path chained = t.game_folder / "quol/chain/emf-dinput8.dll";
    // The stopped uninstall had removed the proxy and moved the loader back.
    ASSERT_TRUE(stdfs::remove(slot));
    if (linked)
      stdfs::create_hard_link(chained, slot);
    else
      stdfs::copy_file(chained, slot);
    auto outcome = t.run();
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(folder_files(t.game_folder, QuolFolder::Leave), t.before);
    EXPECT_FALSE(stdfs::exists(t.game_folder / "quol/chain"));
    EXPECT_EQ(t.chain_entries(), std::vector<std::string>{});

    ASSERT_TRUE(install_bundle_core(t.data, t.game,
                                    test::build_runtime_bundle(t.dir / "c", runtime("3333333",
                                                                                  "3.0.0")),
                                    {}, bundle::silent_progress()));
    EXPECT_EQ(read_file(chained), kEmfLoader);
    EXPECT_EQ(t.chain_entries(), std::vector<std::string>{"chain\\emf-dinput8.dll"});
  }
}

std::vector<host::fs::TracedCall>* g_calls = nullptr;

// The removal of the receipt is on the disk when the uninstall returns: its folder is flushed
// after it, the uninstall's last flush.
TEST(Uninstall, FlushesTheReceiptsFolderAfterRemovingIt) {
  Uninstall t;
  t.installed();
  std::vector<host::fs::TracedCall> calls;
  g_calls = &calls;
  host::fs::trace_calls([](const host::fs::TracedCall& call) { g_calls->push_back(call); });
  auto outcome = t.run();
  host::fs::trace_calls(nullptr);
  g_calls = nullptr;
  ASSERT_TRUE(outcome) << outcome.error().message;
  const auto removed = std::ranges::find_if(calls, [&](const host::fs::TracedCall& call) {
    return call.op == host::fs::TracedOp::Remove && call.path == receipt_path(t.game_folder);
  });
  ASSERT_NE(removed, calls.end());
  const auto last_flush = std::ranges::find_if(calls.rbegin(), calls.rend(), [](const auto& call) {
    return call.op == host::fs::TracedOp::Sync && !call.path.empty();
  });
  ASSERT_NE(last_flush, calls.rend());
  EXPECT_GT(std::distance(calls.begin(), last_flush.base()), std::distance(calls.begin(), removed));
  EXPECT_EQ(last_flush->path, t.game_folder / "quol");
}

TEST(Uninstall, RefusesWhenAnOriginalIsGoneEverywhere) {
  Uninstall t;
  t.installed();
  const InstallReceipt receipt = read_receipt(t.game_folder).value().value();
  stdfs::remove(t.game_folder / "quol/chain/emf-dinput8.dll");
  stdfs::remove_all(t.game_folder / "quol/backups");
  stdfs::remove_all(t.data / "backups");
  const auto before = folder_files(t.game_folder);
  auto outcome = t.run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, ErrorCode::HashMismatch);
  EXPECT_TRUE(outcome.error().message.starts_with(
      "cannot restore the original dinput8.dll: neither quol/chain/emf-dinput8.dll nor "
      "quol/backups/install-"))
      << outcome.error().message;
  EXPECT_EQ(folder_files(t.game_folder), before);
  EXPECT_FALSE(stdfs::exists(t.game_folder / "quol/.install.lock"));
}

// Whether an uninstall that failed had removed the receipt already: only the flush of its folder,
// its last step, failed, and nothing is left to uninstall.
bool failed_after_the_receipt(const Uninstall& t, const Error& failure) {
  return !stdfs::exists(receipt_path(t.game_folder)) && failure.message.starts_with("flushing ");
}

// Every file operation of an uninstall, failing in turn: running it again completes it, with the
// files outside quol/ those an uninstall without the failure leaves, the folder before the
// first install.
TEST(Uninstall, FailingFileOperationThenRunAgain) {
  std::map<std::string, std::string> uninstalled;  // everything an undisturbed run leaves
  {
    Uninstall clean;
    clean.installed();
    ASSERT_TRUE(clean.run());
    uninstalled = folder_files(clean.game_folder);
    uninstalled.erase("quol/chain.ini");
  }
  for (host::fs::FaultOp op :
       {host::fs::FaultOp::Rename, host::fs::FaultOp::Write, host::fs::FaultOp::CreateDir,
        host::fs::FaultOp::Remove, host::fs::FaultOp::HardLink,
        host::fs::FaultOp::Sync}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(fmt::format("operation {} call {}", static_cast<int>(op), n));
      Uninstall t;
      t.installed();
      host::fs::inject_fault(op, n, EIO);
      auto outcome = t.run();
      const bool fired = !host::fs::fault_armed(op);
      host::fs::clear_faults();
      if (!outcome && !failed_after_the_receipt(t, outcome.error())) {
        auto again = t.run();
        ASSERT_TRUE(again) << outcome.error().message << " / " << again.error().message;
      }
      EXPECT_EQ(folder_files(t.game_folder, QuolFolder::Leave), t.before);
      // The runtime's files inside quol/ are gone too; a chain list whose rewrite failed may
      // still name the loader, which the uninstall ignores.
      auto files = folder_files(t.game_folder);
      files.erase("quol/chain.ini");
      files.erase("quol/.install.lock");  // a release that failed leaves a stale lock
      EXPECT_EQ(files, uninstalled);
      EXPECT_FALSE(stdfs::exists(receipt_path(t.game_folder)));
      if (!fired || ::testing::Test::HasFailure())
        break;
    }
  }
}

// A restore copy whose write fails names the file it restores, as every other restore failure
// does (not the temporary it writes first), and leaves no temporary beside it; a name long enough
// that its temporary's name must be shortened restores as any other.
TEST(Uninstall, AFailedRestoreCopyNamesTheFileItRestores) {
  const std::string name = std::string(236, 'l') + ".txt";
  bool named = false;
  for (int n = 1; n < 200 && !named; ++n) {
    test::InstallFolder t;
    write_file(t.game_folder / name, "the game's");
    BundleSpec spec = runtime("1111111", "1.0.0");
    spec.files.push_back({"core", name, "the runtime's"});
    auto installed = install_bundle_core(t.data, t.game,
                                         test::build_runtime_bundle(t.dir / "b", spec), {},
                                         bundle::silent_progress());
    ASSERT_TRUE(installed) << installed.error().message;
    host::fs::inject_fault(host::fs::FaultOp::Write, n, EIO);
    auto outcome = uninstall(t.data, t.game, t.progress, engine_mods::remove_engine_placements);
    const bool fired = !host::fs::fault_armed(host::fs::FaultOp::Write);
    host::fs::clear_faults();
    if (!fired) {
      ASSERT_TRUE(outcome) << outcome.error().message;
      EXPECT_EQ(read_file(t.game_folder / name), "the game's");
      break;
    }
    if (outcome || !outcome.error().message.starts_with("restoring "))
      continue;
    named = true;
    EXPECT_EQ(outcome.error().message.find(".quol-tmp"), std::string::npos)
        << outcome.error().message;
    EXPECT_TRUE(outcome.error().message.starts_with(
        fmt::format("restoring {}/", t.game_folder.string())))
        << outcome.error().message;
    EXPECT_TRUE(outcome.error().message.ends_with(": Input/output error (os error 5)"))
        << outcome.error().message;
    for (const auto& entry : stdfs::recursive_directory_iterator(t.game_folder))
      EXPECT_FALSE(entry.path().filename().string().ends_with(".quol-tmp")) << entry.path();
  }
  EXPECT_TRUE(named) << "no injected write failure reached a restore copy";
}

// The files outside quol/ but those in hidden removal work folders and in the folders `left`
// (relative to the game folder).
std::map<std::string, std::string> outside_quol_but(const stdfs::path& game,
                                                    const std::vector<stdfs::path>& left) {
  auto files = folder_files(game, QuolFolder::Leave);
  std::erase_if(files, [&](const auto& entry) {
    return entry.first.find("/.quol-remove-") != std::string::npos ||
           std::ranges::any_of(left, [&](const stdfs::path& folder) {
             return entry.first.starts_with(folder.generic_string() + "/");
           });
  });
  return files;
}

TEST(Uninstall, PlacedModsGoFirstAndWhatTheyKeepIsReported) {
  Uninstall t;
  t.installed();
  const test::PlacedCopies copies = test::place_sample_copies(t.data, t.game_folder);
  const auto emf_copy = test::tree_of(copies.emf);
  auto outcome = t.run();
  ASSERT_TRUE(outcome) << outcome.error().message;

  EXPECT_EQ(outcome->placements.removed_folders,
            (std::vector<stdfs::path>{copies.shroudforge, copies.greeneye, copies.xhl_core}));
  ASSERT_EQ(outcome->placements.retained.size(), 1u);
  EXPECT_EQ(outcome->placements.retained[0].path, copies.emf);
  // The two notes are plain messages, reported before the first receipt file; the outcome's
  // notes are the runtime's own.
  const std::string kept_note = fmt::format(
      "-|Kept mod folders to preserve player files: {} (player files or runtime settings were "
      "added or changed: log.txt). These mods may still run through Quol or another loader; "
      "review or move these folders with the game closed.",
      copies.emf.string());
  const std::string greeneye_note =
      "-|greeneye:ge-mod: kept the files the mod wrote (saves/slot1.sav, saves/slot2.sav) in "
      "quol/kept-mod-files/greeneye/ge-mod; they go back when the mod is placed again";
  ASSERT_GE(t.reports.size(), 3u);
  EXPECT_EQ(t.reports[0], kept_note);
  EXPECT_EQ(t.reports[1], greeneye_note);
  EXPECT_TRUE(t.reports[2].ends_with("|removed dinput8.dll")) << t.reports[2];
  EXPECT_TRUE(outcome->notes.empty());

  EXPECT_EQ(test::tree_of(copies.emf), emf_copy);
  EXPECT_EQ(outside_quol_but(t.game_folder, {copies.emf.lexically_relative(t.game_folder)}),
            t.before);
  EXPECT_EQ(test::tree_of(t.game_folder / "quol/kept-mod-files"),
            (std::map<std::string, std::string>{
                {"greeneye/ge-mod/saves/slot1.sav", "greeneye save one"},
                {"greeneye/ge-mod/saves/slot2.sav", "greeneye save two"}}));
  EXPECT_FALSE(stdfs::exists(t.game_folder / "quol/chain"));
  EXPECT_FALSE(stdfs::exists(receipt_path(t.game_folder)));
}

TEST(Uninstall, AFailedPlacementRemovalEndsItWithTheReceiptKept) {
  Uninstall t;
  t.installed();
  test::place_sample_copies(t.data, t.game_folder);
  const auto before = folder_files(t.game_folder);
  auto failed = t.run([](const stdfs::path&, const stdfs::path&) -> Result<RemovalOutcome> {
    return std::unexpected(util::error_new(ErrorCode::Io, "the placements cannot be removed"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "the placements cannot be removed");
  EXPECT_EQ(folder_files(t.game_folder), before);
  EXPECT_FALSE(stdfs::exists(t.game_folder / "quol/.install.lock"));
  // It can run again.
  auto again = t.run();
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_FALSE(stdfs::exists(receipt_path(t.game_folder)));
}

// Every file operation of an uninstall over placed mods, failing in turn: the player files are
// never lost, and a second run leaves the files outside quol/ of an undisturbed one (a hidden
// removal work folder whose own removal failed aside). A copy whose files could not be kept is
// left in place, reported, by a run that then completes: no second run takes it out.
TEST(Uninstall, FailingFileOperationOverPlacedModsThenRunAgain) {
  Uninstall clean;
  clean.installed();
  test::place_sample_copies(clean.data, clean.game_folder);
  const auto undisturbed = clean.run();
  ASSERT_TRUE(undisturbed);
  test::walk_faults(test::kMutatingFaults, [&](test::FaultPoint& point) {
    SCOPED_TRACE(point.what());
    Uninstall t;
    t.installed();
    const test::PlacedCopies copies = test::place_sample_copies(t.data, t.game_folder);
    auto outcome = point.during([&] { return t.run(); });
    test::expect_player_files_kept(t.game_folder, copies,
                                   outcome ? std::nullopt : test::recovery_folder(outcome.error()));
    // Failed only at the last flush, the run had done everything the undisturbed one did.
    const bool done = !outcome && failed_after_the_receipt(t, outcome.error());
    if (!outcome && !done) {
      auto again = t.run();
      EXPECT_TRUE(again) << outcome.error().message << " / " << again.error().message;
      outcome = std::move(again);
    }
    if (!outcome && !done)
      return;
    std::vector<stdfs::path> left;
    for (const RetainedPlacement& retained : (done ? undisturbed : outcome)->placements.retained)
      left.push_back(retained.path.lexically_relative(done ? clean.game_folder : t.game_folder));
    EXPECT_EQ(outside_quol_but(t.game_folder, left), outside_quol_but(clean.game_folder, left));
    EXPECT_FALSE(stdfs::exists(receipt_path(t.game_folder)));
  });
}
}  // namespace
}  // namespace quol::install::uninstall_tests
