/*
 * Runs the helpers for copying folders, making work folders, filtering listings, quoting text,
 * searching PATH and running programs, and compares their results, error codes and message texts
 * with fixed expectations. The tests that need files build them in a temporary folder of their
 * own, so no test relies on another having run before it. Where many inputs share one check, a
 * table holds the rows and a loop runs them. Results are asserted to hold a value or an error
 * before that side is read, since reading the wrong side of a result is undefined.
 */
#include "manage/foundation/util.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "manage/foundation/atomic_file.hpp"
#include "support/temp_dir.hpp"

namespace quol::util {
namespace {

namespace stdfs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Reduces paths to sorted file names: a directory gives its entries in no fixed order, and the
// temporary folder's own path differs from run to run.
std::vector<std::string> names_of(const std::vector<stdfs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths)
    out.push_back(p.filename().native());
  std::sort(out.begin(), out.end());
  return out;
}

// The destination already holds one file that the source also has and one that it lacks, which
// tells a merge apart from a copy that clears the folder first.
TEST(CopyDirRecursive, CopiesFilesReplacesSameNamesAndKeepsOthers) {
  TempDir tmp;
  write_file(tmp / "src/a.txt", "new a");
  write_file(tmp / "src/sub/b.txt", "b");
  stdfs::create_directories(tmp / "src/empty");
  // Adds the owner's execute bit on top of the mode the file was written with, so that the check
  // at the end can see the copy carry it over.
  stdfs::permissions(tmp / "src/sub/b.txt", stdfs::perms::owner_exec, stdfs::perm_options::add);
  write_file(tmp / "dst/a.txt", "old a");
  write_file(tmp / "dst/keep.txt", "keep");

  auto count = copy_dir_recursive(tmp / "src", tmp / "dst");
  ASSERT_TRUE(count) << count.error().message;
  EXPECT_EQ(*count, 2u);  // folders are not counted
  EXPECT_EQ(read_file(tmp / "dst/a.txt"), "new a");
  EXPECT_EQ(read_file(tmp / "dst/sub/b.txt"), "b");
  EXPECT_EQ(read_file(tmp / "dst/keep.txt"), "keep");
  EXPECT_TRUE(stdfs::is_directory(tmp / "dst/empty"));
  EXPECT_NE(stdfs::status(tmp / "dst/sub/b.txt").permissions() & stdfs::perms::owner_exec,
            stdfs::perms::none);
}

TEST(CopyDirRecursive, EmptyAndMissingSources) {
  TempDir tmp;
  stdfs::create_directories(tmp / "empty");
  // Neither `out` nor `out/deep` exists yet, so even a copy of zero files has to create the
  // destination along with its missing parent.
  auto count = copy_dir_recursive(tmp / "empty", tmp / "out/deep");
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 0u);
  EXPECT_TRUE(stdfs::is_directory(tmp / "out/deep"));

  auto missing = copy_dir_recursive(tmp / "missing", tmp / "out2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_EQ(missing.error().message,
            "reading " + (tmp / "missing").native() + ": No such file or directory (os error 2)");
  // The copy's folder takes its rights from the source's: nothing is made without one.
  EXPECT_FALSE(stdfs::exists(tmp / "out2"));
}

// Drops the value and keeps the error, so that calls returning a path or a count fit the same
// `std::function<Result<void>()>` as calls that return nothing.
template <typename T>
Result<void> without_value(Result<T> result) {
  if (!result)
    return std::unexpected(result.error());
  return {};
}

