// What quolctl makes in folders that two accounts share, and on a disk that sets owners and modes
// itself. A new file is made as the player's own programs make one (mode 0666, a copy of an
// executable 0777) and a new folder with mode 0777, each narrowed by the umask or by the folder's
// default ACL and given no other mode afterwards, so that the other accounts of a shared group
// can write what one account's quolctl made; a write over a file keeps that file's mode; backups
// and restored originals keep the original's; the server's configuration is its owner's alone.
// Where the disk refuses a mode change (exFAT through FUSE, for another account than the one it
// is mounted for), the commands go on with the modes it shows. The suite runs as root: the
// accounts are user ids no account of the machine has.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/accounts.hpp"
#include "support/cli_run.hpp"
#include "support/exfat_disk.hpp"
#include "support/fake_tool.hpp"
#include "support/pe_build.hpp"
#include "support/runtime_bundle.hpp"
#include "support/steam_tree.hpp"
#include "support/temp_dir.hpp"

namespace quol::test {
namespace {

// The game's own file that the runtime bundle also ships: the install keeps it as a backup and
// the uninstall puts it back. Its mode is one no new file gets.
constexpr std::string_view kGamesReadme = "the game's readme";
constexpr mode_t kReadmeMode = 0640;
// The mod's file with execute bits: its copies carry them.
constexpr std::string_view kExecutableName = "launch.sh";
// The server's configuration, which holds passwords.
constexpr std::string_view kSecretName = "enshrouded_server.json";

// How the accounts share the sandbox.
enum class Sharing {
  GroupFolder,  // the group owns every folder, which is group-writable and setgid
  DefaultAcl,   // every folder gives the group rwx in its default ACL
  None,         // the first account's alone
};

// How the sandbox is shared, and the accounts' umask.
struct SharedSetup {
  const char* name;
  Sharing sharing;
  mode_t umask;
};

const SharedSetup kGroupFolder{"GroupFolder", Sharing::GroupFolder, 002};
const SharedSetup kDefaultAcl{"DefaultAcl", Sharing::DefaultAcl, 022};
const SharedSetup kUmask022{"Umask022", Sharing::None, 022};
const SharedSetup kUmask077{"Umask077", Sharing::None, 077};

// The set-up's name, for the parameterised tests' names and messages.
void PrintTo(const SharedSetup* setup, std::ostream* out) {
  *out << setup->name;
}
std::string setup_name(const testing::TestParamInfo<const SharedSetup*>& info) {
  return info.param->name;
}

// A player's world in one sandbox, handed to the first account and shared as the set-up says: a
// runtime bundle that ships a readme, a game folder of its own (copy mode) and Steam's copy under
// Proton (z mode), each holding the game's readme (mode 0640), a Quol mod with an executable and
// a native mod to import, a server instance "s" with a fake steamcmd, and the data folder, the
// home and TMPDIR inside the sandbox. Two accounts of one group run in it.
struct SharedWorld {
  explicit SharedWorld(const SharedSetup& setup) : setup(setup) {
    stdfs::permissions(env.sandbox.path(), stdfs::perms::owner_all | stdfs::perms::group_all |
                                               stdfs::perms::others_read |
                                               stdfs::perms::others_exec);
    bin = env.sandbox / "bin";
    write_script(bin / "wine", "echo wine-9.0\n");
    write_script(bin / "wineserver", "exit 0\n");
    write_fake_steamcmd(bin);
    env.vars["PATH"] = path_with(bin);
    write_file(env.home / ".config/quol/instances/s.toml",
               fmt::format("dir = \"{}\"\nwine = \"system\"\n", (env.sandbox / "srv/s").string()));

    bundle = build_runtime_bundle(env.sandbox / "bundle",
                                  {.files = {{"core", "dinput8.dll", quol_proxy_dll("1.0.0")},
                                             {"core", "quol/quol-core.dll", "core"},
                                             {"core", "readme.txt", "the runtime's readme"}}})
                 .string();
    const stdfs::path mods = env.sandbox / "mods";
    write_file(
        mods / "x/quol.mod.json",
        R"({"id": "x", "version": "1.0.0", "apiVersion": "0.2", "name": "x", "side": "both"})");
    write_file(mods / "x/bin/Mod.dll", "code of x");
    stdfs::permissions(write_file(mods / "x/bin" / kExecutableName, "#!/bin/sh\n"),
                       stdfs::perms::owner_all | stdfs::perms::group_read |
                           stdfs::perms::group_exec | stdfs::perms::others_read |
                           stdfs::perms::others_exec);
    write_file(mods / "n/native.json",
               R"({"id": "n", "version": "1.0.0", "dlls": ["n.dll"], "phase": "dllmain"})");
    write_file(mods / "n/n.dll", build_pe({.exports = {"SomeExport"}}).bytes);
    mod_folders = {(mods / "x").string(), (mods / "n").string()};

    game = env.sandbox / "game";
    write_game(game);
    make_library(env.steam_root);
    write_library_folders(env.steam_root, {env.steam_root});
    make_proton_prefix(env.steam_root, 1203620, user_reg_with_dinput8("native,builtin"));
    steam_game = make_steam_game(env.steam_root, 1203620, "enshrouded.exe");
    write_game(steam_game);
    share();
  }

