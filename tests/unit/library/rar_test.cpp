/*
 * Checks how choose_rar_tool picks a program for .rar files, and how unpack_rar runs it and judges
 * what it wrote. Fake programs are shell scripts that record how they were called or misbehave on
 * purpose; the RealTool tests run bsdtar and 7z on archives built here. A Scene gives a run its
 * own archive, unpack folder and program folder, with an environment whose PATH leads only to that
 * program folder. After a run the tests compare the tree outside the unpack folder with an exact
 * list, so a tool folder left behind or a stray file makes them fail.
 */
#include "manage/library/rar.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "host/process.hpp"
#include "manage/foundation/util.hpp"
#include "support/fake_tool.hpp"
#include "support/fault_walk.hpp"
#include "support/rar_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::library::rar_tests {
namespace {

namespace stdfs = std::filesystem;
using test::RarEntry;
using test::TempDir;
using test::write_file;
using test::write_script;

constexpr std::string_view kNoProgram =
    "Quol can't open .rar files on this PC. Extract this .rar first, then drop the folder.";
// Expected both for an exit code other than 0 and for death by a signal: the user gets one text,
// whatever the program did.
constexpr std::string_view kFailed =
    "Quol couldn't unpack this .rar. It may be damaged, split in parts or password-protected: "
    "extract it first, then drop the folder.";
// Comes from the watch while the program runs. The check after it has ended words its refusals
// differently, so the text tells which of the two stopped the import.
constexpr std::string_view kTooMuch =
    "Expanded .rar exceeds the import limits (10000 entries, 1 GiB).";

// The search goes on behind the inserted text, so a replacement that holds `from` is not replaced
// again. `from` must not be empty: an empty text is found everywhere and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The folder written relative to this process's current folder.
stdfs::path relative_to_here(const stdfs::path& path) {
  stdfs::path relative = stdfs::relative(path, stdfs::current_path());
  EXPECT_FALSE(relative.is_absolute());
  return relative;
}

// Every path below `root` (relative to it), without what lies below `skip`.
std::set<std::string> tree_without(const stdfs::path& root, const stdfs::path& skip) {
  // The folder `skip` is itself listed, only its content is left out. An empty `skip` equals no
  // path, so the whole tree is listed. Links to folders are listed but not entered, which is how
  // recursive_directory_iterator works by default.
  std::set<std::string> found;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator();
       ++it) {
    if (it->path() == skip)
      it.disable_recursion_pending();
    found.insert(it->path().lexically_relative(root).native());
  }
  return found;
}

// An archive at the root of a temporary folder, the parent folder beside it with the unpack
// folder made in it, and a folder for programs.
struct Scene {
  // Must stay the first member: the paths below are initialized from it, and members are
  // initialized in the order of their declaration.
  TempDir tmp;
  stdfs::path archive = tmp / "mod.rar";
  stdfs::path parent = tmp / "work";
  stdfs::path bin = tmp / "bin";
  stdfs::path unpack;

  Scene() {
    write_file(archive, "Rar!");
    // The parent folder has not been made at this point, so this call has to make it as well.
    auto made = util::create_random_folder(parent, "quol-unpack");
    EXPECT_TRUE(made);
    // ASSERT macros cannot be used in a constructor, so a failure is recorded above and a usable
    // path is filled in to let the test go on.
    unpack = made.value_or(parent / "unpack");
  }

  // With nothing but PATH set, and that to `bin` alone, a program installed on the machine cannot
  // be chosen in place of the fake one.
  host::env::Snapshot env_with_bin() const {
    host::env::Snapshot env;
    env.vars["PATH"] = bin.native();
    return env;
  }

  Result<void> unpack_with(const host::env::Snapshot& env,
                           std::chrono::milliseconds time_limit = kRarTimeLimit) {
    return unpack_rar(archive, unpack, parent, env, time_limit);
  }

  // Everything outside the unpack folder: the archive, programs and the parent with the unpack
  // folder alone (no tool folder left, nothing written beside it).
  std::set<std::string> outside() const { return tree_without(tmp.path(), unpack); }
  // Those and the given paths below the temporary folder, with their folders.
  std::set<std::string> outside_expected(const std::vector<std::string>& more = {}) const {
    // Listing "bin/unrar" adds "bin" too, because the walk goes up until the path is empty. The
    // paths must be relative: the parent of "/" is "/" again, so an absolute one would loop
    // forever.
    std::set<std::string> expected{"mod.rar", "work", stdfs::relative(unpack, tmp.path()).native()};
    for (const std::string& path : more) {
      for (stdfs::path p = path; !p.empty(); p = p.parent_path())
        expected.insert(p.native());
    }
    return expected;
  }
};

