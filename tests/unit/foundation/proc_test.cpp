#include "manage/foundation/proc.hpp"

#include <unistd.h>

#include <algorithm>
#include <span>
#include <thread>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "host/clock.hpp"
#include "host/fs.hpp"
#include "host/process.hpp"
#include "host/procfs.hpp"
#include "manage/foundation/paths.hpp"
#include "support/idle_process.hpp"
#include "support/temp_dir.hpp"
#include "support/user_namespace.hpp"

namespace quol::proc {
namespace {

namespace stdfs = std::filesystem;
using host::process::Child;
using host::process::Command;

// A copy of /bin/sleep under `path`, so that a real process runs under the name the test needs.
void copy_sleep(const stdfs::path& path) {
  stdfs::create_directories(path.parent_path());
  stdfs::remove(path);  // a copy over a program that has just run fails (ETXTBSY)
  ASSERT_TRUE(host::fs::copy_file("/bin/sleep", path, host::fs::CopyModes::New));
}

// The new program's argument vector shows in /proc a moment after the start returns.
void wait_for_exec(std::uint32_t pid) {
  for (int i = 0; i < 400; ++i) {
    auto argv = host::procfs::cmdline(pid);
    if (argv && !argv->empty())
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "process " << pid << " shows no command line";
}

Child start(Command command) {
  command.arg("30");
  auto child = host::process::spawn(command);
  EXPECT_TRUE(child) << (child ? "" : host::describe(child.error()));
  if (!child)
    return Child();
  wait_for_exec(static_cast<std::uint32_t>(child->pid()));
  return std::move(*child);
}

std::uint32_t pid_of(const Child& child) {
  return static_cast<std::uint32_t>(child.pid());
}

std::string windows_text(const stdfs::path& path, char drive = 'Z') {
  std::string text = std::string{drive, ':'} + path.native();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

TEST(ProcessLookup, NativeProcessesByFolderAndName) {
  test::TempDir tmp;
  copy_sleep(tmp / "game/enshrouded.exe");
  copy_sleep(tmp / "other/enshrouded.exe");
  copy_sleep(tmp / "game/enshrouded_server.exe");
  stdfs::create_directory_symlink(tmp / "game", tmp / "link");
  Child first = start(Command(tmp / "game/enshrouded.exe"));
  Child second = start(Command(tmp / "game/enshrouded.exe"));
  Child elsewhere = start(Command(tmp / "other/enshrouded.exe"));
  Child server = start(Command(tmp / "game/enshrouded_server.exe"));
  // A program whose file is removed (or replaced by an update) while it runs.
  copy_sleep(tmp / "updated/enshrouded.exe");
  Child updated = start(Command(tmp / "updated/enshrouded.exe"));
  stdfs::remove(tmp / "updated/enshrouded.exe");
  const std::uint32_t lowest = std::min(pid_of(first), pid_of(second));

  const stdfs::path game_exe = tmp / "game/enshrouded.exe";
  struct Case {
    stdfs::path folder;
    const char* name;
    std::optional<std::uint32_t> pid;
    stdfs::path exe = {};
  };
  const Case cases[] = {
      // ASCII case of the name ignored; of two copies the lowest pid wins.
      {tmp / "game", "ENSHROUDED.EXE", lowest, game_exe},
      {tmp / "link", "enshrouded.exe", lowest, game_exe},   // the folder through a link
      {tmp / "game/", "enshrouded.exe", lowest, game_exe},  // a trailing separator
      {tmp / "GAME", "enshrouded.exe", lowest, game_exe},   // the folder in another case
      {tmp / "other", "enshrouded.exe", pid_of(elsewhere), tmp / "other/enshrouded.exe"},
      {tmp / "updated", "enshrouded.exe", pid_of(updated), tmp / "updated/enshrouded.exe"},
      {tmp.path(), "enshrouded.exe", std::nullopt},  // not directly in the folder
      {tmp / "game/sub", "enshrouded.exe", std::nullopt},
      // Its kernel name (comm) is cut to 15 bytes.
      {tmp / "game", "enshrouded_server.exe", pid_of(server), tmp / "game/enshrouded_server.exe"},
      {tmp / "game", "ENSHROUDED\xC3\x89.exe", std::nullopt},
      {tmp / "game", "nothing.exe", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.native() + " " + c.name);
    auto found = find_process_in_folder(c.folder, c.name);
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_EQ(found->has_value(), c.pid.has_value());
    if (!c.pid)
      continue;
    EXPECT_EQ((*found)->pid, *c.pid);
    EXPECT_EQ((*found)->exe, c.exe);
  }

  auto listed = list_processes("Enshrouded.exe");
  ASSERT_TRUE(listed);
  std::vector<std::uint32_t> pids;
  for (const ProcessInfo& p : *listed) {
    EXPECT_EQ(p.name, "enshrouded.exe");
    pids.push_back(p.pid);
  }
  EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end()));
  for (const Child* child : {&first, &second, &elsewhere}) {
    EXPECT_NE(std::find(pids.begin(), pids.end(), pid_of(*child)), pids.end());
  }
  EXPECT_EQ(std::find(pids.begin(), pids.end(), pid_of(server)), pids.end());

  auto all = list_processes(std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_TRUE(std::any_of(all->begin(), all->end(), [](const ProcessInfo& p) {
    return p.pid == static_cast<std::uint32_t>(::getpid());
  }));
  EXPECT_TRUE(
      std::none_of(all->begin(), all->end(), [](const ProcessInfo& p) { return p.pid == 0; }));
}

TEST(ProcessLookup, WineProcessesByArgv0AndPrefix) {
  test::TempDir tmp;
  copy_sleep(tmp / "bin/wine64-preloader");
  stdfs::create_directories(tmp / "server");
  // The image itself need not exist: the path is mapped, not read.
  const std::string argv0 = windows_text(tmp / "server/enshrouded_server.exe");

  stdfs::create_directories(tmp / "pfx/dosdevices");
  stdfs::create_directory_symlink("/", tmp / "pfx/dosdevices/z:");
  Command with_prefix(tmp / "bin/wine64-preloader");
  with_prefix.argv0 = argv0;
  with_prefix.env("WINEPREFIX", (tmp / "pfx").native());
  Child wine = start(with_prefix);

  // Without WINEPREFIX, Wine's default prefix ~/.wine of the process.
  stdfs::create_directories(tmp / "home/.wine/dosdevices");
  stdfs::create_directory_symlink("/", tmp / "home/.wine/dosdevices/z:");
  copy_sleep(tmp / "bin2/wine64-preloader");
  Command default_prefix(tmp / "bin2/wine64-preloader");
  default_prefix.argv0 = windows_text(tmp / "srv2/enshrouded_server.exe");
  default_prefix.env_remove("WINEPREFIX").env("HOME", (tmp / "home").native());
  Child wine2 = start(default_prefix);

  auto found = find_process_in_folder(tmp / "server", "enshrouded_server.exe");
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->pid, pid_of(wine));
  EXPECT_EQ((*found)->name, "enshrouded_server.exe");
  EXPECT_EQ((*found)->exe, tmp / "server/enshrouded_server.exe");
  EXPECT_FALSE(find_process_in_folder(tmp / "bin", "wine64-preloader")->has_value());
  EXPECT_FALSE(find_process_in_folder(tmp.path(), "enshrouded_server.exe")->has_value());

  auto second = find_process_in_folder(tmp / "srv2", "enshrouded_server.exe");
  ASSERT_TRUE(second && second->has_value());
  EXPECT_EQ((*second)->pid, pid_of(wine2));
}

// A game folder and a Wine prefix in `folder`: game/enshrouded.exe (its own bytes, so that each
// copy is a file of its own) and pfx/dosdevices/z: linking to "/", as Proton makes it.
void make_game_and_prefix(const stdfs::path& folder) {
  test::write_file(folder / "game/enshrouded.exe", folder.native());
  stdfs::create_directories(folder / "pfx/dosdevices");
  stdfs::create_directory_symlink("/", folder / "pfx/dosdevices/z:");
}

// The process the lookup finds for a game folder, if any; its image's host path is the folder's
// enshrouded.exe.
struct Row {
  stdfs::path folder;
  std::optional<std::uint32_t> pid;
};

void expect_rows(std::span<const Row> rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder.native());
    auto found = find_process_in_folder(row.folder, "enshrouded.exe");
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_EQ(found->has_value(), row.pid.has_value());
    if (!row.pid)
      continue;
    EXPECT_EQ((*found)->pid, *row.pid);
    EXPECT_EQ((*found)->name, "enshrouded.exe");
    EXPECT_EQ((*found)->exe, row.folder / "enshrouded.exe");
  }
}

