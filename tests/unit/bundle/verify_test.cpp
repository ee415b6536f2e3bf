/*
 * Exercises proving a bundle against its own manifest and writing its files into a staging folder.
 * The helpers compute the manifest from given bytes, so a test makes a fault by storing other
 * bytes, names or modes than it listed. Two routes write files: extract_bundle_files works in one
 * call, while open_checked_bundle, prove_and_stage and report_staged, called in that order, prove
 * the whole bundle before a write failure is raised. A Recorder plays the caller that watches
 * progress and may cancel. A fault put into host::fs stays armed until it strikes or is cleared,
 * so tests clear it right after the call.
 */
#include "manage/bundle/verify.hpp"

#include <unistd.h>

#include <cerrno>

#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "manage/formats/json_value.hpp"
#include "manage/foundation/error.hpp"
#include "support/digest.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_build.hpp"

namespace quol::bundle {
namespace {

using test::RawZipEntry;
using test::sha256_of;

// A manifest text listing files (path, size, sha256, component) under the components core and
// tools.
std::string manifest_text(const std::vector<RuntimeFile>& files, int format = 1) {
  // Paths go into the JSON as they are, so they must hold nothing that needs escaping. `config` is
  // not written and so reads as false, which is what `listed` sets.
  std::string list;
  for (const RuntimeFile& f : files) {
    if (!list.empty())
      list += ",";
    list += fmt::format(R"({{"path":"{}","size":{},"sha256":"{}","component":"{}"}})", f.path,
                        f.size, f.sha256, f.component);
  }
  return fmt::format(
      R"({{"format":{},"version":"0.2.0+20231114.0123abc","quol":"0.2.0","abi":3,)"
      R"("components":{{"core":{{"sides":["client","server"]}},"tools":{{"sides":["server"]}}}},)"
      R"("files":[{}]}})",
      format, list);
}

// Gives the record that is right for `data`. Listing other data than the zip holds is how the
// tests cause a mismatch.
RuntimeFile listed(std::string path, std::string_view data, std::string component = "core") {
  return RuntimeFile{std::move(path), data.size(), sha256_of(data), std::move(component), false};
}

// Collects each progress step and can ask for a cancel. The number of steps made is the trigger:
// with cancel_after 0 the first question is answered yes, with 1 the first file still gets
// through, and a negative value never cancels.
struct Recorder {
  std::vector<std::pair<float, std::string>> reports;
  int cancel_after = -1;  // cancel once this many reports were made
  // Both callbacks hold `this`, so the Recorder must stay in place for as long as the sink is
  // used.
  ProgressSink sink() {
    return ProgressSink{
        [this](std::optional<float> f, std::string_view m) {
          // A step without a fraction is kept as -1. The message is copied, since the view may end
          // with the call.
          reports.emplace_back(f.value_or(-1), std::string(m));
        },
        [this] { return cancel_after >= 0 && static_cast<int>(reports.size()) >= cancel_after; }};
  }
};

class BundleVerify : public ::testing::Test {
 protected:
  std::filesystem::path bundle(const std::vector<RawZipEntry>& entries,
                               const char* name = "b.zip") {
    // A second bundle under the same name replaces the first, so tests that need two at once pass
    // their own names.
    return test::write_file(dir / name, test::build_raw_zip(entries));
  }
  // A good bundle: two listed files and a folder entry.
  std::vector<RawZipEntry> good() {
    // The modes are octal; 040755 marks a folder. The folder entry is not in the manifest, yet the
    // bundle is good: folders need no listing.
    return {
        {.name = "dinput8.dll", .data = "MZ proxy"},
        {.name = "quol-runtime.json",
         .data = manifest_text(
             {listed("dinput8.dll", "MZ proxy"), listed("quol/tools.dll", "tools!", "tools")})},
        {.name = "quol/", .data = "", .unix_mode = 040755},
        {.name = "quol/tools.dll", .data = "tools!"},
    };
  }
  test::TempDir dir;
};

TEST_F(BundleVerify, GoodBundlePassesAndReportsProgress) {
  const auto path = bundle(good());
  Recorder recorder;
  auto manifest = verify_bundle(path, recorder.sink());
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(manifest->files.size(), 2u);
  ASSERT_EQ(recorder.reports.size(), 2u);
  // Progress goes by bytes, not by files: `MZ proxy` has 8 of the 14 listed bytes.
  EXPECT_FLOAT_EQ(recorder.reports[0].first, 8.0f / 14.0f);
  EXPECT_EQ(recorder.reports[0].second, "verified dinput8.dll");
  EXPECT_FLOAT_EQ(recorder.reports[1].first, 1.0f);

  Recorder none;
  const auto empty = bundle({{.name = "quol/", .unix_mode = 040755},
                             {.name = "quol-runtime.json", .data = manifest_text({})}},
                            "empty.zip");
  EXPECT_TRUE(verify_bundle_entry(empty, none.sink()));
  EXPECT_TRUE(none.reports.empty());
}

TEST_F(BundleVerify, FaultsGiveTheirMessages) {
  const std::string m2 = manifest_text({listed("a", "abc")});
  const std::string abc_sha = sha256_of("abc");
  // Some rows also fix which fault wins: an unlisted entry is named before the two missing files,
  // and format 2 is refused before the missing `a`. The longer entry is reported with the digest
  // of no bytes, so its size was enough to refuse it, while the shorter one shows the digest of
  // its 2 bytes. In the checksum row the bytes are right and the stored CRC is forced to 7.
  const struct {
    const char* what;
    std::vector<RawZipEntry> entries;
    ErrorCode code;
    std::string message;  // "{}" is the bundle's path
  } cases[] = {
      {"longer entry",
       {{.name = "quol-runtime.json", .data = m2}, {.name = "a", .data = "abcd"}},
       ErrorCode::HashMismatch,
       "{}: a does not match quol-runtime.json (size 4, sha256 " + sha256_of("") + ")"},
      {"shorter entry",
       {{.name = "quol-runtime.json", .data = m2}, {.name = "a", .data = "ab"}},
       ErrorCode::HashMismatch,
       "{}: a does not match quol-runtime.json (size 2, sha256 " + sha256_of("ab") + ")"},
      {"same size, other bytes",
       {{.name = "quol-runtime.json", .data = m2}, {.name = "a", .data = "abd"}},
       ErrorCode::HashMismatch,
       "{}: a does not match quol-runtime.json (size 3, sha256 " + sha256_of("abd") + ")"},
      {"unlisted entry",
       {{.name = "quol-runtime.json", .data = m2},
        {.name = "a", .data = "abc"},
        {.name = "extra", .data = ""}},
       ErrorCode::Schema,
       "{}: entry extra is not in quol-runtime.json"},
      {"unlisted before missing",
       {{.name = "quol-runtime.json", .data = manifest_text({listed("a", "1"), listed("b", "2")})},
        {.name = "zz", .data = ""}},
       ErrorCode::Schema,
       "{}: entry zz is not in quol-runtime.json"},
      {"missing file",
       {{.name = "quol-runtime.json", .data = manifest_text({listed("a", "1"), listed("b", "2")})},
        {.name = "b", .data = "2"}},
       ErrorCode::Schema,
       "{}: a is listed but not in the zip"},
      {"no manifest",
       {{.name = "a", .data = "abc"}},
       ErrorCode::Schema,
       "{}: no quol-runtime.json"},
      {"symlink entry",
       {{.name = "quol-runtime.json", .data = m2},
        {.name = "a", .data = "abc", .unix_mode = 0120777}},
       ErrorCode::Refused,
       "{}: symlink entry a"},
      {"backslash folder",
       {{.name = "quol-runtime.json", .data = m2},
        {.name = "a", .data = "abc"},
        {.name = "quol\\", .unix_mode = 040755}},
       ErrorCode::Refused,
       "unsafe path \"quol\\\\\" in the bundle: backslash"},
      {"unsafe entry",
       {{.name = "quol-runtime.json", .data = m2}, {.name = "../a", .data = "abc"}},
       ErrorCode::Refused,
       "unsafe path \"../a\" in the bundle: empty, . or .. component"},
      {"NUL in a name",
       {{.name = "quol-runtime.json", .data = manifest_text({listed("a b", "abc")})},
        {.name = std::string("a\0b", 3), .data = "abc"}},
       ErrorCode::Refused,
       "unsafe path \"a\\0b\" in the bundle: drive letter, stream name or control character"},
      {"format 2",
       {{.name = "quol-runtime.json", .data = manifest_text({listed("a", "abc")}, 2)}},
       ErrorCode::Unsupported,
       "quol-runtime.json format 2 (this Quol reads format 1)"},
      {"manifest twice",
       {{.name = "quol-runtime.json", .data = m2},
        {.name = "a", .data = "abc"},
        {.name = "quol-runtime.json", .data = m2}},
       ErrorCode::Schema,
       "{}: entry quol-runtime.json is there twice"},
      {"byte-order mark",
       {{.name = "quol-runtime.json", .data = "\xef\xbb\xbf" + m2}},
       ErrorCode::Parse,
       "{}: quol-runtime.json: expected value at line 1 column 1"},
      {"duplicate format",
       {{.name = "quol-runtime.json", .data = "{\"format\":1,\"format\":1}"}},
       ErrorCode::Parse,
       "{}: quol-runtime.json: duplicate field `format` at line 1 column 20"},
      {"checksum",
       {{.name = "quol-runtime.json", .data = m2}, {.name = "a", .data = "abc", .crc = 7}},
       ErrorCode::Parse,
       "{}: a: CRC error"},
  };
  for (const auto& c : cases) {
    const auto path = bundle(c.entries, "case.zip");
    auto verified = verify_bundle(path, silent_progress());
    ASSERT_FALSE(verified) << c.what;
    EXPECT_EQ(verified.error().code, c.code) << c.what;
    // fmt::runtime is needed as the format is not a compile-time constant. Messages without `{}`
    // ignore the path.
    EXPECT_EQ(verified.error().message, fmt::format(fmt::runtime(c.message), path.string()))
        << c.what;
  }
}

// However the files are spread over threads, the failure reported must be the one nearest the
// start of the manifest, not the one found first in time.
TEST_F(BundleVerify, OnThreadsTheFirstFailureInManifestOrderIsReported) {
  // Forty files; those named in `bad` hold other bytes than listed.
  auto make = [&](const std::set<int>& bad, const char* name) {
    std::vector<RuntimeFile> files;
    std::vector<RawZipEntry> entries;
    for (int i = 0; i < 40; ++i) {
      const std::string path = fmt::format("f{:02}", i);
      const std::string data(1000 + i, static_cast<char>('a' + i % 26));
      files.push_back(listed(path, data));
      // The extra byte makes a bad file one longer than listed, so its size alone gives it away.
      entries.push_back({.name = path, .data = bad.contains(i) ? data + "!" : data});
    }
    // The manifest is the last entry here, so it is found by name and not by place.
    entries.push_back({.name = "quol-runtime.json", .data = manifest_text(files)});
    return bundle(entries, name);
  };
  const auto good_path = make({}, "good.zip");
  // f07 comes first in the manifest; f08 right behind it may well fail sooner on another thread.
  const auto bad_path = make({31, 7, 8, 39}, "bad.zip");
  for (unsigned threads : {1u, 2u, 4u, 64u}) {
    auto verified = verify_bundle_on_threads(good_path, "label", threads);
    ASSERT_TRUE(verified) << threads << ": " << verified.error().message;
    EXPECT_EQ(verified->files.size(), 40u);
    auto failed = verify_bundle_on_threads(bad_path, "label", threads);
    ASSERT_FALSE(failed) << threads;
    EXPECT_EQ(failed.error().code, ErrorCode::HashMismatch);
    EXPECT_TRUE(failed.error().message.starts_with("label: f07 does not match")) << threads;
  }
}

TEST_F(BundleVerify, MismatchCarriesTheListedRecord) {
  const auto path =
      bundle({{.name = "quol-runtime.json", .data = manifest_text({listed("a", "abc")})},
              {.name = "a", .data = "abd"}});
  auto verified = verify_bundle(path, silent_progress());
  ASSERT_FALSE(verified);
  ASSERT_TRUE(verified.error().detail);
  // `detail` holds what the manifest promised, not what was found, which is in the message.
  EXPECT_EQ(*verified.error().detail,
            json::Value(json::Object{
                {"path", "a"}, {"expectedSha256", sha256_of("abc")}, {"expectedSize", 3}}));
}

TEST_F(BundleVerify, CancelComesAfterTheNamesAndBeforeHashing) {
  Recorder recorder;
  // Cancel is wanted from the very start, yet the second bundle below fails with Schema: its
  // unlisted `zz` is found before a cancel takes effect.
  recorder.cancel_after = 0;
  auto canceled = verify_bundle(bundle(good()), recorder.sink());
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error().code, ErrorCode::Canceled);
  EXPECT_EQ(canceled.error().message, "canceled");
  Recorder unlisted;
  unlisted.cancel_after = 0;
  auto entries = good();
  entries.push_back({.name = "zz"});
  auto first = verify_bundle(bundle(entries, "u.zip"), unlisted.sink());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().code, ErrorCode::Schema);
}