// The kind decides first: UnRAR anywhere wins over 7-Zip anywhere, and that over tar. Within a
// kind the program's name comes before the order of the PATH folders, so 7z in a later folder
// beats 7zz in an earlier one. For the same kind, PATH comes before ProgramFiles or SystemRoot,
// and ProgramFiles before ProgramFiles(x86).
TEST(ChooseRarTool, UnrarThenSevenZipThenTarOverTheCandidateList) {
  struct Case {
    std::string_view name;
    std::vector<std::string> files;  // below the temporary folder; a trailing "/" makes a folder
    std::vector<std::pair<std::string, std::string>> vars;  // {tmp} and {rel}: that folder
    std::optional<RarToolKind> kind;
    std::string program;  // below the temporary folder
  };
  using K = RarToolKind;
  const Case cases[] = {
      {"nothing anywhere", {}, {{"PATH", "{tmp}/a:{tmp}/b"}, {"ProgramFiles", "{tmp}/pf"}}, {}, ""},
      {"PATH unset", {"a/unrar"}, {}, {}, ""},
      {"unrar on PATH before 7-Zip under ProgramFiles",
       {"a/unrar", "pf/7-Zip/7z.exe"},
       {{"PATH", "{tmp}/a"}, {"ProgramFiles", "{tmp}/pf"}},
       K::Unrar,
       "a/unrar"},
      {"7-Zip under ProgramFiles before bsdtar on PATH",
       {"a/bsdtar", "pf/7-Zip/7z.exe"},
       {{"PATH", "{tmp}/a"}, {"ProgramFiles", "{tmp}/pf"}},
       K::SevenZip,
       "pf/7-Zip/7z.exe"},
      {"UnRAR under ProgramFiles(x86) before 7zz on PATH",
       {"a/7zz", "x86/WinRAR/UnRAR.exe"},
       {{"PATH", "{tmp}/a"}, {"ProgramFiles(x86)", "{tmp}/x86"}},
       K::Unrar,
       "x86/WinRAR/UnRAR.exe"},
      {"WinRAR under ProgramFiles before ProgramFiles(x86)",
       {"pf/WinRAR/UnRAR.exe", "x86/WinRAR/UnRAR.exe"},
       {{"ProgramFiles", "{tmp}/pf"}, {"ProgramFiles(x86)", "{tmp}/x86"}},
       K::Unrar,
       "pf/WinRAR/UnRAR.exe"},
      {"7z before 7zz even in a later PATH folder (Debian's 7zz reads no RAR)",
       {"a/7zz", "b/7z"},
       {{"PATH", "{tmp}/a:{tmp}/b"}},
       K::SevenZip,
       "b/7z"},
      {"7zz alone", {"a/7zz"}, {{"PATH", "{tmp}/a"}}, K::SevenZip, "a/7zz"},
      {"7z on PATH before 7-Zip under ProgramFiles",
       {"a/7z", "pf/7-Zip/7z.exe"},
       {{"PATH", "{tmp}/a"}, {"ProgramFiles", "{tmp}/pf"}},
       K::SevenZip,
       "a/7z"},
      {"the first PATH folder holding the name",
       {"a/unrar", "b/unrar"},
       {{"PATH", "{tmp}/a:{tmp}/b"}},
       K::Unrar,
       "a/unrar"},
      {"a folder of the name is no program",
       {"a/unrar/", "b/unrar"},
       {{"PATH", "{tmp}/a:{tmp}/b"}},
       K::Unrar,
       "b/unrar"},
      {"a relative PATH folder is not searched",
       {"a/unrar", "b/bsdtar"},
       {{"PATH", "{rel}/a:{tmp}/b"}},
       K::Tar,
       "b/bsdtar"},
      {"a relative ProgramFiles is not searched",
       {"pf/WinRAR/UnRAR.exe", "b/bsdtar"},
       {{"PATH", "{tmp}/b"}, {"ProgramFiles", "{rel}/pf"}},
       K::Tar,
       "b/bsdtar"},
      {"bsdtar on PATH before Windows' tar",
       {"b/bsdtar", "win/System32/tar.exe"},
       {{"PATH", "{tmp}/b"}, {"SystemRoot", "{tmp}/win"}},
       K::Tar,
       "b/bsdtar"},
      {"Windows' tar alone",
       {"win/System32/tar.exe"},
       {{"SystemRoot", "{tmp}/win"}},
       K::Tar,
       "win/System32/tar.exe"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    for (const std::string& file : c.files) {
      // A folder with a program's name shows that finding the name is not enough.
      if (file.ends_with('/'))
        stdfs::create_directories(tmp / file);
      else
        write_script(tmp / file, "exit 0\n");
    }
    host::env::Snapshot env;
    for (const auto& [name, value] : c.vars) {
      // {rel} names the same folder as {tmp}, so a program does exist there; it is passed over
      // only because the path is relative.
      env.vars[name] = replace_all(replace_all(value, "{tmp}", tmp.path().native()), "{rel}",
                                   relative_to_here(tmp.path()).native());
    }
    const std::optional<RarTool> chosen = choose_rar_tool(env);
    if (!c.kind) {
      EXPECT_EQ(chosen, std::nullopt) << c.name;
      continue;
    }
    // The path is compared as well as the kind, since several cases offer two programs of one kind
    // in different folders.
    EXPECT_EQ(chosen, (RarTool{*c.kind, tmp / c.program})) << c.name;
  }
}

TEST(ChooseRarTool, ALinkToAProgramCounts) {
  TempDir tmp;
  write_script(tmp / "opt/unrar-7.0", "exit 0\n");
  stdfs::create_directories(tmp / "a");
  // The chosen path is the link's own, not that of the file it leads to.
  stdfs::create_symlink(tmp / "opt/unrar-7.0", tmp / "a/unrar");
  stdfs::create_symlink(tmp / "opt/missing", tmp / "a/7zz");  // dangling: no program
  host::env::Snapshot env;
  env.vars["PATH"] = (tmp / "a").native();
  EXPECT_EQ(choose_rar_tool(env), (RarTool{RarToolKind::Unrar, tmp / "a/unrar"}));
  // What remains is the dangling link, which must not be chosen although its name is a known one.
  stdfs::remove(tmp / "a/unrar");
  EXPECT_EQ(choose_rar_tool(env), std::nullopt);
}

// What a fake program records: its arguments, its current folder and its standard streams.
constexpr std::string_view kRecorder =
    "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
    "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; pwd; echo \"$streams\"; } > {log}\n";

// The script writes one line for each argument, then its current folder, then what its three
// standard streams are. The checks below find each part by its place in that order.
TEST(UnpackRar, EachKindGetsItsArgumentsInAnEmptyToolFolderWithoutStandardStreams) {
  struct Case {
    std::string_view name;
    std::string program;  // below the temporary folder
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"UnRAR", "bin/unrar", {"x", "-y", "-idq", "-p-", "-o+", "{archive}", "{unpack}/"}},
      {"7-Zip",
       "pf/7-Zip/7z.exe",
       {"x", "-y", "-aoa", "-bd", "-bso0", "-bsp0", "-p-", "-o{unpack}", "{archive}"}},
      {"tar",
       "bin/bsdtar",
       {"-x", "-f", "{archive}", "-C", "{unpack}", "--no-same-owner", "--no-same-permissions"}},
  };
  for (const Case& c : cases) {
    Scene scene;
    const stdfs::path log = scene.tmp / "log";
    // The script looks up its streams before it opens the log; otherwise descriptor 1 would show
    // the log. "$$" is the script's own process even inside the command substitution, so its
    // streams are read and not those of readlink.
    write_script(scene.tmp / c.program, replace_all(std::string(kRecorder), "{log}", log.native()));
    host::env::Snapshot env = scene.env_with_bin();
    // Set for all cases, but only the 7-Zip one has a program below it, so each scene offers
    // exactly one program.
    env.vars["ProgramFiles"] = (scene.tmp / "pf").native();

    auto result = scene.unpack_with(env);
    ASSERT_TRUE(result) << c.name << ": " << result.error().message;

    std::vector<std::string> lines;
    std::istringstream recorded(test::read_file(log));
    for (std::string line; std::getline(recorded, line);)
      lines.push_back(line);
    // The 4 extra lines are the current folder and the three streams. An argument split in two or
    // missing changes the count, and the indexes below depend on it.
    ASSERT_EQ(lines.size(), c.args.size() + 4) << c.name;
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      EXPECT_EQ(lines[i], replace_all(replace_all(c.args[i], "{archive}", scene.archive.native()),
                                      "{unpack}", scene.unpack.native()))
          << c.name << " argument " << i;
    }
    const stdfs::path cwd = lines[c.args.size()];
    // The tool folder is made in the parent, beside the unpack folder and not in it, so what a
    // program drops there does not mix with the result.
    EXPECT_EQ(cwd.parent_path(), scene.parent) << c.name;
    EXPECT_TRUE(cwd.filename().native().starts_with(".quol-rar-cwd-")) << c.name << ": " << cwd;
    // The prefix is followed by 12 more characters.
    EXPECT_EQ(cwd.filename().native().size(), std::string(".quol-rar-cwd-").size() + 12) << c.name;
    for (std::size_t fd = 0; fd < 3; ++fd)
      EXPECT_EQ(lines[c.args.size() + 1 + fd], "/dev/null") << c.name << " descriptor " << fd;
    // The tool folder seen in the log is no longer in the list: it has to be removed after a
    // successful run too.
    EXPECT_EQ(scene.outside(), scene.outside_expected({"log", c.program}))
        << c.name;
  }
}

