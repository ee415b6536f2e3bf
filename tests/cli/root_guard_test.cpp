// Runs as root (sudo, sudo -E, pkexec, a root shell) on a player's folders: every command that
// would write into the player's data folder, configuration folder, game folders or server folders
// stops before its first change with the message that names the folder and its owner, and leaves
// every one of those folders as it was; commands that only read run and make nothing there, not
// even the data folder's lock file. The player's own runs (through setpriv), root's runs on its
// own folders, a rootless container (the player mapped to uid 0) and a folder whose owner root
// cannot read (no DAC capabilities) all go on as before. As root, the player's folders are test
// folders handed to a user id no account has; a run that is not root cannot hand folders to
// another user id or become one, and runs only the rootless container's case, as that player.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/accounts.hpp"
#include "support/cli_run.hpp"
#include "support/digest.hpp"
#include "support/fake_tool.hpp"
#include "support/runtime_bundle.hpp"
#include "support/steam_tree.hpp"
#include "support/temp_dir.hpp"

namespace quol::test {
namespace root_runs {

bool runs_as_root() {
  return ::geteuid() == 0;
}

// Why a case that needs root is skipped.
constexpr const char* kNeedsRoot =
    "needs root: the player's folders are handed to another user id (lchown) and its runs go "
    "through setpriv";

// The player: as root, a user id the password database does not list, so the message names it by
// number; otherwise this process's own user.
std::uint32_t player_uid() {
  return runs_as_root() ? unlisted_uid() : ::getuid();
}

// Hands `root` and everything below it to `uid`. Not root, the player is this process's user,
// whose every file here is already.
void give_tree(const stdfs::path& root, std::uint32_t uid) {
  if (runs_as_root())
    test::give_tree(root, uid);
}

// Every entry below `root` (and `root` itself, as "."), with its type, owner and mode, and a
// file's digest or a link's target: what a run changed there shows as a difference.
std::map<std::string, std::string> listing(const stdfs::path& root) {
  std::map<std::string, std::string> entries;
  const auto add = [&](const stdfs::path& path, const std::string& name) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      entries[name] = "unreadable";
      return;
    }
    std::string text = fmt::format("uid {} mode {:o}", st.st_uid, st.st_mode);
    if (S_ISREG(st.st_mode))
      text += " file " + sha256_of(read_file(path));
    else if (S_ISLNK(st.st_mode))
      text += " link " + stdfs::read_symlink(path).string();
    entries[name] = text;
  };
  if (!stdfs::exists(stdfs::symlink_status(root)))
    return entries;
  add(root, ".");
  for (const auto& entry : stdfs::recursive_directory_iterator(root))
    add(entry.path(), stdfs::relative(entry.path(), root).string());
  return entries;
}

// The entries below `root` that root owns.
std::vector<std::string> owned_by_root(const stdfs::path& root) {
  std::vector<std::string> owned;
  for (const auto& [name, text] : listing(root)) {
    if (text.starts_with("uid 0 "))
      owned.push_back(name);
  }
  return owned;
}

// Who runs quolctl.
enum class Who {
  Root,            // effective uid 0, as under sudo
  Player,          // the player's own run (setpriv)
  PlayerAsRoot,    // the player in a rootless container that maps it to uid 0
  RootWithoutDac,  // uid 0 that cannot look past other accounts' permissions
};

// A player's world in one sandbox, made by root: a data folder holding profile p (a Quol mod and
// a native mod that loads at dllmain), a client folder of its own (copy mode) and Steam's copy
// under Proton (z mode), each with the runtime installed, a Quol mod not imported yet, and an
// instance "s" whose server folder srv/s holds a savegame. Then a case hands some of it to the
// player.
struct World {
  World() { make(); }