// A regular file stands where a parent folder is needed, so the system answers ENOTDIR, which is
// error 20 on Linux. The three helpers must report it alike, as an Io error that names the folder
// being created.
TEST(CreatingFolders, BelowAFileIsNotADirectory) {
  TempDir tmp;
  write_file(tmp / "afile", "x");
  write_file(tmp / "src/a.txt", "a");
  const struct {
    const char* what;
    std::function<Result<void>()> run;
    stdfs::path named;  // the folder the failure names (a random work folder: its parent)
  } cases[] = {
      {"atomic write", [&] { return write_file_atomic(tmp / "afile/sub/t.json", "{}"); },
       tmp / "afile/sub"},
      {"recursive copy",
       [&] { return without_value(copy_dir_recursive(tmp / "src", tmp / "afile/out")); },
       tmp / "afile/out"},
      {"work folder",
       [&] { return without_value(create_random_folder(tmp / "afile/sub", "import")); },
       tmp / "afile/sub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = c.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::Io);
    // Only the start and the end are compared, because a helper may put more between the folder's
    // name and the system's reason.
    EXPECT_TRUE(result.error().message.starts_with("creating " + c.named.native()))
        << result.error().message;
    EXPECT_TRUE(result.error().message.ends_with(": Not a directory (os error 20)"))
        << result.error().message;
  }
  EXPECT_EQ(read_file(tmp / "afile"), "x");
}

// The refused entry is planted one level down beside an ordinary file, so the check has to hold
// inside subfolders and not just at the top of the source.
TEST(CopyDirRecursive, RefusesLinksAndSpecialFilesInTheSource) {
  TempDir tmp;
  write_file(tmp / "outside.txt", "outside");
  struct Case {
    const char* what;
    // Creates the refused entry at the given path. The assertion in the fifo row returns from its
    // lambda alone, so after a failed mkfifo the loop body still runs on.
    std::function<void(const stdfs::path&)> plant;
    std::string message_end;
  };
  const Case cases[] = {
      {"file link", [&](const stdfs::path& at) { stdfs::create_symlink(tmp / "outside.txt", at); },
       ": symlinks are not copied"},
      {"folder link",
       [&](const stdfs::path& at) { stdfs::create_directory_symlink(tmp.path(), at); },
       ": symlinks are not copied"},
      {"dangling link", [&](const stdfs::path& at) { stdfs::create_symlink(tmp / "nothing", at); },
       ": symlinks are not copied"},
      {"fifo", [](const stdfs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); },
       ": special files are not copied"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const stdfs::path src = tmp / ("src" + std::to_string(n));
    // The increment comes after the source's name was built, so both folders of a row share one
    // number: src0 with dst0, then src1 with dst1.
    const stdfs::path dst = tmp / ("dst" + std::to_string(n++));
    write_file(src / "sub/ok.txt", "ok");
    c.plant(src / "sub/bad");
    auto result = copy_dir_recursive(src, dst);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::Refused);
    EXPECT_EQ(result.error().message, (src / "sub/bad").native() + c.message_end);
    // `symlink_status` looks at the entry itself. A plain `exists` follows links and would answer
    // false for a copied dangling link, hiding the very thing this checks.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dst / "sub/bad")));
  }
}