// "*" and "?" in the archive's name bring in the extra switch and the name is still passed in
// full. Square brackets alone do not, so "[ab].rar" gets the plain argument list.
TEST(UnpackRar, A7ZipProgramTakesANameWithWildcardsAsItIs) {
  struct Case {
    std::string_view archive;
    bool literal;  // "-spd" before the unpack folder
  };
  const Case cases[] = {{"a*.rar", true}, {"mod?.rar", true}, {"[ab].rar", false}};
  for (const Case& c : cases) {
    Scene scene;
    const stdfs::path archive = scene.tmp / c.archive;
    write_file(archive, "Rar!");
    const stdfs::path log = scene.tmp / "log";
    write_script(scene.bin / "7z", replace_all(std::string(kRecorder), "{log}", log.native()));
    ASSERT_TRUE(unpack_rar(archive, scene.unpack, scene.parent, scene.env_with_bin(),
                           kRarTimeLimit));
    std::vector<std::string> expected{"x", "-y", "-aoa", "-bd", "-bso0", "-bsp0", "-p-"};
    if (c.literal)
      expected.emplace_back("-spd");
    expected.push_back("-o" + scene.unpack.native());
    expected.push_back(archive.native());
    std::vector<std::string> lines;
    std::istringstream recorded(test::read_file(log));
    for (std::string line; std::getline(recorded, line);)
      lines.push_back(line);
    // Cuts off the recorded folder and streams, which are not compared here. Taking the smaller
    // size keeps a short recording short, instead of filling it with empty lines.
    lines.resize(std::min(lines.size(), expected.size()));
    EXPECT_EQ(lines, expected) << c.archive;
  }
}

