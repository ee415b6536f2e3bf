/*
 * Runs `bundle create` and `bundle verify` as separate processes on small staging folders and
 * hand-built zips, and checks exit codes, printed lines and the files left behind. A test makes
 * its own sandbox, stages files with `make_stage` or builds a zip entry by entry, runs the program
 * with the variables in `env.vars`, then compares whole output texts. Bundles are made from a
 * fixed commit id and time where bytes or names matter, because both go into the file name and the
 * manifest. The verify tests build their zips by hand, since `create` has no part in making broken
 * ones.
 */
#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "host/process.hpp"
#include "manage/foundation/hash.hpp"
#include "support/cli_run.hpp"
#include "support/shown_text.hpp"
#include "support/zip_build.hpp"

namespace quol::test {
namespace {

// `core` gives no "default" and is later shown as default, while `tools` says false and is shown
// as optional. The 20-character server hash and the 5-character client one are there to show how
// `verify` shortens hashes, and only the server build carries a Steam build.
constexpr const char* kStagingManifest = R"({
  "format": 1,
  "quol": "0.2.0-dev",
  "abi": 1,
  "components": {
    "core": {"sides": ["client", "server"]},
    "tools": {"sides": ["server"], "default": false, "description": "Dev tools"}
  },
  "builds": {
    "server": [{"sha256": "0123456789abcdef0123", "steamBuild": "123"}],
    "client": [{"sha256": "short"}]
  }
})";

// The version from the staging manifest, then the UTC day of epoch 1700000001 (2023-11-14) and the
// commit id. It fits only runs given `--git 0123abc --epoch 1700000001` on this manifest.
constexpr const char* kBundleName = "quol-runtime-0.2.0-dev+20231114.0123abc.zip";

// A staging folder of four files, 13 bytes in all, in the components core and tools.
stdfs::path make_stage(const stdfs::path& root) {
  const stdfs::path stage = root / "stage";
  // The manifest is not counted among the four files: the contents below give 2 + 4 + 3 + 4 = 13
  // bytes. The first folder level is the component and is dropped in the bundle, so
  // core/quol/x.txt becomes quol/x.txt. Expected texts below depend on these counts and names.
  write_file(stage / "quol-runtime.json", kStagingManifest);
  write_file(stage / "core" / "dinput8.dll", "MZ");
  write_file(stage / "core" / "quol" / "quol-core.dll", "core");
  write_file(stage / "core" / "quol" / "x.txt", "abc");
  write_file(stage / "tools" / "quol" / "tools" / "t.exe", "tool");
  return stage;
}

// The full path of a program on the test's PATH.
std::string tool(const char* name) {
  // This reads the PATH of the test process, not the one in `env.vars`, which a test may change
  // for quolctl alone.
  const char* path = std::getenv("PATH");
  auto found = host::process::resolve_program(name, path ? path : "/usr/bin:/bin");
  EXPECT_TRUE(found) << name;
  // A missing program is recorded as a failure above; the bare name is returned so that the empty
  // result is not dereferenced.
  return found ? found->string() : name;
}

// Hashes the file on disk, to compare with the sha256 quolctl prints. A file that cannot be hashed
// records a failure and gives an empty text, so the caller goes on.
std::string sha_file(const stdfs::path& path) {
  auto digest = hash::sha256_file(path);
  EXPECT_TRUE(digest);
  return digest ? digest->sha256 : std::string();
}