  // Writes the game's files into `folder`: the executable and the readme.
  static void write_game(const stdfs::path& folder) {
    write_file(folder / "enshrouded.exe", "the game");
    stdfs::permissions(write_file(folder / "readme.txt", kGamesReadme),
                       static_cast<stdfs::perms>(kReadmeMode));
  }

  // Hands the sandbox to the first account and shares it with the group as the set-up says.
  void share() {
    const stdfs::path root = env.sandbox.path();
    if (setup.sharing != Sharing::GroupFolder) {
      ASSERT_NO_FATAL_FAILURE(give_tree(root, first.uid, first.gid));
      if (setup.sharing == Sharing::DefaultAcl) {
        const std::string entry = fmt::format("g:{}:rwx", group);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-R", "-m", fmt::format("g:{}:rwX", group), root.string()},
              {"-R", "-d", "-m", entry, root.string()}}) {
          CliResult set = run_program("/usr/bin/setfacl", args, env.vars, root);
          ASSERT_EQ(set.exit_code, 0) << set.err;
        }
      }
    } else {
      ASSERT_NO_FATAL_FAILURE(share_with_group_folders());
    }
    // The game's readme keeps a mode of its own.
    for (const stdfs::path& folder : {game, steam_game})
      stdfs::permissions(folder / "readme.txt", static_cast<stdfs::perms>(kReadmeMode));
  }

  // Gives the sandbox to the group: every entry group-writable, every folder setgid.
  void share_with_group_folders() {
    const stdfs::path root = env.sandbox.path();
    give_tree(root, first.uid, group);
    const auto group_may_write = [](const stdfs::path& path) {
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
      if (S_ISLNK(st.st_mode))
        return;
      mode_t mode = (st.st_mode & 07777) | S_IRGRP | S_IWGRP;
      if (S_ISDIR(st.st_mode))
        mode |= S_IXGRP | S_ISGID;
      else if (st.st_mode & S_IXUSR)
        mode |= S_IXGRP;
      ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    };
    group_may_write(root);
    for (const auto& entry : stdfs::recursive_directory_iterator(root))
      group_may_write(entry.path());
  }

  CliResult run(const Account& who, const std::vector<std::string>& args) const {
    return run_quolctl_as(env, who, setup.umask, args);
  }

  // Runs a shell line as `who` under the set-up's umask, with `words` as $1, $2, ...
  CliResult shell(const Account& who, const std::string& line,
                  const std::vector<std::string>& words) const {
    std::vector<std::string> args = {"-c", line, "sh"};
    args.insert(args.end(), words.begin(), words.end());
    return run_as(who, setup.umask, "/bin/sh", args, env.vars, env.sandbox.path());
  }

  const SharedSetup& setup;
  std::uint32_t group = unlisted_gid();
  // Two accounts of the group, each with a primary group of its own.
  Account first{.uid = unlisted_uid(), .gid = unlisted_gid(group + 1), .groups = {group}};
  Account second{
      .uid = unlisted_uid(first.uid + 1), .gid = unlisted_gid(first.gid + 1), .groups = {group}};
  CliEnv env;
  stdfs::path bin;
  std::string bundle;
  std::vector<std::string> mod_folders;
  stdfs::path game;
  stdfs::path steam_game;
};

// An entry of a tree as a command found it: enough to tell a new entry, a replaced one and one
// moved from elsewhere in the tree.
struct Entry {
  stdfs::file_type type = stdfs::file_type::none;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  mode_t mode = 0;
  bool original = false;  // a file holding the game's readme