// A link standing at a destination name must give way to a real file or folder. Following it would
// put the payload into `secret.txt` or into `outside`, so both are checked after either row.
TEST(CopyDirRecursive, NeverWritesThroughALinkAtTheDestination) {
  TempDir tmp;
  write_file(tmp / "src/a.txt", "payload");
  write_file(tmp / "src/sub/b.txt", "payload");
  write_file(tmp / "secret.txt", "secret");
  stdfs::create_directories(tmp / "outside");
  struct Case {
    const char* what;
    const char* name;     // the destination name a link is planted at
    stdfs::path pointee;  // where the link points
    const char* copied;   // the file that must land in the destination itself
  };
  const Case cases[] = {
      {"file link", "a.txt", tmp / "secret.txt", "a.txt"},
      {"folder link", "sub", tmp / "outside", "sub/b.txt"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const stdfs::path dst = tmp / ("dst" + std::to_string(n++));
    stdfs::create_directories(dst);
    stdfs::create_symlink(c.pointee, dst / c.name);
    auto count = copy_dir_recursive(tmp / "src", dst);
    ASSERT_TRUE(count) << count.error().message;
    // Both source files count in either row, including the one whose name, or whose folder's name,
    // was taken by a link.
    EXPECT_EQ(*count, 2u);
    EXPECT_FALSE(stdfs::is_symlink(dst / c.name));
    EXPECT_EQ(read_file(dst / c.copied), "payload");
    EXPECT_EQ(read_file(tmp / "secret.txt"), "secret");
    EXPECT_TRUE(stdfs::is_empty(tmp / "outside"));
  }
}

TEST(CopyDirRecursive, ReportsAFailedFileCopy) {
  TempDir tmp;
  write_file(tmp / "src/a", "x");
  stdfs::create_directories(tmp / "dst/a");  // a folder where the file should go
  auto result = copy_dir_recursive(tmp / "src", tmp / "dst");
  ASSERT_FALSE(result);
  // `rfind` with position 0 can match only at the start, so this is a prefix test. The system's
  // reason after the colon is left open.
  EXPECT_EQ(result.error().message.rfind("copying to " + (tmp / "dst/a").native() + ": ", 0), 0u)
      << result.error().message;
}

TEST(WorkFolders, RandomNamesInAParentMadeWhenMissing) {
  TempDir tmp;
  auto first = create_random_folder(tmp / "new/parent", "import");
  // The second call finds the parent already made by the first and must accept it, while still
  // picking a different name.
  auto second = create_random_folder(tmp / "new/parent", "import");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  for (const auto& p : {*first, *second}) {
    const std::string name = p.filename().native();
    // For the prefix "import" the length is 1 for the dot, 6 for the prefix, 1 for the dash and 12
    // hex digits, 20 in all. The digits therefore start at offset 8.
    ASSERT_EQ(name.size(), 20u) << name;
    EXPECT_EQ(name.substr(0, 8), ".import-");
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 8), std::string::npos) << name;
    EXPECT_EQ(p.parent_path(), tmp / "new/parent");
    EXPECT_TRUE(stdfs::is_directory(p));
  }
}

// The parent itself is a file here, whereas in the BelowAFile test the parent lies below one. That
// moves the reported failure from the parent to the work folder inside it.
TEST(WorkFolders, ParentThatCannotBeCreated) {
  TempDir tmp;
  write_file(tmp / "file", "x");
  auto result = create_random_folder(tmp / "file", "quol-place");
  ASSERT_FALSE(result);
  // The message names the work folder that could not be made, below the parent.
  const std::string start = "creating " + (tmp / "file").native() + "/.quol-place-";
  EXPECT_EQ(result.error().message.rfind(start, 0), 0u) << result.error().message;
  EXPECT_NE(result.error().message.find(": Not a directory (os error 20)"), std::string::npos)
      << result.error().message;
}

// One folder holds files, a subfolder, a working link, a dangling link and a fifo, and three
// filters pick from the same listing. The fifo is in none of the results.
TEST(ListingFilters, FilesJsonAndUnlinked) {
  TempDir tmp;
  for (const char* name : {"a.json", "a.JSON", "a.json.tmp", ".json", "plain"}) {
    write_file(tmp / "d" / name, "x");
  }
  stdfs::create_directories(tmp / "d/dir.json");
  stdfs::create_symlink(tmp / "d/plain", tmp / "d/file-link");
  stdfs::create_symlink(tmp / "d/none", tmp / "d/dangling.json");
  ASSERT_EQ(::mkfifo((tmp / "d/fifo").c_str(), 0644), 0);
  auto entries = host::fs::list_dir(tmp / "d");
  ASSERT_TRUE(entries);

  using V = std::vector<std::string>;
  // Links are followed here: `file-link` leads to a regular file and stays, while the dangling
  // link and the folder drop out.
  EXPECT_EQ(names_of(list_dir_files(tmp / "d", *entries)),
            (V{".json", "a.JSON", "a.json", "a.json.tmp", "file-link", "plain"}));
  // This filter goes by the name alone, so a folder and a dangling link pass. The extension must
  // be exactly `.json` in lower case, and a file named just `.json` has no extension, as in
  // `std::filesystem`.
  EXPECT_EQ(names_of(list_dir_json_files(tmp / "d", *entries)),
            (V{"a.json", "dangling.json", "dir.json"}));
  std::vector<std::string> unlinked;
  for (const UnlinkedEntry& e : list_dir_entries_unlinked(tmp / "d", *entries)) {
    unlinked.push_back(e.name);
    // Compares two truth values, so it fails both when the folder is not reported as one and when
    // a file is.
    EXPECT_EQ(e.metadata.type == host::fs::FileType::Directory, e.name == "dir.json");
  }
  std::sort(unlinked.begin(), unlinked.end());
  EXPECT_EQ(unlinked, (V{".json", "a.JSON", "a.json", "a.json.tmp", "dir.json", "plain"}));
}