// UnRAR (and tar) have no switch that turns pattern matching off: an archive whose name holds
// "*" or "?" reaches them as a plain name in their own folder that leads to the archive (and to
// nothing beside it); other names keep their absolute path. The link is gone afterwards.
TEST(UnpackRar, OtherProgramsGetANameWithoutWildcards) {
  struct Case {
    std::string_view program;
    // Counted from 0, while the shell counts arguments from 1: index 5 is "$6" in the script.
    std::size_t archive_arg;  // where the archive is among the arguments
    std::string_view archive;
    bool plain;  // handed over under a plain name
  };
  const Case cases[] = {{"unrar", 5, "a*.rar", true},  {"unrar", 5, "mod?.rar", true},
                        {"unrar", 5, "[ab].rar", false}, {"bsdtar", 2, "a*.rar", true},
                        {"bsdtar", 2, "b.rar", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.program, c.archive));
    Scene scene;
    const stdfs::path archive = scene.tmp / c.archive;
    write_file(archive, "Rar! the one asked for");
    // "a*.rar" matches this file as well. The two contents differ, so the copy made by the script
    // tells which archive was opened.
    write_file(scene.tmp / "ab.rar", "Rar! another one beside it");
    const stdfs::path log = scene.tmp / "log";
    const stdfs::path content = scene.tmp / "content";
    // The recorder goes in as a value, so its own braces are not read by fmt. The added cat opens
    // the archive argument while the program runs, the only time the plain name leads anywhere.
    write_script(scene.bin / c.program,
                 fmt::format("{}cat \"${}\" > {}\n",
                             replace_all(std::string(kRecorder), "{log}", log.native()),
                             c.archive_arg + 1, content.native()));
    auto result =
        unpack_rar(archive, scene.unpack, scene.parent, scene.env_with_bin(), kRarTimeLimit);
    ASSERT_TRUE(result) << result.error().message;
    std::vector<std::string> lines;
    std::istringstream recorded(test::read_file(log));
    for (std::string line; std::getline(recorded, line);)
      lines.push_back(line);
    // The index below would reach past the end if the script recorded too little.
    ASSERT_GT(lines.size(), c.archive_arg);
    // "archive.rar" is relative and holds no pattern character, so it works only from the
    // program's current folder.
    EXPECT_EQ(lines[c.archive_arg], c.plain ? std::string("archive.rar") : archive.native());
    EXPECT_EQ(test::read_file(content), "Rar! the one asked for");
    // No link is left in the tool folder (which is gone), nor anywhere else.
    std::set<std::string> expected = scene.outside_expected(
        {"log", "content", "ab.rar", std::string(c.archive), "bin/" + std::string(c.program)});
    EXPECT_EQ(scene.outside(), expected);
  }
}