  bool same_file(const Entry& other) const {
    return inode == other.inode && size == other.size && mtime_ns == other.mtime_ns;
  }
};
using Tree = std::map<stdfs::path, Entry>;

Tree snapshot(const stdfs::path& root) {
  Tree tree;
  for (const auto& item : stdfs::recursive_directory_iterator(root)) {
    struct stat st {};
    if (::lstat(item.path().c_str(), &st) != 0)
      continue;
    const stdfs::file_type type = item.symlink_status().type();
    tree[item.path()] = Entry{type,
                              st.st_ino,
                              st.st_size,
                              st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                              st.st_mode & 07777,
                              type == stdfs::file_type::regular &&
                                  static_cast<std::size_t>(st.st_size) == kGamesReadme.size() &&
                                  read_file(item.path()) == kGamesReadme};
  }
  return tree;
}

// The permission bits that the copy at `path` may not give, since no copy lets a class read what
// its source keeps from it: all of the group's where the source denies the group read, all of
// others' where it denies others read. The sources known here are those of the game's config
// copy (<game>/quol/profiles/<id>/config/...: the data folder's profiles/<id>/config/...); none
// for any other path.
mode_t withheld_by_source(const SharedWorld& w, const stdfs::path& path) {
  const stdfs::path relative = path.lexically_relative(w.game / "quol/profiles");
  auto part = relative.begin();
  if (part == relative.end() || *part == ".." || ++part == relative.end() || *part != "config")
    return 0;
  struct stat source {};
  const stdfs::path from = w.env.data_dir / "profiles" / relative;
  if (::lstat(from.c_str(), &source) != 0 || !S_ISREG(source.st_mode))
    return 0;
  return ((source.st_mode & S_IRGRP) ? 0 : 070) | ((source.st_mode & S_IROTH) ? 0 : 007);
}

// The entries that a command run by `who` made or replaced between `before` and `after`, each
// with the way its permissions differ from what the rules ask; one line each, none when all
// agree. A new entry is compared with what `who`'s own programs make in the same folder; a
// backup or restored original of the game's readme, a file written over (less the rights its
// source withholds), an entry moved within the tree and the server's configuration with the mode
// each keeps.
std::vector<std::string> misfits(const SharedWorld& w, const Account& who, const Tree& before,
                                 const Tree& after) {
  std::vector<std::string> found;
  std::map<stdfs::path, std::optional<MadeThere>> references;
  const auto reference = [&](const stdfs::path& folder) -> const std::optional<MadeThere>& {
    auto [at, added] = references.try_emplace(folder);
    if (added)
      at->second = made_there(who, w.setup.umask, folder);
    return at->second;
  };
  const auto moved_from = [&](const Entry& entry) -> const Entry* {
    for (const auto& [path, earlier] : before) {
      if (earlier.type == entry.type && earlier.same_file(entry))
        return &earlier;
    }
    return nullptr;
  };
  const auto relative = [&](const stdfs::path& path) {
    return path.lexically_relative(w.env.sandbox.path()).string();
  };
  for (const auto& [path, entry] : after) {
    if (entry.type != stdfs::file_type::regular && entry.type != stdfs::file_type::directory)
      continue;
    const auto earlier = before.find(path);
    // The game's file that the install displaced into its backups makes way for a new one.
    const bool is_new = earlier == before.end() || earlier->second.type != entry.type ||
                        (earlier->second.original && !entry.original);
    // A folder that was there, and a file neither written nor given another mode, are the
    // command's no more.
    if (!is_new && (entry.type == stdfs::file_type::directory ||
                    (earlier->second.same_file(entry) && earlier->second.mode == entry.mode)))
      continue;
    const std::optional<Permissions> got = permissions_of(path);
    if (!got) {
      found.push_back(relative(path) + ": unreadable");
      continue;
    }
    // A mode that comes from elsewhere: only the permission bits are compared.
    std::optional<mode_t> kept;
    const char* why = "";
    if (entry.original) {
      kept = kReadmeMode;
      why = "the game's original";
    } else if (path.filename() == kSecretName) {
      kept = 0600;
      why = "the server's configuration";
    } else if (!is_new) {
      kept = earlier->second.mode & ~withheld_by_source(w, path);
      why = "the file it replaced";
    } else if (const Entry* moved = moved_from(entry)) {
      kept = moved->mode;
      why = "where it was moved from";
    }
    if (kept) {
      if (got->mode != *kept) {
        found.push_back(
            fmt::format("{}: mode {:04o}, {:04o} of {}", relative(path), got->mode, *kept, why));
      }
      continue;
    }
    const std::optional<MadeThere>& there = reference(path.parent_path());
    if (!there) {
      found.push_back(
          fmt::format("{}: no entry of the account's could be made beside it", relative(path)));
      continue;
    }
    const bool folder = entry.type == stdfs::file_type::directory;
    const Permissions& want = folder                               ? there->folder
                              : path.filename() == kExecutableName ? there->executable
                                                                   : there->file;
    if (*got != want) {
      found.push_back(fmt::format("{}: {}, the account's own {} there: {}", relative(path),
                                  describe(*got), folder ? "folder" : "file", describe(want)));
    }
  }
  return found;
}

