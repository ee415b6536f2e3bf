// The `client` commands on generated client folders: install, status, play-once and uninstall as
// a player runs them, with the game idle and running, on a folder of its own and on Steam's copy
// under Proton.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/cli_run.hpp"
#include "support/idle_process.hpp"
#include "support/pe_build.hpp"
#include "support/runtime_bundle.hpp"
#include "support/shown_text.hpp"
#include "support/steam_tree.hpp"
#include "support/temp_dir.hpp"
#include "support/user_namespace.hpp"

namespace quol::test {
namespace {

// A runtime bundle with a proxy, a core and a readme that replaces the game's.
std::string client_bundle(const CliEnv& env) {
  return build_runtime_bundle(env.sandbox.path() / "bundle",
                              {.files = {{"core", "dinput8.dll", quol_proxy_dll("1.0.0")},
                                         {"core", "quol/quol-core.dll", "core"},
                                         {"core", "readme.txt", "the runtime's readme"}}})
      .string();
}

// A client folder holding EMF's loader in the proxy slot and a readme the runtime replaces.
stdfs::path make_client(const stdfs::path& folder) {
  write_file(folder / "enshrouded.exe", "the game");
  write_file(folder / "dinput8.dll", build_pe({.exports = {"emf_loader_identity"}}).bytes);
  write_file(folder / "readme.txt", "the game's readme");
  return folder;
}

// The lines of a text, each without its line feed.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return lines;
}

// The line of `text` that begins with `label`; empty when there is none.
std::string line_with(const std::string& text, std::string_view label) {
  for (const std::string& line : lines_of(text)) {
    if (line.starts_with(label))
      return line;
  }
  return "";
}

TEST(ClientCommands, InstallStatusAndUninstallOnAFolderOfItsOwn) {
  CliEnv env;
  const std::string bundle = client_bundle(env);
  const stdfs::path game = make_client(env.sandbox.path() / "game");
  const auto before = folder_files(game, QuolFolder::Leave);

  CliResult installed = env.run({"client", "install", bundle, "--dir", game.string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_TRUE(installed.out.starts_with(
      fmt::format("installing {} into {} (client)\n", bundle, game.string())))
      << installed.out;
  EXPECT_NE(installed.out.find("installed Quol 0.2.0-dev+"), std::string::npos) << installed.out;

  // Installed and idle: every line about the folder, exit code 3.
  CliResult idle = env.run({"client", "status", "--dir", game.string()});
  EXPECT_EQ(idle.exit_code, 3) << idle.err;
  EXPECT_EQ(idle.err, "");
  const std::vector<std::string> lines = lines_of(idle.out);
  ASSERT_GE(lines.size(), 7u) << idle.out;
  EXPECT_TRUE(lines[0].starts_with(
      fmt::format("client    {} (enshrouded.exe, Wine, install id ", game.string())))
      << lines[0];
  EXPECT_EQ(lines[1], "build     ?");
  EXPECT_TRUE(lines[2].starts_with("dinput8   Quol 1.0.0")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("quol      0.2.0-dev+20231114.0123abc installed ")) << lines[3];
  EXPECT_TRUE(lines[3].ends_with("(quolctl 0.2.0-dev), components core")) << lines[3];
  EXPECT_NE(line_with(idle.out, "chain     "), "") << idle.out;
  EXPECT_EQ(line_with(idle.out, "profile   "), "profile   none (legacy layout: quol/mods)");
  EXPECT_EQ(lines.back(), "running   no");
  EXPECT_EQ(line_with(idle.out, "launch "), "");  // a Wine install has no Steam launch line

  // A changed file is counted; a pending play-once start and a boot report show.
  write_file(game / "quol/quol-core.dll", "changed");
  write_file(game / "quol/state/boot.json",
             R"({"format": 1, "quol": "1.0.0", "pid": 7, "written": "2026-01-01T00:00:00Z",
                 "side": "client", "hooks": true, "profile": {"mode": "legacy"}})");
  CliResult vanilla = env.run({"client", "play-once", "vanilla", "--dir", game.string()});
  ASSERT_EQ(vanilla.exit_code, 0) << vanilla.err;
  CliResult changed = env.run({"client", "status", "--dir", game.string()});
  EXPECT_EQ(changed.exit_code, 3);
  EXPECT_TRUE(line_with(changed.out, "quol ").ends_with("; 1 file(s) changed since"))
      << changed.out;
  EXPECT_EQ(line_with(changed.out, "play-once "),
            "play-once quol/play-once.ini is pending (the proxy has not consumed it)");
  EXPECT_EQ(line_with(changed.out, "boot "),
            "boot      Quol 1.0.0 at 2026-01-01T00:00:00Z (pid 7), hooks yes, profile Legacy, "
            "play-once none");
  write_file(game / "quol/quol-core.dll", "core");

  {
    // While the game runs from the folder: status says so (exit 0), the uninstall refuses,
    // play-once vanilla still writes its flag, play-once profile refuses.
    host::process::Child running = start_idle_copy(game / "enshrouded.exe");
    CliResult status = env.run({"client", "status", "--dir", game.string()});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_EQ(line_with(status.out, "running "),
              fmt::format("running   yes (pid {})", pid_of(running)));
    CliResult refused = env.run({"client", "uninstall", "--dir", game.string()});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, fmt::format("quolctl: error: enshrouded.exe is running (pid {}); quit "
                                       "it first\n",
                                       pid_of(running)));
    CliResult once = env.run({"client", "play-once", "no-mods", "--dir", game.string()});
    EXPECT_EQ(once.exit_code, 0) << once.err;
    ASSERT_EQ(env.run({"profile", "create", "p"}).exit_code, 0);
    CliResult profile =
        env.run({"client", "play-once", "profile", "--profile", "p", "--dir", game.string()});
    EXPECT_EQ(profile.exit_code, 1);
    EXPECT_TRUE(profile.err.starts_with("quolctl: error: enshrouded.exe is running (pid "))
        << profile.err;
    EXPECT_FALSE(stdfs::exists(game / "quol/profile.once.json"));
  }
  write_file(game / "enshrouded.exe", "the game");

  CliResult removed = env.run({"client", "uninstall", "--dir", game.string()});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_TRUE(removed.out.ends_with(
      fmt::format("uninstalled Quol from {}: 3 file(s) removed, restored dinput8.dll, readme.txt, "
                  "0 file(s) that were there before left in place; quol/ kept\n",
                  game.string())))
      << removed.out;
  EXPECT_EQ(folder_files(game, QuolFolder::Leave), before);

  CliResult bare = env.run({"client", "status", "--dir", game.string()});
  EXPECT_EQ(bare.exit_code, 3);
  EXPECT_EQ(line_with(bare.out, "quol "),
            "quol      not installed by the installer (no quol/.install.json)");
  EXPECT_TRUE(line_with(bare.out, "dinput8 ").starts_with("dinput8   Emf")) << bare.out;
}

// The quol/backups entries named profile-<time>.json.
std::vector<std::string> profile_backups(const stdfs::path& game) {
  std::vector<std::string> names;
  if (!stdfs::exists(game / "quol/backups"))
    return names;
  for (const std::string& name : names_in(game / "quol/backups")) {
    if (name.starts_with("profile-") && name.ends_with(".json") && name.size() == 29)
      names.push_back(name);
  }
  return names;
}

// A player's walk on a folder of its own (copy mode): activation, its status, the running game,
// play-once, the re-apply after a newer bundle, deactivation and the uninstall.
TEST(ClientActivate, AProfileOnAFolderOfItsOwn) {
  CliEnv env;
  const std::string bundle = client_bundle(env);
  const stdfs::path game = make_client(env.sandbox.path() / "game");
  const auto before = folder_files(game, QuolFolder::Leave);
  make_profile_p(env);
  ASSERT_EQ(env.run({"client", "install", bundle, "--dir", game.string()}).exit_code, 0);

  CliResult activated = env.run({"client", "activate", "p", "--dir", game.string()});
  ASSERT_EQ(activated.exit_code, 0) << activated.err;
  const std::vector<std::string> lines = lines_of(activated.out);
  ASSERT_GE(lines.size(), 2u) << activated.out;
  EXPECT_TRUE(lines[0].starts_with(fmt::format(
      "activated profile p (generation 1) on {}: Copy paths, 2 folder(s) copied, fingerprint "
      "qms1:",
      game.string())))
      << lines[0];
  EXPECT_EQ(lines[1], "  " + (game / "quol/profile.json").string());
  EXPECT_EQ(line_with(activated.out, "  kept "), "");
  EXPECT_EQ(line_with(activated.out, "  review "), "");
  EXPECT_NE(read_file(game / "quol/profiles/p/config/native.json").find(R"("enabled": true)"),
            std::string::npos);
  EXPECT_NE(read_file(game / "quol/profile.json").find(R"("pathMode": "copy")"), std::string::npos);

  CliResult status = env.run({"client", "status", "--dir", game.string()});
  EXPECT_EQ(status.exit_code, 3) << status.err;
  EXPECT_TRUE(line_with(status.out, "dinput8 ").starts_with("dinput8   Quol")) << status.out;
  EXPECT_NE(line_with(status.out, "quol "), "") << status.out;
  EXPECT_EQ(line_with(status.out, "dllmain "), "dllmain   profiles\\p\\native\\n\\n.dll");
  EXPECT_EQ(line_with(status.out, "profile "), "profile   p");
  EXPECT_EQ(line_with(status.out, "running "), "running   no");

  {
    // While the game runs: activation (and deactivation) refuse and change nothing; status says
    // so; play-once vanilla still writes its flag.
    host::process::Child running = start_idle_copy(game / "enshrouded.exe");
    const auto game_before = tree_of(game);
    const auto data_before = tree_of(env.data_dir);
    const std::string refusal = fmt::format(
        "quolctl: error: enshrouded.exe is running (pid {}); quit it first\n", pid_of(running));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"client", "activate", "p", "--dir", game.string()},
          {"client", "activate", "--deactivate", "--dir", game.string()}}) {
      CliResult refused = env.run(args);
      EXPECT_EQ(refused.exit_code, 1);
      EXPECT_EQ(refused.err, refusal);
      EXPECT_EQ(refused.out, "");
    }
    EXPECT_EQ(tree_of(game), game_before);
    EXPECT_EQ(tree_of(env.data_dir), data_before);
    CliResult running_status = env.run({"client", "status", "--dir", game.string()});
    EXPECT_EQ(running_status.exit_code, 0);
    EXPECT_EQ(line_with(running_status.out, "running "),
              fmt::format("running   yes (pid {})", pid_of(running)));
    CliResult vanilla = env.run({"client", "play-once", "vanilla", "--dir", game.string()});
    EXPECT_EQ(vanilla.exit_code, 0) << vanilla.err;
    EXPECT_EQ(lines_of(read_file(game / "quol/play-once.ini")).size(), 4u);
  }
  write_file(game / "enshrouded.exe", "the game");

  CliResult once =
      env.run({"client", "play-once", "profile", "--profile", "p", "--dir", game.string()});
  ASSERT_EQ(once.exit_code, 0) << once.err;
  EXPECT_TRUE(stdfs::exists(game / "quol/profile.once.json"));
  EXPECT_TRUE(stdfs::exists(game / "quol/chain/once.ini"));
  EXPECT_TRUE(stdfs::exists(game / "quol/play-once.ini"));
  CliResult cleared = env.run({"client", "play-once", "clear", "--dir", game.string()});
  EXPECT_EQ(cleared.out, fmt::format("cleared {}\n", (game / "quol/play-once.ini").string()));

  // The stored profile changed, then a newer runtime: the profile is written again.
  write_file(
      env.sandbox.path() / "mods/r/quol.mod.json",
      R"({"id": "r", "version": "1.0.0", "apiVersion": "0.2", "name": "r", "side": "both"})");
  write_file(env.sandbox.path() / "mods/r/bin/Mod.dll", "code of r");
  ASSERT_EQ(env.run({"library", "import", (env.sandbox.path() / "mods/r").string()}).exit_code, 0);
  ASSERT_EQ(env.run({"profile", "add", "p", "quol:r"}).exit_code, 0);
  const std::string newer =
      build_runtime_bundle(env.sandbox.path() / "newer",
                           {.git = "4567def",
                            .epoch = 1800000000,
                            .files = {{"core", "dinput8.dll", quol_proxy_dll("1.1.0")},
                                      {"core", "quol/quol-core.dll", "core 2"},
                                      {"core", "readme.txt", "the runtime's readme"}}})
          .string();
  CliResult upgraded = env.run({"bundle", "install", newer, "--dir", game.string()});
  ASSERT_EQ(upgraded.exit_code, 0) << upgraded.err;
  EXPECT_TRUE(upgraded.out.ends_with("  profile p written again for this runtime (generation 2)\n"))
      << upgraded.out;
  // The same runtime again: the file stands, so no line.
  CliResult again = env.run({"bundle", "install", newer, "--dir", game.string()});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out.find("written again"), std::string::npos) << again.out;
  EXPECT_NE(read_file(game / "quol/profile.json").find(R"("generation": 2,)"), std::string::npos);

  CliResult deactivated = env.run({"client", "activate", "--deactivate", "--dir", game.string()});
  ASSERT_EQ(deactivated.exit_code, 0) << deactivated.err;
  EXPECT_EQ(deactivated.out,
            fmt::format("deactivated: {} boots the legacy layout (quol/mods)\n", game.string()));
  EXPECT_FALSE(stdfs::exists(game / "quol/profile.json"));
  EXPECT_EQ(profile_backups(game).size(), 1u);
  CliResult legacy = env.run({"client", "status", "--dir", game.string()});
  EXPECT_EQ(line_with(legacy.out, "profile "), "profile   none (legacy layout: quol/mods)");
  EXPECT_EQ(line_with(legacy.out, "dllmain "), "");

  CliResult removed = env.run({"client", "uninstall", "--dir", game.string()});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(folder_files(game, QuolFolder::Leave), before);
}

