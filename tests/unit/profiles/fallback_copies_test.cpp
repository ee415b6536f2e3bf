// Fallback copies of a profile's mods in a game folder: planning, the sweep of unplanned entries,
// copies made once and then reused, and the folder comparisons that refuse links.
#include "manage/profiles/fallback_copies.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/fs.hpp"
#include "manage/library/work_folder.hpp"
#include "manage/mods/kinds.hpp"
#include "manage/profiles/profile_build.hpp"
#include "support/game_profiles.hpp"
#include "support/library_items.hpp"
#include "support/temp_dir.hpp"

namespace quol::profile::fallback_copies_test {
namespace {

namespace stdfs = std::filesystem;

struct Game {
  test::TempDir root;
  stdfs::path data = root / "data";
  stdfs::path game = root / "game";
  stdfs::path copies = game / "quol/profiles/p";
  GameInstall install;
  Profile profile = test::valid_profile();

  Game() { install.path = game; }

  test::StoredItem add(ModKind kind, const std::string& id,
                       const std::map<std::string, std::string>& files, bool enabled = true) {
    auto item = test::put_library_item(data, kind, id, "1.0.0", files);
    profile.mods.of(kind).push_back(item.mod(enabled));
    return item;
  }

  struct Run {
    std::uint32_t copied = 0;
    std::vector<std::string> notes;
  };
  // One pass over every kind, as the folder preparation runs it.
  Result<Run> refresh() {
    Run run;
    ReaderLevel level(data, game);
    for (ModKind kind : manifest::kAllModKinds)
      QUOL_TRY(refresh_kind_fallbacks(kind, profile, install, data, level, run.copied, run.notes));
    return run;
  }
  Run refresh_ok() {
    auto run = refresh();
    EXPECT_TRUE(run) << run.error().message;
    return run.value_or(Run{});
  }
  std::string kept_note(std::string_view kind, std::string_view name) const {
    return std::string(kind) + ":" + std::string(name) + ": kept the unused profile copy at " +
           (copies / kind / name).string() + ": its files are changed or unverified";
  }
};

TEST(FallbackCopies, MadeOnceThenReusedWithNotesRepeated) {
  Game g;
  g.add(ModKind::Quol, "q", {{"quol.mod.json", "{}"}, {"sub/a.txt", "a"}});
  g.add(ModKind::Emf, "off", {{"mod.json", "{}"}}, false);
  const auto plugin = test::put_plugin_item(g.data, "pl", "1.0.0", "pl.dll", "dll");
  g.profile.mods.plugin.push_back(plugin.mod());
  g.add(ModKind::GreenEye, "ge", {{"mod.json", "{}"}});
  test::write_file(g.copies / "emf/off/mod.json", "{}");  // an old copy of a disabled mod
  test::write_file(g.copies / "quol/stray.txt", "x");

  const std::vector<std::string> notes = {g.kept_note("quol", "stray.txt"),
                                          g.kept_note("emf", "off")};
  auto first = g.refresh_ok();
  EXPECT_EQ(first.copied, 3u);
  EXPECT_EQ(first.notes, notes);
  EXPECT_EQ(test::read_file(g.copies / "quol/q/sub/a.txt"), "a");
  EXPECT_EQ(test::read_file(g.copies / "plugin/pl/pl.dll"), "dll");
  EXPECT_EQ(test::read_file(g.copies / "greeneye/ge/mod.json"), "{}");

  auto second = g.refresh_ok();
  EXPECT_EQ(second.copied, 0u);
  EXPECT_EQ(second.notes, notes);

  // A plugin copy with the right file stays with other files beside it; one whose file changed
  // is emptied and holds only the file again. A folder copy with an extra file is made again.
  test::write_file(g.copies / "plugin/pl/extra.txt", "x");
  EXPECT_EQ(g.refresh_ok().copied, 0u);
  test::write_file(g.copies / "plugin/pl/pl.dll", "changed");
  test::write_file(g.copies / "quol/q/extra.txt", "x");
  EXPECT_EQ(g.refresh_ok().copied, 2u);
  EXPECT_EQ(test::names_in(g.copies / "plugin/pl"), std::vector<std::string>{"pl.dll"});
  EXPECT_FALSE(stdfs::exists(g.copies / "quol/q/extra.txt"));
}

TEST(FallbackCopies, GreeneyeAndFlameCopyFolders) {
  Game g;
  g.add(ModKind::GreenEye, "ge", {{"mod.json", "{}"}});
  const auto fl = g.add(ModKind::Flame, "fl", {{"flame.json", "{}"}});
  g.profile.mods.flame.front().enabled = false;

  // A changed greeneye copy stays, with its note, and the mod gets ".quol-copy-ge-1".
  test::write_file(g.copies / "greeneye/ge/mod.json", "changed");
  // A disabled flame mod's untouched copies are deleted without a note, under its id and under a
  // ".quol-copy-" name; one with a file changed stays with its note.
  stdfs::create_directories(g.copies / "flame");
  for (const char* name : {"fl", ".quol-copy-fl-1", ".quol-copy-fl-2"})
    stdfs::copy(fl.folder, g.copies / "flame" / name, stdfs::copy_options::recursive);
  test::write_file(g.copies / "flame/.quol-copy-fl-2/flame.json", "[]");

  auto run = g.refresh_ok();
  EXPECT_EQ(run.copied, 1u);
  EXPECT_EQ(test::read_file(g.copies / "greeneye/.quol-copy-ge-1/mod.json"), "{}");
  EXPECT_EQ(test::names_in(g.copies / "flame"), std::vector<std::string>{".quol-copy-fl-2"});
  EXPECT_EQ(run.notes, (std::vector<std::string>{g.kept_note("greeneye", "ge"),
                                                 g.kept_note("flame", ".quol-copy-fl-2")}));
  auto again = g.refresh_ok();
  EXPECT_EQ(again.copied, 0u);
  EXPECT_EQ(again.notes, run.notes);
}

// A greeneye or flame copy is made in a work folder and renamed to its name once verified: one
// that a stopped pass left (its lock gone) is removed before the kind is swept, without a note,
// and nothing half-copied ever stands at a copy name; a live pass's work folder stays.
TEST(FallbackCopies, AStoppedCopyIsAWorkFolderTheNextPassRemoves) {
  Game g;
  const auto ge = g.add(ModKind::GreenEye, "ge", {{"mod.json", "{}"}, {"ge/main.lua", "code"}});
  const stdfs::path stopped = g.copies / "greeneye/.quol-fallback-0123456789ab";
  test::write_file(stopped / "copy/mod.json", "{}");
  const library::WorkFolder live =
      library::create_work_folder(g.copies / "flame", "quol-fallback").value();

  const auto run = g.refresh_ok();
  EXPECT_EQ(run.copied, 1u);
  EXPECT_EQ(test::names_in(g.copies / "greeneye"), std::vector<std::string>{"ge"});
  EXPECT_EQ(test::read_file(g.copies / "greeneye/ge/ge/main.lua"), "code");
  EXPECT_TRUE(stdfs::exists(live.path()));
  EXPECT_TRUE(std::ranges::none_of(
      run.notes, [](const std::string& note) { return note.starts_with("greeneye:"); }));

  // A copy that fails its verification (the library item changed) leaves nothing at its name,
  // and no work folder.
  stdfs::remove_all(g.copies / "greeneye");
  test::write_file(ge.folder / "ge/main.lua", "changed");
  auto failed = g.refresh();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::HashMismatch) << failed.error().message;
  EXPECT_EQ(test::names_in(g.copies / "greeneye"), std::vector<std::string>{});
}

// A copy is on the disk before the pass goes on to the profile file that names it: its files, its
// folders and the folder holding its name are flushed. When a flush fails, the pass fails with
// "flushing" and the path, nothing is left at the copy's name (nor a work folder), and the next
// pass makes the whole copy.
TEST(FallbackCopies, ACopyThatCannotBeFlushedIsNotLeftAtItsName) {
  using Files = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    ModKind kind;
    const char* id;
    bool name_flush;  // the flush of the folder holding the copy fails, else the first of all
  } cases[] = {
      {"folder copy, a file", ModKind::Quol, "q", false},
      {"folder copy, the kind folder", ModKind::Quol, "q", true},
      {"plugin copy, its file", ModKind::Plugin, "pl", false},
      {"plugin copy, the kind folder", ModKind::Plugin, "pl", true},
      {"greeneye copy in its work folder, a file", ModKind::GreenEye, "ge", false},
      {"greeneye copy renamed to its name, the kind folder", ModKind::GreenEye, "ge", true},
  };
  for (const Case& c : cases) {
    const std::string kind_name(manifest::mod_kind_name(c.kind));
    bool reached = false;
    // The flush of the kind folder is found by trying: the error's words show which one failed.
    for (int nth = 1; nth <= (c.name_flush ? 30 : 1) && !reached; ++nth) {
      Game g;
      Files files = {{"mod.json", "{}"}, {"sub/a.txt", "a"}};
      if (c.kind == ModKind::Plugin) {
        files = {{"pl.dll", "dll"}};
        g.profile.mods.plugin.push_back(
            test::put_plugin_item(g.data, c.id, "1.0.0", "pl.dll", "dll").mod());
      } else {
        g.add(c.kind, c.id, files);
      }
      const stdfs::path kind_folder = g.copies / kind_name;
      const stdfs::path copy = kind_folder / c.id;

      host::fs::inject_fault(host::fs::FaultOp::Sync, nth, EIO);
      auto failed = g.refresh();
      host::fs::clear_faults();
      ASSERT_FALSE(failed) << c.what << ": the flush " << nth << " did not fail the pass";
      const std::string& message = failed.error().message;
      if (c.name_flush) {
        if (!message.starts_with("flushing " + kind_folder.string() + ": "))
          continue;
      } else {
        // A file of the copy, where the copy is made: at its name, or in the work folder.
        ASSERT_TRUE(message.starts_with("flushing ")) << c.what << ": " << message;
        const std::string flushed = message.substr(9, message.find(": ") - 9);
        // <id>/<file>, or .quol-fallback-<hex>/copy/<file> for a greeneye copy.
        std::vector<std::string> parts;
        for (const stdfs::path& part : stdfs::path(flushed).lexically_relative(kind_folder))
          parts.push_back(part.string());
        const bool greeneye = c.kind == ModKind::GreenEye;
        const std::size_t skip = greeneye ? 2 : 1;
        std::string file;
        for (std::size_t i = skip; i < parts.size(); ++i)
          file += (i == skip ? "" : "/") + parts[i];
        EXPECT_TRUE(parts.size() > skip &&
                    (greeneye ? parts[0].starts_with(".quol-fallback-") && parts[1] == "copy"
                              : parts[0] == c.id) &&
                    files.contains(file))
            << c.what << ": " << message;
      }
      reached = true;
      EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(copy))) << c.what << ": " << message;
      if (stdfs::exists(kind_folder)) {
        EXPECT_EQ(test::names_in(kind_folder), std::vector<std::string>{})
            << c.what << ": " << message;
      }