TEST(BundleCommands, CreateIsReproducibleAndReadableByOtherTools) {
  CliEnv env;
  const stdfs::path stage = make_stage(env.sandbox.path());
  // The relative paths resolve in the sandbox, the run's working folder, and the output repeats
  // "out" as it was given.
  const std::vector<std::string> args = {"bundle",  "create",     "stage", "--git", "0123abc",
                                         "--epoch", "1700000001", "--out", "out"};
  CliResult first = env.run(args);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const stdfs::path bundle = env.sandbox.path() / "out" / kBundleName;
  EXPECT_EQ(first.out, fmt::format("bundle out/{} (4 files, 13 B unpacked, components core, "
                                   "tools)\nsha256 {}\n",
                                   kBundleName, sha_file(bundle)));
  EXPECT_EQ(first.err, "");
  // The finished bundle must not leave a temporary under its own name with .tmp added.
  EXPECT_FALSE(stdfs::exists(bundle.string() + ".tmp"));

  // Touching the staged files changes nothing in the bundle.
  stdfs::last_write_time(
      stage / "core" / "dinput8.dll",
      stdfs::last_write_time(stage / "core" / "dinput8.dll") + std::chrono::hours(5));
  // The second run writes over the first bundle. Its output holds the sha256 of the whole zip, so
  // equal text means equal bytes although a staged file is now five hours newer.
  CliResult second = env.run(args);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, first.out);

  // Python's zipfile is a reader independent of quolctl. `testzip` returns None when every entry's
  // CRC holds; the upper 16 bits of `external_attr` are the Unix mode, and the extra field must be
  // empty because it could carry times or owners that differ between machines.
  const std::string script = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist():
    print(i.filename, i.date_time, i.compress_type, oct(i.external_attr >> 16), len(i.extra))
created = [l for l in z.read('quol-runtime.json').decode().splitlines() if 'created' in l]
print(created[0].strip())
)";
  CliResult python =
      run_program(tool("python3"), {"-c", script, bundle.string()}, env.vars, env.sandbox.path());
  ASSERT_EQ(python.exit_code, 0) << python.err;
  // Zip entry times have two-second steps, so 22:13:21 is stored as 22:13:20, while "created" in
  // the manifest keeps the exact second. Method 8 is deflate and 0o100644 a plain file. The
  // entries come in byte order of their names: '-' sorts before '/', which puts quol-runtime.json
  // ahead of quol/.
  EXPECT_EQ(python.out,
            "dinput8.dll (2023, 11, 14, 22, 13, 20) 8 0o100644 0\n"
            "quol-runtime.json (2023, 11, 14, 22, 13, 20) 8 0o100644 0\n"
            "quol/quol-core.dll (2023, 11, 14, 22, 13, 20) 8 0o100644 0\n"
            "quol/tools/t.exe (2023, 11, 14, 22, 13, 20) 8 0o100644 0\n"
            "quol/x.txt (2023, 11, 14, 22, 13, 20) 8 0o100644 0\n"
            "\"created\": \"2023-11-14T22:13:21Z\",\n");
  CliResult unzip =
      run_program(tool("unzip"), {"-t", bundle.string()}, env.vars, env.sandbox.path());
  EXPECT_EQ(unzip.exit_code, 0) << unzip.out;

  CliResult verify = env.run({"bundle", "verify", bundle.string()});
  ASSERT_EQ(verify.exit_code, 0) << verify.err;
  // Hashes are cut to 12 characters, so 0123456789abcdef0123 shows as 0123456789ab and "short"
  // stays whole. A build without a Steam build gets no brackets.
  EXPECT_EQ(verify.out,
            "ok: 0.2.0-dev+20231114.0123abc 4 files, every size and sha256 matches "
            "quol-runtime.json\n"
            "  core             3 files  client,server  default\n"
            "  tools            1 files  server         optional  Dev tools\n"
            "  verified server build 0123456789ab (steam build 123)\n"
            "  verified client build short\n");
}

TEST(BundleCommands, CreateRefusals) {
  CliEnv env;
  make_stage(env.sandbox.path());
  // An epoch alone is not enough, since the commit id must then still come from git. The first two
  // rows need a sandbox outside any git work tree, because git also searches the parent folders.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"bundle", "create", "stage", "--out", "out"},
       fmt::format("no git commit in {} (pass --git and --epoch)", env.sandbox.path().string())},
      {{"bundle", "create", "stage", "--epoch", "5", "--out", "out"},
       fmt::format("no git commit in {} (pass --git and --epoch)", env.sandbox.path().string())},
      {{"bundle", "create", "stage", "--git", "1A2B3C4", "--epoch", "1", "--out", "out"},
       "git 1A2B3C4: 7-40 lower-case hex chars"},
      {{"bundle", "create", "nothing", "--git", "0123abc", "--epoch", "1", "--out", "out"},
       "nothing: no quol-runtime.json in the staging folder"},
  };
  for (const auto& c : cases) {
    CliResult result = env.run(c.args);
    EXPECT_EQ(result.exit_code, 1) << c.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "quolctl: error: " + c.err + "\n");
    // A refusal comes before anything is written: not even the output folder exists.
    EXPECT_FALSE(stdfs::exists(env.sandbox.path() / "out"));
  }
}