// A sandbox (the flatpak's Steam) shows a folder of its own at the home's path: the game it runs
// names host paths (argv[0], WINEPREFIX) that hold other files outside the sandbox. Such a game
// is known by its file found in its own view, and is not taken for the other copy its paths name
// on the host; a game whose paths are host paths is found by them, as before.
TEST(ProcessLookup, AGameInAMountNamespaceOfItsOwnIsKnownByItsFile) {
  test::TempDir tmp;
  make_game_and_prefix(tmp / "host");
  make_game_and_prefix(tmp / "sandbox");
  make_game_and_prefix(tmp / "plain");
  stdfs::create_directories(tmp / "work");
  Child plain = test::start_idle_under_wine(windows_text(tmp / "plain/game/enshrouded.exe"),
                                            tmp / "plain/pfx");
  Command command =
      test::idle_under_wine(windows_text(tmp / "host/game/enshrouded.exe"), tmp / "host/pfx");
  command.cwd = tmp / "work";  // its working folder lies elsewhere
  test::InViewIdle boxed = test::start_in_own_view(
      command, {"--bind", (tmp / "sandbox").native(), (tmp / "host").native()});
  if (boxed.child.pid() < 0) {
    GTEST_SKIP() << "no mount namespace can be made here (" << boxed.refusal
                 << "); the rows under a root folder of its own cover the rule";
  }
  const Row rows[] = {
      {tmp / "plain/game", test::pid_of(plain)},
      {tmp / "sandbox/game", test::pid_of(boxed.child)},
      {tmp / "host/game", std::nullopt},
  };
  expect_rows(rows);
}