// A Greeneye mod updated release after release in a profile on a folder of its own (copy mode,
// so the mod gets a fallback copy): each activation replaces Quol's copy of the earlier release,
// leaving one copy under the mod's id and no note about kept copies.
TEST(ClientActivate, UpdatesOfAGreeneyeModLeaveOneFallbackCopy) {
  CliEnv env;
  const std::string bundle = client_bundle(env);
  const stdfs::path game = make_client(env.sandbox.path() / "game");
  ASSERT_EQ(env.run({"client", "install", bundle, "--dir", game.string()}).exit_code, 0);
  ASSERT_EQ(env.run({"profile", "create", "pg"}).exit_code, 0);
  const stdfs::path copies = game / "quol/profiles/pg/greeneye";
  for (const std::string version : {"1.0.1", "1.0.2", "1.0.3"}) {
    SCOPED_TRACE(version);
    const stdfs::path mod = env.sandbox.path() / ("gx-" + version) / "gx";
    const std::string manifest = fmt::format(
        R"({{"id": "gx", "name": "gx", "version": "{}", "dll": "gx.dll"}})", version);
    write_file(mod / "mod.json", manifest);
    write_file(mod / "gx.dll", dll_image({"GreeneyeModStart"}, "gx " + version));
    CliResult imported = env.run({"library", "import", mod.string()});
    ASSERT_EQ(imported.exit_code, 0) << imported.out << imported.err;
    ASSERT_EQ(env.run({"profile", "add", "pg", "greeneye:gx"}).exit_code, 0);
    CliResult activated = env.run({"client", "activate", "pg", "--dir", game.string()});
    ASSERT_EQ(activated.exit_code, 0) << activated.err;
    EXPECT_EQ(activated.out.find("kept"), std::string::npos) << activated.out;
    EXPECT_EQ(activated.err.find("kept"), std::string::npos) << activated.err;
    EXPECT_EQ(names_in(copies), std::vector<std::string>{"gx"});
    EXPECT_EQ(read_file(copies / "gx/mod.json"), manifest);
    EXPECT_NE(read_file(game / "quol/profile.json").find(R"("path": "profiles/pg/greeneye/gx")"),
              std::string::npos);
  }
}

