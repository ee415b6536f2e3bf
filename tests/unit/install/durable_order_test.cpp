// The order in which an install's changes reach the disk, read from a trace of the host layer's
// renames, removals, folder creations, writes and flushes: a power loss at any point must leave
// what a stop at some point leaves. Each change of the game folder has its journal line flushed
// before a folder or file flush that can carry the change to the disk, and a file moved out of
// its place (set aside, chained, retired) has the line announcing the move flushed before it
// moves, since some file systems write a rename back at any time (exFAT, FAT); every folder a
// change gave or took an entry is flushed before the receipt goes in, and the folder a displaced
// file went to before its place is taken; the journal's "committed" line is flushed before the
// staging folder goes.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/call_trace.hpp"
#include "manage/install/receipt.hpp"
#include "manage/install/transaction.hpp"
#include "support/install_folder.hpp"
#include "support/pe_build.hpp"
#include "support/runtime_bundle.hpp"
#include "support/temp_dir.hpp"

namespace quol::install::durable_order_tests {
namespace {

using host::fs::TracedCall;
using host::fs::TracedOp;
using test::write_file;
namespace stdfs = std::filesystem;

// One traced call: a write or sync is named by the file its descriptor had open. A rename, and
// a sync of the install's journal, carry the journal's text as it was then.
struct Event {
  TracedOp op;
  stdfs::path path;
  stdfs::path to;
  bool folder = false;  // a sync of a folder
  std::string journal;
};

std::vector<Event>* g_events = nullptr;
stdfs::path g_journal;  // the last install journal written to

bool is_journal(const stdfs::path& path) {
  return path.filename() == "journal" &&
         path.parent_path().filename().string().starts_with(".staging-");
}

void record_call(const TracedCall& call) {
  Event event{call.op, call.path, call.to};
  if (call.fd >= 0) {
    std::array<char, 4096> name{};
    const ssize_t n =
        ::readlink(fmt::format("/proc/self/fd/{}", call.fd).c_str(), name.data(), name.size());
    if (n > 0)
      event.path = std::string(name.data(), static_cast<std::size_t>(n));
    struct stat st {};
    event.folder = ::fstat(call.fd, &st) == 0 && S_ISDIR(st.st_mode);
  }
  if (is_journal(event.path))
    g_journal = event.path;
  if ((event.op == TracedOp::Rename || (event.op == TracedOp::Sync && event.path == g_journal)) &&
      !g_journal.empty() && stdfs::exists(g_journal))
    event.journal = test::read_file(g_journal);
  g_events->push_back(std::move(event));
}

// The calls of `action`, traced.
template <typename Action>
std::vector<Event> traced(const Action& action) {
  std::vector<Event> events;
  g_events = &events;
  g_journal.clear();
  host::fs::trace_calls(record_call);
  action();
  host::fs::trace_calls(nullptr);
  g_events = nullptr;
  return events;
}

bool inside(const stdfs::path& path, const stdfs::path& folder) {
  auto [in_folder, in_path] = std::ranges::mismatch(folder, path);
  return in_folder == folder.end() && in_path != path.end();
}

// The bytes of the journal up to the end of the line announcing the move of `from` to `to`
// (a "placed" line setting a file aside, or a "moved" line), paths relative to `game`; none when
// no line announces it.
std::optional<std::size_t> announced_at(const std::string& journal, const stdfs::path& game,
                                        const stdfs::path& from, const stdfs::path& to) {
  auto field = [](std::string_view key, const stdfs::path& path) {
    return fmt::format("\"{}\":\"{}\"", key, path.generic_string());
  };
  const std::string path = field("path", from.lexically_relative(game));
  const std::string moved_to = field("to", to.lexically_relative(game));
  for (std::size_t at = 0; at < journal.size();) {
    const std::size_t end = journal.find('\n', at);
    if (end == std::string::npos)
      break;
    const std::string_view line = std::string_view(journal).substr(at, end - at);
    const bool kind = line.find("\"op\":\"placed\"") != std::string_view::npos ||
                      line.find("\"op\":\"moved\"") != std::string_view::npos;
    if (kind && line.find(path) != std::string_view::npos &&
        line.find(moved_to) != std::string_view::npos)
      return end + 1;
    at = end + 1;
  }
  return std::nullopt;
}

// A change of the game folder the journal records: its folders, and the journal writes made
// before it (its own line among them).
struct Change {
  std::vector<stdfs::path> folders;
  std::set<stdfs::path> flushed;  // those of its folders flushed since
  std::size_t lines;
  stdfs::path from;  // a rename's old name
  stdfs::path to;    // a rename's new name
};

// Checks the order of `events`, the trace of an install into `game` that succeeded, and returns
// each rule broken, once per rule and path.
std::vector<std::string> broken_rules(const std::vector<Event>& events, const stdfs::path& game) {
  std::set<std::string> broken;
  std::optional<stdfs::path> journal;
  std::size_t written = 0;
  std::size_t flushed = 0;
  std::size_t flushed_bytes = 0;  // the journal's length at its last flush
  std::vector<Change> changes;
  // The folders made in the game folder (the staging folder's too), and whether the folder above
  // each was flushed since.
  std::vector<std::pair<stdfs::path, bool>> made_folders;
  const stdfs::path receipt = game / "quol/.install.json";
  const stdfs::path backups = game / "quol/backups";
  std::set<stdfs::path> synced_files;
  // The backup copies given their names in the game folder, and whether the folder holding each
  // was flushed since: the receipt names them, so they are on the disk before it.
  std::vector<std::pair<stdfs::path, bool>> backup_copies;
  for (const Event& event : events) {
    if (event.op == TracedOp::Write && is_journal(event.path)) {
      journal = event.path;
      ++written;
      continue;
    }
    if (event.op == TracedOp::Sync && journal && event.path == *journal) {
      flushed = written;
      flushed_bytes = event.journal.size();
      continue;
    }
    if (!journal)
      continue;  // before the install's journal: nothing the install changed
    const stdfs::path staging = journal->parent_path();
    if (event.op == TracedOp::Sync && !event.folder) {
      synced_files.insert(event.path);
      // A file's flush can carry earlier renames to the disk with it (ext4's journal commit,
      // btrfs's log): the lines announcing them are flushed first.
      if (!changes.empty() && flushed < changes.back().lines)
        broken.insert(fmt::format("{} flushed before the journal line of an earlier change",
                                  event.path.string()));
      continue;
    }
    if (event.op == TracedOp::Sync && event.folder) {
      for (auto& [folder, settled] : made_folders)
        settled |= folder.parent_path() == event.path;
      for (auto& [copy, settled] : backup_copies)
        settled |= copy.parent_path() == event.path;
      for (Change& change : changes) {
        if (std::ranges::find(change.folders, event.path) == change.folders.end() ||
            change.flushed.contains(event.path))
          continue;
        change.flushed.insert(event.path);
        if (flushed < change.lines)
          broken.insert(fmt::format("{} flushed before the journal line of a change in it",
                                    event.path.string()));
      }
      continue;
    }
    if (event.op == TracedOp::Sync || event.op == TracedOp::Write)
      continue;
    // The staging folder leaving its name: the install is over.
    if (event.path == staging) {
      if (flushed < written)
        broken.insert("the staging folder went before the journal's last line was flushed");
      break;
    }
    if (event.op == TracedOp::Rename && inside(event.to, backups)) {
      if (!synced_files.contains(event.path))
        broken.insert(fmt::format("{} named before its bytes were flushed", event.to.string()));
      backup_copies.emplace_back(event.to, false);
    }
    if (event.op == TracedOp::Rename && event.to == receipt) {
      for (const auto& [copy, settled] : backup_copies) {
        if (!settled)
          broken.insert(fmt::format("{} not on the disk before the receipt", copy.string()));
      }
      for (const Change& change : changes) {
        for (const stdfs::path& folder : change.folders) {
          if (!change.flushed.contains(folder))
            broken.insert(fmt::format("{} not flushed before the receipt", folder.string()));
        }
      }
    }
    const bool temporary = event.path.filename().string().ends_with(".quol-tmp");
    if (event.op == TracedOp::Rename && !inside(event.path, staging) && !temporary &&
        (inside(event.to, staging / "previous") || inside(event.to, game / "quol/chain"))) {
      // A file leaving its place (a copy's temporary taking its name is none): the line
      // announcing it is on the disk.
      const auto announced = announced_at(event.journal, game, event.path, event.to);
      if (!announced)
        broken.insert(fmt::format("{} moved without a journal line", event.path.string()));
      else if (*announced > flushed_bytes)
        broken.insert(fmt::format("{} moved before the line announcing it was flushed",
                                  event.path.string()));
    }
    if (event.op == TracedOp::Rename) {
      // A place taken that a file was moved out of: the folder it went to, and each folder made
      // on its way there, are on the disk.
      for (const Change& away : changes) {
        if (away.from != event.to || away.to.empty())
          continue;
        if (!away.flushed.contains(away.to.parent_path()))
          broken.insert(fmt::format("{} taken before {} was flushed", event.to.string(),
                                    away.to.parent_path().string()));
        for (const auto& [folder, settled] : made_folders) {
          if (inside(away.to, folder) && !settled)
            broken.insert(fmt::format("{} taken before the folder {} was flushed in its parent",
                                      event.to.string(), folder.string()));
        }
      }
    }
    const bool in_game = inside(event.path, game) || inside(event.to, game);
    if (in_game && event.op == TracedOp::CreateDir)
      made_folders.emplace_back(event.path, false);
    const bool staging_only =
        inside(event.path, staging) && (event.to.empty() || inside(event.to, staging));
    const bool backup_copy =
        event.op != TracedOp::CreateDir && inside(event.to.empty() ? event.path : event.to, backups);
    if (!in_game || staging_only || backup_copy)
      continue;
    Change change{{event.path.parent_path()}, {}, written, {}, {}};
    if (event.op == TracedOp::Rename) {
      change.from = event.path;
      change.to = event.to;
      if (event.to.parent_path() != event.path.parent_path())
        change.folders.push_back(event.to.parent_path());
    }
    changes.push_back(std::move(change));
  }
  if (!journal)
    broken.insert("no journal written");
  return {broken.begin(), broken.end()};
}

struct Install : test::InstallFolder {
  Result<InstallOutcome> install(const stdfs::path& bundle) {
    return install_bundle_core(data, game, bundle, {}, progress);
  }
};

// A first install over a foreign loader (chained) and a game file of the bundle's name (set
// aside), an upgrade over it (the previous proxy and changed files set aside, a dropped file
// retired), and, after a game update changed the game's file, the upgrade again (the changed
// file backed up and named in the receipt as the original), each traced.
TEST(InstallDurableOrder, EveryChangeReachesTheDiskInOrder) {
  test::TempDir bundles;
  const stdfs::path one = test::build_runtime_bundle(
      bundles / "one", {.git = "1111111",
                        .files = {{"core", "dinput8.dll", test::quol_proxy_dll("1.0.0")},
                                  {"core", "quol/quol-core.dll", "core one"},
                                  {"core", "plugins/deep/extra.txt", "the runtime's extra"},
                                  {"core", "quol/old.txt", "dropped later"}}});
  const stdfs::path two = test::build_runtime_bundle(
      bundles / "two", {.git = "2222222",
                        .epoch = 1700100000,
                        .files = {{"core", "dinput8.dll", test::quol_proxy_dll("2.0.0")},
                                  {"core", "quol/quol-core.dll", "core two"},
                                  {"core", "plugins/deep/extra.txt", "the runtime's extra 2"}}});
  Install t;
  write_file(t.game_folder / "dinput8.dll", test::emf_loader_dll());
  write_file(t.game_folder / "plugins/deep/extra.txt", "the game's extra");
  struct Run {
    stdfs::path bundle;
    std::optional<std::string> update;  // the game file's bytes after a game update before it
  };
  for (const Run& run : {Run{one, {}}, Run{two, {}}, Run{two, "the game's extra, updated"}}) {
    const stdfs::path& bundle = run.bundle;
    SCOPED_TRACE(bundle.filename().string());
    if (run.update)
      write_file(t.game_folder / "plugins/deep/extra.txt", *run.update);
    Result<InstallOutcome> outcome = std::unexpected(Error{});
    const std::vector<Event> events = traced([&] { outcome = t.install(bundle); });
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(broken_rules(events, t.game_folder), std::vector<std::string>{});
  }
  EXPECT_TRUE(stdfs::exists(t.game_folder / "quol/chain/emf-dinput8.dll"));
  const InstallReceipt receipt = read_receipt(t.game_folder).value().value();
  const auto entry = std::ranges::find(receipt.replaced, "plugins/deep/extra.txt",
                                       &ReplacedFile::path);
  ASSERT_NE(entry, receipt.replaced.end());
  EXPECT_EQ(test::read_file(t.game_folder / entry->backup.value()), "the game's extra, updated");
}

}  // namespace
}  // namespace quol::install::durable_order_tests