// A command of the player's walk and what the player changed before it.
struct Step {
  const char* what;
  std::vector<std::string> (*args)(const SharedWorld& w);
  void (*first)(const SharedWorld& w) = nullptr;
};

const Step kImport{"library import", [](const SharedWorld& w) {
                     std::vector<std::string> args = {"library", "import"};
                     args.insert(args.end(), w.mod_folders.begin(), w.mod_folders.end());
                     return args;
                   }};
const Step kCreate{"profile create", [](const SharedWorld&) {
                     return std::vector<std::string>{"profile", "create", "p"};
                   }};
// The profile's record, which the command writes again, narrowed by the player first.
const Step kAdd{"profile add",
                [](const SharedWorld&) {
                  return std::vector<std::string>{"profile", "add", "p", "quol:x", "native:n"};
                },
                [](const SharedWorld& w) {
                  stdfs::permissions(w.env.data_dir / "profiles/p/meta.json",
                                     stdfs::perms::owner_read | stdfs::perms::owner_write);
                }};
const Step kInstall{
    "client install on a folder of its own", [](const SharedWorld& w) {
      return std::vector<std::string>{"client", "install", w.bundle, "--dir", w.game.string()};
    }};
const Step kInstallSteam{"client install on Steam's copy", [](const SharedWorld& w) {
                           return std::vector<std::string>{"client", "install", w.bundle, "--real"};
                         }};
const Step kActivateCopy{
    "client activate in copy mode", [](const SharedWorld& w) {
      return std::vector<std::string>{"client", "activate", "p", "--dir", w.game.string()};
    }};
const Step kActivateZ{"client activate in z mode", [](const SharedWorld&) {
                        return std::vector<std::string>{"client", "activate", "p", "--real"};
                      }};
// The records and copies that the next activation writes again, narrowed by the player (under
// umask 077 given the group's read: the config copy's native.json then loses it again, since
// its source in the data folder denies the group read).
const Step kActivateCopyOverNarrowed{
    "client activate in copy mode again, over files the player narrowed", kActivateCopy.args,
    [](const SharedWorld& w) {
      for (const stdfs::path& file :
           {w.game / "quol/profile.json", w.game / "quol/profiles/p/config/native.json"})
        stdfs::permissions(
            file, stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read);
      for (const auto& entry : stdfs::directory_iterator(w.env.data_dir / "installs")) {
        if (entry.path().string().ends_with(".active.json"))
          stdfs::permissions(entry.path(), stdfs::perms::owner_read | stdfs::perms::owner_write);
      }
    }};
const Step kDeactivateCopy{"client activate --deactivate in copy mode", [](const SharedWorld& w) {
                             return std::vector<std::string>{"client", "activate", "--deactivate",
                                                             "--dir", w.game.string()};
                           }};
const Step kDeactivateZ{
    "client activate --deactivate in z mode", [](const SharedWorld&) {
      return std::vector<std::string>{"client", "activate", "--deactivate", "--real"};
    }};
const Step kUninstall{
    "client uninstall on a folder of its own", [](const SharedWorld& w) {
      return std::vector<std::string>{"client", "uninstall", "--dir", w.game.string()};
    }};
const Step kUninstallSteam{"client uninstall on Steam's copy", [](const SharedWorld&) {
                             return std::vector<std::string>{"client", "uninstall", "--real"};
                           }};
const Step kServerInstall{"server install", [](const SharedWorld&) {
                            return std::vector<std::string>{"install", "s"};
                          }};

// Runs the steps as `who`, each to exit 0.
void run_steps(const SharedWorld& w, const Account& who, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    CliResult result = w.run(who, step.args(w));
    ASSERT_EQ(result.exit_code, 0) << step.what << "\n" << result.out << result.err;
  }
}