TEST(BundleCommands, ConcurrentCreatesEachEndWithAVerifiedBundle) {
  CliEnv env;
  const stdfs::path root = env.sandbox.path();
  // Four staging folders that make the same bundle name; "b" to "d" differ in content and size.
  const char* names[] = {"a", "a", "b", "c", "d"};
  for (const char* name : {"a", "b", "c", "d"}) {
    const stdfs::path stage = make_stage(root / name);
    // The letter sets both size and content: "a" gets 300000 bytes of 'a', "d" 1200000 bytes of
    // 'd'. Different sizes make the runs end at different times, and different bytes make a mixed
    // bundle show.
    write_file(stage / "core" / "quol" / "big.bin",
               std::string(300000 * (name[0] - 'a' + 1), *name));
  }
  const stdfs::path out = root / "out";
  const stdfs::path bundle = out / kBundleName;
  // A temporary that a crashed run of the former fixed name left behind, as a folder.
  ASSERT_TRUE(host::fs::create_dirs(stdfs::path(bundle.string() + ".tmp")));
  // The first round creates the bundle; the later rounds replace one that is already there.
  for (int round = 0; round < 3; ++round) {
    // All five processes are started before the first wait, so that they overlap. This is why they
    // are spawned directly and not through `env.run`, which returns only after its process has
    // ended.
    std::vector<host::process::Child> children;
    for (int i = 0; i < 5; ++i) {
      host::process::Command command(quolctl_path());
      for (const char* arg : {"bundle", "create", "--git", "0123abc", "--epoch", "1700000001"})
        command.arg(arg);
      command.arg((root / names[i] / "stage").string()).arg("--out").arg(out.string());
      // The child gets only the variables added below, nothing from the environment of the test
      // process.
      command.clear_env = true;
      for (const auto& [key, value] : env.vars)
        command.env(key, value);
      command.in = host::process::Stdio::null();
      // The files out0 to out4 lie beside the folder "out", not in it, so the listing at the end
      // of the round does not see them.
      command.out = host::process::Stdio::to_file(root / fmt::format("out{}", i));
      command.err = host::process::Stdio::to_file(root / fmt::format("err{}", i));
      auto child = host::process::spawn(command);
      ASSERT_TRUE(child);
      children.push_back(std::move(*child));
    }
    std::vector<std::string> printed;
    for (int i = 0; i < 5; ++i) {
      // Children are waited for in starting order, so `printed[i]` belongs to `names[i]`.
      auto status = children[i].wait();
      ASSERT_TRUE(status);
      EXPECT_TRUE(status->success())
          << round << "/" << i << ": " << read_file(root / fmt::format("err{}", i));
      const std::string text = read_file(root / fmt::format("out{}", i));
      const std::size_t at = text.find("sha256 ");
      ASSERT_NE(at, std::string::npos) << text;
      // "sha256 " is 7 characters long and the digest after it is 64 hex digits.
      printed.push_back(text.substr(at + 7, 64));
    }
    EXPECT_EQ(printed[0], printed[1]) << round;  // the same staging folder, the same bytes
    // The bundle left is one of the complete bundles written, and it verifies.
    EXPECT_NE(std::find(printed.begin(), printed.end(), sha_file(bundle)), printed.end()) << round;
    CliResult verify = env.run({"bundle", "verify", bundle.string()});
    EXPECT_EQ(verify.exit_code, 0) << round << ": " << verify.err;
    auto left = host::fs::list_dir(out);
    ASSERT_TRUE(left);
    std::vector<std::string> left_names;
    for (const auto& entry : *left)
      left_names.push_back(entry.name);
    // Sorting makes the comparison independent of the order in which the folder is listed. The
    // planted .tmp folder is expected to stay: `create` neither trips over it nor removes it.
    std::sort(left_names.begin(), left_names.end());
    EXPECT_EQ(left_names,
              (std::vector<std::string>{kBundleName, std::string(kBundleName) + ".tmp"}))
        << round;  // no temporary of these runs is left
  }
}

