/*
 * Runs the functions that change the chain list on disk, and the one that writes the play-once
 * list, against a temporary game folder. A test puts a list there or leaves it missing, makes the
 * call, then compares the result and the raw bytes of the file. The inode tells a rewritten file
 * from an untouched one where the text alone cannot. Refusals, read errors and failed writes are
 * checked for what they leave behind as well as for their error. One test lets several threads
 * write to the same list.
 */
#include "manage/chain/update.hpp"

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "support/temp_dir.hpp"

namespace quol::chain {
namespace {

const std::string kHeader(kListHeader);

// A list text as UTF-16LE with a byte-order mark.
std::string utf16_list(std::string_view text) {
  // These two bytes are the byte-order mark in little-endian order, so the low byte of each
  // following pair comes first.
  std::string out = "\xFF\xFE";
  // Adding a zero high byte to each char is right for ASCII only, which the texts passed here are.
  // The braces make a string of the two characters listed, not a repeat count and a character.
  for (char c : text)
    out += std::string{c, '\0'};
  return out;
}

// Holds one game folder of its own, so a test or table case that makes a new Game starts without a
// list.
struct Game {
  test::TempDir dir;
  std::filesystem::path list() const { return chain_list_path(dir.path()); }
  void write(std::string_view text) const { test::write_file(list(), text); }
  std::string text() const { return test::read_file(list()); }
  // A write goes to a new file that is renamed over the list. The old file still exists while the
  // new one is made, so their inodes differ: a changed inode means the list was written, even when
  // the text is the same.
  std::uint64_t inode() const { return host::fs::stat(list())->inode; }
};

TEST(ChainUpdate, AddingAnEntry) {
  struct Case {
    std::string_view what;
    // No value leaves the file missing, which is a different start from an existing file with an
    // empty text.
    std::optional<std::string> old_text;
    std::string entry;
    std::string text;
  } cases[] = {
      {"to a missing list", std::nullopt, "chain/loader.dll",
       kHeader + "\r\n[chain]\r\nchain\\loader.dll\r\n[profile]\r\n"},
      {"present in another case: no line, but the list is rewritten",
       "[chain]\nChain\\Loader.dll\n", "chain/loader.dll",
       kHeader + "\n[chain]\nChain\\Loader.dll\n[profile]\n"},
      {"present only with the extension .DLL, which the list does not load: a line is added",
       "[chain]\nChain\\Loader.DLL\n", "chain/loader.dll",
       kHeader + "\n[chain]\nChain\\Loader.DLL\nchain\\loader.dll\n[profile]\n"},
      {"present only switched off: an active line is added",
       "[chain]\n; quol rule r1 off: chain\\loader.dll\n", "chain\\loader.dll",
       kHeader +
           "\n[chain]\n; quol rule r1 off: chain\\loader.dll\nchain\\loader.dll\n[profile]\n"},
      {"a UTF-16 list is written back as UTF-8", utf16_list("[late]\nx.dll"), "a.dll",
       kHeader + "\n[chain]\na.dll\n[late]\nx.dll\n[profile]\n"},
  };
  for (const Case& c : cases) {
    Game game;
    if (c.old_text)
      game.write(*c.old_text);
    // Fatal, since after a failed add there may be no list to read for the comparison below.
    ASSERT_TRUE(add_chain_entry(game.dir.path(), c.entry)) << c.what;
    EXPECT_EQ(game.text(), c.text) << c.what;
  }
}

// The count returned covers active [chain] lines only. In the first case x.dll and k = x.dll make
// 2, while the switched-off line is removed without being counted; lines removed from [late] give
// 0.
TEST(ChainUpdate, RemovingAnEntry) {
  struct Case {
    std::string_view what;
    std::string old_text;
    std::size_t removed;
    std::string text;
  } cases[] = {
      {"twice in [chain], once switched off",
       "[chain]\nx.dll\n; quol rule r1 off: X.dll\nkeep.dll\nk = x.dll\n", 2,
       kHeader + "\n[chain]\nkeep.dll\n[profile]\n"},
      {"once active and once switched off", "[chain]\nx.dll\n; quol rule r1 off: x.dll\n", 1,
       kHeader + "\n[chain]\n[profile]\n"},
      {"from [late] with the annotation right above it", "[late]\n; quol rule r2\nx.dll\n", 0,
       kHeader + "\n[chain]\n[late]\n[profile]\n"},
      {"from [late] with a comment between: both stay", "[late]\n; quol rule r2\n; note\nx.dll\n",
       0, kHeader + "\n[chain]\n[late]\n; quol rule r2\n; note\n[profile]\n"},
      {"[profile] is left alone", "[profile]\nx.dll\n", 0,
       kHeader + "\n[chain]\n[profile]\nx.dll\n"},
  };
  for (const Case& c : cases) {
    Game game;
    game.write(c.old_text);
    EXPECT_EQ(remove_chain_entries(game.dir.path(), "x.dll"), c.removed) << c.what;
    EXPECT_EQ(game.text(), c.text) << c.what;
  }
  Game missing;
  EXPECT_EQ(remove_chain_entries(missing.dir.path(), "x.dll"), 0u);
  // With no list there is nothing to remove, and the call must not create the folder or an empty
  // list as a side effect.
  EXPECT_FALSE(host::fs::exists_nofollow(missing.dir / "quol"));
}

TEST(ChainUpdate, ProfileSectionsAreWrittenOnlyWhenTheTextChanges) {
  Game game;
  const PlannedSections plan{.profile = {"mods/a.dll"}, .switched_off = {{"r1", "c.dll"}}};
  // The a.dll in [late] is there to stay: a merge takes entries of [profile] out of [late], but it
  // compares whole paths, and the planned mods\a.dll is another path.
  game.write("[chain]\nc.dll\n[late]\na.dll\n");
  // The result holds true when the list was written and false when it already had the merged text.
  // Comparing with true also fails on an error.
  ASSERT_EQ(write_profile_sections(game.dir.path(), plan), true);
  EXPECT_EQ(game.text(), kHeader +
                             "\n[chain]\n; quol rule r1 off: c.dll\n[late]\na.dll\n"
                             "[profile]\nmods\\a.dll\n");
  const auto inode = game.inode();
  EXPECT_EQ(write_profile_sections(game.dir.path(), plan), false);
  EXPECT_EQ(game.inode(), inode);

  // Resetting undoes the switch-off and sets [profile]; it always writes.
  ASSERT_TRUE(reset_profile_sections(game.dir.path(), {"b/x.dll"}));
  EXPECT_EQ(game.text(), kHeader + "\n[chain]\nc.dll\n[late]\na.dll\n[profile]\nb\\x.dll\n");
  const auto reset_inode = game.inode();
  ASSERT_TRUE(reset_profile_sections(game.dir.path(), {"b/x.dll"}));
  // The text is the same after both resets, so only the inode can show that the second one wrote
  // the file again.
  EXPECT_NE(game.inode(), reset_inode);
}

TEST(ChainUpdate, AUtf16ListThatIsAlreadyMergedIsNotRewrittenByTheProfileWriter) {
  Game game;
  const std::string text = kHeader + "\r\n[chain]\r\n[profile]\r\n";
  const std::string utf16 = utf16_list(text);
  game.write(utf16);
  // The comparison is made on the decoded text, not the bytes. The UTF-16 file already says what
  // the merge would, so it keeps its encoding until a real change, as in the next call, turns it
  // into UTF-8.
  EXPECT_EQ(write_profile_sections(game.dir.path(), {}), false);
  EXPECT_EQ(game.text(), utf16);
  EXPECT_EQ(write_profile_sections(game.dir.path(), {.profile = {"p.dll"}}), true);
  EXPECT_EQ(game.text(), kHeader + "\r\n[chain]\r\n[profile]\r\np.dll\r\n");
}

TEST(ChainUpdate, TheSizeLimitRefusesGrowthOnlyAndLeavesTheFileAlone) {
  Game game;
  // Ten blank lines at the start of [chain], which a merge trims, give the first add room to
  // shrink the file.
  std::string big = kHeader + "\n[chain]\n" + std::string(10, '\n');
  // Each comment line is 101 bytes, and the loop stops at 307200 bytes or just above, well past
  // the limit of 262144.
  while (big.size() < 300 * 1024)
    big += "; " + std::string(98, 'c') + "\n";
  big += "[profile]\n";
  game.write(big);
  // Over the limit already, but the rewrite drops the blank lines: shorter, so written.
  ASSERT_TRUE(add_chain_entry(game.dir.path(), "a.dll"));
  const std::string shorter = game.text();
  // Ten blank lines went and the six bytes of "a.dll" with its LF came. No blank lines are left
  // after that, so the next add can only make the file longer.
  EXPECT_EQ(shorter.size(), big.size() - 10 + 6);
  const auto grown = add_chain_entry(game.dir.path(), "b.dll");
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error().code, ErrorCode::Refused);
  EXPECT_EQ(grown.error().message,
            game.list().string() +
                ": would grow past 256 KiB, which the proxy refuses to read; remove old lines or "
                "comments first");
  EXPECT_EQ(game.text(), shorter);
  // Removing what is not there does not grow it.
  EXPECT_EQ(remove_chain_entries(game.dir.path(), "zzz.dll"), 0u);