// Why a set-up cannot be made here; nothing when it can.
std::optional<std::string> unavailable(const SharedSetup& setup) {
  if (::geteuid() != 0)
    return "the accounts are other user ids, which only root can run as";
  if (setup.sharing == Sharing::DefaultAcl) {
    if (::access("/usr/bin/setfacl", X_OK) != 0)
      return "setfacl is not installed (Debian package acl)";
    TempDir probe;
    if (run_program("/usr/bin/setfacl", {"-d", "-m", "g:0:rwx", probe.path().string()}, {},
                    probe.path())
            .exit_code != 0)
      return "the file system of the test folders keeps no ACLs";
  }
  return std::nullopt;
}

// A test in the world of a set-up, skipped where the set-up cannot be made.
class InSharedWorld : public testing::TestWithParam<const SharedSetup*> {
 protected:
  void SetUp() override {
    if (auto why = unavailable(*GetParam()))
      GTEST_SKIP() << *why;
    world.emplace(*GetParam());
  }

  std::optional<SharedWorld> world;
};

class ThePlayersWalk : public InSharedWorld {};

// The player's walk in a set-up: after each command, every entry it made or replaced has the
// permissions the rules ask for, and at the end the game's original is back with its mode.
TEST_P(ThePlayersWalk, EveryEntryACommandMakesIsMadeAsThePlayersOwnProgramsMakeIt) {
  SharedWorld& w = *world;
  const Step walk[] = {kImport,         kCreate,       kAdd,       kInstall,
                       kInstallSteam,   kActivateCopy, kActivateZ, kActivateCopyOverNarrowed,
                       kDeactivateCopy, kDeactivateZ,  kUninstall, kUninstallSteam,
                       kServerInstall};
  for (const Step& step : walk) {
    SCOPED_TRACE(step.what);
    if (step.first != nullptr)
      step.first(w);
    const Tree before = snapshot(w.env.sandbox.path());
    CliResult result = w.run(w.first, step.args(w));
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(misfits(w, w.first, before, snapshot(w.env.sandbox.path())),
              std::vector<std::string>{});
  }
  for (const stdfs::path& folder : {w.game, w.steam_game}) {
    EXPECT_EQ(read_file(folder / "readme.txt"), kGamesReadme);
    EXPECT_EQ(stdfs::status(folder / "readme.txt").permissions(),
              static_cast<stdfs::perms>(kReadmeMode));
  }
}

INSTANTIATE_TEST_SUITE_P(SharedFolders, ThePlayersWalk,
                         testing::Values(&kGroupFolder, &kDefaultAcl, &kUmask022, &kUmask077),
                         setup_name);

// What the second account of the group does in the game folder after the first account's
// activations.
struct Turn {
  const char* what;
  CliResult (*run)(const SharedWorld& w);
};

const Turn kSecondAccountsTurns[] = {
    {"writes a new file into the game's log folder",
     [](const SharedWorld& w) {
       return w.shell(w.second, "mkdir -p \"$1\" && echo a line > \"$1/second.log\"",
                      {(w.game / "quol/logs").string()});
     }},
    {"writes a new file into the placed mod's folder",
     [](const SharedWorld& w) {
       return w.shell(w.second, "echo a note > \"$1/second.txt\"",
                      {(w.game / "quol/profiles/p/quol/x").string()});
     }},
    {"writes over a file of the config copy",
     [](const SharedWorld& w) {
       const stdfs::path file = w.game / "quol/profiles/p/config/native.json";
       return w.shell(w.second, "printf %s \"$2\" > \"$1\"", {file.string(), read_file(file)});
     }},
    {"activates in copy mode",
     [](const SharedWorld& w) { return w.run(w.second, kActivateCopy.args(w)); }},
    {"deactivates in copy mode",
     [](const SharedWorld& w) { return w.run(w.second, kDeactivateCopy.args(w)); }},
    {"activates in z mode",
     [](const SharedWorld& w) { return w.run(w.second, kActivateZ.args(w)); }},
    {"deactivates in z mode",
     [](const SharedWorld& w) { return w.run(w.second, kDeactivateZ.args(w)); }},
};

// A lock file the first account made, and whether a run that cannot open it goes on (with a
// note naming it) or stops (with an error naming it).
struct LockCase {
  const char* what;
  stdfs::path (*path)(const SharedWorld& w);
  bool run_goes_on;
};