      const auto again = g.refresh_ok();
      EXPECT_EQ(again.copied, 1u) << c.what;
      EXPECT_EQ(test::tree_of(copy), files) << c.what;
    }
    EXPECT_TRUE(reached) << c.what;
  }
}

// An unused copy is deleted by renaming it into a work folder first (a stop half-way leaves that
// work folder, which the next pass removes): one that cannot be moved stays whole at its name,
// with its note.
TEST(FallbackCopies, AnUnusedCopyWhoseDeletionFailsKeepsItsNote) {
  Game g;
  const auto fl = g.add(ModKind::Flame, "fl", {{"flame.json", "{}"}, {"a/b.txt", "b"}});
  g.profile.mods.flame.front().enabled = false;
  stdfs::create_directories(g.copies / "flame");
  stdfs::copy(fl.folder, g.copies / "flame/fl", stdfs::copy_options::recursive);

  host::fs::inject_fault(host::fs::FaultOp::Rename, 1, EIO);
  auto run = g.refresh_ok();
  host::fs::clear_faults();
  EXPECT_EQ(run.notes, std::vector<std::string>{g.kept_note("flame", "fl")});
  EXPECT_EQ(test::names_in(g.copies / "flame"), std::vector<std::string>{"fl"});
  EXPECT_EQ(test::tree_of(g.copies / "flame/fl"), test::tree_of(fl.folder));
  EXPECT_TRUE(g.refresh_ok().notes.empty());
  EXPECT_EQ(test::names_in(g.copies / "flame"), std::vector<std::string>{});
}

