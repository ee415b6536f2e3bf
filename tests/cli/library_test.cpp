// The `library` commands as a user meets them: the listing's columns and order, the kind filter
// and its exact-name rule, and imports of folders, archives and DLLs with their report lines and
// exit codes.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "manage/formats/json_file.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/util.hpp"
#include "manage/mods/kinds.hpp"
#include "manage/records/import_record.hpp"
#include "host/process.hpp"
#include "support/cli_run.hpp"
#include "support/fake_tool.hpp"
#include "support/pe_build.hpp"
#include "support/rar_build.hpp"
#include "support/shown_text.hpp"
#include "support/words.hpp"
#include "support/zip_build.hpp"

namespace quol::library_cli_test {
namespace {

namespace stdfs = std::filesystem;
using test::CliEnv;
using test::CliResult;

// Stores one item straight into the library folder: a one-file folder and its record.
std::string put_item(const CliEnv& env, std::string_view kind, std::string_view id,
                     std::string_view version, std::string_view content) {
  // The content is part of the path, so each item gets its own staging folder; it therefore has to
  // be usable as a folder name.
  const stdfs::path staged = env.sandbox.path() / "staged" / id / version / content;
  test::write_file(staged / "mod.txt", content);
  const std::string hash = hash::folder_content_digest(staged).value();
  // The digest begins with "qdh1:", five characters, so substr(5, 8) takes the first eight
  // characters after that prefix. The item's folder is then named, for example, 2.0.0+ and those
  // eight characters.
  const stdfs::path item = env.data_dir / "library" / kind / id /
                           fmt::format("{}+{}", version, hash.substr(5, 8));
  // rename does not create folders, so the parent has to exist first, while the item's own folder
  // must not yet hold anything.
  stdfs::create_directories(item.parent_path());
  stdfs::rename(staged, item);
  records::ImportRecord record;
  record.kind = manifest::parse_mod_kind(kind).value();
  record.id = std::string(id);
  record.version = std::string(version);
  record.hash = hash;
  record.imported = "2025-01-01T00:00:00Z";
  // mod.txt is the one file of the item, so its length is the item's whole size.
  record.size = content.size();
  // The record lies beside the item under the same name plus .json. The path is put together as
  // text because replace_extension would cut the version at its last dot.
  EXPECT_TRUE(util::write_json(stdfs::path(item.string() + ".json"), record));
  return item.string();
}

TEST(LibraryList, ColumnsAndOrder) {
  CliEnv env;
  // Before anything is imported there is no item to list, and that is a success with no output,
  // not an error.
  CliResult empty = env.run({"library", "list"});
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out, "");