TEST_F(BundleVerify, OpeningFailures) {
  auto missing = verify_bundle(dir / "none.zip", silent_progress());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "opening " + (dir / "none.zip").string() + ": No such file or directory (os error 2)");
  // The text has 37 bytes, so there is room for the 22-byte end record of a zip, but none is
  // there.
  const auto junk = test::write_file(dir / "junk.zip", "not a zip, just some text of a length");
  auto bad = verify_bundle(junk, silent_progress());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ErrorCode::Parse);
  EXPECT_EQ(bad.error().message, junk.string() + ": Not a zip archive");
}

TEST_F(BundleVerify, ExtractionWritesProvedFiles) {
  const auto path = bundle(good());
  auto manifest = read_bundle_manifest_file(path);
  ASSERT_TRUE(manifest);
  const auto staging = dir / "stage";
  // Longer than the 6 bytes that replace it: a write that did not truncate would leave its tail.
  test::write_file(staging / "quol" / "tools.dll", "an older, longer file");
  Recorder recorder;
  ASSERT_TRUE(extract_bundle_files(path, manifest->files, staging, recorder.sink()));
  EXPECT_EQ(test::read_file(staging / "dinput8.dll"), "MZ proxy");
  EXPECT_EQ(test::read_file(staging / "quol" / "tools.dll"), "tools!");
  ASSERT_EQ(recorder.reports.size(), 2u);
  EXPECT_EQ(recorder.reports[1], (std::pair<float, std::string>{1.0f, "staged quol/tools.dll"}));

  const auto empty = dir / "empty";
  // No files means no staging folder either; it is not made ahead of need.
  ASSERT_TRUE(extract_bundle_files(path, {}, empty, silent_progress()));
  EXPECT_FALSE(host::fs::exists_nofollow(empty));

  Recorder canceled;
  // One step is reported after dinput8.dll, and the cancel is seen before the next file. `quol` is
  // missing too, so a file's folder is made when its turn comes.
  canceled.cancel_after = 1;
  auto stopped = extract_bundle_files(path, manifest->files, dir / "c", canceled.sink());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "canceled");
  EXPECT_TRUE(host::fs::exists_nofollow(dir / "c" / "dinput8.dll"));
  EXPECT_FALSE(host::fs::exists_nofollow(dir / "c" / "quol"));
}

