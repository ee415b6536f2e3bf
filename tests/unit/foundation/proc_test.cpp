#include "manage/foundation/proc.hpp"

#include <unistd.h>

#include <algorithm>
#include <span>
#include <thread>

#include <gtest/gtest.h>

#include "host/clock.hpp"
#include "host/fs.hpp"
#include "host/process.hpp"
#include "host/procfs.hpp"
#include "support/idle_process.hpp"
#include "support/temp_dir.hpp"

namespace quol::proc {
namespace {

namespace stdfs = std::filesystem;
using host::process::Child;
using host::process::Command;

// A copy of /bin/sleep under `path`, so that a real process runs under the name the test needs.
void copy_sleep(const stdfs::path& path) {
  stdfs::create_directories(path.parent_path());
  ASSERT_TRUE(host::fs::copy_file("/bin/sleep", path));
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

std::string windows_text(const stdfs::path& path) {
  std::string text = "Z:" + path.native();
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
  ASSERT_TRUE(host::fs::copy_file(QUOL_TOOL_idle, tmp / "native/enshrouded.exe"));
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