const LockCase kLocks[] = {
    {"the game folder's placement lock",
     [](const SharedWorld& w) { return w.game / "quol/state/engine-mods.lock"; }, false},
    {"the data folder's lock",
     [](const SharedWorld& w) { return w.env.data_dir / "data-folder.lock"; }, true},
};

class TheGroupsSecondAccount : public InSharedWorld {};

// After the first account imported, made the profile, installed and activated it in both path
// modes, the second account of the group writes into what that made and activates and
// deactivates the profile; also where the first account's lock files are 0644, as an earlier
// release left them, which it locks without a word about them. Where it cannot open a lock at
// all, the note or the error names the lock.
TEST_P(TheGroupsSecondAccount, WritesIntoWhatTheFirstMadeAndActivates) {
  SharedWorld& w = *world;
  ASSERT_NO_FATAL_FAILURE(run_steps(
      w, w.first, {kImport, kCreate, kAdd, kInstall, kInstallSteam, kActivateZ, kActivateCopy}));
  for (const Turn& turn : kSecondAccountsTurns) {
    CliResult result = turn.run(w);
    EXPECT_EQ(result.exit_code, 0) << turn.what << "\n" << result.out << result.err;
  }

  for (const LockCase& lock_case : kLocks) {
    SCOPED_TRACE(lock_case.what);
    const stdfs::path lock = lock_case.path(w);
    ASSERT_NO_FATAL_FAILURE(run_steps(w, w.first, {kActivateCopy}));
    const stdfs::perms made = stdfs::status(lock).permissions();
    stdfs::permissions(lock, stdfs::perms::owner_read | stdfs::perms::owner_write |
                                 stdfs::perms::group_read | stdfs::perms::others_read);
    for (const Step& step : {kActivateCopy, kDeactivateCopy}) {
      CliResult result = w.run(w.second, step.args(w));
      EXPECT_EQ(result.exit_code, 0) << step.what << "\n" << result.out << result.err;
      EXPECT_EQ(result.err.find(lock.string()), std::string::npos) << result.err;
    }
    stdfs::permissions(lock, stdfs::perms::owner_read | stdfs::perms::owner_write);
    CliResult unopened = w.run(w.second, kActivateCopy.args(w));
    EXPECT_EQ(unopened.exit_code, lock_case.run_goes_on ? 0 : 1) << unopened.out << unopened.err;
    EXPECT_NE(unopened.err.find(lock.string()), std::string::npos) << unopened.err;
    stdfs::permissions(lock, made);
  }
}

INSTANTIATE_TEST_SUITE_P(SharedFolders, TheGroupsSecondAccount,
                         testing::Values(&kGroupFolder, &kDefaultAcl), setup_name);

// A config file kept from the other accounts, and the entry whose mode keeps it from them: the
// file itself, or the folder that holds it.
struct KeptFile {
  const char* file;
  const char* guard;
};

// The file of the player's config that every account may read (mode 0644): each copy of it is
// made as a new file of the player's (0664 under the set-ups' umask or default ACL).
constexpr const char* kSharedConfig = "shared.cfg";

// Writes `text` to `file` as `who` under the set-up's umask, with the folders on its way, and
// gives the file `mode` (an octal text for chmod).
void write_as(const SharedWorld& w, const Account& who, const stdfs::path& file,
              const std::string& text, const char* mode) {
  CliResult written = w.shell(who,
                              "mkdir -p \"$(dirname \"$1\")\" && printf %s \"$2\" > \"$1\" && "
                              "chmod \"$3\" \"$1\"",
                              {file.string(), text, mode});
  ASSERT_EQ(written.exit_code, 0) << file << "\n" << written.err;
}

// The stored profile's config folder in the data folder, and the game's copy of it.
stdfs::path data_config(const SharedWorld& w, const char* profile) {
  return w.env.data_dir / "profiles" / profile / "config";
}
stdfs::path game_config(const SharedWorld& w) {
  return w.game / "quol/profiles/p/config";
}

// A step of the walk over private config files: what the player or the game does first, the
// command, the config folder it makes (none when it makes none) and the files that are private
// from then on.
struct PrivacyStep {
  Step step;
  stdfs::path (*makes)(const SharedWorld& w);
  std::vector<KeptFile> kept;
};