TEST_F(BundleVerify, ExtractionIntoAStagingFolderGivenRelatively) {
  const auto path = bundle(good());
  auto manifest = read_bundle_manifest_file(path);
  ASSERT_TRUE(manifest);
  // The staging folders are named relative to the working folder `dir/work`.
  const auto work = dir / "work";
  // `sub` has to exist, or the system could not resolve `sub/..`.
  ASSERT_TRUE(host::fs::create_dirs(work / "sub"));
  const auto before = host::fs::current_dir();
  ASSERT_TRUE(before);
  ASSERT_EQ(::chdir(work.c_str()), 0);
  // The working folder belongs to the whole process, so it must be put back however the test ends.
  // An ASSERT returns early, which still runs this destructor, and the fixture's folder is removed
  // after that.
  struct Back {
    std::filesystem::path to;
    ~Back() { EXPECT_EQ(::chdir(to.c_str()), 0); }
  } back{*before};
  // `lands` is where the files must turn up: `..` leaves `work` and ends in the test folder
  // itself.
  const struct {
    const char* staging;
    const char* lands;  // below `work`
  } cases[] = {
      {".", "."}, {"sub/..", "."}, {"./sub/.", "sub"}, {"sub/../sub/", "sub"}, {"..", ".."},
  };
  for (const auto& c : cases) {
    auto done = extract_bundle_files(path, manifest->files, c.staging, silent_progress());
    ASSERT_TRUE(done) << c.staging << ": " << done.error().message;
    EXPECT_EQ(test::read_file(work / c.lands / "quol" / "tools.dll"), "tools!") << c.staging;
    EXPECT_EQ(test::read_file(work / c.lands / "dinput8.dll"), "MZ proxy") << c.staging;
    // Two pairs of cases share a folder, so files left behind would let the next case pass without
    // writing.
    ASSERT_TRUE(host::fs::remove_tree(work / c.lands / "quol"));
    ASSERT_TRUE(host::fs::remove_file(work / c.lands / "dinput8.dll"));
  }
}