  void make() {
    stdfs::permissions(env.sandbox.path(), stdfs::perms::owner_all | stdfs::perms::group_read |
                                               stdfs::perms::group_exec |
                                               stdfs::perms::others_read |
                                               stdfs::perms::others_exec);
    const stdfs::path bin = env.sandbox / "bin";
    write_script(bin / "wine", "echo wine-9.0\n");
    write_script(bin / "wineserver", "exit 0\n");
    env.vars["PATH"] = path_with(bin);
    player_tmp = env.sandbox / "player-tmp";
    stdfs::create_directories(player_tmp);
    give_tree(player_tmp, player);

    bundle = build_runtime_bundle(env.sandbox / "bundle",
                                  {.files = {{"core", "dinput8.dll", quol_proxy_dll("1.0.0")},
                                             {"core", "quol/quol-core.dll", "core"}}})
                 .string();
    game = env.sandbox / "game";
    write_file(game / "enshrouded.exe", "the game");
    make_library(env.steam_root);
    write_library_folders(env.steam_root, {env.steam_root});
    make_proton_prefix(env.steam_root, 1203620, user_reg_with_dinput8("native,builtin"));
    steam_game = make_steam_game(env.steam_root, 1203620, "enshrouded.exe");

    ASSERT_NO_FATAL_FAILURE(make_profile_p(env));
    mod = env.sandbox / "mods/r";
    write_file(
        mod / "quol.mod.json",
        R"({"id": "r", "version": "1.0.0", "apiVersion": "0.2", "name": "r", "side": "both"})");
    write_file(mod / "bin/Mod.dll", "code of r");

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"client", "install", bundle, "--dir", game.string()},
          {"client", "install", bundle, "--real"}}) {
      CliResult made = env.run(args);
      ASSERT_EQ(made.exit_code, 0) << fmt::format("{}", fmt::join(args, " ")) << "\n"
                                   << made.out << made.err;
    }
    // The set-up's runs made the lock file: the read-only cases show that none is made.
    stdfs::remove(env.data_dir / "data-folder.lock");

    srv = env.sandbox / "srv";
    write_file(srv / "s/enshrouded_server.exe", "the server");
    write_file(srv / "s/savegame/world", "a world");
    write_file(env.home / ".config/quol/instances/s.toml",
               fmt::format("dir = \"{}\"\nwine = \"system\"\n", (srv / "s").string()));
  }

  CliResult run(Who who, const std::vector<std::string>& args) const {
    std::vector<std::string> line;  // the programs that run quolctl, with their options
    std::map<std::string, std::string> vars = env.vars;
    switch (who) {
      case Who::Root:
        return env.run(args);
      case Who::Player:
      case Who::PlayerAsRoot:
        // Not root, this process is the player already.
        if (runs_as_root()) {
          line = {"/usr/bin/setpriv"};
          std::ranges::copy(setpriv_ids({.uid = player, .gid = player}), std::back_inserter(line));
        }
        if (who == Who::PlayerAsRoot)
          line.insert(line.end(), {"/usr/bin/unshare", "--user", "--map-root-user"});
        vars["TMPDIR"] = player_tmp.string();
        break;
      case Who::RootWithoutDac:
        line = {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search"};
        break;
    }
    line.push_back(quolctl_path());
    line.insert(line.end(), args.begin(), args.end());
    const std::string program = line.front();
    line.erase(line.begin());
    return run_program(program, line, vars, env.sandbox.path());
  }

  std::uint32_t player = player_uid();
  CliEnv env;
  stdfs::path player_tmp;
  std::string bundle;
  stdfs::path game;
  stdfs::path steam_game;
  stdfs::path mod;
  stdfs::path srv;
};

// The places of a world a case hands to the player.
struct Handed {
  bool data = false;     // the data folder
  bool games = false;    // the client folder and the Steam library with its copy
  bool home = false;     // the home folder, with no data or configuration folder made yet
  bool servers = false;  // the folder holding the instance's server folder
};

// Hands the places over and returns them.
std::vector<stdfs::path> hand_over(World& w, const Handed& handed) {
  std::vector<stdfs::path> places;
  if (handed.data)
    places.push_back(w.env.data_dir);
  if (handed.games)
    places.insert(places.end(), {w.game, w.env.steam_root});
  if (handed.home) {
    // As `sudo -E` keeps the player's environment: the data folder is the XDG one in its home.
    w.env.vars.erase("QUOL_DATA_DIR");
    stdfs::remove_all(w.env.home / ".config");
    places.push_back(w.env.home);
  }
  if (handed.servers)
    places.push_back(w.srv);
  for (const stdfs::path& place : places)
    give_tree(place, w.player);
  return places;
}