  // Just under the limit, the entry that crosses it is refused.
  Game edge;
  std::string text = kHeader + "\n[chain]\n[profile]\n";
  // The inserted comment is exactly fill bytes: two for "; ", fill - 3 letters and one LF. The
  // text thus ends two bytes under the limit, and the six bytes of the new entry would take it
  // four bytes over. It is already in merged form, so the rewrite saves nothing.
  const std::size_t fill = kListLimitBytes - text.size() - 2;
  text.insert(text.size() - std::string("[profile]\n").size(),
              "; " + std::string(fill - 3, 'c') + "\n");
  ASSERT_EQ(text.size(), kListLimitBytes - 2);
  edge.write(text);
  EXPECT_EQ(add_chain_entry(edge.dir.path(), "a.dll").error().code, ErrorCode::Refused);
  EXPECT_EQ(edge.text(), text);
}

TEST(ChainUpdate, EntriesThatWouldAddALineAreRefusedBeforeAnythingIsWritten) {
  Game game;
  // Written as it stands, this single entry would open a [late] section and put b.dll in it.
  EXPECT_EQ(add_chain_entry(game.dir.path(), "a.dll\r\n[late]\r\nb.dll").error().code,
            ErrorCode::InvalidArgument);
  EXPECT_EQ(write_profile_sections(game.dir.path(), {.late = {"x\ny.dll"}}).error().code,
            ErrorCode::InvalidArgument);
  EXPECT_EQ(write_play_once_list(game.dir.path(), {.profile = {"x\ty.dll"}}).error().code,
            ErrorCode::InvalidArgument);
  EXPECT_FALSE(host::fs::exists_nofollow(game.dir / "quol"));
}

TEST(ChainUpdate, ReadFailuresAreReturnedAndNothingIsWritten) {
  Game game;
  // A directory at the list's path exists but cannot be read as a file. That must come back as an
  // error, not count as a missing list that may be created.
  std::filesystem::create_directories(game.list());
  const auto failed = add_chain_entry(game.dir.path(), "a.dll");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("reading " + game.list().string() + ": "));
  EXPECT_TRUE(std::filesystem::is_directory(game.list()));
}