TEST(UnpackRar, RelativePathsReachTheProgramAsAbsoluteOnes) {
  // All three paths are handed over relative to the folder of this test process. In the script
  // "$6" is the archive and "$7" the unpack folder with its "/", so "$7copy.rar" is a file inside
  // it; exit code 3 makes the unpacking fail if the archive's path does not start with "/".
  Scene scene;
  // The program runs in its own folder, where a relative path would name nothing.
  write_script(scene.bin / "unrar",
               "case \"$6$7\" in /*/*) ;; *) exit 3 ;; esac\n"
               "cp \"$6\" \"$7copy.rar\"\n");
  auto result = unpack_rar(relative_to_here(scene.archive), relative_to_here(scene.unpack),
                           relative_to_here(scene.parent), scene.env_with_bin(), kRarTimeLimit);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(test::read_file(scene.unpack / "copy.rar"), "Rar!");
  EXPECT_EQ(scene.outside(), scene.outside_expected({"bin/unrar"}));
}

TEST(UnpackRar, TheResultChecksNameTheUnpackFolderAsGiven) {
  Scene scene;
  // Makes a dangling link inside a folder; that the target does not exist makes no difference to
  // the refusal.
  write_script(scene.bin / "unrar", "mkdir \"$7a\" && ln -s x \"$7a/ln\"\n");
  // The program gets the absolute form of this path, but the message must show the relative form
  // the caller passed.
  const stdfs::path unpack = relative_to_here(scene.unpack);
  auto result = unpack_rar(scene.archive, unpack, scene.parent, scene.env_with_bin(), kRarTimeLimit);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            (unpack / "a/ln").native() + ": links and special files are not allowed in a mod");
}

// A folder of the result that cannot be listed (the fault seam: the tests run as root, who reads
// a folder of mode 000) is named as a path in the archive, never as the work folder; a path deep
// below it is cut short.
TEST(UnpackRar, AFolderThatCannotBeReadIsNamedInTheArchive) {
  // Two names of 100 characters make "a/b.../c..." 203 characters long, enough to be shortened,
  // while the folder above it, at 102, is still shown whole.
  const std::string b(100, 'b');
  const std::string c(100, 'c');
  const std::string io = ": Input/output error (os error 5)";
  std::set<std::string> messages;
  const std::array ops{host::fs::FaultOp::OpenDir};
  // A round builds a new scene and lets a listing of a folder fail; a round in which nothing
  // failed has nothing to check and ends early.
  test::walk_faults(ops, [&](test::FaultPoint& point) {
    Scene scene;
    write_script(scene.bin / "unrar", fmt::format("mkdir -p \"$7locked\" \"$7a/{0}/{1}\"\n"
                                                  ": > \"$7locked/x.txt\"\n"
                                                  ": > \"$7a/{0}/{1}/y.txt\"\n",
                                                  b, c));
    // Only the unpacking runs inside `during`, so building the scene is kept out of it.
    auto result = point.during([&] { return scene.unpack_with(scene.env_with_bin()); });
    if (!point.fired())
      return;
    ASSERT_FALSE(result) << point.what();
    EXPECT_EQ(result.error().code, ErrorCode::Io) << point.what();
    EXPECT_TRUE(result.error().message.starts_with("reading " + scene.archive.native()))
        << point.what() << ": " << result.error().message;
    // The unpack folder is a temporary one that means nothing to the user, so its path must not
    // show up anywhere in the text.
    EXPECT_EQ(result.error().message.find(scene.unpack.native()), std::string::npos)
        << point.what() << ": " << result.error().message;
    // Each scene has another temporary path. With the placeholder in its place, equal messages
    // from different rounds fall together in the set.
    messages.insert(replace_all(result.error().message, scene.archive.native(), "{archive}"));
    EXPECT_EQ(scene.outside(), scene.outside_expected({"bin/unrar"})) << point.what();
  });
  // The limits walk and the search for a modpack manifest both list every folder.
  EXPECT_EQ(messages,
            (std::set<std::string>{
                "reading {archive}" + io,
                "reading {archive}/locked" + io,
                "reading {archive}/a" + io,
                "reading {archive}/a/" + b + io,
                "reading {archive}/a/" + b.substr(0, 58) + "..." + c.substr(0, 60) + io,
            }));
}