TEST_F(BundleVerify, ExtractionRefusesOtherRecords) {
  const auto path = bundle(good());
  const RuntimeFile base = listed("dinput8.dll", "MZ proxy");
  // Each case changes one field of a true record, so all five fields must match for a file to
  // count as part of the bundle. Agreement in path and digest is not enough.
  auto changed = [&](auto edit) {
    RuntimeFile f = base;
    edit(f);
    return f;
  };
  const struct {
    RuntimeFile file;
    std::string message;
  } cases[] = {
      {changed([](RuntimeFile& f) { f.size = 9; }), "dinput8.dll is not a file of this bundle"},
      {changed([](RuntimeFile& f) { f.sha256 = std::string(64, '0'); }),
       "dinput8.dll is not a file of this bundle"},
      {changed([](RuntimeFile& f) { f.component = "tools"; }),
       "dinput8.dll is not a file of this bundle"},
      {changed([](RuntimeFile& f) { f.config = true; }),
       "dinput8.dll is not a file of this bundle"},
      {changed([](RuntimeFile& f) { f.path = "other.dll"; }),
       "other.dll is not a file of this bundle"},
  };
  for (const auto& c : cases) {
    auto done = extract_bundle_files(path, {c.file}, dir / "s", silent_progress());
    ASSERT_FALSE(done) << c.message;
    EXPECT_EQ(done.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(done.error().message, c.message);
  }
  EXPECT_FALSE(host::fs::exists_nofollow(dir / "s"));
}

TEST_F(BundleVerify, ExtractionNeverWritesThroughALink) {
  const auto path = bundle(good());
  auto manifest = read_bundle_manifest_file(path);
  ASSERT_TRUE(manifest);
  // The third link points below a folder that does not exist and must be refused just like the
  // second, whose target folder exists: there a write through the link would create proxy.dll.
  const struct {
    const char* what;
    const char* link;    // below the staging folder
    const char* target;  // of the link, below the test folder
    std::string message;
  } cases[] = {
      {"folder link", "quol", "outside", "quol/tools.dll escapes the staging folder"},
      {"file link", "dinput8.dll", "outside/proxy.dll", "dinput8.dll escapes the staging folder"},
      {"dangling link", "dinput8.dll", "nowhere/x", "dinput8.dll escapes the staging folder"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto staging = dir / fmt::format("s{}", n++);
    ASSERT_TRUE(host::fs::create_dirs(dir / "outside"));
    ASSERT_TRUE(host::fs::create_dirs(staging));
    ASSERT_TRUE(host::fs::symlink(dir / c.target, staging / c.link));
    auto done = extract_bundle_files(path, manifest->files, staging, silent_progress());
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error().code, ErrorCode::Refused) << c.what;
    EXPECT_EQ(done.error().message, c.message) << c.what;
    auto outside = host::fs::list_dir(dir / "outside");
    ASSERT_TRUE(outside);
    EXPECT_TRUE(outside->empty()) << c.what;  // nothing written through the link
    EXPECT_FALSE(host::fs::exists_nofollow(dir / "nowhere")) << c.what;
  }
}

TEST_F(BundleVerify, ExtractionStopsAtAMismatch) {
  const auto path =
      bundle({{.name = "quol-runtime.json", .data = manifest_text({listed("a", "abc")})},
              {.name = "a", .data = "ab"}});
  // The record equals the one in the manifest, so it is accepted, and the fault shows after the 2
  // bytes are written.
  auto done = extract_bundle_files(path, {listed("a", "abc")}, dir / "s", silent_progress());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, ErrorCode::HashMismatch);
  EXPECT_EQ(test::read_file(dir / "s" / "a"), "ab");  // what was written stays for the caller
}