// The same rule for a process whose root is a folder of this host: its prefix's z: link to "/"
// leads to that root, not to the host's, and the path its argv[0] names there is the game's.
TEST(ProcessLookup, AGameUnderARootFolderOfItsOwnIsKnownByItsFile) {
  test::TempDir tmp;
  const stdfs::path root = tmp / "root";
  const stdfs::path inside = root / (tmp / "host").relative_path();
  make_game_and_prefix(tmp / "host");
  make_game_and_prefix(inside);
  test::InViewIdle boxed = test::start_in_own_view(
      test::idle_under_wine(windows_text(tmp / "host/game/enshrouded.exe"), tmp / "host/pfx"),
      {"--root", root.native()});
  // A native program (no Wine) in such a root: the executable it runs is the game's file.
  stdfs::create_directories(tmp / "native");
  ASSERT_TRUE(
      host::fs::copy_file(QUOL_TOOL_idle, tmp / "native/enshrouded.exe", host::fs::CopyModes::New));
  test::InViewIdle native = test::start_in_own_view(Command(tmp / "native/enshrouded.exe"),
                                                    {"--root", root.native()});
  if (boxed.child.pid() < 0)
    GTEST_SKIP() << "no root folder can be given to a process here (" << boxed.refusal << ")";
  const Row rows[] = {
      {inside / "game", test::pid_of(boxed.child)},
      {tmp / "host/game", std::nullopt},
      {tmp / "native", test::pid_of(native.child)},
  };
  expect_rows(rows);
}

