/*
 * Checks the profile section of a report, from the profile.json on disk to the printed text, the
 * collected facts and the findings. Most cases write a profile into a temporary game folder and
 * then construct a ProfileRun, which produces the section at once from what is on disk at that
 * moment. Files must therefore be in place before the run, and a later change needs a new run. Two
 * further cases call profile_from_game_file and unlisted_mods_text directly with values built in
 * memory.
 */
#include "manage/report/profile_section.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "host/fs.hpp"
#include "manage/install/receipt.hpp"
#include "support/temp_dir.hpp"

namespace quol::report::profile_section_test {

namespace stdfs = std::filesystem;

FolderMod folder_mod(std::string id, std::optional<std::string> version, bool enabled = true) {
  return FolderMod{std::move(id), std::move(version), "mods/x", std::nullopt, enabled};
}

// The shared starting profile: four mods of four kinds, one of them off, and drop-ins turned off.
// Tests change their own copy, so the counts in the expected texts, such as "4 mods, 1 off",
// depend on what is added here.
ProfileFile night() {
  ProfileFile file;
  file.id = "night-1";
  file.name = "Night";
  file.generation = 7;
  file.dropins = false;
  file.mods.quol.push_back(folder_mod("better-maps", "1.2.0"));
  file.mods.plugin.push_back(
      PluginMod{std::nullopt, std::nullopt, "plugins/Cool.Plugin.dll", std::nullopt, false});
  file.mods.emf.push_back(folder_mod("a-very-long-mod-id-of-more-than-32-chars", "2.0"));
  // Columns count characters: a wide letter is one, as is a two-byte one.
  file.mods.ember.push_back(folder_mod("\xe5\xa4\x9c-mod", "\xc3\xa9t\xc3\xa9"));
  return file;
}

// The section of a game folder holding `file` as its profile, without an install.
struct ProfileRun {
  // All the work happens in the constructor body, after the report, facts and text members have
  // been default-constructed, so a finished object already holds the results. Leaving out the
  // install makes the run treat the path as a bare folder.
  explicit ProfileRun(const stdfs::path& game, std::optional<GameInstall> install = std::nullopt) {
    input.folder = game;
    input.root = game;
    input.install = std::move(install);
    write_profile_section(report, input, facts, text);
  }
  SectionInput input;
  SupportReport report;
  ReportFacts facts;
  std::string text;
};

// Returns void because the ASSERT macros need that. A failed write ends only this helper; the
// calling test is marked failed but carries on.
void write_profile(const stdfs::path& game, const ProfileFile& file) {
  stdfs::create_directories(game / "quol");
  ASSERT_TRUE(util::write_profile_file_json(game / "quol/profile.json", file));
}

TEST(ReportProfileSection, TheActiveProfileAndItsMods) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  write_profile(game, night());
  const ProfileRun run(game);
  // Ids are padded to 32 characters and versions to 16, each followed by one space. The
  // 40-character id is not cut but pushes its own row to the right. The plugin has neither id nor
  // version, so its file name and "-" stand in.
  EXPECT_EQ(run.text,
            "Active:        Night (night-1), generation 7, drop-ins: none\n"
            "  quol         better-maps                      1.2.0            on\n"
            "  plugin       Cool.Plugin.dll                  -                off\n"
            "  emf          a-very-long-mod-id-of-more-than-32-chars 2.0              on\n"
            "  ember        \xe5\xa4\x9c-mod                            "
            "\xc3\xa9t\xc3\xa9              on\n");
  EXPECT_EQ(run.facts.profile, "Night (4 mods, 1 off)");
  ASSERT_TRUE(run.facts.profile_file);
  EXPECT_EQ(run.facts.profile_file->id, "night-1");
  EXPECT_FALSE(run.facts.profile_broken);
  EXPECT_TRUE(run.report.findings.empty());
  EXPECT_TRUE(run.report.not_readable.empty());

  // Covers the other spellings of the header line: a missing name prints "?" while the fact falls
  // back to the id, drop-ins print as "all" or as a list of kinds, and an empty profile prints
  // "(no mods)".
  struct Case {
    std::optional<std::string> name;
    Dropins dropins;
    std::size_t mods;
    std::string active;
    std::string fact;
  };
  const Case cases[] = {
      {std::nullopt, true, 1, "Active:        ? (night-1), generation 7, drop-ins: all\n",
       "night-1 (1 mod)"},
      {"Night", std::vector<ModKind>{ModKind::Emf, ModKind::Eml}, 0,
       "Active:        Night (night-1), generation 7, drop-ins: emf, eml\n  (no mods)\n",
       "Night (0 mods)"},
  };
  for (const Case& c : cases) {
    ProfileFile file = night();
    file.name = c.name;
    file.dropins = c.dropins;
    file.mods = {};
    // Only 0 and 1 are meaningful values for mods; they test the plural in "(0 mods)" and "(1
    // mod)".
    if (c.mods == 1)
      file.mods.ember.push_back(folder_mod("e", std::nullopt));
    write_profile(game, file);
    const ProfileRun each(game);
    // Only the beginning is compared, since the first case goes on with the row of its mod.
    EXPECT_TRUE(each.text.starts_with(c.active)) << each.text;
    EXPECT_EQ(each.facts.profile, c.fact);
  }
}