TEST(BundleCommands, CreateTakesTheCommitFromGit) {
  CliEnv env;
  const stdfs::path repo = env.sandbox.path() / "repo";
  make_stage(repo);
  // A copy, so that the git settings reach only the git commands of this test and not quolctl,
  // which runs with `env.vars`.
  auto vars = env.vars;
  // The sandbox's home keeps the developer's own git settings, such as commit signing, out of the
  // commit.
  vars["HOME"] = env.home.string();
  vars["GIT_AUTHOR_NAME"] = vars["GIT_COMMITTER_NAME"] = "t";
  vars["GIT_AUTHOR_EMAIL"] = vars["GIT_COMMITTER_EMAIL"] = "t@example.org";
  // The fixed commit time makes the day in the bundle name 20231114 on whatever day the test runs.
  vars["GIT_AUTHOR_DATE"] = vars["GIT_COMMITTER_DATE"] = "@1700000001 +0000";
  for (const std::vector<std::string>& git :
       {std::vector<std::string>{"init", "-q"}, {"add", "."}, {"commit", "-q", "-m", "stage"}}) {
    CliResult step = run_program(tool("git"), git, vars, repo);
    ASSERT_EQ(step.exit_code, 0) << step.err;
  }
  // The id is read back, not written into the test. `--abbrev=7` is a minimum: git prints more
  // digits when seven are ambiguous.
  CliResult id = run_program(tool("git"), {"log", "-1", "--format=%h", "--abbrev=7"}, vars, repo);
  ASSERT_EQ(id.exit_code, 0);
  const std::string hash = id.out.substr(0, id.out.find('\n'));

  // With neither `--git` nor `--epoch`, id and time both come from the commit; without `--out` the
  // bundle goes to dist in the working folder.
  CliResult from_git = env.run({"bundle", "create", "stage"}, repo);
  ASSERT_EQ(from_git.exit_code, 0) << from_git.err;
  const std::string name = fmt::format("quol-runtime-0.2.0-dev+20231114.{}.zip", hash);
  EXPECT_TRUE(from_git.out.starts_with(fmt::format("bundle dist/{} (4 files", name)))
      << from_git.out;

  // `--git` replaces only the id; the time still comes from the commit, so the day in the name
  // stays.
  CliResult own_id = env.run({"bundle", "create", "stage", "--git", "abcdef0"}, repo);
  ASSERT_EQ(own_id.exit_code, 0) << own_id.err;
  EXPECT_TRUE(
      own_id.out.starts_with("bundle dist/quol-runtime-0.2.0-dev+20231114.abcdef0.zip (4 files"));
}

TEST(BundleCommands, CreateReadsTheIdAndTimeGitPrints) {
  CliEnv env;
  make_stage(env.sandbox.path());
  // A git that prints $GIT_OUT and exits with $GIT_EXIT.
  const stdfs::path git = write_file(env.sandbox.path() / "bin" / "git",
                                     "#!/bin/sh\nprintf '%s' \"$GIT_OUT\"\nexit \"$GIT_EXIT\"\n");
  // Without the execute permission the script could not be started as git.
  stdfs::permissions(git, stdfs::perms::owner_all);
  const std::string none =
      fmt::format("no git commit in {} (pass --git and --epoch)", env.sandbox.path().string());
  // Accepted are leading blanks, a tab between the fields, a plus sign and further words. Refused
  // are a failing exit code even with good text, a missing time, the double sign "+-5" and
  // 9223372036854775808, which is one more than a signed 64-bit number holds.
  const struct {
    std::string out;
    std::string exit;
    std::string err;  // empty: the bundle is made
  } cases[] = {
      {"abcdef1 1700000001\n", "0", ""},     {" abcdef1\t+1700000001 more words\n", "0", ""},
      {"abcdef1 1700000001\n", "128", none}, {"abcdef1\n", "0", none},
      {"abcdef1 +-5\n", "0", none},          {"abcdef1 9223372036854775808\n", "0", none},
  };
  // Only the fake git can be found now. The script still runs, since its interpreter is named by
  // full path and `printf` and `exit` are shell builtins.
  env.vars["PATH"] = (env.sandbox.path() / "bin").string();
  for (const auto& c : cases) {
    env.vars["GIT_OUT"] = c.out;
    env.vars["GIT_EXIT"] = c.exit;
    CliResult result = env.run({"bundle", "create", "stage"});
    if (c.err.empty()) {
      EXPECT_EQ(result.exit_code, 0) << c.out << result.err;
      EXPECT_TRUE(result.out.starts_with(
          "bundle dist/quol-runtime-0.2.0-dev+20231114.abcdef1.zip (4 files"))
          << c.out << result.out;
    } else {
      EXPECT_EQ(result.exit_code, 1) << c.out;
      EXPECT_EQ(result.err, "quolctl: error: " + c.err + "\n") << c.out;
    }
  }
}