TEST_F(BundleVerify, AFailedWriteNamesTheStagedFile) {
  const auto path =
      bundle({{.name = "quol-runtime.json", .data = manifest_text({listed("a", "abc")})},
              {.name = "a", .data = "abc"}});
  // Armed after the zip is written, so the first write it meets is that of the staged file.
  host::fs::inject_fault(host::fs::FaultOp::Write, 1, EIO);
  auto done = extract_bundle_files(path, {listed("a", "abc")}, dir / "w", silent_progress());
  // Cleared before the first ASSERT, which could leave the test with the fault still armed for the
  // next one.
  host::fs::clear_faults();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message,
            fmt::format("writing {}: Input/output error (os error 5)",
                        util::path_display(dir / "w" / "a")));
}

// One pass proves every listed file and writes the chosen ones; a file that cannot be written
// leaves the rest of the bundle still proved, so that a broken entry after it is what fails, and
// otherwise the write failure comes back for the "staged" steps to raise where extraction would.
TEST_F(BundleVerify, ProvingPassWritesChosenFilesAndKeepsWriteFailuresForLater) {
  // `b` is listed but never chosen: it has to be proved and must not be written.
  const RuntimeFile a = listed("a", "first");
  const RuntimeFile b = listed("quol/b", "second", "tools");
  const RuntimeFile c = listed("quol/c", "third");
  const std::string manifest = manifest_text({a, b, c});
  // A failure can surface in two places. `error` is that of prove_and_stage, for a bundle that is
  // itself broken; `staged_error` is kept aside and raised by report_staged, for a failed write or
  // flush or a wrong choice. In the row with `thirX` both happen, and the broken bundle wins over
  // the failed write.
  const struct {
    const char* what;
    std::string c_bytes;         // the archive's bytes of quol/c
    int failing_write = 0;       // the Nth write fails, 0: none
    // Has to follow the manifest's order, as the bundle is gone through once: in {c, a} the turn
    // of `a` is over when `c` is written, so `c` counts and `a` is refused.
    std::vector<RuntimeFile> chosen;
    std::string error;           // of the pass; empty: the pass succeeds
    // Counts the leading files of `chosen` that were written and flushed; the second flush failing
    // gives 1, not 2.
    std::size_t written = 0;
    std::string staged_error;    // of the staged steps ("{}": the staging folder); empty: none
    std::vector<std::string> staged;  // the "staged" steps reported
    int failing_sync = 0;        // the Nth flush fails, 0: none
  } cases[] = {
      {"all written", "third", 0, {a, c}, "", 2, "", {"staged a", "staged quol/c"}},
      {"nothing chosen", "third", 0, {}, "", 0, "", {}},
      {"first write fails", "third", 1, {a, c}, "", 0,
       "writing {}/a: Input/output error (os error 5)", {}},
      {"a later file is broken", "thirX", 1, {a, c}, "quol/c does not match", 0, "", {}},
      {"a file of another bundle", "third", 0, {a, listed("quol/c", "other")}, "", 1,
       "quol/c is not a file of this bundle", {"staged a"}},
      {"out of order", "third", 0, {c, a}, "", 1, "a is out of the bundle's order",
       {"staged quol/c"}},
      {"first flush fails", "third", 0, {a, c}, "", 0,
       "flushing {}/a: Input/output error (os error 5)", {}, 1},
      {"second flush fails", "third", 0, {a, c}, "", 1,
       "flushing {}/quol/c: Input/output error (os error 5)", {"staged a"}, 2},
  };
  int n = 0;
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    const auto path = bundle({{.name = "quol-runtime.json", .data = manifest},
                              {.name = "a", .data = "first"},
                              {.name = "quol/b", .data = "second"},
                              {.name = "quol/c", .data = t.c_bytes}},
                             "p.zip");
    auto checked = open_checked_bundle(path, "p.zip");
    ASSERT_TRUE(checked) << checked.error().message;
    const auto staging = dir / fmt::format("p{}", n++);
    Recorder recorder;
    // Armed after the bundle has been opened, so the count starts with the writes of the pass.
    if (t.failing_write > 0)
      host::fs::inject_fault(host::fs::FaultOp::Write, t.failing_write, EIO);
    if (t.failing_sync > 0)
      host::fs::inject_fault(host::fs::FaultOp::Sync, t.failing_sync, EIO);
    auto staged = prove_and_stage(*checked, t.chosen, staging, recorder.sink());
    host::fs::clear_faults();
    if (!t.error.empty()) {
      ASSERT_FALSE(staged);
      EXPECT_NE(staged.error().message.find(t.error), std::string::npos)
          << staged.error().message;
      continue;
    }
    ASSERT_TRUE(staged) << staged.error().message;
    // Every listed file was proved, chosen or not.
    ASSERT_EQ(recorder.reports.size(), 3u);
    // The last fraction is 1 even when a write failed, because progress here counts proved bytes.
    EXPECT_EQ(recorder.reports[2], (std::pair<float, std::string>{1.0f, "verified quol/c"}));
    EXPECT_EQ(staged->written, t.written);
    EXPECT_FALSE(host::fs::exists_nofollow(staging / "quol" / "b"));
    // `written` counts from the front of `chosen`, so these files must be complete whatever became
    // of the rest.
    for (std::size_t i = 0; i < t.written; ++i)
      EXPECT_EQ(test::read_file(staging / t.chosen[i].path).size(), t.chosen[i].size);

    Recorder replay;
    auto reported = report_staged(*staged, t.chosen, replay.sink());
    EXPECT_EQ(reported ? "" : reported.error().message,
              fmt::format(fmt::runtime(t.staged_error), util::path_display(staging)));
    std::vector<std::string> steps;
    for (const auto& report : replay.reports)
      steps.push_back(report.second);
    EXPECT_EQ(steps, t.staged);
  }

  // A cancel before a file ends the pass.
  const auto path = bundle({{.name = "quol-runtime.json", .data = manifest},
                            {.name = "a", .data = "first"},
                            {.name = "quol/b", .data = "second"},
                            {.name = "quol/c", .data = "third"}},
                           "p.zip");
  auto checked = open_checked_bundle(path, "p.zip");
  ASSERT_TRUE(checked);
  Recorder canceled;
  // The cancel comes after the first of three files and, unlike a failed write, fails the pass
  // itself.
  canceled.cancel_after = 1;
  auto stopped = prove_and_stage(*checked, {a, c}, dir / "canceled", canceled.sink());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code, ErrorCode::Canceled);
}