TEST(ReportProfileSection, MissingAndBrokenProfileFiles) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  stdfs::create_directories(game);
  // No profile file is a normal state, so it gives neither a finding nor the broken flag.
  const ProfileRun missing(game);
  EXPECT_EQ(missing.text, "Active:        none (legacy layout: the drop-in folders load)\n");
  EXPECT_EQ(missing.facts.profile, "none (legacy layout)");
  EXPECT_FALSE(missing.facts.profile_broken);
  EXPECT_TRUE(missing.report.findings.empty());

  test::write_file(game / "quol/profile.json", "not json");
  const ProfileRun broken(game);
  EXPECT_EQ(broken.text, "Active:        quol/profile.json is broken\n");
  EXPECT_EQ(broken.facts.profile, std::nullopt);
  // The flag is what separates a broken file from a missing one, as profile_file is empty for a
  // broken file too.
  EXPECT_TRUE(broken.facts.profile_broken);
  EXPECT_EQ(broken.facts.profile_file, std::nullopt);
  ASSERT_EQ(broken.report.not_readable.size(), 1u);
  const std::string& line = broken.report.not_readable[0];
  ASSERT_TRUE(line.starts_with("quol/profile.json: ")) << line;
  // The parser's message is taken from the not_readable line and expected again inside the
  // finding. This ties the two together without fixing the parser's wording in the test.
  const std::string message = line.substr(std::string_view("quol/profile.json: ").size());
  ASSERT_EQ(broken.report.findings.size(), 1u);
  EXPECT_EQ(broken.report.findings[0].id, "profile-invalid");
  EXPECT_EQ(broken.report.findings[0].level, FindingLevel::Problem);
  EXPECT_EQ(broken.report.findings[0].text,
            fmt::format("quol/profile.json is not readable ({}). Quol loads no mods with a broken "
                        "profile: activate the profile again in the launcher.",
                        message));
}

TEST(ReportProfileSection, TheStoredFormOfTheGameFilesProfile) {
  ProfileFile file = night();
  // Without a name the stored profile takes the id as its name, since its name is a plain string.
  file.name.reset();
  file.dropins = true;
  // The three added plugins cover how an id is found. A given id wins; otherwise it comes from the
  // file name, with a backslash counting as a separator, so "C:\x\Foo.dll" becomes "Foo".
  // "Foo.Dll" keeps its ending here.
  file.mods.plugin.push_back(PluginMod{std::nullopt, "1.0", "C:\\x\\Foo.dll", "h", true});
  file.mods.plugin.push_back(PluginMod{std::nullopt, std::nullopt, "Foo.Dll", std::nullopt, true});
  file.mods.plugin.push_back(PluginMod{"given", std::nullopt, "Foo.DLL", std::nullopt, true});
  file.server = BoundServer{"srv", std::nullopt, std::nullopt, std::nullopt};
  const Profile profile = profile_from_game_file(file);
  EXPECT_EQ(profile.format, 1u);
  EXPECT_EQ(profile.id, "night-1");
  EXPECT_EQ(profile.name, "night-1");
  EXPECT_EQ(profile.generation, 7u);
  // Drop-ins set to true expand to the full list of kinds, so this count has to change when a
  // drop-in kind is added or removed. A list is taken over as it is, and false gives an empty one.
  EXPECT_EQ(profile.dropins.size(), 14u);
  EXPECT_TRUE(profile.dropins_engines);
  EXPECT_EQ(profile.data_dir, DataDirMode::Shared);
  EXPECT_EQ(profile.server, file.server);
  EXPECT_EQ(profile.mods.quol, (std::vector<ProfileMod>{{"better-maps", "1.2.0", "", true}}));
  EXPECT_EQ(profile.mods.plugin, (std::vector<ProfileMod>{{"Cool.Plugin", "", "", false},
                                                          {"Foo", "1.0", "h", true},
                                                          {"Foo.Dll", "", "", true},
                                                          {"given", "", "", true}}));
  file.dropins = std::vector<ModKind>{ModKind::Set};
  EXPECT_EQ(profile_from_game_file(file).dropins, std::vector<ModKind>{ModKind::Set});
  file.dropins = false;
  EXPECT_TRUE(profile_from_game_file(file).dropins.empty());
}