const PrivacyStep kPrivacyWalk[] = {
    {{"client activate in copy mode, the config holding a 0600 file and a 0700 folder",
      kActivateCopy.args,
      [](const SharedWorld& w) {
        const stdfs::path config = data_config(w, "p");
        write_as(w, w.first, config / kSharedConfig, "everyone's\n", "644");
        write_as(w, w.first, config / "graphics.cfg", "quality = high\n", "664");
        write_as(w, w.first, config / "settings.cfg", "volume = 3\n", "664");
        write_as(w, w.first, config / "server.cfg", "password = a secret\n", "600");
        write_as(w, w.first, config / "keys/keys.cfg", "key = another secret\n", "664");
        ASSERT_EQ(::chmod((config / "keys").c_str(), 0700), 0);
      }},
     game_config,
     {{"server.cfg", "server.cfg"}, {"keys/keys.cfg", "keys"}}},
    {{"client activate again, after the game wrote a new file and a private folder and narrowed "
      "a file of its copy",
      kActivateCopy.args,
      [](const SharedWorld& w) {
        write_as(w, w.first, game_config(w) / "progress.cfg", "chapter = 2\n", "600");
        write_as(w, w.first, game_config(w) / "graphics.cfg", "quality = low\n", "600");
        write_as(w, w.first, game_config(w) / "cloud/token.cfg", "token = 3\n", "644");
        ASSERT_EQ(::chmod((game_config(w) / "cloud").c_str(), 0700), 0);
      }},
     nullptr,
     {{"progress.cfg", "progress.cfg"},
      {"graphics.cfg", "graphics.cfg"},
      {"cloud/token.cfg", "cloud"}}},
    {{"client activate again, after the player edited and narrowed a file the game's copy has",
      kActivateCopy.args,
      [](const SharedWorld& w) {
        write_as(w, w.first, data_config(w, "p") / "settings.cfg", "volume = 7\n", "600");
      }},
     nullptr,
     {{"settings.cfg", "settings.cfg"}}},
    {{"profile create --copy-from",
      [](const SharedWorld&) {
        return std::vector<std::string>{"profile", "create", "q", "--copy-from", "p"};
      }},
     [](const SharedWorld& w) { return data_config(w, "q"); },
     {}},
};

// Runs cat on `file` as `who`: exit 0 when that account may read it.
CliResult read_as(const SharedWorld& w, const Account& who, const stdfs::path& file) {
  return run_as(who, w.setup.umask, "/bin/cat", {file.string()}, w.env.vars, w.env.sandbox.path());
}

class ThePlayersPrivateFiles : public InSharedWorld {};