// Where a game folder lies before and after the player (or Steam) moved it, and how the commands
// name it.
struct GameFolderMove {
  const char* what;
  // Makes the game folder and returns it.
  stdfs::path (*make)(const CliEnv& env);
  // Moves the whole game folder and returns its new place.
  stdfs::path (*move)(const CliEnv& env, const stdfs::path& game);
  // The arguments that name the game folder at `game`.
  std::vector<std::string> (*args)(const stdfs::path& game);
};

const GameFolderMove kGameFolderMoves[] = {
    {"a folder of its own (copy mode)",
     [](const CliEnv& env) { return make_client(env.sandbox.path() / "A/Enshrouded"); },
     [](const CliEnv& env, const stdfs::path& game) {
       const stdfs::path to = env.sandbox.path() / "B/Enshrouded";
       stdfs::create_directories(to.parent_path());
       stdfs::rename(game, to);
       return to;
     },
     [](const stdfs::path& game) { return std::vector<std::string>{"--dir", game.string()}; }},
    {"Steam's copy under Proton (Z paths), moved to another library",
     [](const CliEnv& env) {
       make_library(env.steam_root);
       make_library(env.sandbox.path() / "library2");
       write_library_folders(env.steam_root, {env.steam_root, env.sandbox.path() / "library2"});
       make_proton_prefix(env.steam_root, 1203620, user_reg_with_dinput8("native,builtin"));
       return make_steam_game(env.steam_root, 1203620, "enshrouded.exe");
     },
     [](const CliEnv& env, const stdfs::path& game) {
       // As Steam moves it: the game folder, its app manifest and its Proton prefix.
       const stdfs::path from = env.steam_root / "steamapps";
       const stdfs::path to = env.sandbox.path() / "library2/steamapps";
       stdfs::create_directories(to / "common");
       stdfs::rename(game, to / "common/Enshrouded");
       stdfs::rename(from / "appmanifest_1203620.acf", to / "appmanifest_1203620.acf");
       stdfs::create_directories(to / "compatdata");
       stdfs::rename(from / "compatdata/1203620", to / "compatdata/1203620");
       return to / "common/Enshrouded";
     },
     [](const stdfs::path&) { return std::vector<std::string>{"--real"}; }},
};

// A player's ShroudForge package "sf" of `version`, whose setting n has the value 3.
stdfs::path write_shroudforge_package(const stdfs::path& folder, std::string_view version) {
  test::write_file(folder / "mod.json",
                   fmt::format(R"({{"id": "sf", "name": "SF", "version": "{}"}})", version));
  test::write_file(folder / "extended.mod.json",
                   "{\n  \"schemaVersion\": 1,\n  \"enabled\": true,\n  \"settings\": "
                   "{\"n\": {\"label\": \"N\", \"value\": 3}}\n}\n");
  test::write_file(folder / "mod.lua", fmt::format("-- sf {}\n", version));
  return folder;
}

// The game folder as the commands leave it for the player: every file outside quol/ with its
// bytes, and the placement receipts with the game folder's path as "<game>".
std::map<std::string, std::string> placed_state(const stdfs::path& game) {
  std::map<std::string, std::string> state;
  for (auto& [path, bytes] : tree_of(game)) {
    if (!path.starts_with("quol/"))
      state[path] = std::move(bytes);
  }
  std::string receipts = read_file(game / "quol/state/library-placements.json");
  for (std::size_t at = receipts.find(game.string()); at != std::string::npos;
       at = receipts.find(game.string(), at))
    receipts.replace(at, game.string().size(), "<game>");
  state["receipts"] = receipts;
  return state;
}

