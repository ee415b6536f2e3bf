// The report's sections "Game", "Quol in the game" and "Profile" as a user meets them: a game
// folder of their own into which `bundle install` put Quol, and Steam's copy of the game under
// Proton with its prefix, compatibility tool and launch options.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "support/cli_run.hpp"
#include "support/pe_build.hpp"
#include "support/runtime_bundle.hpp"
#include "support/steam_tree.hpp"
#include "support/temp_dir.hpp"
#include "support/words.hpp"

namespace quol::test::report_sections {

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The installation findings' openings, none of which a working install shows.
constexpr std::string_view kInstallationFindings[] = {
    "Quol is not installed", "Quol is installed, but", "Quol's dinput8.dll is there",
    "of Quol's installed files"};

TEST(ReportSectionsCli, AFolderOfTheUsersOwnWithQuolInstalled) {
  CliEnv env;
  const stdfs::path game = env.sandbox / "game";
  write_file(game / "enshrouded.exe", "the game");
  // Another loader held the proxy slot before Quol came.
  write_file(game / "dinput8.dll", build_pe({.exports = {"emf_loader_identity"}}).bytes);
  const stdfs::path bundle = build_runtime_bundle(
      env.sandbox / "b", {.config = {"quol/quol.json"},
                          .files = {{"core", "dinput8.dll", quol_proxy_dll("1.0.0")},
                                    {"core", "quol/quol-core.dll", "core"},
                                    {"core", "quol/quol.json", "{}"}}});
  CliResult installed = env.run({"bundle", "install", bundle.string(), "--dir", game.string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;

  const std::vector<std::string> report = {"report", "--dir", game.string(), "--print"};
  CliResult first = env.run(report);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_TRUE(has(first.out, "\n== Game ==\nFolder:        "));
  EXPECT_TRUE(has(first.out, "\nKind:          client (enshrouded.exe), Wine, found by manual\n"))
      << first.out;
  EXPECT_TRUE(has(first.out, "\n== Quol in the game ==\nInstalled:     Quol 0.2.0-dev+"))
      << first.out;
  EXPECT_TRUE(has(first.out, "\n  dinput8.dll      Quol 1.0.0, ")) << first.out;
  EXPECT_TRUE(has(first.out,
                  "\n== Profile ==\nActive:        none (legacy layout: the drop-in "
                  "folders load)\n"))
      << first.out;
  for (std::string_view finding : kInstallationFindings)
    EXPECT_FALSE(has(first.out, finding)) << finding << "\n" << first.out;

  ASSERT_TRUE(stdfs::remove(game / "quol/quol-core.dll"));
  CliResult missing = env.run(report);
  EXPECT_TRUE(has(missing.out,
                  "- [problem] 1 of Quol's installed files is missing: "
                  "quol/quol-core.dll. An antivirus often removes"))
      << missing.out;

  write_file(game / "quol/profile.json", "{ this is not JSON");
  CliResult broken = env.run(report);
  EXPECT_TRUE(has(broken.out, "- [problem] quol/profile.json is not readable (")) << broken.out;
  EXPECT_TRUE(has(broken.out, "\nActive:        quol/profile.json is broken\n")) << broken.out;

  // The uninstall puts the other loader back: it is not Quol.
  CliResult removed = env.run({"bundle", "uninstall", "--dir", game.string()});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  CliResult foreign = env.run(report);
  EXPECT_TRUE(has(foreign.out, "- [problem] Quol is not installed: dinput8.dll is EMF, "))
      << foreign.out;
  EXPECT_TRUE(has(foreign.out, "Installed:     no install receipt (quol/.install.json)\n"));
}

// Steam's copy of the game in the user's Steam root, found without naming it.
struct SteamGame {
  explicit SteamGame(const CliEnv& env) {
    make_library(env.steam_root);
    game = make_steam_game(env.steam_root, 1203620, "enshrouded.exe");
    compatdata = steamapps_of(env.steam_root) / "compatdata/1203620";
    write_file(compatdata / "version", "1715000000 proton-9.0-1\n");
    write_compat_tool(env.steam_root, 1203620, "proton_9");
    write_file(game / "dinput8.dll", quol_proxy_dll("1.0.0"));
  }
  stdfs::path game;
  stdfs::path compatdata;
};

TEST(ReportSectionsCli, SteamsCopyUnderProton) {
  CliEnv env;
  SteamGame steam(env);
  const stdfs::path prefix =
      make_proton_prefix(env.steam_root, 1203620, "WINE REGISTRY Version 2\n");
  CliResult plain = env.run(words("report --print"));
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_TRUE(has(plain.out, fmt::format("\nKind:          client (enshrouded.exe), Proton, found "
                                         "by steam\nSteam build:   17500000\nPrefix:        {}\n"
                                         "Compat tool:   proton_9 (prefix version: 1715000000 "
                                         "proton-9.0-1)\nLaunch opts:   (none) (dinput8 "
                                         "override: no)\nRunning:       no\n",
                                         prefix.string())))
      << plain.out;

  // The override in the prefix's registry.
  write_file(prefix / "user.reg", user_reg_with_dinput8("native,builtin"));
  CliResult by_registry = env.run(words("report --print"));
  EXPECT_TRUE(has(by_registry.out, "\nLaunch opts:   (none) (dinput8 override: yes)\n"))
      << by_registry.out;

  // The override in Steam's launch options.
  write_file(prefix / "user.reg", "WINE REGISTRY Version 2\n");
  write_launch_options(env.steam_root, "12345678", 1203620,
                       "WINEDLLOVERRIDES=\"dinput8=n,b\" %command%");
  CliResult by_options = env.run(words("report --print"));
  EXPECT_TRUE(has(by_options.out,
                  "\nLaunch opts:   WINEDLLOVERRIDES=\"dinput8=n,b\" %command% "
                  "(dinput8 override: yes)\n"))
      << by_options.out;
}

TEST(ReportSectionsCli, SteamsCopyWithoutAPrefixYet) {
  CliEnv env;
  SteamGame steam(env);
  stdfs::create_directories(steam.compatdata / "pfx");
  CliResult result = env.run(words("report --print"));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_FALSE(has(result.out, "\nPrefix:")) << result.out;
  EXPECT_TRUE(has(result.out,
                  "\nSteam build:   17500000\nCompat tool:   proton_9 (prefix "
                  "version: unknown)\nLaunch opts:   (none) (dinput8 override: no)\n"))
      << result.out;
}

}  // namespace quol::test::report_sections