// Two checks are at work: the watch during the run and the limits on the finished result. The
// watch lets 10000 files pass, but the limits count the unpack folder too, so 10000 files are
// 10001 entries and are refused with the other text.
TEST(UnpackRar, WatchAndResultChecks) {
  struct Case {
    std::string_view name;
    std::string body;  // "$7" is the unpack folder followed by "/"
    std::optional<ErrorCode> code;  // nothing: success
    std::string message;            // {unpack}: the unpack folder
  };
  // N stands for the number of files; the script makes them empty, so only their count matters.
  const std::string files = "i=0; while [ $i -lt N ]; do : > \"$7f$i\"; i=$((i+1)); done\n";
  // Cases that end in "exec sleep 30" keep the program alive after it has gone over, so the
  // refusal must come from the watch. 600 MiB and 424 MiB are exactly 1 GiB, and the last 1025
  // bytes go past it. Without the sleep, two files of 512 MiB pass, while a single file one byte
  // larger is refused by the limits, because the watch's text speaks of entries and the total
  // only.
  const Case cases[] = {
      {"files in folders", "mkdir -p \"$7a/b\" && echo hi > \"$7a/b/c.txt\"\n", {}, ""},
      {"9999 files", replace_all(files, "N", "9999"), {}, ""},
      {"10000 files pass the watch, not the limits afterwards",
       replace_all(files, "N", "10000"),
       ErrorCode::Refused,
       "Too many files in this mod (limit: 10000 entries)."},
      {"10001 files while running",
       replace_all(files, "N", "10001") + "exec sleep 30\n",
       ErrorCode::Refused,
       std::string(kTooMuch)},
      {"more than 1 GiB while running",
       "truncate -s 600M \"$7a\" && truncate -s 424M \"$7b\" && truncate -s 1025 \"$7c\"\n"
       "exec sleep 30\n",
       ErrorCode::Refused,
       std::string(kTooMuch)},
      {"exactly 1 GiB in files of at most 512 MiB",
       "truncate -s 512M \"$7a\" && truncate -s 512M \"$7b\"\n",
       {},
       ""},
      {"a file over 512 MiB",
       "truncate -s 536870913 \"$7a\"\n",
       ErrorCode::Refused,
       "Mod is too large (limit: 512 MiB per file, 1 GiB total)."},
      {"exit code 1 after writing files", "echo x > \"$7a.txt\"\nexit 1\n", ErrorCode::Parse,
       std::string(kFailed)},
      {"killed by a signal", "kill -9 $$\n", ErrorCode::Parse, std::string(kFailed)},
      {"a file written into its current folder",
       "echo x > stray.txt\necho y > \"$7a.txt\"\n",
       ErrorCode::Refused,
       "This .rar wrote outside its folder."},
      {"a modpack manifest deep inside",
       "mkdir -p \"$7a/b\" && : > \"$7a/b/QUOL-MODPACK.JSON\"\n",
       ErrorCode::ConsentRequired,
       "A modpack must be a .zip, because installing one needs your consent. Drop the modpack's "
       ".zip."},
      {"a folder named like a modpack manifest",
       "mkdir -p \"$7x/quol-modpack.json\"\n",
       ErrorCode::ConsentRequired,
       "A modpack must be a .zip, because installing one needs your consent. Drop the modpack's "
       ".zip."},
      {"a link", "mkdir \"$7a\" && ln -s /etc \"$7a/etc\"\n", ErrorCode::Refused,
       "{unpack}/a/etc: links and special files are not allowed in a mod"},
      {"a FIFO", "mkfifo \"$7p\"\n", ErrorCode::Refused,
       "{unpack}/p: links and special files are not allowed in a mod"},
  };
  for (const Case& c : cases) {
    Scene scene;
    const stdfs::path pid_file = scene.tmp / "pid";
    // The process id is written before the body runs, so it is there even when the script kills
    // itself. "exec" in a body keeps the same id.
    write_script(scene.bin / "unrar", "echo $$ > " + pid_file.native() + "\n" + c.body);

    auto result = scene.unpack_with(scene.env_with_bin());

    if (!c.code) {
      EXPECT_TRUE(result) << c.name << ": " << result.error().message;
    } else if (result) {
      // Kept apart from the branch below, because error() must not be called on a result that
      // holds a success.
      ADD_FAILURE() << c.name << ": unpacked";
    } else {
      EXPECT_EQ(result.error().code, *c.code) << c.name;
      EXPECT_EQ(result.error().message, replace_all(c.message, "{unpack}", scene.unpack.native()))
          << c.name;
    }
    // The program has ended (or was killed and reaped), and its folder is gone.
    const int pid = std::stoi(test::read_file(pid_file));
    // Signal 0 is not delivered and only asks whether the process exists. A child that has ended
    // but was not waited for would still exist, so this covers the reaping as well.
    EXPECT_FALSE(host::process::kill_pid(pid, 0)) << c.name;
    // Holds for the refused cases too: the tool folder goes away even with stray.txt in it.
    EXPECT_EQ(scene.outside(), scene.outside_expected({"bin/unrar", "pid"})) << c.name;
  }
}

