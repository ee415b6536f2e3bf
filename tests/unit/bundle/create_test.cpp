/*
 * Tests how a staging folder becomes a runtime bundle, from the small steps up: DOS times, version
 * and git id, collecting a component's files, writing the zip, then reading the staging manifest
 * and making and verifying whole bundles. The later tests share a fixture that lays out a
 * quol-runtime.json beside component folders, and mostly one fixed commit stamp, so that names,
 * times and bytes can be compared exactly. Many failures are checked by their full message, so
 * rewording one in the bundle code means changing it here too.
 */
#include "manage/bundle/create.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "host/fs.hpp"
#include "manage/bundle/verify.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/time_text.hpp"
#include "support/temp_dir.hpp"

namespace quol::bundle {
namespace {

// Packs a time as a zip entry holds it: hours from bit 11, minutes from bit 5, seconds halved.
// 22:13:20 gives 45056 + 416 + 10 = 45482, and 22:13:21 gives the same.
constexpr std::uint16_t dos_time(unsigned h, unsigned m, unsigned s) {
  return static_cast<std::uint16_t>((h << 11) | (m << 5) | (s / 2));
}
// The year counts from 1980 in seven bits, which makes 2107 the last one. 2023-11-14 gives 43 *
// 512 + 11 * 32 + 14 = 22382. The subtraction is unsigned, so the year must not be below 1980.
constexpr std::uint16_t dos_date(unsigned y, unsigned mo, unsigned d) {
  return static_cast<std::uint16_t>(((y - 1980) << 9) | (mo << 5) | d);
}

// Times before 1980 become the start of 1980, and later years than 2107 are lowered to 2107 where
// the day exists there. 45296 seconds are 12:34:56. 2108 is a leap year and 2107 is not, so 29
// February falls back to the start of 1980, its time of day dropped too.
TEST(BundleTime, DosTimeOfTheCommit) {
  const std::int64_t day = 86400;
  const struct {
    std::int64_t epoch;
    zip::DosTime want;
  } cases[] = {
      {1700000000, {dos_time(22, 13, 20), dos_date(2023, 11, 14)}},
      {1700000001, {dos_time(22, 13, 20), dos_date(2023, 11, 14)}},  // two-second resolution
      {0, {0, dos_date(1980, 1, 1)}},
      {-5, {0, dos_date(1980, 1, 1)}},
      {315532800 + 3, {dos_time(0, 0, 2), dos_date(1980, 1, 1)}},
      // 2200-03-15 12:34:56: the year is lowered to 2107, the rest kept.
      {util::days_from_civil(2200, 3, 15) * day + 45296,
       {dos_time(12, 34, 56), dos_date(2107, 3, 15)}},
      // 2108-02-29 has no day in 2107.
      {util::days_from_civil(2108, 2, 29) * day + 60, {0, dos_date(1980, 1, 1)}},
      {util::days_from_civil(2107, 12, 31) * day + 86399,
       {dos_time(23, 59, 58), dos_date(2107, 12, 31)}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bundle_time(c.epoch), c.want) << c.epoch;
}

TEST(BundleTime, VersionAndGitId) {
  // The stamp's second is 22:13:21 UTC on 2023-11-14; only the date goes into the version, in
  // front of the git id.
  EXPECT_EQ(bundle_version("0.2.0-dev", {"0123abc", 1700000001}), "0.2.0-dev+20231114.0123abc");
  EXPECT_EQ(bundle_version("1.0.0", {"0123abc", 0}), "1.0.0+19700101.0123abc");
  // The shortest and the longest id accepted, 7 and 40 digits.
  for (const char* good : {"0123abc", "0123456789abcdef0123456789abcdef01234567"}) {
    EXPECT_TRUE(check_git_id(good)) << good;
  }
  // Among these are upper-case digits, an id one digit too short, one of 41 digits and one with a
  // letter past f.
  for (const char* bad :
       {"1A2B3C4", "0123ab", "0123456789abcdef0123456789abcdef012345678", "0123abg", ""}) {
    auto checked = check_git_id(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(checked.error().message, fmt::format("git {}: 7-40 lower-case hex chars", bad));
  }
}

TEST(BundleCollect, DepthFirstInBytewiseOrder) {
  test::TempDir dir;
  const auto root = dir / "core";
  // The names tell this order from others. Upper case sorts before lower case, and the hyphen
  // (0x2d) before the slash (0x2f), so sorting whole paths would put "a-b" ahead of "a/sub/y".
  for (const char* name : {"b.txt", "B.txt", "a/z.dll", "a/sub/y", "a-b", "c/.keep"}) {
    test::write_file(root / name, name);
  }
  // A folder without files must leave no trace in the list.
  ASSERT_TRUE(host::fs::create_dirs(root / "empty"));
  std::vector<StagedFile> files;
  ASSERT_TRUE(collect_component_files(root, root, files));
  // The folder "a" is listed before the file "a-b": collection order follows the listing.
  std::vector<std::string> names;
  for (const auto& f : files) {
    names.push_back(f.name);
    EXPECT_EQ(f.source, root / f.name);
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"B.txt", "a/sub/y", "a/z.dll", "a-b", "b.txt", "c/.keep"}));
  std::vector<StagedFile> below;
  // Names stay relative to the first argument even when the walk starts further down: the file is
  // "a/sub/y", not "sub/y".
  ASSERT_TRUE(collect_component_files(root, root / "a", below));
  ASSERT_EQ(below.size(), 2u);
  EXPECT_EQ(below[0].name, "a/sub/y");
}

// Each case puts one refused entry beside an acceptable d/ok, in a component folder of its own
// named after the case, so that no case sees another's entry.
TEST(BundleCollect, RefusedEntries) {
  test::TempDir dir;
  struct Case {
    std::string what;
    std::function<void(const std::filesystem::path&)> make;
    ErrorCode code;
    std::string message;  // "{}" stands for the component folder
  };
  // The bytes ff and fe cannot occur in UTF-8, and the messages show U+FFFD (ef bf bd) in their
  // place. The last message names the path inside the component instead of the full path.
  const std::vector<Case> cases = {
      {"link", [](const auto& root) { ASSERT_TRUE(host::fs::symlink("x", root / "d" / "l")); },
       ErrorCode::Refused, "{}/d/l: symlinks are not bundled"},
      {"fifo", [](const auto& root) { ASSERT_EQ(::mkfifo((root / "p").c_str(), 0644), 0); },
       ErrorCode::Refused, "{}/p: special files are not bundled"},
      {"file name", [](const auto& root) { test::write_file(root / "bad\xff", ""); },
       ErrorCode::InvalidArgument, "{}/bad\xef\xbf\xbd: name is not UTF-8"},
      {"folder name", [](const auto& root) { test::write_file(root / "d\xfe" / "x", ""); },
       ErrorCode::InvalidArgument, "{}/d\xef\xbf\xbd/x: name is not UTF-8"},
      {"entry rule", [](const auto& root) { test::write_file(root / "d" / "x.", ""); },
       ErrorCode::Refused,
       "unsafe path \"d/x.\" in the bundle: a name ending in a dot or a space (Windows would "
       "turn it into another name)"},
  };
  for (const Case& c : cases) {
    const auto root = dir / c.what;
    test::write_file(root / "d" / "ok", "");
    // An ASSERT that fails inside `make` returns from the lambda only; the checks below still run.
    c.make(root);
    std::vector<StagedFile> files;
    auto done = collect_component_files(root, root, files);
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error().code, c.code) << c.what;
    // The expected text is itself the format string, so a literal brace in it would have to be
    // doubled. A message without a placeholder simply ignores the argument.
    EXPECT_EQ(done.error().message, fmt::format(fmt::runtime(c.message), root.string()));
  }
}

TEST(BundleWrite, FailureRemovesItsTemporaryAndKeepsTheOldBundle) {
  test::TempDir dir;
  const auto bundle = test::write_file(dir / "b.zip", "old bundle");
  // The missing source makes the write fail while it reads the entry's content. The old bytes and
  // the single name left in the folder are what readers of the existing bundle rely on.
  auto failed = write_bundle_zip(bundle, {{.name = "x", .source = dir / "gone"}}, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "reading " + (dir / "gone").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(test::read_file(bundle), "old bundle");
  EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"b.zip"});