// A game folder moved after an activation (Steam's "Move install folder", or the player's own
// move) keeps its placements: an update reaches the copies in their new place, a profile
// without the mods takes the Greeneye copy out and switches the ShroudForge copy off, and so
// does deactivation, each as in a folder that never moved; no line names the old folder. The
// receipts the commands find were all written before the move, naming the old folder.
TEST(ClientActivate, AGameFolderMovedAfterAnActivationKeepsItsPlacements) {
  for (const GameFolderMove& move : kGameFolderMoves) {
    SCOPED_TRACE(move.what);
    // One world moves its game folder, the other runs the same commands where it was made.
    CliEnv moved_env;
    CliEnv still_env;
    struct World {
      const CliEnv& env;
      stdfs::path game;
    };
    World moved{moved_env, move.make(moved_env)};
    World still{still_env, move.make(still_env)};
    const stdfs::path old = moved.game;
    for (World* w : {&moved, &still}) {
      const CliEnv& env = w->env;
      const stdfs::path mods = env.sandbox.path() / "mods";
      write_shroudforge_package(mods / "sf", "1.0.0");
      write_shroudforge_package(mods / "sf-1.0.1", "1.0.1");
      write_file(mods / "glowmod.dll", dll_image({"GreeneyeModStart"}, "glow"));
      write_file(
          mods / "qm/quol.mod.json",
          R"({"id": "qm", "version": "1.0.0", "apiVersion": "0.2", "name": "qm", "side": "both"})");
      write_file(mods / "qm/bin/Mod.dll", "code of qm");
      CliResult imported = env.run({"library", "import", (mods / "sf").string(),
                                    (mods / "glowmod.dll").string(), (mods / "qm").string()});
      ASSERT_EQ(imported.exit_code, 0) << imported.out << imported.err;
      for (const auto& [name, refs] :
           {std::pair<std::string, std::vector<std::string>>{
                "p1", {"shroudforge:sf", "greeneye:glowmod", "quol:qm"}},
            {"p2", {"quol:qm"}}}) {
        ASSERT_EQ(env.run({"profile", "create", name}).exit_code, 0);
        std::vector<std::string> args = {"profile", "add", name};
        args.insert(args.end(), refs.begin(), refs.end());
        CliResult added = env.run(args);
        ASSERT_EQ(added.exit_code, 0) << added.err;
      }
      std::vector<std::string> install = {"client", "install", client_bundle(env)};
      for (const std::string& arg : move.args(w->game))
        install.push_back(arg);
      ASSERT_EQ(env.run(install).exit_code, 0);
      std::vector<std::string> activate = {"client", "activate", "p1"};
      for (const std::string& arg : move.args(w->game))
        activate.push_back(arg);
      CliResult activated = env.run(activate);
      ASSERT_EQ(activated.exit_code, 0) << activated.err;
      ASSERT_TRUE(stdfs::exists(w->game / "greeneye/glowmod/glowmod.dll")) << activated.out;
      // The player sets n to 42 in the game.
      std::string extended = read_file(w->game / "mods/sf/extended.mod.json");
      ASSERT_NE(extended.find("\"value\": 3"), std::string::npos) << extended;
      write_file(w->game / "mods/sf/extended.mod.json",
                 extended.replace(extended.find("\"value\": 3"), 10, "\"value\": 42"));
    }
    moved.game = move.move(moved_env, moved.game);
    ASSERT_FALSE(stdfs::exists(old));
    ASSERT_NE(read_file(moved.game / "quol/state/library-placements.json").find(old.string()),
              std::string::npos);

    // Each step in both worlds: the same exit, the same lines (the game folder's path as
    // "<game>"), the same placed files and receipts.
    const auto step = [&](const std::string& what, std::vector<std::string> args,
                          const std::function<void(World&)>& before = {}) -> std::string {
      SCOPED_TRACE(what);
      std::map<std::string, std::string> states[2];
      CliResult results[2];
      int at = 0;
      for (World* w : {&moved, &still}) {
        if (before)
          before(*w);
        std::vector<std::string> full = args;
        for (const std::string& arg : move.args(w->game))
          full.push_back(arg);
        CliResult result = w->env.run(full);
        for (std::string* text : {&result.out, &result.err}) {
          for (const stdfs::path& path : {w->game, w->env.sandbox.path()}) {
            for (std::size_t found = text->find(path.string()); found != std::string::npos;
                 found = text->find(path.string(), found))
              text->replace(found, path.string().size(), path == w->game ? "<game>" : "<sandbox>");
          }
        }
        results[at] = std::move(result);
        states[at++] = placed_state(w->game);
      }
      EXPECT_EQ(results[0].exit_code, results[1].exit_code);
      EXPECT_EQ(results[0].out, results[1].out);
      EXPECT_EQ(results[0].err, results[1].err);
      EXPECT_EQ(states[0], states[1]);
      // No line names the folder the game left.
      EXPECT_EQ(results[0].out.find("<sandbox>/A/"), std::string::npos) << results[0].out;
      EXPECT_EQ(results[0].err.find("<sandbox>/A/"), std::string::npos) << results[0].err;
      EXPECT_EQ(results[0].out.find("steam/steamapps/common"), std::string::npos)
          << results[0].out;
      EXPECT_EQ(results[0].err.find("steam/steamapps/common"), std::string::npos)
          << results[0].err;
      return results[0].out;
    };

    // The update: sf 1.0.1 reaches the copy, the player's value stays.
    step("update", {"client", "activate", "p1"}, [](World& w) {
      const stdfs::path mods = w.env.sandbox.path() / "mods";
      ASSERT_EQ(w.env.run({"library", "import", (mods / "sf-1.0.1").string()}).exit_code, 0);
      ASSERT_EQ(w.env.run({"profile", "add", "p1", "shroudforge:sf"}).exit_code, 0);
    });
    EXPECT_NE(read_file(moved.game / "mods/sf/mod.json").find("1.0.1"), std::string::npos);
    EXPECT_NE(read_file(moved.game / "mods/sf/extended.mod.json").find("\"value\": 42"),
              std::string::npos);
    // The receipts now name the new place.
    EXPECT_EQ(read_file(moved.game / "quol/state/library-placements.json").find(old.string()),
              std::string::npos);

    const auto switched_off = [&] {
      EXPECT_FALSE(stdfs::exists(moved.game / "greeneye/glowmod"));
      EXPECT_NE(read_file(moved.game / "mods/sf/extended.mod.json").find("\"enabled\": false"),
                std::string::npos);
    };
    step("a profile without the mods", {"client", "activate", "p2"});
    switched_off();
    step("deactivation after it", {"client", "activate", "--deactivate"});
    switched_off();
    step("back to p1", {"client", "activate", "p1"});
    EXPECT_TRUE(stdfs::exists(moved.game / "greeneye/glowmod/glowmod.dll"));
    EXPECT_NE(read_file(moved.game / "mods/sf/extended.mod.json").find("\"enabled\": true"),
              std::string::npos);
    // Deactivated from p1: the Greeneye copy goes; the ShroudForge copy holding the player's
    // value stays, named in its new place.
    const std::string kept = step("deactivation", {"client", "activate", "--deactivate"});
    EXPECT_FALSE(stdfs::exists(moved.game / "greeneye/glowmod"));
    EXPECT_NE(kept.find("\n  kept <game>/mods/sf: "), std::string::npos) << kept;
  }
}