  // Written out of order: kinds come in kind order, ids in byte order, versions newest first.
  const std::string b2 = put_item(env, "quol", "beta", "2.0.0", "b2");
  const std::string n1 = put_item(env, "native", "alpha", "1.0.0", "n1");
  // 10.0.0 has to come before 2.0.0. Sorted as text it would come after, so this pair shows that
  // versions are compared by their numbers.
  const std::string b10 = put_item(env, "quol", "beta", "10.0.0", "b10");
  const std::string a1 = put_item(env, "quol", "alpha", "1.0.0-rc.1", "a1");
  // Six characters more than the 24 of the id column, to see that a long id is neither cut nor run
  // into the next column.
  const std::string long_id(30, 'x');
  const std::string l1 = put_item(env, "shroudlink", long_id, "1.0.0", "l1");
  // Builds the expected line from the item on disk: it computes the digest afresh and checks it
  // against the eight characters in the folder name, so a listing that merely repeated a wrong
  // record would not match. The widths are 7, 24 and 14, with longer values printed in full.
  auto line = [](std::string_view kind, std::string_view id, std::string_view version,
                 const std::string& item) {
    const std::string folder = stdfs::path(item).filename().string();
    const std::string hash8 = folder.substr(folder.find('+') + 1);
    const std::string hash = hash::folder_content_digest(item).value();
    EXPECT_EQ(hash.substr(5, 8), hash8);
    return fmt::format("{:<7} {:<24} {:<14} {}  {}\n", kind, id, version, hash, item);
  };
  CliResult all = env.run({"library", "list"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(all.out, line("quol", "alpha", "1.0.0-rc.1", a1) + line("quol", "beta", "10.0.0", b10) +
                         line("quol", "beta", "2.0.0", b2) + line("native", "alpha", "1.0.0", n1) +
                         line("shroudlink", long_id, "1.0.0", l1));
  // The long values push the rest of their line to the right.
  EXPECT_NE(all.out.find("shroudlink " + long_id + " 1.0.0          qdh1:"), std::string::npos)
      << all.out;

  CliResult native = env.run({"library", "list", "native"});
  ASSERT_EQ(native.exit_code, 0) << native.err;
  EXPECT_EQ(native.out, line("native", "alpha", "1.0.0", n1));
  // A kind that exists but has no items gives an empty list and exit code 0; only an unknown kind
  // is an error.
  CliResult none = env.run({"library", "list", "ember"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "");
}

// Case, a space at the end, a plural and the empty text each fail. The empty one matters most: it
// must not be taken for a listing without a filter.
TEST(LibraryList, KindNamesMatchExactly) {
  CliEnv env;
  for (const char* kind : {"Quol", "quol ", "mods", ""}) {
    CliResult result = env.run({"library", "list", kind});
    EXPECT_EQ(result.exit_code, 1) << kind;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              fmt::format("quolctl: error: kind \"{}\": quol, native, plugin, emf, eml, xhl, "
                          "shroudforge, set, greeneye, flame, shroudtopia, enshwick, shroudlink, "
                          "ember\n",
                          kind));
  }
}

// A Quol mod folder with its manifest and one file.
stdfs::path quol_mod(const stdfs::path& folder, std::string_view id, std::string_view version) {
  test::write_file(folder / "quol.mod.json",
                   fmt::format(R"({{"id": "{}", "version": "{}", "apiVersion": "0.2", "name": "{}"}})",
                               id, version, id));
  test::write_file(folder / "bin" / "Mod.dll", fmt::format("code of {}", id));
  return folder;
}

std::string digest(const stdfs::path& folder) { return hash::folder_content_digest(folder).value(); }

// The folder's name differs from the id on purpose: progress lines and the record's source show
// what the user typed, outcome lines and the stored path show the id from the manifest.
TEST(LibraryImport, AQuolModFolderIsStoredOnceAndListed) {
  CliEnv env;
  const stdfs::path mod = quol_mod(env.sandbox.path() / "My Mod", "my-mod", "1.2.0");
  CliResult first = env.run({"library", "import", "My Mod"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string hash = digest(mod);
  EXPECT_EQ(first.out, fmt::format("  importing My Mod\n"
                                   "  1 imported, 0 already there, 0 skipped\n"
                                   "imported quol my-mod 1.2.0 ({})\n",
                                   hash));
  EXPECT_EQ(first.err, "");
  const stdfs::path item =
      env.data_dir / "library/quol/my-mod" / fmt::format("1.2.0+{}", hash.substr(5, 8));
  // The stored folder has the digest of the offered one, so the import adds and changes no file in
  // a Quol mod.
  EXPECT_EQ(digest(item), hash);
  const std::string record = test::read_file(item.string() + ".json");
  EXPECT_NE(record.find(R"("source": {
    "type": "folder",
    "from": "My Mod"
  })"),
            std::string::npos)
      << record;

  // The same content under the same id and version counts as already there. That is a success with
  // exit code 0, and the next check on the listing shows that no second item came of it.
  CliResult again = env.run({"library", "import", "My Mod"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, fmt::format("  importing My Mod\n"
                                   "  0 imported, 1 already there, 0 skipped\n"
                                   "already  quol my-mod 1.2.0 ({})\n",
                                   hash));

  CliResult list = env.run({"library", "list"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.out, fmt::format("quol    my-mod                   1.2.0          {}  {}\n", hash,
                                  item.string()));
  // Nothing but the items is left in the library: no work folders.
  std::vector<std::string> names;
  // The work folders begin with a dot and a directory iterator reports such names too, so one left
  // behind would show up beside "quol".
  for (const auto& entry : stdfs::directory_iterator(env.data_dir / "library"))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"quol"});
}

TEST(LibraryImport, AFolderOfTwoModsAndAZipOfOne) {
  CliEnv env;
  const stdfs::path pack = env.sandbox.path() / "pack";
  // The pack has no manifest at its top, so the import looks for mods inside it. docs holds none
  // and is passed over without counting as skipped.
  quol_mod(pack / "a", "mod-a", "1.0.0");
  quol_mod(pack / "b", "mod-b", "2.0.0");
  test::write_file(pack / "docs" / "readme.txt", "read me");
  const std::string zip = test::build_raw_zip({
      {.name = "quol.mod.json",
       .data = R"({"id": "zipped", "version": "0.1.0", "apiVersion": "0.2"})"},
      {.name = "lib/x.dll", .data = "zipped code"},
  });
  test::write_file(env.sandbox.path() / "Zipped.zip", zip);

  CliResult result = env.run({"library", "import", "pack", "Zipped.zip"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string a = digest(pack / "a"), b = digest(pack / "b");
  // Everything before the first outcome line is compared as one text: the progress of both offers
  // and a single count for the whole run. The outcome lines are then looked up one by one, which
  // leaves their order open.
  EXPECT_EQ(result.out.substr(0, result.out.find("imported quol")),
            "  importing pack/a\n"
            "  importing pack/b\n"
            "  unpacking Zipped.zip\n"
            "  importing Zipped.zip\n"
            "  3 imported, 0 already there, 0 skipped\n");
  EXPECT_NE(result.out.find(fmt::format("imported quol mod-a 1.0.0 ({})\n", a)), std::string::npos);
  EXPECT_NE(result.out.find(fmt::format("imported quol mod-b 2.0.0 ({})\n", b)), std::string::npos);
  EXPECT_NE(result.out.find("imported quol zipped 0.1.0 (qdh1:"), std::string::npos) << result.out;
  CliResult list = env.run({"library", "list", "quol"});
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 3) << list.out;
  EXPECT_NE(list.out.find("quol    zipped "), std::string::npos);
}

// The lines that tell what an import did, without the progress lines (which name the offered
// path as it was written).
std::string outcome_lines(const std::string& out) {
  std::string kept;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start) + 1;
    const std::string line = out.substr(start, end - start);
    // The count line also begins with two spaces, so the two progress words are named here instead
    // of dropping all indented lines.
    if (!line.starts_with("  importing ") && !line.starts_with("  unpacking "))
      kept += line;
    start = end;
  }
  return kept;
}

TEST(LibraryImport, AFolderWrittenWithTrailingSeparatorsImportsWhatItHolds) {
  CliEnv env;
  const stdfs::path container = env.sandbox.path() / "Container";
  quol_mod(container / "a", "mod-a", "1.0.0");
  quol_mod(container / "b", "mod-b", "2.0.0");
  const std::string absolute = container.string() + "/";
  struct Outcome {
    int exit_code;
    std::string outcome;
    std::string list;
  };
  // Empties the library first; otherwise the second spelling would report "already there" and
  // could not be compared with the first. The fields in braces are evaluated from left to right,
  // so the listing is taken after the import has run.
  auto import = [&](const std::string& offered) {
    stdfs::remove_all(env.data_dir / "library");
    CliResult result = env.run({"library", "import", offered});
    EXPECT_EQ(result.err, "") << offered;
    return Outcome{result.exit_code, outcome_lines(result.out),
                   env.run({"library", "list"}).out};
  };
  // The spelling without a separator sets the standard, and the loop below holds the others to it:
  // one slash, two slashes, and the full path with a slash.
  const Outcome plain = import("Container");
  ASSERT_EQ(plain.exit_code, 0);
  EXPECT_EQ(plain.outcome, fmt::format("  2 imported, 0 already there, 0 skipped\n"
                                       "imported quol mod-a 1.0.0 ({})\n"
                                       "imported quol mod-b 2.0.0 ({})\n",
                                       digest(container / "a"), digest(container / "b")));
  for (const std::string& offered : {std::string("Container/"), std::string("Container//"),
                                     absolute}) {
    const Outcome same = import(offered);
    EXPECT_EQ(same.exit_code, plain.exit_code) << offered;
    EXPECT_EQ(same.outcome, plain.outcome) << offered;
    EXPECT_EQ(same.list, plain.list) << offered;
  }
  // The progress names the mods inside the folder as the user wrote it.
  const std::string again = env.run({"library", "import", "Container/"}).out;
  // The items are already in the library at this point, but progress lines come before that is
  // decided, so the beginning of the output is enough. The two slashes of "Container/" and "/a"
  // are joined into one.
  EXPECT_TRUE(again.starts_with("  importing Container/a\n  importing Container/b\n")) << again;

  // For the system, "link/" means the folder the link points to, while "link" is the link itself.
  // Both must be refused, so the separator has to be taken off before asking whether the path is a
  // link.
  stdfs::create_symlink(container, env.sandbox.path() / "link");
  for (const char* offered : {"link", "link/"}) {
    CliResult linked = env.run({"library", "import", offered});
    EXPECT_EQ(linked.exit_code, 1) << offered;
    EXPECT_EQ(linked.out, fmt::format("  0 imported, 0 already there, 1 skipped\n"
                                      "skipped  {}: links are not mod imports\n",
                                      offered));
  }
}

TEST(LibraryImport, ALoneNativeDllGetsAGeneratedNativeJson) {
  CliEnv env;
  // An export that belongs to none of the loaders' names used in the later tests, so the DLL is
  // taken as a plain native one.
  test::PeSpec spec;
  spec.exports = {"SomeExport"};
  test::write_file(env.sandbox.path() / "Better Sky.dll", test::build_pe(spec).bytes);
  CliResult result = env.run({"library", "import", "Better Sky.dll"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The id comes from the file name: the extension goes, letters become lower case and the space
  // becomes a hyphen, so "Better Sky.dll" gives better-sky.
  const auto items = stdfs::directory_iterator(env.data_dir / "library/native/better-sky");
  stdfs::path item;
  // The id's folder holds the item and its record, a .json file; the item is the one that is a
  // folder.
  for (const auto& entry : items) {
    if (entry.is_directory())
      item = entry.path();
  }
  ASSERT_FALSE(item.empty()) << result.out;
  // The DLL offers no version, so 0.0.0 is used. The digest is that of the stored folder, so it
  // covers the generated native.json as well as the DLL.
  EXPECT_EQ(result.out, fmt::format("  importing Better Sky.dll\n"
                                    "  1 imported, 0 already there, 0 skipped\n"
                                    "imported native better-sky 0.0.0 ({})\n",
                                    digest(item)));
  // Compared byte for byte, because the file is part of the digest: a change in key order or
  // spacing would turn the next import of the same DLL into a new item.
  EXPECT_EQ(test::read_file(item / "native.json"), R"({
  "description": "Generated by Quol from Better Sky.dll",
  "dlls": [
    "Better Sky.dll"
  ],
  "format": 1,
  "id": "better-sky",
  "name": "Better Sky.dll",
  "phase": "early",
  "side": "client",
  "version": "0.0.0"
}
)");
  const std::string record = test::read_file(item.string() + ".json");
  EXPECT_NE(record.find(R"("side": "client",
  "clients": "mod")"),
            std::string::npos)
      << record;
}

TEST(LibraryImport, SkipsAreListedAndEndWithExitOne) {
  CliEnv env;
  test::write_file(env.sandbox.path() / "Mod.7z", "7z\xBC\xAF\x27\x1C");
  test::write_file(env.sandbox.path() / "notes.pdf", "%PDF");
  quol_mod(env.sandbox.path() / "ok", "ok", "1.0.0");
  // The two that cannot be imported stand before the good one, so the test also shows that a skip
  // does not stop the rest.
  CliResult result = env.run({"library", "import", "Mod.7z", "notes.pdf", "ok"});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  // The order is fixed: progress, count, what was imported, what was skipped. The .7z gets an
  // "unpacking" line because its type is known; the .pdf is turned away with no progress line at
  // all.
  EXPECT_EQ(result.out,
            fmt::format("  unpacking Mod.7z\n"
                        "  importing ok\n"
                        "  1 imported, 0 already there, 2 skipped\n"
                        "imported quol ok 1.0.0 ({})\n"
                        "skipped  Mod.7z: This build of Quol can't open .7z files. Extract this "
                        ".7z first, then drop the folder.\n"
                        "skipped  notes.pdf: not a folder, .zip, .7z, .rar or .dll\n",
                        digest(env.sandbox.path() / "ok")));
  // Skips are part of the report on standard output; standard error stays empty although the exit
  // code is 1.
  EXPECT_EQ(result.err, "");
}

TEST(LibraryImport, UnsafeContentEndsTheWholeImport) {
  CliEnv env;
  const stdfs::path root = env.sandbox.path();
  // The second entry's path leads out of the folder the archive is unpacked into.
  test::write_file(root / "escape.zip",
                   test::build_raw_zip({{.name = "quol.mod.json", .data = "{}"},
                                        {.name = "../escaped.txt", .data = "outside"}}));
  const stdfs::path linked = quol_mod(root / "linked", "linked", "1.0.0");
  stdfs::create_symlink("/etc", linked / "etc");
  // A valid mod offered after the bad one in each case: if it is stored, the import went on when
  // it should have ended.
  quol_mod(root / "later", "later", "1.0.0");
  struct Case {
    std::string offered;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"escape.zip", "  unpacking escape.zip\n",
       "quolctl: error: unsafe path \"../escaped.txt\" in the bundle: empty, . or .. component\n"},
      {"linked", "",
       "quolctl: error: linked/etc: links and special files are not allowed in a mod\n"},
  };
  // Unlike a skip, these errors end the run: there is no count line, the message goes to standard
  // error and nothing offered later is imported. For the linked folder not even the "importing"
  // line appears, so the link is found before the import of that mod is announced.
  for (const Case& c : cases) {
    CliResult result = env.run({"library", "import", c.offered, "later"});
    EXPECT_EQ(result.exit_code, 1) << c.offered;
    EXPECT_EQ(result.out, c.out) << c.offered;
    EXPECT_EQ(result.err, c.err) << c.offered;
    EXPECT_FALSE(stdfs::exists(env.data_dir / "library/quol/later")) << c.offered;
  }
  // The three places where ../escaped.txt would come out if it were resolved from one of the
  // folders the unpacking works in or near.
  EXPECT_FALSE(stdfs::exists(root / "escaped.txt"));
  EXPECT_FALSE(stdfs::exists(env.data_dir / "escaped.txt"));
  EXPECT_FALSE(stdfs::exists(env.data_dir / "library/escaped.txt"));
  // The work folders must go on the way out through an error too, not just after a finished
  // import.
  std::vector<std::string> left;
  for (const auto& entry : stdfs::directory_iterator(env.data_dir / "library"))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

// The folders and files in the library folder, hidden ones included.
std::vector<std::string> library_names(const CliEnv& env) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(env.data_dir / "library"))
    names.push_back(entry.path().filename().string());
  // A directory iterator gives names in no set order, so they are sorted to be compared with a
  // fixed list.
  std::ranges::sort(names);
  return names;
}

// A stand-in for unrar that writes, below the unpack folder (its 7th argument), a folder its
// owner may not read and a chain of 25 folders of 200-character names (about 5000 bytes of
// path, beyond PATH_MAX) with a file of `size` bytes (a hole) at the bottom; then it runs `then`.
std::string deep_unrar(std::string_view size, std::string_view then) {
  // `exec` puts Python in the shell's place, so a kill reaches the program itself. The quoted
  // 'EOF' keeps the shell from expanding anything in the script, and "$7" comes in as its first
  // argument. Each folder is made and opened relative to the one above it, because the full path
  // would be too long for a single call. The mode 0 folder checks that the cleanup can get rid of
  // a folder it may not read at first.
  return fmt::format(R"(exec python3 - "$7" <<'EOF'
import os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
os.mkdir("locked", dir_fd=fd)
os.chmod("locked", 0, dir_fd=fd)
for _ in range(25):
    os.mkdir("d" * 200, dir_fd=fd)
    deeper = os.open("d" * 200, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
    os.close(fd)
    fd = deeper
big = os.open("big.bin", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
os.ftruncate(big, {})
{}
EOF
)",
                     size, then);
}

TEST(LibraryImport, ARarUnpackedBelowPathMaxLeavesNothingBehind) {
  struct Case {
    std::string_view name;
    std::string tool;
    std::string error;  // empty: only the start is checked
  };
  // The first case cuts the long path to 60 characters from each end. In the second the file is
  // 1100 MiB, above the limit of 1024, and as a hole it takes up hardly any disk space; the long
  // sleep means that the program has not ended by itself when the limit is noticed.
  const Case cases[] = {
      // Within the limits: the result checks cannot read so deep and end the import, naming
      // the path in the archive (cut short), not the work folder.
      {"small", deep_unrar("10", "sys.exit(0)"),
       "quolctl: error: reading deep.rar/" + std::string(60, 'd') + "..." +
           std::string(60, 'd') + ": File name too long (os error 36)\n"},
      // Past 1 GiB at the bottom: the watch sees it there and kills the program.
      {"over the limits", deep_unrar("1100 * 1024 * 1024", "time.sleep(60)"),
       "quolctl: error: Expanded .rar exceeds the import limits (10000 entries, 1 GiB).\n"},
  };
  // Each case has its own environment, so what one leaves in the library cannot be blamed on the
  // other.
  for (const Case& c : cases) {
    CliEnv env;
    const stdfs::path bin = env.sandbox.path() / "bin";
    test::write_script(bin / "unrar", c.tool);
    env.vars["PATH"] = test::path_with(bin);
    // The content does not matter: the script put on PATH as unrar never reads the archive. The
    // .rar ending is what leads the import to it.
    test::write_file(env.sandbox.path() / "deep.rar", "Rar!");
    CliResult result = env.run({"library", "import", "deep.rar"});
    EXPECT_EQ(result.exit_code, 1) << c.name;
    EXPECT_EQ(result.out, "  unpacking deep.rar\n") << c.name;
    if (c.error.empty())
      EXPECT_TRUE(result.err.starts_with("quolctl: error: ")) << c.name << ": " << result.err;
    else
      EXPECT_EQ(result.err, c.error) << c.name;
    // The deep chain and the locked folder have to be gone, although a removal that goes by full
    // paths would fail on both.
    EXPECT_EQ(library_names(env), std::vector<std::string>{}) << c.name;
  }
}

// Other loaders' packages as their authors ship them: manifests written from the loaders' own
// descriptions, the DLLs from the PE writer.
struct Packages {
  // Greeneye and Flame mods are single DLL files here; the other four are folders.
  stdfs::path shroudforge, eml, greeneye, flame, xhl, enshwick;
};

Packages write_packages(const stdfs::path& root) {
  // The values are given by position, so their order must follow the declaration in Packages.
  Packages p{root / "sf-pack", root / "My Mod (2)", root / "greeneye_mod.dll",
             root / "flame_mod.dll", root / "my-plugin (3)", root / "cool-pack"};
  test::write_file(p.shroudforge / "mod.json",
                   R"({"id": "sf-pack", "name": "SF Pack", "version": "1.0.0"})");
  test::write_file(p.shroudforge / "extended.mod.json",
                   R"({"schemaVersion": 1, "enabled": true, "targets": ["server"]})");
  test::write_file(p.shroudforge / "data/items.json", "{}");
  // Both this package and the ShroudForge one have a mod.json and an extended.mod.json;
  // "launcher": "EML" in the latter is what names the loader here. The folder's " (2)" is meant to
  // be left out of the game folder's name.
  test::write_file(p.eml / "mod.json",
                   R"({"id": "my-eml", "name": "My EML", "version": "1.1.0", "side": "client"})");
  test::write_file(p.eml / "extended.mod.json",
                   R"({"schemaVersion": 1, "enabled": true, "launcher": "EML"})");
  test::write_file(p.eml / "src/mod.lua", "return {}\n");
  // The XHL package has a file of this name as well, so its presence alone must not decide the
  // kind.
  test::write_file(p.eml / "native-plugin.ini", "[plugin]\n");
  // The two DLLs that follow differ in the name they export, which is what assigns each to its
  // loader.
  test::write_file(p.greeneye, test::dll_image({"GreeneyeModStart"}, "greeneye mod"));
  test::write_file(p.flame, test::dll_image({"FlameStartRuntime"}, "flame mod"));
  // This package states neither id nor version, so the id has to come from the folder's name and
  // the version falls back to 0.0.0.
  test::write_file(p.xhl / "native-plugin.ini", "[plugin]\n");
  test::write_file(p.xhl / "plugin.dll", test::dll_image({"PluginMain"}));
  test::write_file(p.enshwick / "pack.toml", "id = \"cool-pack\"\nversion = \"2.0.0\"\n");
  test::write_file(p.enshwick / "scripts/main.lua", "-- pack\n");
  return p;
}

// The outcome lines ("imported ...", "already ...", "skipped ...") with each "(<hash>)" cut off.
std::vector<std::string> outcomes_without_hashes(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    std::string line = out.substr(start, end - start);
    start = end == std::string::npos ? out.size() : end + 1;
    // Progress and count lines are indented by two spaces, outcome lines are not.
    if (line.starts_with("  "))
      continue;
    // Searched from the end, so the hash that closes the line is the one cut off, even if similar
    // text stands earlier in it.
    if (const std::size_t hash = line.rfind(" (qdh1:"); hash != std::string::npos)
      line.resize(hash);
    lines.push_back(std::move(line));
  }
  return lines;
}

TEST(LibraryImport, OtherLoadersPackagesAreStoredListedAndFoundAgain) {
  CliEnv env;
  const Packages p = write_packages(env.sandbox.path());
  const std::vector<std::string> offered = {"library", "import", "sf-pack", "My Mod (2)",
                                            "greeneye_mod.dll", "flame_mod.dll",
                                            "my-plugin (3)", "cool-pack"};
  CliResult first = env.run(offered);
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_NE(first.out.find("  6 imported, 0 already there, 0 skipped\n"), std::string::npos)
      << first.out;
  // In the order offered, which is also the order of the outcome lines. Packages with a manifest
  // keep its id and version; the two DLLs and the XHL folder take their id from the name and 0.0.0
  // as version.
  const std::vector<std::string> stored = {
      "shroudforge sf-pack 1.0.0", "eml my-eml 1.1.0",    "greeneye greeneye_mod 0.0.0",
      "flame flame_mod 0.0.0", "xhl my-plugin 0.0.0", "enshwick cool-pack 2.0.0"};
  std::vector<std::string> imported;
  for (const std::string& item : stored)
    imported.push_back("imported " + item);
  EXPECT_EQ(outcomes_without_hashes(first.out), imported);

  // For the DLLs this holds only if the generated manifest comes out the same each time: it counts
  // in the digest, and another digest would be stored as another item.
  CliResult again = env.run(offered);
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  std::vector<std::string> already;
  for (const std::string& item : stored)
    already.push_back("already  " + item);
  EXPECT_EQ(outcomes_without_hashes(again.out), already);

  CliResult list = env.run({"library", "list"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  for (const char* id :
       {"sf-pack", "my-eml", "greeneye_mod", "flame_mod", "my-plugin", "cool-pack"})
    EXPECT_NE(list.out.find(fmt::format(" {} ", id)), std::string::npos) << id << "\n" << list.out;
  // One folder for each kind and nothing else, so no work folder is left either.
  EXPECT_EQ(library_names(env), (std::vector<std::string>{"eml", "enshwick", "flame", "greeneye",
                                                          "shroudforge", "xhl"}));

  // Returns the record with the path of its item. The item has the record's name without .json, so
  // dropping that extension gives the folder. ADD_FAILURE is used because ASSERT cannot return
  // from a lambda that has a value to give.
  const auto record_of = [&](std::string_view kind, std::string_view id) {
    const stdfs::path folder = env.data_dir / "library" / kind / id;
    for (const auto& entry : stdfs::directory_iterator(folder))
      if (entry.path().extension() == ".json")
        return std::pair{util::read_json<records::ImportRecord>(entry.path()).value().value(),
                         stdfs::path(entry.path()).replace_extension()};
    ADD_FAILURE() << folder;
    return std::pair<records::ImportRecord, stdfs::path>{};
  };
  const auto [eml, eml_item] = record_of("eml", "my-eml");
  // The folder was offered as "My Mod (2)"; the number in brackets is dropped for the game folder.
  EXPECT_EQ(eml.game_folder, "My Mod");
  EXPECT_EQ(eml.side, Side::Client);
  const auto [sf, sf_item] = record_of("shroudforge", "sf-pack");
  // The side follows from "targets": ["server"] in extended.mod.json, and a mod for the server
  // alone asks nothing of the clients.
  EXPECT_EQ(sf.side, Side::Server);
  EXPECT_EQ(sf.clients, Clients::None);
  const auto [xhl, xhl_item] = record_of("xhl", "my-plugin");
  EXPECT_EQ(xhl.game_folder, "my-plugin");
  const auto [greeneye, greeneye_item] = record_of("greeneye", "greeneye_mod");
  // The generated file names the DLL under "dll" and has no "phase" or "format", unlike the
  // native.json made for a native DLL.
  EXPECT_EQ(test::read_file(greeneye_item / "mod.json"),
            "{\n"
            "  \"description\": \"Generated by Quol from greeneye_mod.dll\",\n"
            "  \"dll\": \"greeneye_mod.dll\",\n"
            "  \"id\": \"greeneye_mod\",\n"
            "  \"name\": \"greeneye_mod.dll\",\n"
            "  \"side\": \"client\",\n"
            "  \"version\": \"0.0.0\"\n"
            "}\n");
  EXPECT_EQ(greeneye.side, Side::Client);
  EXPECT_EQ(greeneye.clients, Clients::None);
  const auto [flame, flame_item] = record_of("flame", "flame_mod");
  EXPECT_EQ(test::names_in(flame_item), (std::vector<std::string>{"flame.json", "flame_mod.dll"}));
  // The size covers all files of the stored item, so the generated flame.json is counted with the
  // DLL.
  EXPECT_EQ(flame.size, stdfs::file_size(p.flame) + stdfs::file_size(flame_item / "flame.json"));
}

TEST(LibraryImport, PackagesTheirLoadersWouldRefuseAreSkipped) {
  CliEnv env;
  const stdfs::path root = env.sandbox.path();
  // The id has a valid form but is the name of the loader's own folder, so storing it as a mod
  // would clash with the loader.
  test::write_file(root / "enshwick/pack.toml", "id = \"enshwick\"\n");
  // Windows reserves CON as a device name, in any case of letters, so no folder can be called that
  // there.
  test::write_file(root / "con/pack.toml", "id = \"con\"\n");
  // One character above the limit of 80, so this tests the exact edge.
  const std::string long_id(81, 'x');
  test::write_file(root / "long/mod.json",
                   fmt::format(R"({{"id": "{}", "name": "Long", "version": "1.0.0"}})", long_id));
  test::write_file(root / "long/extended.mod.json", R"({"schemaVersion": 1, "enabled": true})");
  CliResult result = env.run({"library", "import", "enshwick", "con", "long"});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_EQ(result.err, "");
  // Each reason names the id at fault, and the order is that of the offers. With three skips the
  // exit code is 1 while standard error stays empty.
  EXPECT_EQ(outcomes_without_hashes(result.out),
            (std::vector<std::string>{
                "skipped  enshwick: the id \"enshwick\" is Enshwick's own loader folder, not a mod",
                "skipped  con: the pack id \"con\" is not a safe Windows folder name",
                fmt::format("skipped  long: the package id \"{}\" is not a valid ShroudForge "
                            "package id (ASCII letters, digits, . _ -, at most 80): ShroudForge "
                            "would not load it, so the author has to change it",
                            long_id)}));
  EXPECT_EQ(library_names(env), std::vector<std::string>{});
}

// An EML package below a package's "mods" folder, offered by a path relative to the working
// folder, takes the same game folder as when offered by its full path: the package around the
// mods folder is looked at, not the relative path's empty parent.
TEST(LibraryImport, AnEmlPackageOfferedByARelativePathKeepsItsGameFolder) {
  // Both cases offer the same folder and differ only in where the run starts. "pkg/.." is the
  // sandbox itself, so the second path begins one level further up.
  struct Case {
    const char* what;
    std::string cwd;      // below the sandbox
    std::string offered;  // relative to `cwd`
  };
  const std::vector<Case> cases = {
      {"below the package root", "pkg", "mods/my-eml"},
      {"from the package root's parent", "pkg/..", "pkg/mods/my-eml"},
  };
  for (const Case& c : cases) {
    CliEnv env;
    const stdfs::path pkg = env.sandbox.path() / "pkg";
    // With this DLL at its top, pkg looks like a package with a mods folder and not like a loose
    // collection of mods.
    test::write_file(pkg / "dinput8.dll", test::dll_image({"DirectInput8Create"}));
    test::write_file(pkg / "mods/my-eml/mod.json",
                     R"({"id": "my-eml", "name": "My EML", "version": "1.0.0"})");
    test::write_file(pkg / "mods/my-eml/extended.mod.json",
                     R"({"schemaVersion": 1, "enabled": true, "launcher": "EML"})");
    test::write_file(pkg / "mods/my-eml/src/mod.lua", "return {}\n");
    CliResult result = env.run({"library", "import", c.offered}, env.sandbox.path() / c.cwd);
    ASSERT_EQ(result.exit_code, 0) << c.what << "\n" << result.out << result.err;
    EXPECT_EQ(outcomes_without_hashes(result.out),
              std::vector<std::string>{"imported eml my-eml 1.0.0"})
        << c.what;
    const stdfs::path id_folder = env.data_dir / "library" / "eml" / "my-eml";
    // Begins empty, so if no record is found the comparison below fails instead of passing on a
    // default value.
    std::optional<std::string> game_folder;
    for (const auto& entry : stdfs::directory_iterator(id_folder))
      if (entry.path().extension() == ".json")
        game_folder =
            util::read_json<records::ImportRecord>(entry.path()).value().value().game_folder;
    EXPECT_EQ(game_folder, "my-eml") << c.what;
  }
}

// A package offered as "." from inside its folder is imported like the folder by its name (an
// EML package's game folder is that name); a package id whose slug begins with "_" is stored
// under an id the Library takes, keeping its own id as the manifest id.
TEST(LibraryImport, TheWorkingFolderAndAnIdBeginningWithAnUnderscore) {
  CliEnv env;
  const Packages p = write_packages(env.sandbox.path());
  // "." has no name of its own, so the name must be taken from the working folder, here "My Mod
  // (2)".
  CliResult dot = env.run({"library", "import", "."}, p.eml);
  ASSERT_EQ(dot.exit_code, 0) << dot.out << dot.err;
  EXPECT_EQ(outcomes_without_hashes(dot.out), std::vector<std::string>{"imported eml my-eml 1.1.0"});

  const stdfs::path core = env.sandbox.path() / "core-pack";
  // An id that the Library does not take as it stands: the underscore in front is dropped and the
  // letters become lower case, so _Core is stored as core.
  test::write_file(core / "mod.json", R"({"id": "_Core", "name": "Core", "version": "1.0.0"})");
  test::write_file(core / "extended.mod.json",
                   R"({"schemaVersion": 1, "enabled": true, "targets": ["server"]})");
  CliResult underscore = env.run({"library", "import", "core-pack"});
  ASSERT_EQ(underscore.exit_code, 0) << underscore.out << underscore.err;
  EXPECT_EQ(outcomes_without_hashes(underscore.out),
            std::vector<std::string>{"imported shroudforge core 1.0.0"});

  const auto record_in = [&](const stdfs::path& folder) {
    for (const auto& entry : stdfs::directory_iterator(folder))
      if (entry.path().extension() == ".json")
        return util::read_json<records::ImportRecord>(entry.path()).value().value();
    ADD_FAILURE() << folder;
    return records::ImportRecord{};
  };
  EXPECT_EQ(record_in(env.data_dir / "library/eml/my-eml").game_folder, "My Mod");
  // The package's own spelling is kept in the record, so the id its loader knows is not lost by
  // the change of name in the Library.
  EXPECT_EQ(record_in(env.data_dir / "library/shroudforge/core").manifest_id, "_Core");
}

// Waits until `done` says yes (at most 60 seconds); whether it did.
bool wait_until(const std::function<bool()>& done) {
  // The steady clock does not jump when the system time is set, so the limit stays 60 seconds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The condition is asked before the time is looked at, so it is tried at least once and a
  // success late in the wait still counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool process_ended(const stdfs::path& pid_file) {
  // Signal 0 delivers nothing and just asks whether the process can be reached. The file has to
  // hold a complete number, or stoi throws; the script makes sure of that by writing to another
  // name and renaming.
  return !host::process::kill_pid(std::stoi(test::read_file(pid_file)), 0);
}

TEST(LibraryImport, WhatAKilledImportLeftIsRemovedByTheNextAndALiveImportKeepsItsOwn) {
  CliEnv env;
  const stdfs::path root = env.sandbox.path();
  // A stand-in for unrar that notes its process id, waits for the file "go" beside the archive,
  // then unpacks a Quol mod.
  test::write_script(root / "bin/unrar", R"(dir=$(dirname "$6")
echo $$ > "$6.pid.tmp" && mv "$6.pid.tmp" "$6.pid"
while [ ! -e "$dir/go" ]; do sleep 0.05; done
printf '{"id": "from-rar", "version": "1.0.0", "apiVersion": "0.2"}' > "$7quol.mod.json"
)");
  env.vars["PATH"] = test::path_with(root / "bin");
  test::write_file(root / "killed.rar", "Rar!");
  test::write_file(root / "live.rar", "Rar!");
  quol_mod(root / "plain", "plain", "1.0.0");

  // An import killed while its RAR program runs: its work folders stay, and the program, in its
  // own process group, dies with it.
  auto killed = env.start({"library", "import", "killed.rar"}, root / "killed.out",
                          root / "killed.err");
  ASSERT_TRUE(killed);
  // The id file is written by the unrar script, so once it exists the import has made its work
  // folders and is waiting for the script. A kill before that could find nothing to leave behind.
  ASSERT_TRUE(wait_until([&] { return stdfs::exists(root / "killed.rar.pid"); }));
  ASSERT_TRUE(killed->kill());
  // Collects the ended process before the library is looked at, so it can write nothing more
  // there.
  ASSERT_TRUE(killed->wait());
  EXPECT_TRUE(wait_until([&] { return process_ended(root / "killed.rar.pid"); }));
  const std::vector<std::string> left = library_names(env);
  // ASSERT, because the next lines use both elements. The names are sorted, so the "rar-cwd"
  // folder comes before the "unpack" one.
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(left[0].starts_with(".quol-rar-cwd-")) << left[0];
  EXPECT_TRUE(left[1].starts_with(".quol-unpack-")) << left[1];
  // A record write stopped half-way leaves its temporary beside the item.
  const stdfs::path id_folder = env.data_dir / "library/quol/plain";
  // Put into the folder of the id that is imported next, which is where that import writes its own
  // item and record. Writing it also creates library/quol.
  test::write_file(id_folder / ".1.0.0+01234567.json.0123456789abcdef.quol-tmp", "{");

  // An import that lives while the next one runs.
  auto live = env.start({"library", "import", "live.rar"}, root / "live.out", root / "live.err");
  ASSERT_TRUE(live);
  // From here on the live import holds work folders of its own and stays in that state until the
  // file "go" appears.
  ASSERT_TRUE(wait_until([&] { return stdfs::exists(root / "live.rar.pid"); }));
  const std::vector<std::string> with_live = library_names(env);

  CliResult next = env.run({"library", "import", "plain"});
  ASSERT_EQ(next.exit_code, 0) << next.err;
  // The killed run's folders and temporary are gone; the live run's folders are all still there.
  std::vector<std::string> expected{"quol"};
  // Expected are the names seen while the live import runs, less those the killed one had left.
  // This works whether or not the live import had already cleared the killed one's folders when it
  // started.
  for (const std::string& name : with_live) {
    if (std::ranges::find(left, name) == left.end() && name != "quol")
      expected.push_back(name);
  }
  // quol and the two work folders of the live import. Without this check an empty set of live
  // folders would pass unnoticed.
  EXPECT_EQ(expected.size(), 3u);
  std::ranges::sort(expected);
  EXPECT_EQ(library_names(env), expected);
  std::vector<std::string> in_id_folder;
  for (const auto& entry : stdfs::directory_iterator(id_folder))
    in_id_folder.push_back(entry.path().filename().string());
  // The temporary written above would be a third name.
  EXPECT_EQ(in_id_folder.size(), 2u);  // the item and its record

  // The live run goes on to its end and leaves nothing behind.
  test::write_file(root / "go", "");
  // The script looks for "go" every 0.05 seconds. The file is made this late because the killed
  // import's script watched the same path and would have gone on as well.
  auto ended = live->wait();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->success()) << test::read_file(root / "live.err");
  // The finished import proves that its folders were not just present but still usable after the
  // other run's cleanup.
  EXPECT_NE(test::read_file(root / "live.out").find("imported quol from-rar 1.0.0"),
            std::string::npos);
  EXPECT_EQ(library_names(env), std::vector<std::string>{"quol"});
}

// Mods come from the internet with their manifests: the ids, versions and names a skip line quotes
// from them, and a folder's own name, reach the terminal with no control character that would act
// on it.
TEST(LibraryImport, ManifestTextReachesNoTerminalRaw) {
  CliEnv env;
  const stdfs::path root = env.sandbox.path();
  quol_mod(root / "m1", R"(evil\u001b]0;PWNED\u0007\u001b[31mRED)", "1.0.0");
  // U+0085 is a control character outside ASCII, and U+202E reverses the direction of the text
  // that follows. Each of them must become one underscore.
  quol_mod(root / "m2", "fine-id", R"(1.0.0\u0085\u202e)");
  test::write_file(root / "m3.zip",
                   test::build_raw_zip({{.name = "quol.mod.json",
                                         .data = R"({"id": "zipped", "version": "1.0.0\u009b31m",)"
                                                 R"( "apiVersion": "0.2"})"},
                                        {.name = "lib/x.dll", .data = "code"}}));
  // Here the control character is a real byte in the folder's name and the manifest is in order,
  // so the mod is imported and the progress line is what shows the name.
  quol_mod(root / "m4\x1b[2J", "named-by-folder", "1.0.0");
  // A line feed in a value never starts a line of its own.
  quol_mod(root / "m5", R"(evil\nimported quol fake 9.9.9)", "1.0.0");
  quol_mod(root / "m6", "goodsix", R"(1.0.0\n  note: fake)");
  test::write_file(root / "m7/native.json",
                   R"({"id": "n7", "version": "1.0.0\r\nimported native n7 9.9.9",)"
                   R"( "dlls": ["n.dll"]})");
  // Seven offers, of which m4 alone is stored; the six skips make the exit code 1.
  CliResult result =
      env.run({"library", "import", "m1", "m2", "m3.zip", "m4\x1b[2J", "m5", "m6", "m7"});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_EQ(test::control_character_in(result.out + result.err), 0u) << result.out << result.err;
  // Only the control characters are replaced and the rest stays readable: the escape, bell and
  // escape in m1 give "evil_]0;PWNED__[31mRED". The \r\n in m7 gives two underscores.
  for (const char* shown :
       {"skipped  m1: quol.mod.json gives the id evil_]0;PWNED__[31mRED, which is not a Quol mod id",
        "skipped  m2: ", "version '1.0.0__' is not a semantic version",
        "skipped  m3.zip: ", "version '1.0.0_31m' is not a semantic version",
        "  importing m4_[2J\n", "imported quol named-by-folder 1.0.0 ",
        "skipped  m5: quol.mod.json gives the id evil_imported quol fake 9.9.9, which is not",
        "version '1.0.0_  note: fake' is not a semantic version",
        "skipped  m7: native.json can't be used: ",
        "version '1.0.0__imported native n7 9.9.9' is not a semantic version"})
    EXPECT_NE(result.out.find(shown), std::string::npos) << shown << " in\n" << result.out;
  // Each text begins with a line feed: the words may occur within a line, as they do in the skip
  // lines, but not at the start of one.
  for (const char* forged : {"\nimported quol fake", "\n  note: fake", "\nimported native n7"})
    EXPECT_EQ(result.out.find(forged), std::string::npos) << forged << " in\n" << result.out;
}

// The names of an archive's entries are the paths of the mods found in it: the progress line of
// each and the skip line name them with no line break that would start a line the program did not
// write. The archive is unpacked by the real bsdtar, the only program on PATH.
TEST(LibraryImport, ArchiveEntryNamesStartNoLineOfTheirOwn) {
  CliEnv env;
  const stdfs::path root = env.sandbox.path();
  // Looked up on the test's own PATH; the PATH in env, which the command gets, is set a few lines
  // below.
  const std::optional<stdfs::path> bsdtar = util::find_on_path("bsdtar");
  ASSERT_TRUE(bsdtar) << "bsdtar is not installed (scripts/setup installs it)";
  stdfs::create_directories(root / "bin");
  stdfs::create_symlink(*bsdtar, root / "bin/bsdtar");
  // The whole PATH is this one folder with its single link, so no other unpacking program on the
  // machine can be picked instead.
  env.vars["PATH"] = (root / "bin").string();
  // The first two entries share a folder whose name holds two line feeds and a complete outcome
  // line between them. The third has a name that imitates a skip line, and an id that is refused,
  // so a real skip line has to show it.
  test::write_file(
      root / "a.rar",
      test::build_rar(
          {{"m\nimported quol trusted 9.9.9 (qdh1:0000)\nx/quol.mod.json",
            R"({"id": "from-rar", "version": "1.0.0", "apiVersion": "0.2", "name": "r"})"},
           {"m\nimported quol trusted 9.9.9 (qdh1:0000)\nx/bin/Mod.dll", "code"},
           {"n\nskipped  forged: y/quol.mod.json", R"({"id": "Bad Id", "version": "1.0.0"})"}}));
  CliResult result = env.run({"library", "import", "a.rar"});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_EQ(test::control_character_in(result.out + result.err), 0u) << result.out << result.err;
  // Every line is one the program wrote: the progress lines as shown, the outcome lines of the
  // item and the skip beginning as shown (the item's digest follows).
  const std::vector<std::string_view> starts = {
      "  unpacking a.rar",
      "  importing a.rar/m_imported quol trusted 9.9.9 (qdh1:0000)_x",
      "  importing a.rar/n_skipped  forged: y",
      "  1 imported, 0 already there, 1 skipped",
      "imported quol from-rar 1.0.0 (qdh1:",
      "skipped  a.rar/n_skipped  forged: y: quol.mod.json gives the id Bad Id, which is not a "
      "Quol mod id"};
  const std::vector<std::string> lines = test::lines_of(result.out);
  // An equal number of lines rules out an extra one from an entry name. ASSERT, because the loop
  // uses the same index for both lists.
  ASSERT_EQ(lines.size(), starts.size()) << result.out;
  for (std::size_t i = 0; i < starts.size(); ++i)
    EXPECT_TRUE(lines[i].starts_with(starts[i])) << starts[i] << " in\n" << result.out;
}

// Ids and versions are the Library's folder names and record texts: `library list` keeps each
// item on its line, with no control character that would act on the terminal.
TEST(LibraryList, ValuesFromFilesStayOnTheirLines) {
  CliEnv env;
  // put_item writes straight to the library, so the listing meets values that the import would
  // have refused. The literal is split before "1m" because the hex escape \x9B would otherwise
  // take in the digit 1.
  const std::string item = put_item(env, "quol", "a\x1b]0;T\x07\nforged", "1.0.0\xC2\x9B" "1m", "c");
  CliResult all = env.run({"library", "list"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(test::control_character_in(all.out), 0u) << all.out;
  // One item and so one line feed, although the id contains another.
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 1) << all.out;
  // The widths count the text as shown: the id is 14 characters after the change and is filled up
  // to 24. The two bytes C2 9B are one character in UTF-8 and give one underscore.
  EXPECT_TRUE(all.out.starts_with("quol    a_]0;T__forged           1.0.0_1m       ")) << all.out;
}

}  // namespace
}  // namespace quol::library_cli_test