  // Leftovers of crashed runs, a folder at the former fixed temporary name among them, are
  // neither reused nor in the way.
  ASSERT_TRUE(host::fs::create_dirs(dir / "b.zip.tmp"));
  test::write_file(dir / ".b.zip.0123456789abcdef.quol-tmp", "half");
  // This write must find a temporary name of its own and leave both leftovers in place, so three
  // names remain afterwards.
  ASSERT_TRUE(write_bundle_zip(bundle, {{.name = "x", .bytes = "new"}}, 0));
  EXPECT_EQ(test::names_in(dir.path()),
            (std::vector<std::string>{".b.zip.0123456789abcdef.quol-tmp", "b.zip", "b.zip.tmp"}));
  auto reader = zip::open_file(bundle);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->entries.at(0).name, "x");

  // The write does not make the bundle's parent folder; a caller has to do that first.
  auto no_folder = write_bundle_zip(dir / "none" / "b.zip", {{.name = "x", .bytes = "1"}}, 0);
  ASSERT_FALSE(no_folder);
  // Part of the temporary's name is not known to the test, so only the text before and after it is
  // compared.
  EXPECT_TRUE(
      no_folder.error().message.starts_with("writing " + (dir / "none" / ".b.zip.").string()))
      << no_folder.error().message;
  EXPECT_TRUE(
      no_folder.error().message.ends_with(".quol-tmp: No such file or directory (os error 2)"))
      << no_folder.error().message;
}

