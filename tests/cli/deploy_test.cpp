// `deploy` tried as a server operator would: a runtime bundle installed into the server folder
// through the install transaction, or the source tree's deploy script (a fake one that records
// what it was given) on a build output; both end with quol/quol.json carrying the instance's
// policy.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/cli_run.hpp"
#include "support/fake_server.hpp"
#include "support/fake_tool.hpp"
#include "support/runtime_bundle.hpp"
#include "support/words.hpp"

namespace quol::test {
namespace {

// A sandbox with one instance "eu" whose server folder holds the server executable, and a
// source tree whose build output is complete.
struct DeployEnv : CliEnv {
  DeployEnv() {
    dir = sandbox / "srv/eu";
    source = sandbox / "quol-src";
    build = source / "native/build";
    vars["PATH"] = path_with(sandbox / "bin");
    write_file(dir / "enshrouded_server.exe", "the server");
    for (std::string_view output :
         {"cmake/bin/dinput8.dll", "cmake/bin/quol-core.dll", "cmake/bin/quol-core.pdb",
          "host/Quol.Host.dll", "host/Quol.Api.dll"})
      write_file(build / output, "built");
    write_instance("");
  }

  void write_instance(std::string_view quol_table) const {
    write_file(instance_file(),
               fmt::format("dir = \"{}\"\nwine = \"system\"\n[quol]\nsource = \"{}\"\n{}",
                           dir.string(), source.string(), quol_table));
  }
  stdfs::path instance_file() const { return home / ".config/quol/instances/eu.toml"; }
  stdfs::path settings() const { return dir / "quol/quol.json"; }

  // A deploy script that records its arguments (one a line) and QUOL_OUT, says it ran, and ends
  // with `status`.
  void write_script(int status = 0) const {
    test::write_script(source / "tools/deploy-server.sh",
                       fmt::format("log=\"{}\"\n"
                                   ": > \"$log\"\n"
                                   "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n"
                                   "echo \"QUOL_OUT=$QUOL_OUT\" >> \"$log\"\n"
                                   "echo deploy-server ran\n"
                                   "exit {}\n",
                                   script_log().string(), status));
  }
  stdfs::path script_log() const { return sandbox / "script.log"; }