// The player keeps config files from the other accounts of the computer (a 0600 file, a file in
// a 0700 folder); the game narrows files of its copy, and the player a file the game's copy
// already has. After each step no copy of a kept file (the game's config copy, the data folder's
// config that the game's changes come back into, another profile's copy) can be read by the
// group's second account or by an account outside the group, and the entry that keeps it gives
// group and others no right; a file every account may read still can be read in every copy.
TEST_P(ThePlayersPrivateFiles, NoCopyLetsAnotherAccountReadWhatThePlayerKeptFromIt) {
  SharedWorld& w = *world;
  const Account outsider{.uid = unlisted_uid(w.second.uid + 1),
                         .gid = unlisted_gid(w.second.gid + 1)};
  const std::pair<const char*, const Account*> readers[] = {
      {"the group's second account", &w.second}, {"an account outside the group", &outsider}};
  ASSERT_NO_FATAL_FAILURE(run_steps(w, w.first, {kCreate, kInstall}));

  std::vector<stdfs::path> configs = {data_config(w, "p")};
  std::vector<KeptFile> kept;
  for (const PrivacyStep& stage : kPrivacyWalk) {
    SCOPED_TRACE(stage.step.what);
    if (stage.step.first != nullptr) {
      ASSERT_NO_FATAL_FAILURE(stage.step.first(w));
    }
    ASSERT_NO_FATAL_FAILURE(run_steps(w, w.first, {stage.step}));
    if (stage.makes != nullptr)
      configs.push_back(stage.makes(w));
    kept.insert(kept.end(), stage.kept.begin(), stage.kept.end());

    for (const stdfs::path& config : configs) {
      for (const KeptFile& file : kept) {
        const stdfs::path path = config / file.file;
        ASSERT_TRUE(stdfs::is_regular_file(path)) << path;
        const std::optional<Permissions> guard = permissions_of(config / file.guard);
        ASSERT_TRUE(guard) << config / file.guard;
        EXPECT_EQ(guard->mode & 077, 0u) << config / file.guard << ": " << describe(*guard);
        for (const auto& [who, account] : readers) {
          CliResult read = read_as(w, *account, path);
          EXPECT_TRUE(read.exit_code != 0 &&
                      read.err.find("Permission denied") != std::string::npos)
              << who << " read " << path << " (exit " << read.exit_code << ") " << read.err;
        }
      }
      const stdfs::path shared = config / kSharedConfig;
      const std::optional<Permissions> made = permissions_of(shared);
      ASSERT_TRUE(made) << shared;
      EXPECT_EQ(made->mode & 0777, config == configs.front() ? 0644u : 0664u) << shared;
      for (const auto& [who, account] : readers) {
        CliResult read = read_as(w, *account, shared);
        EXPECT_EQ(read.exit_code, 0) << who << " " << shared << "\n" << read.err;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SharedFolders, ThePlayersPrivateFiles,
                         testing::Values(&kGroupFolder, &kDefaultAcl), setup_name);

// The regular files below `folder` that are empty, but for lock files (empty by nature).
std::vector<std::string> empty_files(const stdfs::path& folder) {
  std::vector<std::string> empty;
  for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && !entry.is_symlink() && entry.file_size() == 0 &&
        entry.path().extension() != ".lock")
      empty.push_back(entry.path().lexically_relative(folder).string());
  }
  return empty;
}

// Runs a step on the exFAT disk's game folder as `who`: it exits 0 (a fatal failure when not,
// since the next steps build on it) and leaves no empty file there.
void run_on_disk(const SharedWorld& w, const Account& who, const Step& step) {
  CliResult result = w.run(who, step.args(w));
  ASSERT_EQ(result.exit_code, 0) << step.what << "\n" << result.out << result.err;
  EXPECT_EQ(empty_files(w.game), std::vector<std::string>{}) << step.what;
}

// Makes the profile as the first account and puts the game folder of its own on `disk`.
void play_on(SharedWorld& w, const ExfatDisk& disk) {
  ASSERT_EQ(disk.error, "");
  ASSERT_NO_FATAL_FAILURE(run_steps(w, w.first, {kImport, kCreate, kAdd}));
  w.game = disk.root() / "game";
  SharedWorld::write_game(w.game);
}

// A game folder on an exFAT disk mounted for every account (mode 0777 everywhere, root's): an
// ordinary player installs over the game's readme, activates the profile in copy mode,
// deactivates and uninstalls, though no mode can be set there; the readme comes back whole.
TEST(ExfatDisk, APlayerRunsTheWalkOnADiskMountedForEveryone) {
  if (auto why = ExfatDisk::unavailable())
    GTEST_SKIP() << *why;
  SharedWorld w(kUmask022);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  ExfatDisk disk(w.env.sandbox / "exfat", "umask=000");
  ASSERT_NO_FATAL_FAILURE(play_on(w, disk));
  for (const Step& step : {kInstall, kActivateCopy, kDeactivateCopy, kUninstall})
    ASSERT_NO_FATAL_FAILURE(run_on_disk(w, w.first, step));
  EXPECT_EQ(read_file(w.game / "readme.txt"), kGamesReadme);
}

// A game folder on an exFAT disk mounted for the first account and the group (uid=, gid=,
// umask=002), the data folder shared in a setgid folder of the group: the second account takes
// out what the first installed and gets the game's readme back; after the first account
// installs again, the second activates the profile and deactivates it.
TEST(ExfatDisk, TheGroupsSecondAccountWorksOnADiskMountedForTheFirst) {
  if (auto why = ExfatDisk::unavailable())
    GTEST_SKIP() << *why;
  SharedWorld w(kGroupFolder);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  ExfatDisk disk(w.env.sandbox / "exfat",
                 fmt::format("uid={},gid={},umask=002", w.first.uid, w.group));
  ASSERT_NO_FATAL_FAILURE(play_on(w, disk));
  ASSERT_NO_FATAL_FAILURE(run_on_disk(w, w.first, kInstall));
  ASSERT_NO_FATAL_FAILURE(run_on_disk(w, w.second, kUninstall));
  EXPECT_EQ(read_file(w.game / "readme.txt"), kGamesReadme);
  ASSERT_NO_FATAL_FAILURE(run_on_disk(w, w.first, kInstall));
  ASSERT_NO_FATAL_FAILURE(run_on_disk(w, w.second, kActivateCopy));
  ASSERT_NO_FATAL_FAILURE(run_on_disk(w, w.second, kDeactivateCopy));
}

}  // namespace
}  // namespace quol::test