// The listings of the places handed to the player.
std::map<std::string, std::map<std::string, std::string>> listings(
    const std::vector<stdfs::path>& places) {
  std::map<std::string, std::map<std::string, std::string>> all;
  for (const stdfs::path& place : places)
    all[place.string()] = listing(place);
  return all;
}

// What a root run refuses, as the message says it.
std::string belongs(const World& w, const stdfs::path& folder) {
  return fmt::format(
      "quolctl: error: running as root, but {} belongs to uid {}: run quolctl as the account "
      "with uid {} without sudo\n",
      folder.string(), w.player, w.player);
}
std::string made_in(const World& w, const stdfs::path& folder, const stdfs::path& existing) {
  return fmt::format(
      "quolctl: error: running as root, but {} would be made in {}, which belongs to uid {}: run "
      "quolctl as the account with uid {} without sudo\n",
      folder.string(), existing.string(), w.player, w.player);
}

// A command that writes, and the refusal a root run gets from a handed-over place it writes into
// (none: the command does not write there and runs as before).
struct Writer {
  const char* what;
  std::vector<std::string> (*args)(const World& w);
  std::string (*on_data)(const World& w);   // the data folder handed over
  std::string (*on_games)(const World& w);  // the game folders handed over
  std::string (*on_home)(const World& w);   // the home folder handed over
};

std::string data_refusal(const World& w) {
  return belongs(w, w.env.data_dir);
}
std::string unmade_data_refusal(const World& w) {
  return made_in(w, w.env.home / ".local/share/quol", w.env.home);
}
std::string none(const World&) {
  return "";
}

const Writer kWriters[] = {
    {"profile create",
     [](const World&) {
       return std::vector<std::string>{"profile", "create", "p2"};
     },
     data_refusal, none, unmade_data_refusal},
    {"library import",
     [](const World& w) {
       return std::vector<std::string>{"library", "import", w.mod.string()};
     },
     data_refusal, none, unmade_data_refusal},
    {"client install",
     [](const World& w) {
       return std::vector<std::string>{"client", "install", w.bundle, "--dir", w.game.string()};
     },
     data_refusal, [](const World& w) { return belongs(w, w.game); }, unmade_data_refusal},
    {"client activate on a folder of its own (copy mode)",
     [](const World& w) {
       return std::vector<std::string>{"client", "activate", "p", "--dir", w.game.string()};
     },
     data_refusal, [](const World& w) { return belongs(w, w.game); }, unmade_data_refusal},
    {"client activate on Steam's copy under Proton (z mode)",
     [](const World&) {
       return std::vector<std::string>{"client", "activate", "p", "--real"};
     },
     data_refusal, [](const World& w) { return belongs(w, w.steam_game); }, unmade_data_refusal},
    {"bundle uninstall",
     [](const World& w) {
       return std::vector<std::string>{"bundle", "uninstall", "--dir", w.game.string()};
     },
     data_refusal, [](const World& w) { return belongs(w, w.game); }, unmade_data_refusal},
    // Only mode profile writes into the data folder: root's own game takes the others.
    {"client play-once no-mods",
     [](const World& w) {
       return std::vector<std::string>{"client", "play-once", "no-mods", "--dir", w.game.string()};
     },
     none, [](const World& w) { return belongs(w, w.game); }, none},
    {"init",
     [](const World& w) {
       return std::vector<std::string>{"init",   "t",     "--dir", (w.srv / "t").string(),
                                       "--wine", "system"};
     },
     none, none,
     [](const World& w) { return made_in(w, w.env.home / ".config/quol/instances", w.env.home); }},
};

struct Situation {
  const char* what;
  Handed handed;
  std::string (*Writer::*refusal)(const World& w);
};

const Situation kSituations[] = {
    {"the data folder is the player's", {.data = true}, &Writer::on_data},
    {"the game folders are the player's", {.games = true}, &Writer::on_games},
    {"the player's home holds no data folder yet", {.home = true}, &Writer::on_home},
};