// Where a lookup runs: in this process, or as from a rootless container (toolbox, distrobox),
// whose user namespace of its own the kernel refuses the environments of this host's processes.
enum class From { here, container };

// What the lookup of enshrouded.exe in each folder gives, a line per folder: "<pid> <image path>"
// or "none".
std::vector<std::string> lookups(From from, const std::vector<std::string>& folders) {
  std::vector<std::string> lines;
  if (from == From::container) {
    std::vector<std::string> args{"enshrouded.exe"};
    args.insert(args.end(), folders.begin(), folders.end());
    test::CliResult run = test::run_in_user_namespace(QUOL_TOOL_find_process, args, {}, "/");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    for (std::string_view line : paths::split_all(run.out, '\n')) {
      if (!line.empty())
        lines.emplace_back(line);
    }
    return lines;
  }
  for (const std::string& folder : folders) {
    auto found = find_process_in_folder(folder, "enshrouded.exe");
    EXPECT_TRUE(found) << found.error().message;
    if (found && *found)
      lines.push_back(fmt::format("{} {}", (*found)->pid, (*found)->exe->native()));
    else
      lines.push_back("none");
  }
  return lines;
}

// From a rootless container the kernel refuses the environment of every host process, so a Wine
// program's prefix cannot be read. A program in our pid namespace whose argv[0] is on drive Z: is
// read with Wine's default z: ("/"): it is the game when that path is the game's file here. Not
// so a path that names another copy (differing only in letter case, which a comparison of paths
// would overlook), a program in a pid namespace below ours (a sandbox, which may see other files
// at that path) or another drive. Where the environment can be read, the prefix's own z: decides.
TEST(ProcessLookup, AGameSeenFromARootlessContainerByItsZPath) {
  test::TempDir tmp;
  for (const char* name : {"upper", "lower", "dots", "copy", "pid-ns", "drive-c"})
    make_game_and_prefix(tmp / name);
  test::write_file(tmp / "copy/GAME/enshrouded.exe", "another copy");
  // A prefix whose z: leads to a folder of its own, which holds a game at the same path.
  const stdfs::path own_z = tmp / "own-z";
  const stdfs::path under_z = own_z / "z" / (own_z / "game").relative_path();
  test::write_file(own_z / "game/enshrouded.exe", "the game");
  test::write_file(under_z / "enshrouded.exe", "the game under z:");
  stdfs::create_directories(own_z / "pfx/dosdevices");
  stdfs::create_directory_symlink(own_z / "z", own_z / "pfx/dosdevices/z:");

  auto wine = [&](const std::string& argv0, const char* prefix_of) {
    return test::start_idle_under_wine(argv0, tmp / prefix_of / "pfx");
  };
  Child upper = wine(windows_text(tmp / "upper/game/enshrouded.exe"), "upper");
  Child lower = wine(windows_text(tmp / "lower/game/enshrouded.exe", 'z'), "lower");
  Child dots = wine(windows_text(tmp / "dots/missing/../game/./enshrouded.exe"), "dots");
  Child copy = wine(windows_text(tmp / "copy/GAME/enshrouded.exe"), "copy");
  Child drive_c = wine(windows_text(tmp / "drive-c/game/enshrouded.exe", 'C'), "drive-c");
  Child own = wine(windows_text(own_z / "game/enshrouded.exe"), "own-z");
  test::PidNamespaceIdle boxed =
      test::start_in_pid_namespace(test::idle_under_wine("", tmp / "pid-ns/pfx"),
                                   windows_text(tmp / "pid-ns/game/enshrouded.exe"));
  // Why the rows from a rootless container cannot run here; empty when they can.
  auto container_refusal = [&]() -> std::string {
    if (const std::string refusal = test::user_namespace_refusal(); !refusal.empty())
      return "no user namespace can be made here (" + refusal + ")";
    if (boxed.parent.pid() < 0)
      return "no pid namespace can be made here (" + boxed.refusal + ")";
    const test::CliResult environ = test::run_in_user_namespace(
        "cat", {fmt::format("/proc/{}/environ", pid_of(upper))}, {{"PATH", "/usr/bin:/bin"}},
        "/");
    if (environ.exit_code == 0)
      return "this kernel lets a user namespace of our own read our environments";
    EXPECT_NE(environ.err.find("Permission denied"), std::string::npos) << environ.err;
    return "";
  };

  struct Case {
    const char* what;
    stdfs::path folder;
    From from;
    std::optional<std::uint32_t> pid;
  };
  const Case cases[] = {
      {"Z: naming the game's file", tmp / "upper/game", From::container, pid_of(upper)},
      {"z: in lower case", tmp / "lower/game", From::container, pid_of(lower)},
      {"\".\" and \"..\" by name, past a folder not there", tmp / "dots/game", From::container,
       pid_of(dots)},
      {"Z: naming another copy", tmp / "copy/game", From::container, std::nullopt},
      {"the copy it runs", tmp / "copy/GAME", From::container, pid_of(copy)},
      {"in a pid namespace below ours", tmp / "pid-ns/game", From::container, std::nullopt},
      {"C: naming the game's path", tmp / "drive-c/game", From::container, std::nullopt},
      {"a readable prefix whose z: is a folder", own_z / "game", From::here, std::nullopt},
      {"the file that z: leads to", under_z, From::here, pid_of(own)},
  };
  // The rows from here are today's rules and run everywhere.
  for (From from : {From::here, From::container}) {
    if (from == From::container) {
      if (const std::string refusal = container_refusal(); !refusal.empty())
        GTEST_SKIP() << refusal;
    }
    std::vector<std::string> folders;
    std::vector<const Case*> rows;
    for (const Case& c : cases) {
      if (c.from == from) {
        folders.push_back(c.folder.native());
        rows.push_back(&c);
      }
    }
    const std::vector<std::string> found = lookups(from, folders);
    ASSERT_EQ(found.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(rows[i]->what);
      EXPECT_EQ(found[i], rows[i]->pid ? fmt::format("{} {}", *rows[i]->pid,
                                                     (rows[i]->folder / "enshrouded.exe").native())
                                       : "none");
    }
  }
}