// A profile file that cannot be read is only a note after an install, which stands.
TEST(ClientActivate, AnUnreadableProfileFileIsANoteAfterTheInstall) {
  CliEnv env;
  const std::string bundle = client_bundle(env);
  const stdfs::path game = make_client(env.sandbox.path() / "game");
  write_file(game / "quol/profile.json", "{");
  CliResult installed = env.run({"client", "install", bundle, "--dir", game.string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_TRUE(installed.out.ends_with(fmt::format(
      "  note: the active profile was not written again for this runtime: {}: EOF while parsing "
      "an object at line 1 column 1\n",
      (game / "quol/profile.json").string())))
      << installed.out;
  EXPECT_TRUE(stdfs::exists(game / "quol/.install.json"));
}

// A placed copy the player changed stays where it is: activation names it with its advice, and
// the re-apply after an install names it as a note of its own.
TEST(ClientActivate, KeptCopiesAreNamedByActivationAndByTheInstall) {
  CliEnv env;
  const std::string bundle = client_bundle(env);
  const stdfs::path game = make_client(env.sandbox.path() / "game");
  ASSERT_EQ(env.run({"client", "install", bundle, "--dir", game.string()}).exit_code, 0);
  const stdfs::path mod = env.sandbox.path() / "mods/e";
  write_file(mod / "mod.json", R"({"emf": 1, "id": "e", "version": "1.0.0"})");
  write_file(mod / "e.dll", "code of e");
  ASSERT_EQ(env.run({"library", "import", mod.string()}).exit_code, 0);
  ASSERT_EQ(env.run({"profile", "create", "p"}).exit_code, 0);
  ASSERT_EQ(env.run({"profile", "add", "p", "emf:e"}).exit_code, 0);
  CliResult first = env.run({"client", "activate", "p", "--dir", game.string()});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(line_with(first.out, "  kept "), "") << first.out;
  const std::map<std::string, std::string> files = tree_of(game);
  std::string placed;
  for (const auto& [name, bytes] : files) {
    if (name.ends_with("/e.dll") && !name.starts_with("quol/"))
      placed = name;
  }
  ASSERT_NE(placed, "") << first.out;
  write_file(game / placed, "changed by the player");
  const stdfs::path copy = (game / placed).parent_path();

  CliResult again = env.run({"client", "activate", "p", "--dir", game.string()});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  const std::string kept = line_with(again.out, "  kept ");
  EXPECT_TRUE(kept.starts_with(fmt::format("  kept {}: ", copy.string()))) << again.out;
  EXPECT_TRUE(kept.ends_with(" (this mod may still run in its own loader)")) << again.out;
  EXPECT_TRUE(again.out.ends_with(
      "  review or move these folders with the game closed; Quol does not remove them\n"))
      << again.out;

  // The same runtime installed again: the file stands (no "written again" line), the kept copy
  // is named, without the advice.
  CliResult installed = env.run({"client", "install", bundle, "--dir", game.string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_EQ(installed.out.find("written again"), std::string::npos) << installed.out;
  EXPECT_EQ(installed.out.find("review or move"), std::string::npos) << installed.out;
  const std::string kept_after = line_with(installed.out, "  kept ");
  EXPECT_TRUE(kept_after.starts_with(fmt::format("  kept {}: ", copy.string()))) << installed.out;
  EXPECT_TRUE(kept_after.ends_with(" (this mod may still run)")) << installed.out;
  EXPECT_EQ(read_file(game / placed), "changed by the player");

  // Deactivation leaves the changed copy too: its line and the advice follow the opening line.
  CliResult deactivated = env.run({"client", "activate", "--deactivate", "--dir", game.string()});
  ASSERT_EQ(deactivated.exit_code, 0) << deactivated.err;
  const std::vector<std::string> lines = lines_of(deactivated.out);
  ASSERT_EQ(lines.size(), 3u) << deactivated.out;
  EXPECT_EQ(lines[0],
            fmt::format("deactivated: {} boots the legacy layout (quol/mods)", game.string()));
  EXPECT_TRUE(lines[1].starts_with(fmt::format("  kept {}: ", copy.string()))) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" (this mod may still run in its own loader)")) << lines[1];
  EXPECT_EQ(lines[2],
            "  review or move these folders with the game closed; Quol does not remove them");
  EXPECT_EQ(read_file(game / placed), "changed by the player");
}

TEST(ClientActivate, NamesAProfileOrDeactivates) {
  CliEnv env;
  const stdfs::path game = make_client(env.sandbox.path() / "game");
  CliResult unnamed = env.run({"client", "activate", "--dir", game.string()});
  EXPECT_EQ(unnamed.exit_code, 1);
  EXPECT_EQ(unnamed.err, "quolctl: error: name a profile (or pass --deactivate)\n");
  CliResult both = env.run({"client", "activate", "p", "--deactivate", "--dir", game.string()});
  EXPECT_EQ(both.exit_code, 2);
  EXPECT_NE(both.err.find("'--deactivate' cannot be used with '[PROFILE]'"), std::string::npos)
      << both.err;
  EXPECT_EQ(both.out, "");
  // Without Quol installed there is nothing to activate into; nothing active deactivates
  // quietly, and no backup is made.
  ASSERT_EQ(env.run({"profile", "create", "p"}).exit_code, 0);
  CliResult bare = env.run({"client", "activate", "p", "--dir", game.string()});
  EXPECT_EQ(bare.exit_code, 1);
  EXPECT_EQ(bare.err, fmt::format("quolctl: error: {} has no quol/ folder: install Quol first\n",
                                  game.string()));
  CliResult nothing = env.run({"client", "activate", "--deactivate", "--dir", game.string()});
  EXPECT_EQ(nothing.exit_code, 0) << nothing.err;
  EXPECT_EQ(nothing.out,
            fmt::format("deactivated: {} boots the legacy layout (quol/mods)\n", game.string()));
  EXPECT_TRUE(profile_backups(game).empty());
}

// Two data folders (QUOL_DATA_DIR) with a profile "p" each use one client folder in copy mode.
// The first activates "p" and the game changes its config copy (v3). The config copy is the first
// data folder's: the second data folder's activation, after the first deactivated or with the
// first's profile file still in place, keeps its own config and sets the copy aside with a note;
// the first, deactivated and activated again, brings its copy back.
TEST(ClientActivate, TwoDataFoldersNeverTakeEachOthersConfigCopy) {
  const struct {
    const char* what;
    bool deactivated_first;
    bool second_activates;  // else the first activates again
  } cases[] = {
      {"the second after the first deactivated", true, true},
      {"the second with the first's profile file in place", false, true},
      {"the first again after it deactivated", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CliEnv env;
    const std::string bundle = client_bundle(env);
    const stdfs::path game = make_client(env.sandbox.path() / "game");
    const stdfs::path first = env.data_dir;
    const stdfs::path second = env.sandbox.path() / "second-data";
    const auto use = [&](const stdfs::path& data) { env.vars["QUOL_DATA_DIR"] = data.string(); };
    use(second);
    ASSERT_NO_FATAL_FAILURE(make_profile_p(env));
    write_file(second / "profiles/p/config/user.cfg", "second's own");
    use(first);
    ASSERT_NO_FATAL_FAILURE(make_profile_p(env));
    write_file(first / "profiles/p/config/user.cfg", "first's own");
    ASSERT_EQ(env.run({"client", "install", bundle, "--dir", game.string()}).exit_code, 0);
    ASSERT_EQ(env.run({"client", "activate", "p", "--dir", game.string()}).exit_code, 0);
    const stdfs::path copy = game / "quol/profiles/p/config";
    write_file(copy / "user.cfg", "v3");
    if (c.deactivated_first) {
      CliResult off = env.run({"client", "activate", "--deactivate", "--dir", game.string()});
      ASSERT_EQ(off.exit_code, 0) << off.err;
    }

    use(c.second_activates ? second : first);
    CliResult activated = env.run({"client", "activate", "p", "--dir", game.string()});
    ASSERT_EQ(activated.exit_code, 0) << activated.err;
    std::vector<std::string> backups;
    if (stdfs::exists(game / "quol/backups")) {
      for (const std::string& name : names_in(game / "quol/backups")) {
        if (name.starts_with("profile-config-p-"))
          backups.push_back(name);
      }
    }
    if (!c.second_activates) {
      EXPECT_EQ(read_file(first / "profiles/p/config/user.cfg"), "v3");
      EXPECT_EQ(read_file(copy / "user.cfg"), "v3");
      EXPECT_EQ(backups, std::vector<std::string>{});
      continue;
    }
    EXPECT_EQ(read_file(second / "profiles/p/config/user.cfg"), "second's own");
    EXPECT_EQ(read_file(copy / "user.cfg"), "second's own");
    EXPECT_EQ(read_file(first / "profiles/p/config/user.cfg"), "first's own");
    ASSERT_EQ(backups.size(), 1u);
    const stdfs::path kept = game / "quol/backups" / backups.front();
    EXPECT_EQ(read_file(kept / "user.cfg"), "v3");
    EXPECT_EQ(line_with(activated.out, "  note: The game held"),
              fmt::format("  note: The game held the configs of another data folder's profile "
                          "\"p\": they were kept in {}, not mixed into this one.",
                          kept.string()));
  }
}

TEST(ClientCommands, PlayOnceModes) {
  CliEnv env;
  const stdfs::path game = make_client(env.sandbox.path() / "game");
  const stdfs::path flag = game / "quol/play-once.ini";

  CliResult vanilla = env.run({"client", "play-once", "vanilla", "--dir", game.string()});
  ASSERT_EQ(vanilla.exit_code, 0) << vanilla.err;
  const std::vector<std::string> lines = lines_of(read_file(flag));
  ASSERT_EQ(lines.size(), 4u) << read_file(flag);
  EXPECT_EQ(lines[0], "; Quol play-once flag: read and deleted by the proxy at the next start\r");
  EXPECT_EQ(lines[1], "mode = vanilla\r");
  EXPECT_TRUE(lines[2].starts_with("created = ")) << lines[2];
  ASSERT_TRUE(lines[3].starts_with("nonce = ")) << lines[3];
  const std::string nonce = lines[3].substr(8, 32);
  EXPECT_EQ(vanilla.out,
            fmt::format("wrote {} (mode vanilla, nonce {}); start the game within 600 s (press "
                        "Play in Steam, or open steam://rungameid/1203620)\n",
                        flag.string(), nonce));

  struct Refusal {
    std::vector<std::string> args;
    std::string err;
  };
  const Refusal refusals[] = {
      {{"Vanilla"}, "mode \"Vanilla\": vanilla, no-mods, profile or clear"},
      {{"a\tb"}, "mode \"a\\tb\": vanilla, no-mods, profile or clear"},
      {{"vanilla", "--profile", "p"}, "--profile only goes with mode profile"},
      {{"profile"}, "play-once profile needs --profile <id>"},
      {{"profile", "--profile", "absent"}, "no profile absent"},
  };
  const std::string flag_before = read_file(flag);
  for (const Refusal& r : refusals) {
    std::vector<std::string> args = {"client", "play-once"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    args.insert(args.end(), {"--dir", game.string()});
    CliResult refused = env.run(args);
    EXPECT_EQ(refused.exit_code, 1) << r.err;
    EXPECT_EQ(refused.err, "quolctl: error: " + r.err + "\n");
    EXPECT_EQ(read_file(flag), flag_before);
  }

  // Mode profile writes both once files before the flag; the active files stay absent.
  ASSERT_EQ(env.run({"profile", "create", "p"}).exit_code, 0);
  CliResult profile =
      env.run({"client", "play-once", "profile", "--profile", "p", "--dir", game.string()});
  ASSERT_EQ(profile.exit_code, 0) << profile.err;
  EXPECT_TRUE(profile.out.starts_with(fmt::format("wrote {} (mode profile, nonce ", flag.string())))
      << profile.out;
  EXPECT_NE(read_file(game / "quol/profile.once.json").find("\"id\": \"p\""), std::string::npos);
  EXPECT_TRUE(stdfs::is_regular_file(game / "quol/chain/once.ini"));
  EXPECT_FALSE(stdfs::exists(game / "quol/profile.json"));
  EXPECT_FALSE(stdfs::exists(game / "quol/chain.ini"));
  const std::string written = read_file(flag);
  EXPECT_NE(written.find("\r\nmode = profile\r\n"), std::string::npos);
  EXPECT_EQ(written.find("profile = "), std::string::npos);

  // Clear ignores --profile and prints its line also when there is nothing to clear.
  for (int round = 0; round < 2; ++round) {
    CliResult cleared =
        env.run({"client", "play-once", "clear", "--profile", "x", "--dir", game.string()});
    ASSERT_EQ(cleared.exit_code, 0) << cleared.err;
    EXPECT_EQ(cleared.out, fmt::format("cleared {}\n", flag.string()));
    EXPECT_FALSE(stdfs::exists(flag));
  }
  // The play-once files of the profile request stay.
  EXPECT_TRUE(stdfs::exists(game / "quol/profile.once.json"));
}

TEST(ClientCommands, FindingTheClientFolder) {
  CliEnv env;
  const std::string bundle = client_bundle(env);
  const stdfs::path server = env.sandbox.path() / "server";
  write_file(server / "enshrouded_server.exe", "the server");

  // No Steam client and no folder.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"client", "status"},
                                               {"client", "uninstall"},
                                               {"client", "install", bundle},
                                               {"client", "play-once", "clear"}}) {
    CliResult result = env.run(args);
    EXPECT_EQ(result.exit_code, 1) << args[1];
    EXPECT_EQ(result.err,
              "quolctl: error: no Enshrouded client in any Steam library (pass --dir)\n");
  }
  // A server folder is no client folder for the commands that change it; status lists it.
  const std::string not_client = fmt::format(
      "quolctl: error: {} is a dedicated server folder; use quolctl deploy or quolctl bundle "
      "install\n",
      server.string());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"client", "uninstall", "--dir", server.string()},
        {"client", "install", bundle, "--dir", server.string()},
        {"client", "play-once", "vanilla", "--dir", server.string()}}) {
    CliResult result = env.run(args);
    EXPECT_EQ(result.exit_code, 1) << args[1];
    EXPECT_EQ(result.err, not_client);
  }
  CliResult listed = env.run({"client", "status", "--dir", server.string()});
  EXPECT_EQ(listed.exit_code, 3) << listed.err;
  EXPECT_TRUE(listed.out.starts_with(
      fmt::format("client    {} (enshrouded_server.exe, Wine, install id ", server.string())))
      << listed.out;
  EXPECT_FALSE(stdfs::exists(server / "quol"));
}

