#include "manage/state/hosting_notes.hpp"

#include <gtest/gtest.h>

#include "manage/formats/json_file.hpp"
#include "manage/placement/receipts.hpp"
#include "manage/placement/xhl_core.hpp"
#include "manage/records/profile_records.hpp"
#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::engine_mods {
namespace {

namespace stdfs = std::filesystem;

// EML's own loader in the game folder's dinput8 slot.
const std::string kEmlLoader = test::dll_image({"DirectInput8Create"}, "..eml_log_file_path..");

// The notes are those of the game folder's run-folder plan for the profile file's mods (none when
// the report read no profile file), and every kind's record carries the first note of its kind.
TEST(HostingNotesForReport, NotesFromTheProfileFile) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  const std::string head =
      "EML's own loader (dinput8.dll) is installed: it runs the EML mods in mods/";
  const struct {
    const char* what;
    std::optional<std::string> profile_file;
    std::string eml_note;
  } cases[] = {
      {"no profile file", std::nullopt, head + "; this profile has no enabled EML mods"},
      {"a damaged profile file", "{", head + "; this profile has no enabled EML mods"},
      {"a profile file",
       R"({"format": 1, "id": "p", "generation": 4, "mods": {"eml": [{"id": "e", "path": "x"},
          {"id": "m", "path": "z"}], "flame": [{"id": "f", "path": "y", "enabled": false}]}})",
       head + "; 1 of this profile's 2 EML mod(s) are not in mods/ and do not load while it "
              "runs (m). Activate the profile again to copy them"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stdfs::remove_all(game);
    stdfs::create_directories(game / "mods/e");
    test::write_file(game / "dinput8.dll", kEmlLoader);
    ASSERT_TRUE(util::write_json(game / "mods/e" / std::string(kMarkerFileName),
                                 records::Marker{1, ModKind::Eml, "e", "1.0.0", "qdh1:x"}));
    if (c.profile_file)
      test::write_file(game / "quol/profile.json", *c.profile_file);
    // The report hands over the profile file it read, none when it did not read.
    auto read = profile::read_profile_file(game);
    const ProfileFile* profile = read && *read ? &**read : nullptr;
    const std::vector<state::EngineState> states = hosting_notes_for_report(game, profile);
    ASSERT_EQ(states.size(), 11u);
    EXPECT_EQ(states[0].kind, ModKind::Emf);
    EXPECT_EQ(states[0].own_loader, std::nullopt);
    EXPECT_EQ(states[1].kind, ModKind::Eml);
    ASSERT_TRUE(states[1].own_loader);
    EXPECT_EQ(states[1].own_loader->text, c.eml_note);
    EXPECT_EQ(states[2].xhl_note,
              (XhlCoreHostNote{std::string(kXhlCoreNoHostNote), false}));
  }
}

}  // namespace
}  // namespace quol::engine_mods