// Each writing command, run as root in each situation: refused with the message and nothing
// changed in the player's folders where it would write there; where it would not, it runs as
// before and still leaves the player's folders alone.
TEST(RootRuns, WritingCommandsStopBeforeTheirFirstChangeInThePlayersFolders) {
  if (!runs_as_root())
    GTEST_SKIP() << kNeedsRoot;
  for (const Situation& situation : kSituations) {
    SCOPED_TRACE(situation.what);
    World w;
    const std::vector<stdfs::path> handed = hand_over(w, situation.handed);
    for (const Writer& writer : kWriters) {
      SCOPED_TRACE(writer.what);
      const auto before = listings(handed);
      CliResult result = w.run(Who::Root, writer.args(w));
      const std::string refusal = (writer.*situation.refusal)(w);
      if (refusal.empty()) {
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
      } else {
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, refusal);
        EXPECT_EQ(result.out, "");
      }
      EXPECT_EQ(listings(handed), before);
    }
    for (const stdfs::path& place : handed)
      EXPECT_EQ(owned_by_root(place), std::vector<std::string>{}) << place;
  }
}

// The same commands as root on root's own folders, and as the player on the player's: they run
// (the activations in their path modes), and the player's runs leave nothing of root's behind.
TEST(RootRuns, RootOnItsOwnFoldersAndThePlayerOnItsOwnRunAsBefore) {
  if (!runs_as_root())
    GTEST_SKIP() << kNeedsRoot;
  for (const Who who : {Who::Root, Who::Player}) {
    SCOPED_TRACE(who == Who::Root ? "root" : "the player");
    World w;
    std::vector<stdfs::path> handed;
    if (who == Who::Player) {
      handed = hand_over(w, {.data = true, .games = true, .servers = true});
      // Its home too, where `init` writes the instance file.
      give_tree(w.env.home, w.player);
      handed.push_back(w.env.home);
    }
    for (const Writer& writer : kWriters) {
      SCOPED_TRACE(writer.what);
      CliResult result = w.run(who, writer.args(w));
      EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
      if (std::string(writer.what).find("copy mode") != std::string::npos) {
        EXPECT_NE(result.out.find("Copy paths"), std::string::npos) << result.out;
      }
      if (std::string(writer.what).find("z mode") != std::string::npos) {
        EXPECT_NE(result.out.find("Z paths"), std::string::npos) << result.out;
      }
    }
    for (const stdfs::path& place : handed)
      EXPECT_EQ(owned_by_root(place), std::vector<std::string>{}) << place;
  }

  // A player whose data folder is not made yet makes it as its own.
  World w;
  hand_over(w, {.home = true});
  CliResult created = w.run(Who::Player, {"profile", "create", "p2"});
  EXPECT_EQ(created.exit_code, 0) << created.err;
  EXPECT_TRUE(stdfs::is_directory(w.env.home / ".local/share/quol/profiles"));
  EXPECT_EQ(owned_by_root(w.env.home), std::vector<std::string>{});
}