// Steam's own copy under Proton: found without --dir, changed only with --real, and its status
// names Proton, the prefix and the launch check.
TEST(ClientCommands, SteamCopyUnderProton) {
  CliEnv env;
  const std::string bundle = client_bundle(env);
  make_library(env.steam_root);
  const stdfs::path game = make_steam_game(env.steam_root, 1203620, "enshrouded.exe");
  const stdfs::path prefix =
      make_proton_prefix(env.steam_root, 1203620, user_reg_with_dinput8("native,builtin"));
  write_launch_options(env.steam_root, "1", 1203620, "");

  CliResult refused = env.run({"client", "install", bundle});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, fmt::format("quolctl: error: {} is the real game folder: add --real to "
                                     "change it (or pass --dir to a copy)\n",
                                     game.string()));
  EXPECT_FALSE(stdfs::exists(game / "quol"));
  CliResult inside = env.run({"client", "install", bundle, "--dir", game.string()});
  EXPECT_EQ(inside.exit_code, 1);
  EXPECT_EQ(inside.err, fmt::format("quolctl: error: {} is inside a Steam library (the real "
                                    "game): add --real to change it\n",
                                    game.string()));

  CliResult installed = env.run({"client", "install", bundle, "--real"});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  CliResult status = env.run({"client", "status"});
  EXPECT_EQ(status.exit_code, 3) << status.err;
  const std::vector<std::string> lines = lines_of(status.out);
  ASSERT_GE(lines.size(), 2u) << status.out;
  EXPECT_TRUE(lines[0].starts_with(
      fmt::format("client    {} (enshrouded.exe, Proton, install id ", game.string())))
      << lines[0];
  EXPECT_EQ(lines[1], fmt::format("build     17500000, prefix {}", prefix.string()));
  EXPECT_EQ(line_with(status.out, "launch "), "launch    options \"\"; dinput8 override yes");
  // --dir of Steam's copy reports it too: no guard for a read-only command.
  EXPECT_EQ(env.run({"client", "status", "--dir", game.string()}).out, status.out);

  CliResult removed = env.run({"client", "uninstall", "--real"});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
}

// Steam's copy under Proton with its prefix (the dinput8 override set), the runtime installed and
// profile p made.
struct ProtonCopy {
  stdfs::path game;
  stdfs::path prefix;
};

ProtonCopy installed_proton_copy(const CliEnv& env) {
  make_library(env.steam_root);
  ProtonCopy copy{
      make_steam_game(env.steam_root, 1203620, "enshrouded.exe"),
      make_proton_prefix(env.steam_root, 1203620, user_reg_with_dinput8("native,builtin"))};
  make_profile_p(env);
  EXPECT_EQ(env.run({"client", "install", client_bundle(env), "--real"}).exit_code, 0);
  return copy;
}