TEST(ChainUpdate, AFailedWriteKeepsTheOldListAndReleasesTheLock) {
  Game game;
  game.write("[chain]\na.dll\n");
  host::fs::inject_fault(host::fs::FaultOp::Rename, 1, ENOSPC);
  const auto failed = add_chain_entry(game.dir.path(), "b.dll");
  // Cleared before the assertions, since a fatal one leaves the test at once and would let the
  // fault reach later tests.
  host::fs::clear_faults();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("renaming to " + game.list().string()))
      << failed.error().message;
  // The old bytes are still there without even the header line, because the new text takes their
  // place only by the rename that failed.
  EXPECT_EQ(game.text(), "[chain]\na.dll\n");
  // This add can get through only if the failed call let go of the lock.
  ASSERT_TRUE(add_chain_entry(game.dir.path(), "b.dll"));
  EXPECT_EQ(parse_chain_list(game.text()).chain.size(), 2u);
}

TEST(ChainUpdate, WritersOnSeveralThreadsLoseNoEntry) {
  Game game;
  std::vector<std::thread> writers;
  // The lambda copies i, which the loop goes on changing, and refers to game, which outlives the
  // threads because they are joined below. Each add reads the list, merges and writes it whole, so
  // two adds that overlapped would lose one entry.
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([&, i] {
      for (int j = 0; j < 4; ++j)
        EXPECT_TRUE(add_chain_entry(game.dir.path(), fmt::format("m{}-{}.dll", i, j)));
    });
  for (std::thread& writer : writers)
    writer.join();
  // Eight threads with four entries each, m0-0.dll to m7-3.dll, all with different names.
  EXPECT_EQ(parse_chain_list(game.text()).chain.size(), 32u);
}