// A mod updated in a copy-mode profile, version after version: Quol's copy of the earlier
// version is deleted before the new copy's name is chosen, so the new copy takes the mod's id
// again and one copy is left, without notes; copies of earlier versions already piled up under
// copy names all go with the first update. An earlier copy the player changed or added to, a
// folder matching no stored item and a copy of an item of another id stay, with their notes.
TEST(FallbackCopies, AnUpdateReplacesQuolsCopyOfTheEarlierVersion) {
  using Files = std::map<std::string, std::string>;
  const auto files_of = [](const std::string& version) {
    return Files{{"mod.json", R"({"version": ")" + version + R"("})"}, {"gx.dll", "code"}};
  };
  struct Case {
    const char* what;
    ModKind kind;
    // Done to the kind folder once version 1.0.1 has its copy at "gx"; `other` is a stored item
    // of another id.
    std::function<void(const stdfs::path& folder, const test::StoredItem& other)> after_first;
    std::vector<std::string> names;  // in the kind folder at the end
    std::vector<std::string> kept;   // the notes of every run after the first
    // Before the first run, "gx" and ".quol-copy-gx-1" to ".quol-copy-gx-<piled>" hold copies of
    // earlier stored versions, as passes that kept every earlier copy left them.
    int piled = 0;
  };
  const auto copy_of = [](const stdfs::path& from, const stdfs::path& to) {
    stdfs::copy(from, to, stdfs::copy_options::recursive);
  };
  const Case cases[] = {
      {"greeneye", ModKind::GreenEye, {}, {"gx"}, {}},
      {"flame", ModKind::Flame, {}, {"gx"}, {}},
      {"a file the player changed",
       ModKind::GreenEye,
       [](const stdfs::path& folder, const test::StoredItem&) {
         test::write_file(folder / "gx/gx.dll", "patched");
       },
       {".quol-copy-gx-1", "gx"},
       {"gx"}},
      {"a file the mod wrote",
       ModKind::Flame,
       [](const stdfs::path& folder, const test::StoredItem&) {
         test::write_file(folder / "gx/logs/gx.log", "started");
       },
       {".quol-copy-gx-1", "gx"},
       {"gx"}},
      {"a hidden file, which no content digest covers",
       ModKind::GreenEye,
       [](const stdfs::path& folder, const test::StoredItem&) {
         test::write_file(folder / "gx/.cache", "state");
       },
       {".quol-copy-gx-1", "gx"},
       {"gx"}},
      {"a copy matching no stored item",
       ModKind::GreenEye,
       [](const stdfs::path& folder, const test::StoredItem&) {
         test::write_file(folder / ".quol-copy-gx-1/gx.dll", "code");
       },
       {".quol-copy-gx-1", "gx"},
       {".quol-copy-gx-1"}},
      {"a copy of an item of another id under a copy name of this id",
       ModKind::GreenEye,
       [&](const stdfs::path& folder, const test::StoredItem& other) {
         copy_of(other.folder, folder / ".quol-copy-gx-3");
       },
       {".quol-copy-gx-3", "gx"},
       {".quol-copy-gx-3"}},
      {"a copy of this id's earlier item under another id's name",
       ModKind::Flame,
       [&](const stdfs::path& folder, const test::StoredItem&) {
         copy_of(folder / "gx", folder / "gy");
       },
       {"gx", "gy"},
       {"gy"}},
      {"copies of earlier versions piled up under copy names",
       ModKind::GreenEye,
       {},
       {"gx"},
       {},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Game g;
    const std::string kind(manifest::mod_kind_name(c.kind));
    const stdfs::path folder = g.copies / kind;
    const auto other = test::put_library_item(g.data, c.kind, "gy", "1.0.1",
                                              {{"mod.json", "{}"}, {"gy.dll", "other code"}});
    // Version 0.<n>.0 at "gx" (n = 0) or at ".quol-copy-gx-<n>".
    for (int n = 0; c.piled > 0 && n <= c.piled; ++n) {
      const std::string version = "0." + std::to_string(n) + ".0";
      const auto earlier = test::put_library_item(g.data, c.kind, "gx", version, files_of(version));
      stdfs::create_directories(folder);
      copy_of(earlier.folder, folder / (n == 0 ? "gx" : ".quol-copy-gx-" + std::to_string(n)));
    }
    test::StoredItem last;
    for (const std::string version : {"1.0.1", "1.0.2", "1.0.3"}) {
      last = test::put_library_item(g.data, c.kind, "gx", version, files_of(version));
      g.profile.mods.of(c.kind) = {last.mod()};
      const auto run = g.refresh_ok();
      EXPECT_EQ(run.copied, 1u) << version;
      std::vector<std::string> notes;
      for (const std::string& name : version == "1.0.1" ? std::vector<std::string>{} : c.kept)
        notes.push_back(g.kept_note(kind, name));
      EXPECT_EQ(run.notes, notes) << version;
      if (version == "1.0.1") {
        EXPECT_EQ(test::names_in(folder), std::vector<std::string>{"gx"});
      }
      if (version == "1.0.1" && c.after_first)
        c.after_first(folder, other);
    }
    EXPECT_EQ(test::names_in(folder), c.names);
    // The one name without a note is the copy of the last version.
    const auto copy = std::ranges::find_if(c.names, [&](const std::string& name) {
      return std::ranges::find(c.kept, name) == c.kept.end();
    });
    ASSERT_NE(copy, c.names.end());
    EXPECT_EQ(test::tree_of(folder / *copy), test::tree_of(last.folder));
    const auto again = g.refresh_ok();
    EXPECT_EQ(again.copied, 0u);
    EXPECT_EQ(test::names_in(folder), c.names);
  }
}

TEST(FallbackCopies, PlacedCopiesByReaderLevel) {
  for (std::uint32_t level : {1u, 2u, 3u}) {
    Game g;
    if (level > 1)
      test::install_profile_reader(g.root / "bundle", g.data, g.game, level);
    const auto ge = g.add(ModKind::GreenEye, "ge", {{"mod.json", "{}"}});
    const auto fl = g.add(ModKind::Flame, "fl", {{"flame.json", "{}"}});
    g.add(ModKind::GreenEye, "loose", {{"mod.json", "{}"}});  // no placed copy
    test::place_copy(g.game, g.game / "greeneye/ge", ModKind::GreenEye, ge.mod());
    test::place_copy(g.game, g.game / "mods/fl", ModKind::Flame, fl.mod());
    g.refresh_ok();
    EXPECT_EQ(stdfs::exists(g.copies / "greeneye/ge"), level < 2) << level;
    EXPECT_EQ(stdfs::exists(g.copies / "flame/fl"), level < 3) << level;
    EXPECT_TRUE(stdfs::exists(g.copies / "greeneye/loose")) << level;
  }
}

TEST(FallbackCopies, LinksAndMissingItemsStopThePass) {
  Game g;
  const auto ge = g.add(ModKind::GreenEye, "ge", {{"mod.json", "{}"}});
  test::TempDir elsewhere;
  stdfs::create_directories(g.copies);
  stdfs::create_directory_symlink(elsewhere.path(), g.copies / "greeneye");
  auto linked = g.refresh();
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code, ErrorCode::Refused);
  EXPECT_EQ(linked.error().message,
            (g.copies / "greeneye").string() + ": symlinks are not allowed");
  EXPECT_TRUE(test::names_in(elsewhere.path()).empty());

  stdfs::remove(g.copies / "greeneye");
  stdfs::remove_all(ge.folder);
  auto missing = g.refresh();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "greeneye ge 1.0.0 is not in the library");
}