// Steam's copy under Proton reaches the data folder through the prefix's Z: drive: nothing is
// copied into the game, and the profile file names the data folder's paths.
TEST(ClientActivate, SteamsCopyUnderProtonUsesZPaths) {
  CliEnv env;
  const auto [game, prefix] = installed_proton_copy(env);

  CliResult refused = env.run({"client", "activate", "p"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(
      refused.err.ends_with("is the real game folder: add --real to change it (or pass "
                            "--dir to a copy)\n"))
      << refused.err;
  EXPECT_FALSE(stdfs::exists(game / "quol/profile.json"));

  CliResult activated = env.run({"client", "activate", "p", "--real"});
  ASSERT_EQ(activated.exit_code, 0) << activated.err;
  EXPECT_TRUE(activated.out.starts_with(
      fmt::format("activated profile p (generation 1) on {}: Z paths, 0 folder(s) copied, "
                  "fingerprint qms1:",
                  game.string())))
      << activated.out;
  const std::string file = read_file(game / "quol/profile.json");
  EXPECT_NE(file.find(R"("pathMode": "z")"), std::string::npos) << file;
  EXPECT_NE(file.find(R"("configDir": "Z:\\)"), std::string::npos) << file;
  EXPECT_NE(file.find(R"("path": "Z:\\)"), std::string::npos) << file;
  EXPECT_NE(read_file(env.data_dir / "profiles/p/config/native.json").find(R"("enabled": true)"),
            std::string::npos);
  EXPECT_FALSE(stdfs::exists(game / "quol/profiles"));
  CliResult status = env.run({"client", "status"});
  EXPECT_EQ(line_with(status.out, "profile "), "profile   p");
  const std::vector<std::string> lines = lines_of(status.out);
  ASSERT_GE(lines.size(), 2u) << status.out;
  EXPECT_TRUE(lines[0].starts_with(
      fmt::format("client    {} (enshrouded.exe, Proton, install id ", game.string())))
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with(fmt::format(", prefix {}", prefix.string()))) << lines[1];
}

// What the game reads of profile p's config after each run, when the path mode changes between
// runs (the prefix removed and made again, as players do), with play-once starts, another
// profile's activations, and a second game folder (a copy-mode folder of its own) sharing the
// data folder. After each run the game reads the last value it wrote, except where its copy
// changed while the data folder's config changed too: then the data folder's value stays and the
// game's copy is kept in that game folder's backups, with a note.
TEST(ClientActivate, TheGamesConfigChangesSurvivePathModeChanges) {
  enum class Run { Copy, Z, PlayCopy, PlayZ, OtherProfileCopy, OwnFolder, EarlierRelease };
  struct Stage {
    Run run;
    const char* reads = nullptr;  // what the game reads of p after the run; nullptr: not looked at
    const char* writes = nullptr;  // what the game then writes where it reads; nullptr: nothing
    const char* kept = nullptr;    // the game's copy this run keeps in the backups
  };
  const struct {
    const char* what;
    std::vector<Stage> stages;
  } cases[] = {
      {"copy, z, copy", {{Run::Copy, "0", "a"}, {Run::Z, "a", "b"}, {Run::Copy, "b"}}},
      {"copy, z, copy, z",
       {{Run::Copy, "0", "a"}, {Run::Z, "a", "b"}, {Run::Copy, "b", "c"}, {Run::Z, "c"}}},
      {"play-once in copy mode after z",
       {{Run::Z, "0", "a"}, {Run::PlayCopy, "a", "b"}, {Run::Z, "b", "c"}, {Run::Copy, "c"}}},
      {"play-once in copy mode over an older copy",
       {{Run::Copy, "0", "a"}, {Run::Z, "a", "b"}, {Run::PlayCopy, "b", "c"}, {Run::Z, "c"}}},
      {"two profiles switched in copy mode, then z",
       {{Run::Copy, "0", "a"}, {Run::OtherProfileCopy, nullptr, "q"}, {Run::Z, "a", "b"},
        {Run::Copy, "b"}}},
      {"a second game folder changes the config in z mode while the first changed its copy",
       {{Run::OwnFolder, "0", "a"}, {Run::Z, "0", "b"}, {Run::OwnFolder, "b", nullptr, "a"},
        {Run::Z, "b"}}},
      {"a z activation in a second game folder writes only the switches",
       {{Run::OwnFolder, "0", "a"}, {Run::Z, "0"}, {Run::OwnFolder, "a"}}},
      {"an earlier release's copy, copy mode",
       {{Run::Copy, "0", "a"}, {Run::EarlierRelease}, {Run::Copy, "a"}}},
      {"an earlier release's copy, z mode",
       {{Run::Copy, "0", "a"}, {Run::EarlierRelease}, {Run::Z, "0", nullptr, "a"},
        {Run::Copy, "0"}}},
      {"an earlier release's copy equal to the config, z, z play-once, copy",
       {{Run::Copy, "0"}, {Run::EarlierRelease}, {Run::Z, "0", "b"}, {Run::PlayZ, "b", "c"},
        {Run::Copy, "c"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CliEnv env;
    const auto [game, prefix] = installed_proton_copy(env);
    const stdfs::path own = make_client(env.sandbox.path() / "own");
    ASSERT_EQ(env.run({"client", "install", client_bundle(env), "--dir", own.string()}).exit_code,
              0);
    ASSERT_EQ(env.run({"profile", "create", "q"}).exit_code, 0);
    const stdfs::path config = env.data_dir / "profiles/p/config";
    write_file(config / "user.cfg", "0");
    const stdfs::path user_reg = prefix / "user.reg";
    const std::string reg = read_file(user_reg);
    std::map<stdfs::path, std::vector<std::string>> kept;  // by game folder
    for (std::size_t n = 0; n < c.stages.size(); ++n) {
      const Stage& stage = c.stages[n];
      SCOPED_TRACE(n + 1);
      if (stage.run == Run::EarlierRelease) {
        // An earlier release wrote the owner record without what both sides held.
        write_file(game / "quol/profiles/p/config-owner.json",
                   fmt::format("{{\"format\": 1, \"owner\": \"{}\"}}\n",
                               stdfs::canonical(env.data_dir).string()));
        continue;
      }
      const bool z = stage.run == Run::Z || stage.run == Run::PlayZ;
      // No user.reg, no prefix: the game reaches the data folder only through copies.
      if (z)
        write_file(user_reg, reg);
      else
        stdfs::remove(user_reg);
      const stdfs::path folder = stage.run == Run::OwnFolder ? own : game;
      const std::string id = stage.run == Run::OtherProfileCopy ? "q" : "p";
      std::vector<std::string> args;
      if (stage.run == Run::PlayCopy || stage.run == Run::PlayZ)
        args = {"client", "play-once", "profile", "--profile", "p"};
      else
        args = {"client", "activate", id};
      args.insert(args.end(), {"--dir", folder.string()});
      if (folder == game)
        args.push_back("--real");
      CliResult ran = env.run(args);
      ASSERT_EQ(ran.exit_code, 0) << ran.err;
      if (args[1] == "activate") {
        EXPECT_NE(ran.out.find(z ? ": Z paths, 0 folder(s) copied" : ": Copy paths, "),
                  std::string::npos)
            << ran.out;
      }
      // The game's copies of p kept in this folder's backups, oldest first.
      std::vector<std::string> backups;
      if (stdfs::exists(folder / "quol/backups")) {
        for (const std::string& name : names_in(folder / "quol/backups")) {
          if (name.starts_with("profile-config-p-"))
            backups.push_back(read_file(folder / "quol/backups" / name / "user.cfg"));
        }
      }
      std::vector<std::string>& expected = kept[folder];
      if (stage.kept)
        expected.push_back(stage.kept);
      EXPECT_EQ(backups, expected);
      EXPECT_EQ(ran.out.find("  note: The game's config copy of profile \"p\"") !=
                    std::string::npos,
                stage.kept != nullptr)
          << ran.out;
      const stdfs::path reads = z ? config : folder / "quol/profiles" / id / "config";
      if (stage.reads) {
        EXPECT_EQ(read_file(reads / "user.cfg"), stage.reads);
        // A copy is made from the data folder's config.
        EXPECT_EQ(read_file(config / "user.cfg"), stage.reads);
      }
      if (stage.writes)
        write_file(reads / "user.cfg", stage.writes);
    }
  }
}

// The Steam folders of a player whose Steam comes from the flatpak, in the sandbox's home: the
// flatpak's home, its Steam root and the home as the sandbox names it. The environment's Steam
// roots are the fixed Linux locations.
struct FlatpakHome {
  stdfs::path home;
  stdfs::path flatpak_home;  // home/.var/app/com.valvesoftware.Steam
  stdfs::path root;          // flatpak_home/.local/share/Steam
};

FlatpakHome flatpak_steam(CliEnv& env) {
  env.vars.erase("QUOL_STEAM_ROOTS");
  FlatpakHome steam{env.home, env.home / ".var/app/com.valvesoftware.Steam", {}};
  steam.root = make_library(steam.flatpak_home / ".local/share/Steam");
  return steam;
}

// A game the flatpak's Steam runs sees the flatpak's home as the home: its argv[0], working
// folder and WINEPREFIX name paths that do not exist outside the sandbox. It is seen all the
// same: `client status` says it runs and activation refuses.
TEST(ClientCommands, AGameRunningInTheFlatpakIsSeen) {
  CliEnv env;
  const std::string bundle = client_bundle(env);
  const FlatpakHome steam = flatpak_steam(env);
  const stdfs::path game = make_steam_game(steam.root, 1203620, "enshrouded.exe");
  make_proton_prefix(steam.root, 1203620, user_reg_with_dinput8("native,builtin"));
  make_profile_p(env);
  ASSERT_EQ(env.run({"client", "install", bundle, "--real"}).exit_code, 0);

  // The paths as the sandbox shows them: the home's, not the flatpak folder's.
  const stdfs::path seen_library = steam.home / ".local/share/Steam/steamapps";
  std::string argv0 = "Z:" + (seen_library / "common/Enshrouded/enshrouded.exe").string();
  std::replace(argv0.begin(), argv0.end(), '/', '\\');
  host::process::Command command =
      idle_under_wine(argv0, seen_library / "compatdata/1203620/pfx");
  command.cwd = env.sandbox.path();
  InViewIdle running = start_in_own_view(
      command, {"--bind", steam.flatpak_home.string(), steam.home.string()});
  if (running.child.pid() < 0) {
    GTEST_SKIP() << "no mount namespace can be made here (" << running.refusal
                 << "); the process lookup's rows under a root folder of its own cover the rule";
  }
  const std::uint32_t pid = pid_of(running.child);
  CliResult status = env.run({"client", "status"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_TRUE(lines_of(status.out).at(0).starts_with(fmt::format("client    {} ", game.string())))
      << status.out;
  EXPECT_EQ(line_with(status.out, "running "), fmt::format("running   yes (pid {})", pid));
  CliResult refused = env.run({"client", "activate", "p", "--real"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            fmt::format("quolctl: error: enshrouded.exe is running (pid {}); quit it first\n", pid));
  EXPECT_FALSE(stdfs::exists(game / "quol/profile.json"));
}

// On an immutable system (SteamOS with distrobox, Silverblue or Bazzite with toolbox) a player
// runs quolctl in a rootless container: it shares the host's processes, but the kernel refuses it
// their environments, so the game's WINEPREFIX cannot be read. The Proton game running on the
// host is seen all the same by its Z: argv[0]: `client status` says it runs, activation and
// deactivation refuse and change nothing.
TEST(ClientActivate, AGameSeenFromARootlessContainer) {
  if (const std::string refusal = user_namespace_refusal(); !refusal.empty())
    GTEST_SKIP() << "no user namespace can be made here (" << refusal << ")";
  CliEnv env;
  const auto [game, prefix] = installed_proton_copy(env);
  ASSERT_EQ(env.run({"client", "activate", "p", "--real"}).exit_code, 0);

  std::string argv0 = "Z:" + (game / "enshrouded.exe").string();
  std::replace(argv0.begin(), argv0.end(), '/', '\\');
  host::process::Child running = start_idle_under_wine(argv0, prefix);
  auto in_container = [&](const std::vector<std::string>& args) {
    return run_in_user_namespace(quolctl_path(), args, env.vars, env.sandbox.path());
  };
  CliResult status = in_container({"client", "status"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(line_with(status.out, "running "),
            fmt::format("running   yes (pid {})", pid_of(running)));
  const auto game_before = tree_of(game);
  const auto data_before = tree_of(env.data_dir);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"client", "activate", "p", "--real"},
        {"client", "activate", "--deactivate", "--real"}}) {
    CliResult refused = in_container(args);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err,
              fmt::format("quolctl: error: enshrouded.exe is running (pid {}); quit it first\n",
                          pid_of(running)));
    EXPECT_EQ(refused.out, "");
  }
  EXPECT_EQ(tree_of(game), game_before);
  EXPECT_EQ(tree_of(env.data_dir), data_before);
}

// A player who moved from the distribution's Steam to the flatpak keeps both roots, and both list
// the library where the game lives: the flatpak's Steam may run it, so the game gets copy paths.
// Once only the native root lists it, Z paths as for every native Steam.
TEST(ClientActivate, ALibraryTheFlatpakListsGetsCopyPaths) {
  CliEnv env;
  const std::string bundle = client_bundle(env);
  const FlatpakHome steam = flatpak_steam(env);
  const stdfs::path native = make_library(steam.home / ".local/share/Steam");
  const stdfs::path library = make_library(env.sandbox.path() / "library");
  const stdfs::path game = make_steam_game(library, 1203620, "enshrouded.exe");
  make_proton_prefix(library, 1203620, user_reg_with_dinput8("native,builtin"));
  write_library_folders(native, {native, library});
  // The flatpak names its own root by the home's path, as its sandbox shows it.
  write_library_folders(steam.root, {steam.home / ".local/share/Steam", library});
  make_profile_p(env);
  ASSERT_EQ(env.run({"client", "install", bundle, "--real"}).exit_code, 0);

  CliResult copied = env.run({"client", "activate", "p", "--real"});
  ASSERT_EQ(copied.exit_code, 0) << copied.err;
  EXPECT_TRUE(lines_of(copied.out).at(0).starts_with(fmt::format(
      "activated profile p (generation 1) on {}: Copy paths, 2 folder(s) copied, ", game.string())))
      << copied.out;
  const std::string file = read_file(game / "quol/profile.json");
  EXPECT_NE(file.find(R"("pathMode": "copy")"), std::string::npos) << file;
  EXPECT_EQ(file.find("Z:\\"), std::string::npos) << file;
  EXPECT_TRUE(stdfs::exists(game / "quol/profiles/p/config/native.json"));

  write_library_folders(steam.root, {steam.home / ".local/share/Steam"});
  CliResult z = env.run({"client", "activate", "p", "--real"});
  ASSERT_EQ(z.exit_code, 0) << z.err;
  EXPECT_NE(lines_of(z.out).at(0).find(fmt::format("on {}: Z paths, 0 folder(s) copied, ",
                                                   game.string())),
            std::string::npos)
      << z.out;
  EXPECT_NE(read_file(game / "quol/profile.json").find(R"("configDir": "Z:\\)"),
            std::string::npos);
}

// The boot report holds the runtime's own texts: `client status` shows each on its line, with
// no control character that would act on the terminal.
TEST(ClientCommands, StatusShowsValuesFromFilesOnTheirLines) {
  CliEnv env;
  const stdfs::path game = make_client(env.sandbox.path() / "game");
  write_file(game / "quol/state/boot.json",
             R"({"format": 1, "quol": "0.2\u001b]0;TITLE\u0007", "pid": 7,)"
             R"( "written": "w\nFORGED line", "side": "client", "hooks": true,)"
             R"( "profile": {"mode": "active", "id": "p\u009b31m", "generation": 2}})");
  CliResult status = env.run({"client", "status", "--dir", game.string()});
  EXPECT_EQ(status.exit_code, 3) << status.err;
  EXPECT_EQ(control_character_in(status.out), 0u) << status.out;
  EXPECT_EQ(status.out.find("\nFORGED"), std::string::npos) << status.out;
  EXPECT_EQ(line_with(status.out, "boot "),
            "boot      Quol 0.2_]0;TITLE_ at w_FORGED line (pid 7), hooks yes, profile Active p_31m "
            "gen 2, play-once none");
}

// A game found through Steam's files has a folder named by its app manifest: `client status`
// shows it on its line too.
TEST(ClientCommands, StatusShowsASteamFolderNameOnItsLine) {
  CliEnv env;
  make_library(env.steam_root);
  ManifestFields fields;
  fields.installdir = "Enshrouded\x1b]0;TITLE\x07";
  make_steam_game(env.steam_root, 1203620, "enshrouded.exe", fields);
  CliResult status = env.run({"client", "status"});
  EXPECT_EQ(status.exit_code, 3) << status.err;
  EXPECT_EQ(control_character_in(status.out), 0u) << status.out;
  EXPECT_TRUE(lines_of(status.out).at(0).starts_with(fmt::format(
      "client    {}/steamapps/common/Enshrouded_]0;TITLE_ (enshrouded.exe, ",
      env.steam_root.string())))
      << status.out;
}

}  // namespace
}  // namespace quol::test