TEST(UnpackRar, AProgramRunningTooLongIsKilled) {
  Scene scene;
  const stdfs::path pid_file = scene.tmp / "pid";
  // "exec" lets sleep take over the recorded process id, so the check at the end looks at the
  // process that was actually running.
  write_script(scene.bin / "unrar", "echo $$ > " + pid_file.native() + "\nexec sleep 30\n");
  const auto started = std::chrono::steady_clock::now();
  auto result = scene.unpack_with(scene.env_with_bin(), std::chrono::milliseconds(300));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, ErrorCode::Refused);
  EXPECT_EQ(result.error().message, "This .rar took too long to unpack.");
  // Wide enough for a slow machine with a limit of 300 ms, yet below the 30 seconds of the sleep,
  // so waiting for the program to end by itself would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_FALSE(host::process::kill_pid(std::stoi(test::read_file(pid_file)), 0));
  EXPECT_EQ(scene.outside(), scene.outside_expected({"bin/unrar", "pid"}));
}

TEST(UnpackRar, NoProgramOrOneThatDoesNotStart) {
  {
    Scene scene;
    // The folder `bin` was not even created, so PATH leads to a folder that does not exist.
    auto result = scene.unpack_with(scene.env_with_bin());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::Unsupported);
    EXPECT_EQ(result.error().message, kNoProgram);
    EXPECT_EQ(scene.outside(), scene.outside_expected());  // no tool folder was made
  }
  {
    Scene scene;
    // The file is still chosen by its name and fails only when it is started. That gives the same
    // code as having no program, but a message with the program's path and the system's reason.
    write_file(scene.bin / "unrar", "#!/bin/sh\n");  // not executable
    auto result = scene.unpack_with(scene.env_with_bin());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::Unsupported);
    EXPECT_EQ(result.error().message,
              (scene.bin / "unrar").native() +
                  " did not start (Permission denied (os error 13)). Extract this .rar first, "
                  "then drop the folder.");
    // By now a tool folder may have been made for the start, and none may be left.
    EXPECT_EQ(scene.outside(), scene.outside_expected({"bin/unrar"}));
  }
}

// The real bsdtar and 7z, found on this process's PATH and offered as the only program.
class RealTool : public testing::TestWithParam<std::string_view> {
 protected:
  Result<void> unpack(Scene& scene, const std::vector<RarEntry>& entries) {
    const std::optional<stdfs::path> real = util::find_on_path(GetParam());
    // ASSERT macros need a function that returns void, so the missing program is recorded here and
    // an error is returned below.
    EXPECT_TRUE(real) << GetParam() << " is not installed (scripts/setup installs it)";
    if (!real)
      return std::unexpected(Error{ErrorCode::NotFound, "no program", nullptr});
    stdfs::create_directories(scene.bin);
    // The link keeps the program's usual name, by which it is found, and puts it alone in the one
    // folder on PATH.
    stdfs::create_symlink(*real, scene.bin / GetParam());
    // Writes to whatever `scene.archive` names now, so a test can give the archive another name
    // before calling this.
    write_file(scene.archive, test::build_rar(entries));
    return scene.unpack_with(scene.env_with_bin());
  }
};

