/*
 * Checks the preflight report on a server folder: whether Quol is deployed there, whether the
 * pieces fit together, and whether the server build has a verified record. Each test lays out
 * small fake files in a temporary folder, breaks or adds something, and compares the resulting
 * lines, so wording, state and order all count. A half or faulty deployment yields a single Fail
 * line, while a complete one yields a summary with warnings around it and, if a digest is given, a
 * closing line about the build. The lower-level helpers for reading a record and comparing two
 * files are tested on their own at the end.
 */
#include "manage/server/deployment.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quol::deployment {
namespace {

namespace stdfs = std::filesystem;

// Has 64 hex digits. The report shows the first twelve, 0123456789ab, while the record's file name
// uses all of them.
constexpr std::string_view kDigest =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Starts as an empty server folder, which counts as not deployed; complete() adds the pieces. The
// instance's policy is left at its default, which the report gives as verified-only.
struct Deployment {
  Deployment() {
    instance.name = "eu";
    instance.dir = dir / "srv";
    instance.build = dir / "build";
    stdfs::create_directories(instance.dir);
  }

  // Every required piece, a policy and a symbol database: a deployment without problems.
  void complete(std::string_view policy = "verified-only") {
    test::write_file(instance.dir / "dinput8.dll", "proxy");
    for (std::string_view file : {"quol-core.dll", "host/Quol.Host.dll", "host/Quol.Api.dll"})
      test::write_file(quol() / file, "dll");
    stdfs::create_directories(quol() / "dotnet/host/fxr");
    stdfs::create_directories(quol() / "dotnet/shared/Microsoft.NETCore.App");
    // Doubled braces are literal ones in a fmt format string, so the file reads {"policy":
    // "verified-only"} by default.
    test::write_file(quol() / "quol.json", fmt::format(R"({{"policy": "{}"}})", policy));
    test::write_file(quol() / "sigdb/server.json", R"({"symbols": {}})");
  }

  stdfs::path quol() const { return instance.dir / "quol"; }

  // Collects into a new list on every call, because check_deployment appends to the one it is
  // given. Without a digest the report has no build line.
  std::vector<PreflightCheck> check(std::optional<std::string> digest = std::nullopt) const {
    std::vector<PreflightCheck> checks;
    check_deployment(instance, digest, checks);
    return checks;
  }