TEST(FolderComparisons, LinksAreNeverFollowed) {
  test::TempDir dir;
  const stdfs::path a = dir / "a";
  const stdfs::path b = dir / "b";
  for (const stdfs::path& p : {a, b}) {
    test::write_file(p / "f.txt", "same");
    test::write_file(p / "sub/g.txt", "same");
  }
  EXPECT_TRUE(folders_identical(a, b).value());
  EXPECT_TRUE(folder_holds_copy_of(a, b).value());
  test::write_file(b / "more.txt", "x");
  EXPECT_FALSE(folders_identical(a, b).value());
  EXPECT_TRUE(folder_holds_copy_of(a, b).value());  // extra entries are allowed
  test::write_file(b / "sub/g.txt", "other");
  EXPECT_FALSE(folder_holds_copy_of(a, b).value());

  // Two trees that differ only in a link.
  test::write_file(b / "sub/g.txt", "same");
  stdfs::remove(b / "more.txt");
  stdfs::create_symlink(a / "f.txt", a / "l");
  stdfs::create_symlink(a / "f.txt", b / "l");
  EXPECT_FALSE(folders_identical(a, b).value_or(false));
  EXPECT_FALSE(folder_holds_copy_of(a, b).value_or(false));
  EXPECT_FALSE(folder_holds_copy_of(b, a).value_or(false));
  EXPECT_FALSE(tree_has_no_links(b).value());
}

}  // namespace
}  // namespace quol::profile::fallback_copies_test