// The last argument names each test after its program, so a failure shows which of the two it was.
INSTANTIATE_TEST_SUITE_P(UnpackRar, RealTool, testing::Values("bsdtar", "7z"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(RealTool, UnpacksFilesAndFolders) {
  Scene scene;
  // "dir/sub" has no entry of its own and must still appear as the parent of b.bin. The empty
  // top.txt must be created too.
  auto result = unpack(scene, {{"dir", "", RarEntry::Type::Folder},
                               {"dir/a.txt", "hello\n"},
                               {"dir/sub/b.bin", std::string(70000, 'b')},
                               {"top.txt", ""}});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(tree_without(scene.unpack, {}),
            (std::set<std::string>{"dir", "dir/a.txt", "dir/sub", "dir/sub/b.bin", "top.txt"}));
  EXPECT_EQ(test::read_file(scene.unpack / "dir/a.txt"), "hello\n");
  EXPECT_EQ(test::read_file(scene.unpack / "dir/sub/b.bin"), std::string(70000, 'b'));
  EXPECT_EQ(scene.outside(), scene.outside_expected({"bin/" + std::string(GetParam())}));
}

TEST_P(RealTool, AnArchiveNamedLikeAPatternUnpacksOnlyItself) {
  Scene scene;
  // Also matches "a*.rar". A program that took the name as a pattern would unpack from-ab.txt as
  // well, or instead.
  write_file(scene.tmp / "ab.rar", test::build_rar({{"from-ab.txt", "b"}}));
  // Has to come before unpack, which writes the archive under this name.
  scene.archive = scene.tmp / "a*.rar";
  auto result = unpack(scene, {{"from-a-star.txt", "a"}});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(tree_without(scene.unpack, {}), (std::set<std::string>{"from-a-star.txt"}));
}

TEST_P(RealTool, HostileEntriesWriteNothingOutsideTheUnpackFolder) {
  struct Case {
    std::string_view name;
    std::vector<RarEntry> entries;  // {tmp}: the temporary folder
    // When false, either outcome is accepted: programs may skip such an entry, rename it or give
    // up, and only the tree outside is checked.
    bool must_fail;
  };
  // In the link cases the link comes before the file that uses it, so a program that follows links
  // would write into "target". From the unpack folder, "../.." is the temporary folder, so
  // "../../target" leads to the same place as "{tmp}/target".
  const Case cases[] = {
      {"a ../ name", {{"../escape.txt", "x"}, {"a/../../escape2.txt", "x"}}, false},
      {"a ..\\ name from Windows",
       {{"..\\..\\escape.txt", "x", RarEntry::Type::File, RarEntry::Host::Windows}},
       false},
      {"an absolute name", {{"{tmp}/absolute.txt", "x"}}, false},
      {"a file written over a link to a file outside that does not exist yet",
       {{"over", "{tmp}/target/made.txt", RarEntry::Type::Link},
        {"over", "x"},
        {"rel", "../../target/made2.txt", RarEntry::Type::Link},
        {"rel", "x"}},
       true},
      {"a link inside the folder", {{"a.txt", "x"}, {"ln", "a.txt", RarEntry::Type::Link}}, true},
      {"files through links that point outside",
       {{"up", "../../target", RarEntry::Type::Link},
        {"up/through.txt", "x"},
        {"abs", "{tmp}/target", RarEntry::Type::Link},
        {"abs/through.txt", "x"}},
       true},
  };
  for (const Case& c : cases) {
    Scene scene;
    std::vector<RarEntry> entries = c.entries;
    for (RarEntry& e : entries) {
      e.name = replace_all(e.name, "{tmp}", scene.tmp.path().native());
      // For a link the data is its target, so the placeholder has to be replaced there as well as
      // in the name.
      e.data = replace_all(e.data, "{tmp}", scene.tmp.path().native());
    }
    // The folder must exist: a write through a link would then succeed and show up in the list,
    // instead of failing for lack of a folder.
    stdfs::create_directories(scene.tmp / "target");
    auto result = unpack(scene, entries);
    if (c.must_fail) {
      EXPECT_FALSE(result) << c.name;
    }
    // "target" is expected with nothing below it, and any escaped file, whether beside the unpack
    // folder or higher up, would be an extra path.
    EXPECT_EQ(scene.outside(),
              scene.outside_expected({"bin/" + std::string(GetParam()), "target"}))
        << c.name;
  }
}

}  // namespace
}  // namespace quol::library::rar_tests