// The written files are flushed in groups: whichever flush fails, over group boundaries too, the
// files before it count as written and the "staged" steps stop at it; every written file is
// flushed before the pass returns.
TEST_F(BundleVerify, ProvingPassFlushesEveryWrittenFileInOrder) {
  std::vector<RuntimeFile> files;
  std::vector<RawZipEntry> entries;
  for (int i = 0; i < 130; ++i) {
    const std::string name = fmt::format("f{:03}", i);
    files.push_back(listed(name, name));
    entries.push_back({.name = name, .data = name});
  }
  entries.insert(entries.begin(), {.name = "quol-runtime.json", .data = manifest_text(files)});
  const auto path = bundle(entries, "many.zip");
  // 128 and its neighbours try the step from one group to the next, 130 is the last file, and 131
  // is one flush more than the files need.
  for (const int failing : {1, 127, 128, 129, 130, 131}) {
    SCOPED_TRACE(failing);
    auto checked = open_checked_bundle(path, "many.zip");
    ASSERT_TRUE(checked) << checked.error().message;
    const auto staging = dir / fmt::format("many{}", failing);
    host::fs::inject_fault(host::fs::FaultOp::Sync, failing, EIO);
    auto staged = prove_and_stage(*checked, files, staging, silent_progress());
    // Has to be read before clear_faults, which disarms it; a fault that is no longer armed has
    // struck.
    const bool fired = !host::fs::fault_armed(host::fs::FaultOp::Sync);
    host::fs::clear_faults();
    // A failed flush does not fail the pass; it is kept in `staged` for report_staged.
    ASSERT_TRUE(staged) << staged.error().message;
    Recorder replay;
    auto reported = report_staged(*staged, files, replay.sink());
    if (failing > 130) {
      // One flush for each of the 130 files, no more.
      EXPECT_FALSE(fired);
      EXPECT_EQ(staged->written, 130u);
      EXPECT_TRUE(reported);
      continue;
    }
    // Flushes count from 1 and files from 0, so flush 128 is that of f127, with 127 files before
    // it.
    const auto index = static_cast<std::size_t>(failing - 1);
    EXPECT_EQ(staged->written, index);
    ASSERT_FALSE(reported);
    EXPECT_EQ(reported.error().message,
              fmt::format("flushing {}: Input/output error (os error 5)",
                          util::path_display(staging / files[index].path)));
    // One step for each file before the failed one, none for it or for those after.
    EXPECT_EQ(replay.reports.size(), index);
  }
}

}  // namespace
}  // namespace quol::bundle