  test::TempDir dir;
  instance::Instance instance;
};

// Builds an expected entry; the lines compared here all carry the name quol, so only state and
// detail vary.
PreflightCheck line(CheckState state, std::string detail) {
  return PreflightCheck{std::move(detail), "quol", state};
}

TEST(DeploymentCheck, HalfDeployments) {
  Deployment d;
  EXPECT_EQ(d.check(), std::vector{line(CheckState::Warn,
                                        "not deployed: the server runs vanilla (quolctl deploy "
                                        "eu)")});
  EXPECT_FALSE(is_deployed(d.instance));

  test::write_file(d.instance.dir / "dinput8.dll", "proxy");
  // Either half is enough for is_deployed: the proxy alone here, the quol/ folder alone below.
  // Whether the halves work together is left to the check, which fails both.
  EXPECT_TRUE(is_deployed(d.instance));
  EXPECT_EQ(d.check(), std::vector{line(CheckState::Fail,
                                        "dinput8.dll without quol/: the proxy has nothing to load "
                                        "(redeploy)")});
  stdfs::remove(d.instance.dir / "dinput8.dll");
  stdfs::create_directories(d.quol());
  EXPECT_TRUE(is_deployed(d.instance));
  EXPECT_EQ(d.check(), std::vector{line(CheckState::Fail,
                                        "quol/ without dinput8.dll next to the exe: Quol never "
                                        "loads (redeploy)")});
}

TEST(DeploymentCheck, ProblemsJoinIntoOneFailLine) {
  Deployment d;
  d.complete();
  stdfs::remove(d.quol() / "quol-core.dll");
  stdfs::remove(d.quol() / "dotnet/host/fxr");
  // Both extra files hold the same broken JSON, but only the .json one is reported, so other files
  // in server.d are ignored.
  test::write_file(d.quol() / "sigdb/server.d/extra.json", "{");
  test::write_file(d.quol() / "sigdb/server.d/notes.txt", "{");
  // Wine reads b,n as builtin first, then native, so the proxy DLL would lose to the builtin one.
  d.instance.env["WINEDLLOVERRIDES"] = "mscoree=b;dinput8=b,n";
  // Although a digest is passed, no build line appears: the problems, joined with semicolons, are
  // the whole report.
  EXPECT_EQ(d.check(std::string(kDigest)),
            std::vector{line(CheckState::Fail,
                             "quol/quol-core.dll missing; quol/dotnet/host/fxr missing; "
                             "quol/sigdb/server.d/extra.json is not valid JSON; "
                             "WINEDLLOVERRIDES \"mscoree=b;dinput8=b,n\" does not load dinput8 "
                             "native first: Quol's proxy would not load")});

  Deployment e;
  e.complete("labs");
  // The symbols must be an object: the empty one written by complete() passes, an empty array does
  // not.
  test::write_file(e.quol() / "sigdb/server.json", R"({"symbols": []})");
  EXPECT_EQ(e.check(), std::vector{line(CheckState::Fail,
                                        "quol/quol.json: unknown policy \"labs\"; "
                                        "quol/sigdb/server.json has no symbols")});
}

TEST(DeploymentCheck, CompleteDeploymentCountsAndWarns) {
  Deployment d;
  d.complete("any");
  // The counts in the summary come from these entries. Both mod folders count, even the one
  // without a manifest, but the stray file does not. Of the services only a.dll counts, since the
  // extension is matched by case. For plugins the DLL and the folder both count.
  stdfs::create_directories(d.quol() / "mods/no-manifest");
  test::write_file(d.quol() / "mods/chat/quol.mod.json", "{}");
  test::write_file(d.quol() / "mods/stray.txt", "");
  test::write_file(d.quol() / "services/a.dll", "");
  test::write_file(d.quol() / "services/b.DLL", "");
  test::write_file(d.quol() / "services/readme.txt", "");
  test::write_file(d.quol() / "plugins/p.dll", "");
  stdfs::create_directories(d.quol() / "plugins/folder");
  // The built proxy differs; the built core is missing, which is no difference.
  test::write_file(d.instance.build / "cmake/bin/dinput8.dll", "newer proxy");
  // Has the same bytes as the deployed host, so the warning names dinput8.dll alone.
  test::write_file(d.instance.build / "host/Quol.Host.dll", "dll");

  const std::string build = d.instance.build.string();
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(
      d.check(std::string(kDigest)),
      (std::vector{
          line(CheckState::Warn,
               "mods/no-manifest: quol.mod.json missing or invalid; Quol skips it"),
          line(CheckState::Ok,
               "deployed: dinput8.dll, quol-core.dll, sigdb, host, dotnet; 1 service(s), 2 "
               "plugin(s), 2 mod(s); policy any"),
          line(CheckState::Warn,
               "quol/quol.json has policy any, the instance says verified-only (quolctl deploy "
               "sets it)"),
          line(CheckState::Warn,
               "dinput8.dll differ from the build in " + build + " (quolctl deploy eu to update)"),
          line(CheckState::Ok,
               "build 0123456789ab\u2026 unverified; policy any installs hooks "
               "anyway"),
      }));
}

TEST(DeploymentCheck, BuildRecordUnderVerifiedOnly) {
  Deployment d;
  d.complete();
  // The build line comes last, so back() picks it out. Under verified-only a missing record is a
  // warning, while under the policy any it is still Ok.
  EXPECT_EQ(d.check(std::string(kDigest)).back(),
            line(CheckState::Warn,
                 "build 0123456789ab\u2026 has no verified record: Quol boots "
                 "but stays idle (policy verified-only)"));
  EXPECT_EQ(d.check().size(), 1u);  // no digest, no build line

  const stdfs::path record = d.quol() / "sigdb/builds/server" / (std::string(kDigest) + ".json");
  test::write_file(record, R"({"verified": true})");
  EXPECT_EQ(d.check(std::string(kDigest)).back(),
            line(CheckState::Ok, "build 0123456789ab\u2026 verified"));
}

TEST(DeploymentCheck, VerifiedRecordStates) {
  Deployment d;
  const stdfs::path record = d.quol() / "sigdb/builds/server" / (std::string(kDigest) + ".json");
  // Asked before a record is written: a missing file is a state of its own, distinct from a record
  // that does not verify.
  EXPECT_EQ(verified_state(d.instance, kDigest), VerifiedState::NoRecord);
  // Only the boolean true verifies. The string "true", a cut-off object and an array all count as
  // Unverified rather than as errors.
  const std::pair<std::string_view, VerifiedState> cases[] = {
      {R"({"verified": true})", VerifiedState::Verified},
      {R"({"verified": "true"})", VerifiedState::Unverified},
      {R"({"verified": false})", VerifiedState::Unverified},
      {R"({"verified": true)", VerifiedState::Unverified},
      {"[true]", VerifiedState::Unverified},
  };
  for (const auto& [text, state] : cases) {
    SCOPED_TRACE(text);
    test::write_file(record, text);
    EXPECT_EQ(verified_state(d.instance, kDigest), state);
  }
}

TEST(DeploymentCheck, FilesDiffer) {
  test::TempDir dir;
  const std::string big(200 * 1024, 'a');
  std::string big_changed = big;
  // The size stays at 200 KiB and the changed byte lies 150 KiB in, so neither the sizes nor the
  // start of the files give the difference away.
  big_changed[150 * 1024] = 'b';
  const auto a = test::write_file(dir / "a", big);
  const auto same = test::write_file(dir / "same", big);
  const auto changed = test::write_file(dir / "changed", big_changed);
  const auto shorter = test::write_file(dir / "shorter", "a");
  EXPECT_FALSE(files_differ(a, same));
  EXPECT_TRUE(files_differ(a, changed));
  EXPECT_TRUE(files_differ(a, shorter));
  // A missing file is no difference, which is why pieces that were not built stay out of the
  // report's warning.
  EXPECT_FALSE(files_differ(a, dir / "missing"));
}

}  // namespace
}  // namespace quol::deployment
