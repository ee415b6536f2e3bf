#include "manage/state/hosting_notes.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quol::engine_mods {
namespace {

namespace stdfs = std::filesystem;

state::XhlHostNote fixed_note(const stdfs::path&) {
  return {"host note", false};
}

// The notes are built for the profile file's mods (none when the file is missing or damaged)
// and every kind's record carries the first note of its kind.
TEST(HostingNotesForReport, NotesFromTheProfileFile) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  std::vector<std::optional<ProfileModList>> asked;
  const OwnLoaderNotesOf notes_of = [&](const stdfs::path& folder,
                                        const std::optional<ProfileModList>& mods) {
    EXPECT_EQ(folder, game);
    asked.push_back(mods);
    OwnLoaderNote note;
    note.loader.kind = ModKind::Eml;
    note.text = "eml note";
    return std::vector<OwnLoaderNote>{note};
  };
  const struct {
    const char* what;
    std::optional<std::string> profile_file;
    std::optional<std::vector<std::string>> ids;  // none: no mod list
  } cases[] = {
      {"no profile file", std::nullopt, std::nullopt},
      {"a damaged profile file", "{", std::nullopt},
      {"a profile file",
       R"({"format": 1, "id": "p", "generation": 4, "mods": {"eml": [{"id": "e", "path": "x"}],
          "flame": [{"id": "f", "path": "y", "enabled": false}]}})",
       std::vector<std::string>{"e", "f"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stdfs::remove_all(game);
    stdfs::create_directories(game);
    if (c.profile_file)
      test::write_file(game / "quol/profile.json", *c.profile_file);
    asked.clear();
    const std::vector<state::EngineState> states =
        hosting_notes_for_report(game, notes_of, fixed_note);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].has_value(), c.ids.has_value());
    if (asked[0] && c.ids) {
      std::vector<std::string> ids;
      for (const ProfileModEntry& entry : asked[0]->entries)
        ids.push_back(entry.id);
      EXPECT_EQ(ids, *c.ids);
    }
    ASSERT_EQ(states.size(), 11u);
    EXPECT_EQ(states[0].kind, ModKind::Emf);
    EXPECT_EQ(states[0].own_loader, std::nullopt);
    EXPECT_EQ(states[1].kind, ModKind::Eml);
    ASSERT_TRUE(states[1].own_loader);
    EXPECT_EQ(states[1].own_loader->text, "eml note");
    EXPECT_EQ(states[2].xhl_note, (state::XhlHostNote{"host note", false}));
  }
}

}  // namespace
}  // namespace quol::engine_mods