// Builds an entry already marked Unlisted, with just the path and kind that the text uses. An
// empty kind is printed as "folder".
inventory::InventoryEntry unlisted(std::string path, std::optional<ModKind> kind) {
  inventory::InventoryEntry entry;
  entry.path = std::move(path);
  entry.kind = kind;
  entry.attention = inventory::EntryAttention::Unlisted;
  return entry;
}

TEST(ReportProfileSection, UnlistedModsText) {
  EXPECT_EQ(unlisted_mods_text(std::vector{unlisted("quol/mods/free", ModKind::Quol)}, "Night"),
            "1 mod in the game folder is not loaded by the profile 'Night': quol/mods/free (Quol). "
            "Add it to the profile in the Library, or turn on drop-ins for Quol in the profile's "
            "settings.");
  // The kinds in the closing advice follow the order of the entries, and only neighbouring repeats
  // are merged: EMF, EMF, EML, EMF, folder becomes "EMF, EML, EMF, folder".
  EXPECT_EQ(
      unlisted_mods_text(
          std::vector{unlisted("emf/mods/a", ModKind::Emf), unlisted("emf/mods/b", ModKind::Emf),
                      unlisted("quol/eml/mods/c", ModKind::Eml), unlisted("mods/d", ModKind::Emf),
                      unlisted("quol/mods/pack", std::nullopt)},
          "p"),
      "5 mods in the game folder are not loaded by the profile 'p': emf/mods/a (EMF), "
      "emf/mods/b (EMF), quol/eml/mods/c (EML), mods/d (EMF), quol/mods/pack (folder). Add "
      "them to the profile in the Library, or turn on drop-ins for EMF, EML, EMF, folder in "
      "the profile's settings.");
  std::vector<inventory::InventoryEntry> many;
  for (int i = 1; i <= 16; ++i)
    many.push_back(unlisted(fmt::format("m{}", i), ModKind::GreenEye));
  const std::string text = unlisted_mods_text(many, "p");
  EXPECT_TRUE(
      text.starts_with("16 mods in the game folder are not loaded by the profile 'p': m1 "
                       "(Greeneye Loader), "))
      << text;
  // At most 15 mods are named. The sixteenth becomes "...", and the full stop of the sentence
  // makes the fourth dot, while the count at the start still says 16.
  EXPECT_NE(text.find("m15 (Greeneye Loader), .... Add them to the profile"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("m16"), std::string::npos);
  // With exactly 15 left, all are named and no dots appear.
  many.pop_back();
  EXPECT_NE(unlisted_mods_text(many, "p").find("m15 (Greeneye Loader). Add them"),
            std::string::npos);
}

// The inventory runs only for an install with its receipt, and only unlisted mods count.
TEST(ReportProfileSection, UnlistedModsOfAnInstall) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  test::write_file(game / "quol/mods/free/quol.mod.json",
                   R"({"id": "free", "version": "1.2.0", "apiVersion": "0.2"})");
  // The profile lists no mods and night() has drop-ins off, so nothing loads the folder "free" and
  // it counts as unlisted.
  ProfileFile file = night();
  file.mods = {};
  write_profile(game, file);
  GameInstall install;
  install.id = "game-1";
  install.path = game;
  install.exe = "enshrouded.exe";
  install.platform = Platform::Wine;
  install.source = "manual";

  // Without a receipt Quol is not installed: nothing to add the mod to.
  EXPECT_TRUE(ProfileRun(game, install).report.findings.empty());

  InstallReceipt receipt;
  receipt.format = 1;
  receipt.install_id = "abc";
  receipt.installed = "2024-05-01T10:00:00Z";
  receipt.runtime.version = "1.2.0";
  ASSERT_TRUE(install::write_receipt(game, receipt));
  // Same folder and install as in the run above; the receipt is the only difference, so it alone
  // brings out the finding.
  const ProfileRun run(game, install);
  ASSERT_EQ(run.report.findings.size(), 1u);
  EXPECT_EQ(run.report.findings[0].id, "unlisted-mods");
  EXPECT_EQ(run.report.findings[0].level, FindingLevel::Warning);
  EXPECT_EQ(run.report.findings[0].text,
            "1 mod in the game folder is not loaded by the profile 'Night': quol/mods/free (Quol). "
            "Add it to the profile in the Library, or turn on drop-ins for Quol in the profile's "
            "settings.");

  // A bare folder runs no inventory; drop-ins on load the mod.
  EXPECT_TRUE(ProfileRun(game).report.findings.empty());
  // The receipt and the mod folder stay in place, so the finding can only vanish because of the
  // new drop-ins setting.
  file.dropins = true;
  write_profile(game, file);
  EXPECT_TRUE(ProfileRun(game, install).report.findings.empty());
}

}  // namespace quol::report::profile_section_test