// 1700000001 is 2023-11-14 22:13:21 UTC. The odd second shows up in the manifest's created time
// but would be lost in a DOS time.
const CommitStamp kStamp{"0123abc", 1700000001};

// The adjacent literals join into one JSON text. Its components, core and tools, are the only
// folders a staging tree with this manifest may hold.
constexpr const char* kManifest =
    R"({"format":1,"quol":"0.2.0-dev","abi":1,)"
    R"("components":{"core":{"sides":["client","server"]},"tools":{"sides":["server"]}}})";

// GoogleTest makes a new fixture object for each test, so every test starts with an empty
// temporary folder that goes away when it ends.
class BundleCreation : public ::testing::Test {
 protected:
  // A staging folder with the given manifest text and files ("component/path" = content).
  std::filesystem::path stage(std::string_view manifest,
                              const std::vector<std::pair<std::string, std::string>>& files,
                              const char* name = "stage") {
    const auto root = dir / name;
    // Writing the manifest also creates the staging folder, which therefore exists even when
    // `files` is empty.
    test::write_file(root / "quol-runtime.json", manifest);
    for (const auto& [path, content] : files)
      test::write_file(root / path, content);
    return root;
  }
  test::TempDir dir;
};

TEST_F(BundleCreation, SameStagingAndCommitGiveTheSameBytes) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"core/dinput8.dll", "MZ"},
      {"core/quol/quol-core.dll", "core"},
      {"tools/quol/t.exe", "t"},
      {"core/quol/cfg.json", "{}"}};
  const auto a = stage(kManifest, files, "a");
  // The second staging folder is made in the other order and its files get other times.
  std::vector<std::pair<std::string, std::string>> reversed(files.rbegin(), files.rend());
  const auto b = stage(kManifest, reversed, "b");
  // File times must not reach the archive, or two checkouts of one commit would give different
  // bytes.
  ASSERT_TRUE(host::fs::set_mtime(b / "core" / "dinput8.dll", 5'000'000'000));

  // Both bundles get the same file name, so they need separate output folders.
  auto first = create_bundle(a, dir / "out1", kStamp);
  auto second = create_bundle(b, dir / "out2", kStamp);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(first->filename(), "quol-runtime-0.2.0-dev+20231114.0123abc.zip");
  EXPECT_EQ(test::read_file(*first), test::read_file(*second));

  auto reader = zip::open_file(*first);
  ASSERT_TRUE(reader);
  // The component folder is dropped from the names: core/quol/cfg.json is stored as quol/cfg.json,
  // and files of both components are merged into one sorted list.
  std::vector<std::string> names;
  for (const auto& e : reader->entries)
    names.push_back(e.name);
  // The hyphen sorts before the slash: the manifest stands between dinput8.dll and quol/.
  EXPECT_EQ(names, (std::vector<std::string>{"dinput8.dll", "quol-runtime.json", "quol/cfg.json",
                                             "quol/quol-core.dll", "quol/t.exe"}));
  auto verified = verify_bundle(*first, silent_progress());
  ASSERT_TRUE(verified) << verified.error().message;
  EXPECT_EQ(verified->version, "0.2.0-dev+20231114.0123abc");
  EXPECT_EQ(verified->git, "0123abc");
  EXPECT_EQ(verified->created, "2023-11-14T22:13:21Z");
  // The manifest does not list itself, so these indexes differ from the archive's: 0 is
  // dinput8.dll from core and 3 is quol/t.exe from tools.
  EXPECT_EQ(verified->files.at(0).component, "core");
  EXPECT_EQ(verified->files.at(3).component, "tools");
}

TEST_F(BundleCreation, StagingMembersAreReplacedAndConfigMarksFiles) {
  // The text already has version, git, created and files members. Their values must give way to
  // computed ones, and the bogus file record must not cause an error, while profileReader is
  // carried over. Component "empty" has a folder without files and "nofolder" has no folder at
  // all; both are accepted.
  const auto root =
      stage(R"({"format":1,"quol":"1.0.0","abi":1,"version":"old","git":"fff","created":"x",)"
            R"("files":[{"bogus":1}],"config":["quol/cfg.json"],"profileReader":2,)"
            R"("components":{"core":{"sides":["client"]},"empty":{"sides":["server"]},)"
            R"("nofolder":{"sides":["server"]}}})",
            {{"core/quol/cfg.json", "{}"}, {"core/a.dll", "a"}});
  ASSERT_TRUE(host::fs::create_dirs(root / "empty"));
  auto staged = read_staging_manifest(root, kStamp);
  ASSERT_TRUE(staged) << staged.error().message;
  const RuntimeManifest& m = staged->manifest;
  EXPECT_EQ(m.version, "1.0.0+20231114.0123abc");
  EXPECT_EQ(m.git, "0123abc");
  EXPECT_EQ(m.created, "2023-11-14T22:13:21Z");
  EXPECT_EQ(m.profile_reader, 2u);
  // The files are in path order: a.dll, then quol/cfg.json, the one path in the config list. The
  // hash expected for it is the SHA-256 of its two bytes, {}.
  ASSERT_EQ(m.files.size(), 2u);
  EXPECT_FALSE(m.files[0].config);
  EXPECT_TRUE(m.files[1].config);
  EXPECT_EQ(m.files[1].sha256, "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
  auto text = records::runtime_manifest_text(m);
  ASSERT_TRUE(text);
  // The bracket is part of the search text, so a config flag on a single file would not match.
  EXPECT_EQ(text->find("\"config\": ["), std::string::npos);  // the staging list is not written
}

// Several manifests lack more than the member they are named for, so the messages also fix the
// order of the checks. "no quol" has no abi or components either, yet the quol version is
// reported; a config list of the wrong type is likewise reported before the missing abi.
TEST_F(BundleCreation, StagingFaults) {
  struct Case {
    const char* what;
    std::string manifest;
    std::vector<std::pair<std::string, std::string>> files;
    std::function<void(const std::filesystem::path&)> extra;
    ErrorCode code;
    std::string message;  // "{}" is the staging folder
  };
  // In "two components" the tools file is written first, yet the message names core first.
  // "Cfg.json" does not match cfg.json, as paths are compared with their case. A component file
  // called quol-runtime.json would take the manifest's own name once the component folder is
  // dropped.
  const std::vector<Case> cases = {
      {"not an object", "[1]", {}, {}, ErrorCode::Schema, "{}/quol-runtime.json: not an object"},
      {"not JSON",
       "{",
       {},
       {},
       ErrorCode::Parse,
       "{}/quol-runtime.json: EOF while parsing an object at line 1 column 1"},
      {"config not a list",
       R"({"quol":"q","config":"x"})",
       {},
       {},
       ErrorCode::Parse,
       "invalid type: string \"x\", expected a sequence"},
      {"config element",
       R"({"quol":"q","config":[1]})",
       {},
       {},
       ErrorCode::Parse,
       "invalid type: integer `1`, expected a string"},
      {"no quol",
       R"({"format":1})",
       {},
       {},
       ErrorCode::Schema,
       "quol-runtime.json: no quol version"},
      {"quol not a name",
       R"({"quol":"../x"})",
       {},
       {},
       ErrorCode::InvalidArgument,
       "quol version \"../x\" cannot be a folder name: it contains a path separator"},
      {"record fault",
       R"({"quol":"q","format":1,"components":{}})",
       {},
       {},
       ErrorCode::Schema,
       "{}/quol-runtime.json: missing field `abi`"},
      {"plain file",
       kManifest,
       {{"notes.txt", ""}},
       {},
       ErrorCode::Schema,
       "{}: unexpected file notes.txt (components are folders)"},
      {"link",
       kManifest,
       {},
       [](const auto& root) { ASSERT_TRUE(host::fs::symlink("core", root / "link")); },
       ErrorCode::Schema,
       "{}: unexpected file link (components are folders)"},
      {"unknown folder",
       kManifest,
       {{"extra/a", ""}},
       {},
       ErrorCode::Schema,
       "{}: folder extra is not a component in quol-runtime.json"},
      {"inner link",
       kManifest,
       {{"core/a", ""}},
       [](const auto& root) { ASSERT_TRUE(host::fs::symlink("a", root / "core" / "b")); },
       ErrorCode::Refused,
       "{}/core/b: symlinks are not bundled"},
      {"two components",
       kManifest,
       {{"tools/x.dll", "1"}, {"core/x.dll", "2"}},
       {},
       ErrorCode::Conflict,
       "x.dll is in two components (core, tools)"},
      {"config missing",
       R"({"format":1,"quol":"q","abi":1,"config":["Cfg.json"],"components":{"core":{"sides":["client"]}}})",
       {{"core/cfg.json", ""}},
       {},
       ErrorCode::Schema,
       "config file Cfg.json is not in any component"},
      {"manifest as a file",
       kManifest,
       {{"core/quol-runtime.json", ""}},
       {},
       ErrorCode::Schema,
       "quol-runtime.json breaks the format's rules: quol-runtime.json cannot be a runtime file"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A folder for each case (s0, s1 and so on) keeps the files of one case from adding a fault to
    // the next.
    const auto root = stage(c.manifest, c.files, fmt::format("s{}", n++).c_str());
    // Cases without an extra step hold an empty std::function, and calling that would throw.
    if (c.extra)
      c.extra(root);
    auto staged = read_staging_manifest(root, kStamp);
    ASSERT_FALSE(staged) << c.what;
    EXPECT_EQ(staged.error().code, c.code) << c.what;
    EXPECT_EQ(staged.error().message, fmt::format(fmt::runtime(c.message), root.string()))
        << c.what;
  }
  // A staging folder that does not exist is reported like one without a manifest.
  auto missing = read_staging_manifest(dir / "none", kStamp);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_EQ(missing.error().message,
            (dir / "none").string() + ": no quol-runtime.json in the staging folder");
}

TEST_F(BundleCreation, GitIdIsCheckedBeforeAnythingIsWritten) {
  const auto root = stage(kManifest, {{"core/a", "a"}});
  // The id has a valid length but upper-case letters. create_bundle makes the output folder
  // itself, so a folder found here would mean that work began before the check.
  auto created = create_bundle(root, dir / "out", {"1A2B3C4", 1});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message, "git 1A2B3C4: 7-40 lower-case hex chars");
  EXPECT_FALSE(host::fs::exists_nofollow(dir / "out"));
}

TEST_F(BundleCreation, EmptyBundleAndEpochZero) {
  const auto root = stage(R"({"format":1,"quol":"1.0.0","abi":1,"components":{}})", {});
  // Neither "a" nor "a/b" exists yet; create_bundle makes both. The created time keeps the year
  // 1970, although a zip entry's time cannot go below 1980.
  auto created = create_bundle(root, dir / "a" / "b", {"0123abc", 0});
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(created->filename(), "quol-runtime-1.0.0+19700101.0123abc.zip");
  auto verified = verify_bundle(*created, silent_progress());
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->created, "1970-01-01T00:00:00Z");
  EXPECT_TRUE(verified->files.empty());
}

TEST_F(BundleCreation, BundleFailingVerificationIsNotLeftUnderItsName) {
  // A description so long that the manifest passes the cap of the manifest reader.
  const std::string manifest = fmt::format(
      R"({{"format":1,"quol":"1.0.0","abi":1,"components":{{"core":{{"sides":["client"],)"
      R"("description":"{}"}}}}}})",
      std::string(kManifestCap, 'd'));
  const auto root = stage(manifest, {{"core/a", "a"}});
  // Reading the staging folder and writing the archive both accept this manifest; the limit is met
  // only when the finished bundle is read back.
  auto created = create_verified_bundle(root, dir / "out", kStamp);
  ASSERT_FALSE(created);
  // The error names the bundle by its final path, even though no file stays there.
  const auto bundle = dir / "out" / "quol-runtime-1.0.0+20231114.0123abc.zip";
  EXPECT_EQ(created.error().message, fmt::format("reading {}: entry is larger than {} bytes",
                                                 bundle.string(), kManifestCap));
  EXPECT_EQ(test::names_in(dir / "out"), std::vector<std::string>{});  // temporary removed too

  const auto good = stage(kManifest, {{"core/a", "a"}}, "good");
  // The same output folder is used again: the failed attempt must not stand in the way of a good
  // one.
  auto verified = create_verified_bundle(good, dir / "out", kStamp);
  ASSERT_TRUE(verified) << verified.error().message;
  EXPECT_TRUE(host::fs::exists_nofollow(verified->path));
  EXPECT_EQ(verified->manifest.files.size(), 1u);
  // Hashes the file at its final path once more, since the returned digest must describe the bytes
  // that are there now.
  auto digest = hash::sha256_file(verified->path);
  ASSERT_TRUE(digest);
  EXPECT_EQ(verified->sha256, digest->sha256);
}

}  // namespace
}  // namespace quol::bundle