TEST(BundleCommands, VerifyRefusals) {
  CliEnv env;
  auto sha = [](std::string_view data) {
    hash::Sha256 s;
    s.update(data);
    return s.hex();
  };
  // A manifest promising one file, quol/a, with the 3 bytes "abc". Doubled braces are literal ones
  // for fmt.
  auto manifest = [&](int format) {
    return fmt::format(
        R"({{"format":{},"version":"v","quol":"q","abi":1,"components":{{"core":{{"sides":)"
        R"(["client"]}}}},"files":[{{"path":"quol/a","size":3,"sha256":"{}","component":"core"}}]}})",
        format, sha("abc"));
  };
  const std::string m = manifest(1);
  // The first two rows hold one byte too many and one too few; then come an unlisted entry, a
  // missing manifest and symlinks, which mode 0120777 marks. The line feed in a name must show as
  // '_', or it would start a second error line. The folder entry `quol\` is refused for its
  // backslash, which the message shows escaped, hence doubled. The last row is sound apart from
  // its format number.
  const struct {
    std::vector<RawZipEntry> entries;
    std::string err;  // "{}" is the zip's path
  } cases[] = {
      {{{.name = "quol-runtime.json", .data = m}, {.name = "quol/a", .data = "abcd"}},
       "{}: quol/a does not match quol-runtime.json (size 4, sha256 " + sha("") + ")"},
      {{{.name = "quol-runtime.json", .data = m}, {.name = "quol/a", .data = "ab"}},
       "{}: quol/a does not match quol-runtime.json (size 2, sha256 " + sha("ab") + ")"},
      {{{.name = "quol-runtime.json", .data = m},
        {.name = "quol/a", .data = "abc"},
        {.name = "quol/b", .data = ""}},
       "{}: entry quol/b is not in quol-runtime.json"},
      {{{.name = "quol/a", .data = "abc"}}, "{}: no quol-runtime.json"},
      {{{.name = "quol-runtime.json", .data = m},
        {.name = "quol/a", .data = "abc", .unix_mode = 0120777}},
       "{}: symlink entry quol/a"},
      {{{.name = "quol-runtime.json", .data = m},
        {.name = "quol/a\nquolctl: error: x", .data = "abc", .unix_mode = 0120777}},
       "{}: symlink entry quol/a_quolctl: error: x"},
      {{{.name = "quol-runtime.json", .data = m},
        {.name = "quol\\", .unix_mode = 040755},
        {.name = "quol/a", .data = "abc"}},
       "unsafe path \"quol\\\\\" in the bundle: backslash"},
      {{{.name = "quol-runtime.json", .data = manifest(2)}, {.name = "quol/a", .data = "abc"}},
       "quol-runtime.json format 2 (this Quol reads format 1)"},
  };
  for (const auto& c : cases) {
    const stdfs::path zip = write_file(env.sandbox.path() / "b.zip", build_raw_zip(c.entries));
    CliResult result = env.run({"bundle", "verify", zip.string()});
    EXPECT_EQ(result.exit_code, 1) << c.err;
    EXPECT_EQ(result.out, "");
    // `fmt::runtime` is needed because the format text is chosen at run time. Rows without "{}"
    // ignore the path; a literal brace in a new row would have to be doubled.
    EXPECT_EQ(result.err,
              "quolctl: error: " + fmt::format(fmt::runtime(c.err), zip.string()) + "\n");
  }
}