  stdfs::path dir, source, build;
};

// A runtime bundle for the server side with the framework's settings file and a sample mod that
// only a deployment with samples asks for.
std::string server_bundle(const DeployEnv& env, std::string_view settings) {
  BundleSpec spec;
  spec.components =
      R"({"core": {"sides": ["client", "server"]}, "samples": {"sides": ["server"], "default": false}})";
  spec.config = {"quol/quol.json"};
  spec.files = {{"core", "dinput8.dll", quol_proxy_dll("1.0.0")},
                {"core", "quol/quol-core.dll", "core"},
                {"core", "quol/quol.json", std::string(settings)},
                {"samples", "quol/mods/sample/quol.mod.json", "{}"}};
  return build_runtime_bundle(env.sandbox / "bundle-src", spec).string();
}

constexpr std::string_view kSettings = "{\n  \"policy\": \"any\",\n  \"logs\": {\"level\": \"info\"}\n}\n";

TEST(DeployBundle, InstallsAndSetsThePolicyKeepingEveryOtherByte) {
  DeployEnv env;
  const std::string bundle = server_bundle(env, kSettings);
  // The instance's prefix, whose Z: drive is the root as wineboot makes it.
  stdfs::create_directories(env.dir.string() + ".pfx/dosdevices");
  stdfs::create_directory_symlink("/", env.dir.string() + ".pfx/dosdevices/z:");

  CliResult first = env.run({"deploy", "eu", "--bundle", bundle});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_TRUE(first.out.starts_with(
      fmt::format("installing {} into {} (server)\n", bundle, env.dir.string())))
      << first.out;
  EXPECT_NE(first.out.find(fmt::format(" into {} (server side, install id ", env.dir.string())),
            std::string::npos)
      << first.out;
  EXPECT_TRUE(first.out.ends_with("quol/quol.json: policy set to verified-only\n")) << first.out;
  EXPECT_EQ(read_file(env.settings()),
            "{\n  \"policy\": \"verified-only\",\n  \"logs\": {\"level\": \"info\"}\n}\n");
  EXPECT_FALSE(stdfs::exists(env.dir / "quol/mods/sample"));

  // The install record names the server as this tool set it up.
  const std::string receipt = read_file(env.dir / "quol/.install.json");
  EXPECT_NE(receipt.find("\"installer\": \"quolctl 0.2.0-dev\""), std::string::npos) << receipt;
  std::string record;
  for (const auto& entry : stdfs::directory_iterator(env.data_dir / "installs"))
    record = read_file(entry.path());
  for (const std::string& member :
       {std::string("\"kind\": \"server\""), std::string("\"platform\": \"wine\""),
        fmt::format("\"prefix\": \"{}.pfx\"", env.dir.string()), std::string("\"pathMode\": \"z\""),
        std::string("\"source\": \"quolctl\"")}) {
    EXPECT_NE(record.find(member), std::string::npos) << member << "\n" << record;
  }

  // Deploying again finds the policy set: nothing is written or said about it.
  CliResult again = env.run({"deploy", "eu", "--bundle", bundle});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out.find("policy set"), std::string::npos) << again.out;
}

TEST(DeployBundle, SamplesComeFromTheOptionOrTheInstance) {
  for (const bool from_instance : {false, true}) {
    SCOPED_TRACE(from_instance);
    DeployEnv env;
    if (from_instance)
      env.write_instance("samples = true\npolicy = \"any\"\n");
    const std::string bundle = server_bundle(env, kSettings);
    std::vector<std::string> args = {"deploy", "eu", "--bundle", bundle};
    if (!from_instance)
      args.push_back("--samples");
    CliResult result = env.run(args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with("  verifying the bundle\n")) << result.out;
    EXPECT_NE(result.out.find("  components core, samples; "), std::string::npos) << result.out;
    EXPECT_TRUE(stdfs::exists(env.dir / "quol/mods/sample/quol.mod.json"));
    if (from_instance)
      EXPECT_EQ(result.out.find("policy set to"), std::string::npos) << result.out;
    else
      EXPECT_TRUE(result.out.ends_with("quol/quol.json: policy set to verified-only\n"))
          << result.out;
  }
}

// A deployment without samples goes through the bundle install and so writes the server's
// active profile again for the new runtime; one with samples installs on its own and does not.
TEST(DeployBundle, OnlyADeploymentWithoutSamplesWritesTheActiveProfileAgain) {
  DeployEnv env;
  const std::string bundle = server_bundle(env, kSettings);
  ASSERT_EQ(env.run({"deploy", "eu", "--bundle", bundle}).exit_code, 0);
  ASSERT_EQ(env.run({"profile", "create", "p"}).exit_code, 0);
  // A profile file that this data folder's profile p does not give as it stands.
  const std::string file = R"({"format": 1, "id": "p", "generation": 5, "mods": {}})";
  write_file(env.dir / "quol/profile.json", file);

  CliResult with_samples = env.run({"deploy", "eu", "--bundle", bundle, "--samples"});
  ASSERT_EQ(with_samples.exit_code, 0) << with_samples.err;
  EXPECT_EQ(with_samples.out.find("profile p"), std::string::npos) << with_samples.out;
  EXPECT_EQ(read_file(env.dir / "quol/profile.json"), file);

  CliResult without = env.run({"deploy", "eu", "--bundle", bundle});
  ASSERT_EQ(without.exit_code, 0) << without.err;
  EXPECT_NE(without.out.find("  profile p written again for this runtime (generation 6)\n"),
            std::string::npos)
      << without.out;
  EXPECT_NE(read_file(env.dir / "quol/profile.json").find(R"("generation": 6,)"),
            std::string::npos);
}

TEST(DeployBundle, FailuresAfterAndBeforeTheInstall) {
  DeployEnv env;
  // A bundle without the settings file installs, then the policy step names the missing file.
  BundleSpec spec;
  spec.files = {{"core", "dinput8.dll", quol_proxy_dll("1.0.0")}};
  const std::string bare = build_runtime_bundle(env.sandbox / "bare-src", spec).string();
  CliResult no_settings = env.run({"deploy", "eu", "--bundle", bare});
  EXPECT_EQ(no_settings.exit_code, 1);
  EXPECT_EQ(no_settings.err, "quolctl: error: No such file or directory (os error 2)\n");
  EXPECT_TRUE(stdfs::exists(env.dir / "quol/.install.json"));

  // Settings that are no JSON object: refused, and left as they were.
  const std::string listed = server_bundle(env, "[\"policy\"]\n");
  CliResult not_object = env.run({"deploy", "eu", "--bundle", listed});
  EXPECT_EQ(not_object.exit_code, 1);
  EXPECT_EQ(not_object.err, "quolctl: error: quol/quol.json is not a JSON object\n");
  EXPECT_EQ(read_file(env.settings()), "[\"policy\"]\n");

  // No server executable: nothing is installed.
  DeployEnv fresh;
  stdfs::remove(fresh.dir / "enshrouded_server.exe");
  CliResult no_exe = fresh.run({"deploy", "eu", "--bundle", listed});
  EXPECT_EQ(no_exe.exit_code, 1);
  EXPECT_EQ(no_exe.err, fmt::format("quolctl: error: {}/enshrouded_server.exe missing (quolctl "
                                    "install eu)\n",
                                    fresh.dir.string()));
  EXPECT_FALSE(stdfs::exists(fresh.dir / "quol"));
}

TEST(DeployScript, ArgumentsFollowTheSettingsFileAndTheOptions) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::optional<std::string> settings;  // quol/quol.json before
    std::string quol_table;
    std::vector<std::string> script_args;  // after the server folder
    std::string build_folder;              // relative to the sandbox
    std::optional<std::string> policy_line;
    std::optional<std::string> settings_after;
  };
  const Case cases[] = {
      {"first deployment: the script gets the policy", {}, std::nullopt, "",
       {"--policy", "verified-only", "--no-build"}, "quol-src/native/build", std::nullopt,
       std::nullopt},
      {"settings present: the policy is set afterwards",
       {"--samples", "--build", "--from", "other-build"},
       "{\"policy\": \"verified-only\"}", "policy = \"any\"\n", {"--samples"}, "other-build",
       "quol/quol.json: policy set to any\n", "{\"policy\": \"any\"}"},
      {"samples from the instance, policy already set", {}, "{\"policy\":\"any\"}",
       "policy = \"any\"\nsamples = true\n", {"--samples", "--no-build"},
       "quol-src/native/build", std::nullopt, "{\"policy\":\"any\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeployEnv env;
    env.write_instance(c.quol_table);
    env.write_script();
    if (c.settings)
      write_file(env.settings(), *c.settings);
    std::vector<std::string> args = {"deploy", "eu"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    CliResult result = env.run(args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");

    const stdfs::path build = env.sandbox / c.build_folder;
    const std::string script = (env.source / "tools/deploy-server.sh").string();
    std::string shown = env.dir.string();
    std::string logged = env.dir.string() + "\n";
    for (const std::string& arg : c.script_args) {
      shown += " " + arg;
      logged += arg + "\n";
    }
    const std::string from = c.build_folder == "other-build" ? "other-build" : build.string();
    EXPECT_EQ(result.out, fmt::format("QUOL_OUT={} {} {}\ndeploy-server ran\n{}", from, script,
                                      shown, c.policy_line.value_or("")));
    EXPECT_EQ(read_file(env.script_log()), logged + "QUOL_OUT=" + from + "\n");
    if (c.settings_after) {
      EXPECT_EQ(read_file(env.settings()), *c.settings_after);
    }
  }
}

TEST(DeployScript, Refusals) {
  DeployEnv env;
  write_file(env.settings(), "{\"policy\": \"any\"}");
  const std::string script = (env.source / "tools/deploy-server.sh").string();

  CliResult no_script = env.run(words("deploy eu"));
  EXPECT_EQ(no_script.exit_code, 1);
  EXPECT_EQ(no_script.err, fmt::format("quolctl: error: {} not found (set quol.source in {})\n",
                                       script, env.instance_file().string()));

  env.write_script(2);
  stdfs::remove(env.build / "host/Quol.Api.dll");
  stdfs::remove(env.build / "cmake/bin/quol-core.pdb");
  CliResult incomplete = env.run(words("deploy eu"));
  EXPECT_EQ(incomplete.exit_code, 1);
  EXPECT_EQ(incomplete.err,
            fmt::format("quolctl: error: Quol build {0} is incomplete (missing "
                        "{0}/cmake/bin/quol-core.pdb, {0}/host/Quol.Api.dll); build it or pass "
                        "--build\n",
                        env.build.string()));
  EXPECT_FALSE(stdfs::exists(env.script_log()));

  // With --build nothing is looked for; a failing script leaves the settings alone.
  CliResult failed = env.run(words("deploy eu --build"));
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.err, "quolctl: error: tools/deploy-server.sh failed (exit code: 2)\n");
  EXPECT_TRUE(stdfs::exists(env.script_log()));
  EXPECT_EQ(read_file(env.settings()), "{\"policy\": \"any\"}");

  // A running server is refused before anything else.
  FakeServer server(env.dir.string() + ".pfx", env.sandbox.path());
  ASSERT_GT(server.child.pid(), 0);
  stdfs::remove(env.script_log());
  CliResult running = env.run(words("deploy eu --build"));
  EXPECT_EQ(running.exit_code, 1);
  EXPECT_EQ(running.err, fmt::format("quolctl: error: eu is running (pid {}); quolctl stop eu "
                                     "before deploying\n",
                                     server.child.pid()));
  EXPECT_FALSE(stdfs::exists(env.script_log()));

  // The guard comes before the look for the server executable, in the bundle way too.
  stdfs::remove(env.dir / "enshrouded_server.exe");
  CliResult running_bundle = env.run({"deploy", "eu", "--bundle", "absent.zip"});
  EXPECT_EQ(running_bundle.exit_code, 1);
  EXPECT_EQ(running_bundle.err, running.err);
}

}  // namespace
}  // namespace quol::test