TEST(ProcessLookup, AliveAndStartTime) {
  EXPECT_TRUE(is_alive(static_cast<std::uint32_t>(::getpid())));
  EXPECT_TRUE(is_alive(1));  // another user's process we may not signal still counts
  EXPECT_FALSE(is_alive(0));
  EXPECT_FALSE(is_alive(0xFFFFFFFFu));  // would address a process group as a signed id
  EXPECT_EQ(process_start_time(0), std::nullopt);

  const auto before = host::clock::now().seconds;
  Child child = start(Command("sleep"));
  const std::uint32_t pid = pid_of(child);
  auto started = process_start_time(pid);
  ASSERT_TRUE(started);
  // Boot time has whole seconds and start ticks are coarse: allow a little either side.
  EXPECT_GE(started->seconds, before - 2);
  EXPECT_LE(started->seconds, host::clock::now().seconds + 2);
  auto self = process_start_time(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(self);
  EXPECT_LE(self->seconds, started->seconds + 1);

  // Killed but not reaped yet (a zombie): no longer alive.
  ASSERT_TRUE(child.kill());
  for (int i = 0; i < 400 && is_alive(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(is_alive(pid));
  ASSERT_TRUE(child.wait());
  EXPECT_FALSE(is_alive(pid));
  EXPECT_EQ(process_start_time(pid), std::nullopt);
}

}  // namespace
}  // namespace quol::proc