// A bundle's manifest comes with the bundle: its version, component names, descriptions and
// builds reach the terminal in the "ok" lines and in the rule messages, with no control character
// that would act on it, and no line break that would start a line the program did not write.
TEST(BundleCommands, VerifyShowsManifestTextWithoutControlCharacters) {
  CliEnv env;
  // The digest matches the content of quol/a, so no row fails on its file and only the texts under
  // test decide the result.
  hash::Sha256 digest;
  digest.update("abc");
  const std::string sha = digest.hex();
  // A manifest of one component and one file in it (or in `file_component`); `builds` is the
  // value of its builds member, `sides` that of the component's sides.
  const auto manifest = [&](std::string_view version, std::string_view component,
                            std::string_view file_component, std::string_view description,
                            std::string_view builds = "{}",
                            std::string_view sides = R"(["client"])") {
    // The arguments go in as raw JSON text: `\n` stays two characters here and becomes a line feed
    // only when quolctl parses the manifest. The whole manifest is thus one line, and column 109
    // in the last row is the closing quote of the bad side: 80 characters up to the bracket plus
    // 29 for the string. A change to the text before "sides" moves that number.
    return fmt::format(
        R"({{"format":1,"version":"{}","quol":"q","abi":1,"components":{{"{}":{{"sides":)"
        R"({},"description":"{}"}}}},"files":[{{"path":"quol/a","size":3,)"
        R"("sha256":"{}","component":"{}"}}],"builds":{}}})",
        version, component, sides, description, sha, file_component, builds);
  };
  // An escape sequence that clears a terminal, then U+2066, an invisible character that changes
  // text direction. Both are replaced one for one, giving "d_[2J_".
  constexpr std::string_view kEscapes = R"(d\u001b[2J\u2066)";
  // Each replaced character becomes one '_', so `co\r\nre` shows as "co__re" and the columns still
  // line up. U+009B is covered because some terminals take it alone as the start of an escape
  // sequence. Unlike in the test above, `err` holds the complete text, prefix and line end
  // included.
  const struct {
    std::string manifest;
    int exit_code;
    std::string out;
    std::string err;
  } cases[] = {
      {manifest(R"(1.0.0\u009b31m\u0007)", R"(core\u001b]0;T\u0007)", R"(core\u001b]0;T\u0007)",
                kEscapes),
       0,
       "ok: 1.0.0_31m_ 1 files, every size and sha256 matches quol-runtime.json\n"
       "  core_]0;T_       1 files  client         default  d_[2J_\n",
       ""},
      {manifest("1.0.0", "core", R"(c\u001b[33m\u202e)", kEscapes), 1, "",
       "quolctl: error: quol-runtime.json breaks the format's rules: quol/a: unknown component "
       "c_[33m_\n"},
      // Line feeds and carriage returns in every text the "ok" lines show.
      {manifest(R"(1.0.0\nok: forged)", R"(co\r\nre)", R"(co\r\nre)", R"(d\n  forged)",
                R"({"server":[{"sha256":"ab\ncd","steamBuild":"7\n  verified client build x"}]})"),
       0,
       "ok: 1.0.0_ok: forged 1 files, every size and sha256 matches quol-runtime.json\n"
       "  co__re           1 files  client         default  d_  forged\n"
       "  verified server build ab_cd (steam build 7_  verified client build x)\n",
       ""},
      // A line feed in a rule message.
      {manifest("1.0.0", "core", R"(c\nquolctl: error: forged)", "d"), 1, "",
       "quolctl: error: quol-runtime.json breaks the format's rules: quol/a: unknown component "
       "c_quolctl: error: forged\n"},
      // A line feed in a value the reader names, shown escaped ("{}" is the bundle's path).
      {manifest("1.0.0", "core", "core", "d", "{}", R"(["cli\nquolctl: error: forged"])"),
       1, "",
       "quolctl: error: {}: quol-runtime.json: unknown variant `cli\\nquolctl: error: forged`, "
       "expected `server` or `client` at line 1 column 109\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    const stdfs::path zip =
        write_file(env.sandbox.path() / "b.zip",
                   build_raw_zip({{.name = "quol-runtime.json", .data = c.manifest},
                                  {.name = "quol/a", .data = "abc"}}));
    CliResult result = env.run({"bundle", "verify", zip.string()});
    EXPECT_EQ(result.exit_code, c.exit_code);
    // Ordinary line ends do not count here, as the expected output has them. A line break taken
    // from the manifest is caught by the exact comparisons that follow.
    EXPECT_EQ(control_character_in(result.out + result.err), 0u) << result.out << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, fmt::format(fmt::runtime(c.err), zip.string()));
  }
}

}  // namespace
}  // namespace quol::test