// The byte 0xFF cannot occur in UTF-8. It comes back as U+FFFD, the bytes EF BF BD, so the
// returned name is valid text but no longer opens the file.
TEST(ListingFilters, UnlinkedNamesAreDecodedLossily) {
  TempDir tmp;
  write_file(tmp / "d" / "bad\xFFname", "x");
  auto entries = host::fs::list_dir(tmp / "d");
  ASSERT_TRUE(entries);
  auto items = list_dir_entries_unlinked(tmp / "d", *entries);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "bad\xEF\xBF\xBDname");
}

// With no replacement the character is removed wherever it occurs; with one, it is swapped in
// place.
TEST(HostHelpers, ReplaceByteChar) {
  EXPECT_EQ(replace_byte_char("a b  c ", ' ', std::nullopt), "abc");
  EXPECT_EQ(replace_byte_char("l1\r\nl2\r\n", '\r', std::nullopt), "l1\nl2\n");
  EXPECT_EQ(replace_byte_char("a-b-c", '-', '_'), "a_b_c");
  EXPECT_EQ(replace_byte_char("", 'x', 'y'), "");
}

TEST(HostHelpers, QuotedTexts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "\"\""},
      {"plain it's", "\"plain it's\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
      {std::string_view("nul\0!", 5), "\"nul\\0!\""},
      {"\x01\x1b[0m\x7f", "\"\\u{1}\\u{1b}[0m\\u{7f}\""},
      {"\xC2\x85 \xE2\x80\x8B", "\"\\u{85} \\u{200b}\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xff", "\"bad\xEF\xBF\xBD\""},
  };
  for (const auto& [text, shown] : cases)
    EXPECT_EQ(quoted(text), shown) << text;
}

// The first matching file in PATH order wins. `d1` has a folder named `wine`, so the search goes
// on to `d2`, and the empty entry between the two colons does not stop it from reaching `d3`.
TEST(HostHelpers, FindOnPath) {
  TempDir tmp;
  write_file(tmp / "d1/wine.exe", "x");
  stdfs::create_directories(tmp / "d1/wine");  // a folder does not count
  write_file(tmp / "d2/wine", "x");
  stdfs::create_directories(tmp / "d3");
  stdfs::create_symlink(tmp / "d2/wine", tmp / "d3/wineserver");
  host::env::Snapshot env;
  env.vars["PATH"] =
      (tmp / "d1").native() + ":" + (tmp / "d2").native() + "::" + (tmp / "d3").native();
  EXPECT_EQ(find_on_path("wine", env), tmp / "d2/wine");
  EXPECT_EQ(find_on_path("wine.exe", env), tmp / "d1/wine.exe");
  // The result is the link's own path in `d3`, not the path of the file it leads to.
  EXPECT_EQ(find_on_path("wineserver", env), tmp / "d3/wineserver");  // links followed
  EXPECT_EQ(find_on_path("wineboot", env), std::nullopt);
  EXPECT_EQ(find_on_path("wine", host::env::Snapshot{}), std::nullopt);  // PATH unset
}