TEST(ChainPlayOnce, TheListHoldsTheMergedEntriesUnderItsOwnHeader) {
  Game game;
  game.write("[chain]\nk = chain/proxy.dll\ngone.dll\n; comment\nnotes.txt\n[late]\nl.dll\n");
  const std::string before = game.text();
  ASSERT_TRUE(write_play_once_list(game.dir.path(),
                                   {.profile = {"m/a.dll"}, .switched_off = {{"r1", "gone.dll"}}}));
  // Only entries to be loaded are written, [profile] first and then [chain] and [late]. k =
  // chain/proxy.dll is reduced to its path, while the switched-off gone.dll, the comment and
  // notes.txt are left out. The line ends are CR-LF although the list itself uses LF.
  EXPECT_EQ(test::read_file(once_list_path(game.dir.path())),
            std::string(kOnceHeader) +
                "\r\n[profile]\r\nm\\a.dll\r\n[chain]\r\nchain\\proxy.dll\r\n[late]\r\nl.dll\r\n");
  // The plan's switch-off shows only in the play-once list; the chain list keeps its bytes.
  EXPECT_EQ(game.text(), before);
  EXPECT_EQ(kOnceHeader.size(), 255u);
}

TEST(ChainPlayOnce, SectionsStopAt257EntriesAndTheSizeLimitRefuses) {
  Game game;
  PlannedSections plan;
  for (int i = 0; i < 300; ++i)
    plan.profile.push_back("mods/m" + std::to_string(i) + ".dll");
  ASSERT_TRUE(write_play_once_list(game.dir.path(), plan));
  const ChainList once = parse_chain_list(test::read_file(once_list_path(game.dir.path())));
  // Entries are kept from the front: 257 of them are numbered 0 to 256, so m256 is the last one
  // and the other 43 are dropped.
  EXPECT_EQ(once.profile.size(), 257u);
  EXPECT_EQ(once.profile.back().path, "mods\\m256.dll");

  Game large;
  // A line takes 1106 bytes with its CR-LF, so 257 of them come to 284242, over the limit of
  // 262144. The paths are all the same, so this also relies on repeats in the plan not being
  // folded into one.
  PlannedSections long_paths;
  for (int i = 0; i < 257; ++i)
    long_paths.profile.push_back(std::string(1100, 'p') + ".dll");
  const auto refused = write_play_once_list(large.dir.path(), long_paths);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::Refused);
  EXPECT_EQ(refused.error().message,
            once_list_path(large.dir.path()).string() +
                ": would be larger than 256 KiB, which the proxy refuses to read; shorten "
                "chain.ini first");
  EXPECT_FALSE(host::fs::exists_nofollow(once_list_path(large.dir.path())));
}

}  // namespace
}  // namespace quol::chain