// The server commands that write into an instance's folders, run as root on a server the player
// owns, stop once the instance is loaded (a folder that is there, or one that would be made in
// the player's folder), before anything changes; `status`, which only reads, runs.
TEST(RootRuns, ServerCommandsStopOnThePlayersServerFolders) {
  if (!runs_as_root())
    GTEST_SKIP() << kNeedsRoot;
  World w;
  const std::vector<stdfs::path> handed = hand_over(w, {.servers = true});
  const stdfs::path dir = w.srv / "s";
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const Row rows[] = {
      {{"install", "s"}, belongs(w, dir)},
      {{"prefix", "s"}, made_in(w, w.srv / "s.pfx", w.srv)},
      {{"deploy", "s", "--bundle", w.bundle}, belongs(w, dir)},
      {{"backup", "s"}, made_in(w, w.srv / "s.backups", w.srv)},
      {{"gate", "s"}, made_in(w, w.srv / "s.gate", w.srv)},
      {{"update", "s"}, belongs(w, dir)},
      {{"cmd", "s", "time", "set", "7"}, belongs(w, dir)},
      {{"cmd", dir.string(), "time"}, belongs(w, dir)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.front());
    const auto before = listings(handed);
    CliResult result = w.run(Who::Root, row.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(listings(handed), before);
  }
  const auto before = listings(handed);
  CliResult status = w.run(Who::Root, {"status", "s"});
  EXPECT_EQ(status.exit_code, 3) << status.err;
  EXPECT_EQ(listings(handed), before);

  // The player's own backup of its server is its own; so is root's of a server it owns.
  CliResult own = w.run(Who::Player, {"backup", "s"});
  EXPECT_EQ(own.exit_code, 0) << own.err;
  EXPECT_EQ(owned_by_root(w.srv), std::vector<std::string>{});
  World root_world;
  CliResult roots = root_world.run(Who::Root, {"backup", "s"});
  EXPECT_EQ(roots.exit_code, 0) << roots.err;
}

// Read-only commands as root on the player's data and game folders run as before and make
// nothing there: no data-folder lock when there is none, and one that is there stays as it is.
TEST(RootRuns, ReadOnlyCommandsMakeNothingInThePlayersFolders) {
  if (!runs_as_root())
    GTEST_SKIP() << kNeedsRoot;
  World w;
  const std::vector<stdfs::path> handed = hand_over(w, {.data = true, .games = true});
  struct Reader {
    std::vector<std::string> args;
    int exit_code;
  };
  const Reader readers[] = {
      {{"library", "list"}, 0},
      {{"profile", "show", "p"}, 0},
      {{"client", "status", "--dir", w.game.string()}, 3},
      {{"report", "--print", "--dir", w.game.string()}, 0},
  };
  for (const bool lock_file : {false, true}) {
    SCOPED_TRACE(lock_file ? "a lock file is there" : "no lock file");
    if (lock_file) {
      write_file(w.env.data_dir / "data-folder.lock", "");
      ASSERT_EQ(::lchown((w.env.data_dir / "data-folder.lock").c_str(), w.player, w.player), 0);
    }
    for (const Reader& reader : readers) {
      SCOPED_TRACE(reader.args.front() + " " + reader.args[1]);
      const auto before = listings(handed);
      CliResult result = w.run(Who::Root, reader.args);
      EXPECT_EQ(result.exit_code, reader.exit_code) << result.err;
      EXPECT_EQ(result.err.find("running as root"), std::string::npos) << result.err;
      EXPECT_EQ(result.err.find("note:"), std::string::npos) << result.err;
      EXPECT_EQ(listings(handed), before);
      EXPECT_EQ(stdfs::exists(w.env.data_dir / "data-folder.lock"), lock_file);
    }
  }
}

// Owners as the file system reports them: in a rootless container the player is uid 0 and its
// files are root's there, so its runs go on. Not root, this process is that player.
TEST(RootRuns, ARootlessContainerRunsOnThePlayersOwnFolders) {
  World w;
  hand_over(w, {.data = true});
  CliResult contained = w.run(Who::PlayerAsRoot, {"profile", "create", "p2"});
  if (contained.exit_code != 0 && contained.err.find("unshare") != std::string::npos)
    GTEST_SKIP() << "no user namespace here: " << contained.err;
  EXPECT_EQ(contained.exit_code, 0) << contained.err;
  EXPECT_TRUE(stdfs::is_directory(w.env.data_dir / "profiles/p2")) << contained.out;
  EXPECT_EQ(owned_by_root(w.env.data_dir), std::vector<std::string>{});
}

// A folder whose owner root cannot read is no reason to refuse: the command fails there as it
// would have.
TEST(RootRuns, AFolderRootCannotReadIsNoReasonToRefuse) {
  if (!runs_as_root())
    GTEST_SKIP() << "needs root: root's run without its DAC capabilities (setpriv) on a folder "
                    "handed to another user id (lchown)";
  World w;
  const stdfs::path closed = w.env.sandbox / "closed";
  stdfs::create_directories(closed);
  give_tree(closed, w.player);
  stdfs::permissions(closed, stdfs::perms::owner_all);
  w.env.vars["QUOL_DATA_DIR"] = (closed / "data").string();
  CliResult unreadable = w.run(Who::RootWithoutDac, {"profile", "create", "p3"});
  EXPECT_EQ(unreadable.exit_code, 1);
  EXPECT_EQ(unreadable.err.find("running as root"), std::string::npos) << unreadable.err;
  EXPECT_NE(unreadable.err.find("Permission denied"), std::string::npos) << unreadable.err;
  EXPECT_EQ(names_in(closed), std::vector<std::string>{});
}

}  // namespace root_runs
}  // namespace quol::test