TEST(HostHelpers, FindOnPathInAbsoluteFoldersOnly) {
  TempDir tmp;
  write_file(tmp / "rel/unrar", "x");
  write_file(tmp / "abs/unrar", "x");
  // The same folder written relative to the current folder: found only when relative entries count.
  const stdfs::path relative = stdfs::relative(tmp / "rel", stdfs::current_path());
  ASSERT_FALSE(relative.is_absolute());
  host::env::Snapshot env;
  // The relative folder comes first, so `All` must return its file and `AbsoluteOnly` must pass
  // over it to reach the later one.
  env.vars["PATH"] = relative.native() + "::" + (tmp / "abs").native();
  EXPECT_EQ(find_on_path("unrar", env, PathFolders::All), relative / "unrar");
  EXPECT_EQ(find_on_path("unrar", env, PathFolders::AbsoluteOnly), tmp / "abs/unrar");
  env.vars["PATH"] = relative.native();
  EXPECT_EQ(find_on_path("unrar", env, PathFolders::AbsoluteOnly), std::nullopt);
}

TEST(HostHelpers, RegistryIsAbsent) {
  EXPECT_EQ(read_registry_string(RegistryRoot::CurrentUser, R"(Software\Valve\Steam)", "SteamPath"),
            std::nullopt);
}

// The label, not the command line, is what the messages show, as the row labelled "x" makes plain.
// An exit code, a killing signal and a program that never started each get their own wording but
// share the Io code.
TEST(RunStatus, ExitTexts) {
  using host::process::Command;
  struct Case {
    Command command;
    const char* label;
    // Unset means that the command must succeed.
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {Command("true"), "true", std::nullopt},
      {Command("sh").arg("-c").arg("exit 3"), "sh -c", "sh -c failed (exit code: 3)"},
      {Command("sh").arg("-c").arg("kill -9 $$"), "sh", "sh failed (signal: 9)"},
      {Command("quol-no-such-program"), "x", "starting x: No such file or directory (os error 2)"},
      {Command("/quol/no/such/program"), "wineboot -i",
       "starting wineboot -i: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto result = run_status(c.command, c.label);
    if (!c.message) {
      EXPECT_TRUE(result);
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::Io);
    EXPECT_EQ(result.error().message, *c.message);
  }
}

// A candidate counts when it is an existing folder, reached through a link or not, whose path
// differs from the first one by components. A trailing slash, a doubled slash or a `.` makes no
// difference, so `/mods/a/` is still the folder itself.
TEST(OtherExistingDir, SiblingsFilesAndTheFolderItself) {
  TempDir tmp;
  stdfs::create_directories(tmp / "mods/a");
  stdfs::create_directories(tmp / "mods/b");
  write_file(tmp / "mods/file", "x");
  stdfs::create_directory_symlink(tmp / "mods/b", tmp / "mods/link");
  const stdfs::path a = tmp / "mods/a";
  const std::string t = tmp.path().native();

  const std::pair<stdfs::path, bool> cases[] = {
      {t + "/mods/b", true},        {t + "/mods/link", true},  {t + "/mods/a", false},
      {t + "/mods/a/", false},      {t + "//mods/./a", false}, {t + "/mods/file", false},
      {t + "/mods/missing", false},
  };
  for (const auto& [candidate, other] : cases)
    EXPECT_EQ(is_other_existing_dir(a, candidate), other) << candidate;
  // The comparison is on text alone, as these paths need not exist. Backslashes separate like
  // slashes, while a leading slash and letter case both matter.
  EXPECT_TRUE(same_components("/x\\y/./z/", "/x/y/z"));
  EXPECT_FALSE(same_components("x/y", "/x/y"));
  EXPECT_FALSE(same_components("/x/Y", "/x/y"));
}

}  // namespace
}  // namespace quol::util
