// The server configuration `install` writes: through a flushed temporary renamed to its name
// without replacing one, its folder flushed; and named in a warning, by install and preflight,
// where the file system did not keep it owner-only.
#include "manage/server/ops.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "host/lock.hpp"
#include "host/sync_count.hpp"
#include "manage/server/preflight.hpp"
#include "support/fake_tool.hpp"
#include "support/lock_holder.hpp"
#include "support/seams_cleared.hpp"
#include "support/temp_dir.hpp"

namespace quol::ops {
namespace {

namespace stdfs = std::filesystem;

// A server "eu" whose install runs a fake steamcmd that puts the server files in place.
struct Server {
  Server()
      : config("XDG_CONFIG_HOME", (dir / "config").string()),
        path("PATH", test::path_with(dir / "bin")) {
    instance.name = "eu";
    instance.file = dir / "config/quol/instances/eu.toml";
    instance.dir = dir / "srv/eu";
    instance.prefix = dir / "pfx/eu";
    instance.backup_dir = dir / "srv/eu.backups";
    instance.query_port = 15637;
    test::write_script(dir / "bin/steamcmd",
                       "mkdir -p \"$4/steamapps\"\n"
                       "printf MZ > \"$4/enshrouded_server.exe\"\n"
                       "echo \"Success! App '2278520' fully installed.\"\n");
  }

  stdfs::path config_path() const { return instance.dir / "enshrouded_server.json"; }

  Result<void> install() {
    printed.clear();
    return ops::install(instance, std::nullopt, [this](std::string_view text) { printed += text; });
  }

  // The preflight's "config" findings, one line each: state and detail.
  std::vector<std::string> config_findings() const {
    std::vector<std::string> lines;
    for (const preflight::PreflightCheck& check : preflight::run_checks(instance)) {
      if (check.name == "config")
        lines.push_back(fmt::format("{} {}",
                                    check.state == preflight::CheckState::Warn ? "warn"
                                    : check.state == preflight::CheckState::Ok ? "ok"
                                                                               : "fail",
                                    check.detail));
    }
    return lines;
  }

  test::TempDir dir;
  test::ScopedEnv config;
  test::ScopedEnv path;
  instance::Instance instance;
  std::string printed;
};

std::string wrote_line(const stdfs::path& config) {
  return fmt::format(
      "wrote {} (UDP 15637, user groups with random passwords: edit the file to set your own)\n",
      config.string());
}

// What the install's syncs flush, in order, each named by the failure of its own sync, with what
// stood under the configuration's name when it failed: the temporary is flushed before it takes
// the name, the folder after.
TEST(ServerConfig, WrittenThroughAFlushedTemporaryRenamedToItsNameThenTheFolderFlushed) {
  Server s;
  const std::uint64_t before = host::fs::sync_count().calls;
  ASSERT_TRUE(s.install()) << s.printed;
  const std::uint64_t syncs = host::fs::sync_count().calls - before;
  const std::string written = test::read_file(s.config_path());
  std::vector<std::string> trace;
  for (std::uint64_t nth = 1; nth <= syncs; ++nth) {
    stdfs::remove(s.config_path());
    host::fs::inject_fault(host::fs::FaultOp::Sync, static_cast<int>(nth), EIO);
    auto failed = s.install();
    host::fs::clear_faults();
    ASSERT_FALSE(failed);
    std::string line = failed.error().message;
    const std::string folder = s.instance.dir.native();
    for (std::size_t at; (at = line.find(folder)) != std::string::npos;)
      line.replace(at, folder.size(), "<dir>");
    line = std::regex_replace(line, std::regex("\\.[0-9a-f]{16}\\.quol-tmp"), ".<hex>.quol-tmp");
    if (stdfs::exists(s.config_path()))
      line += stdfs::file_size(s.config_path()) > 100 ? ", then the configuration" : ", then less";
    trace.push_back(line);
  }
  EXPECT_EQ(trace, (std::vector<std::string>{
                       "flushing <dir>/.enshrouded_server.json.<hex>.quol-tmp: Input/output error "
                       "(os error 5)",
                       "flushing <dir>: Input/output error (os error 5), then the configuration"}));
  EXPECT_NE(written.find("\"queryPort\": 15637"), std::string::npos) << written;
}

// A configuration standing under the name is the operator's and stays; what a write stopped
// half-way left (an empty file nobody holds, its temporary) is not, and the configuration is
// written anew.
TEST(ServerConfig, AConfigurationStandingIsKeptAndAStoppedWritesLeftoversAreNot) {
  struct Case {
    const char* what;
    std::string_view standing;
    bool held;  // its lock held by a live writer
    bool kept;
  };
  const Case cases[] = {
      {"the operator's", R"({"name": "Mine", "queryPort": 15637})", false, true},
      {"a stopped write's empty file", "", false, false},
      // A write between its claim and its rename: its file is not read as a configuration.
      {"a live write's empty file", "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server s;
    test::write_file(s.config_path(), c.standing);
    const stdfs::path left = test::write_file(
        s.instance.dir / ".enshrouded_server.json.0011223344556677.quol-tmp", "half");
    std::optional<test::LockHolder> writer;
    if (c.held)
      writer.emplace(s.config_path(), true);
    auto installed = s.install();
    if (c.held) {
      ASSERT_FALSE(installed);
      EXPECT_NE(installed.error().message.find(s.config_path().string()), std::string::npos)
          << installed.error().message;
    } else {
      ASSERT_TRUE(installed) << s.printed;
    }
    EXPECT_EQ(test::read_file(s.config_path()) == c.standing, c.kept);
    EXPECT_EQ(s.printed.find("wrote ") == std::string::npos, c.kept) << s.printed;
    EXPECT_FALSE(stdfs::exists(left));
  }
}

// Where the file system keeps no permissions, the written configuration is named in a warning
// after the line that says it was written, and preflight shows it as a warning; where the mode
// holds, and for a mode the operator chose on such a file system, nothing new is said.
TEST(ServerConfig, AConfigurationTheFileSystemCannotKeepPrivateIsNamed) {
  const std::string open_to_all =
      ": the file system keeps no permissions, so any user of this "
      "computer can read it";
  for (bool modes_kept : {true, false}) {
    SCOPED_TRACE(modes_kept);
    Server s;
    test::SeamsCleared seams;
    if (!modes_kept)
      host::fs::keep_no_modes(0777);
    ASSERT_TRUE(s.install()) << s.printed;
    const std::string config = s.config_path().string();
    const std::string warning = modes_kept ? "" : "warning: " + config + open_to_all + "\n";
    EXPECT_EQ(s.printed.substr(s.printed.find("wrote ")),
              wrote_line(s.config_path()) + warning +
                  fmt::format("installed eu in {} (build ?, 0s)\n", s.instance.dir.string()));
    const std::vector<std::string> findings = s.config_findings();
    host::fs::clear_faults();
    ASSERT_FALSE(findings.empty());
    EXPECT_TRUE(findings.front().starts_with("ok enshrouded_server.json valid: "))
        << findings.front();
    if (modes_kept) {
      EXPECT_EQ(findings.size(), 1u);
    } else {
      EXPECT_EQ(findings.back(), "warn " + config + open_to_all);
      EXPECT_EQ(findings.size(), 2u);
    }
    // The preflight's look at the file system leaves nothing behind.
    std::vector<std::string> names = test::names_in(s.instance.dir);
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& name) { return name.ends_with(".quol-tmp"); }),
              0);
  }
  Server chosen;
  ASSERT_TRUE(chosen.install());
  ASSERT_EQ(::chmod(chosen.config_path().c_str(), 0644), 0);
  EXPECT_EQ(chosen.config_findings().size(), 1u);
}

}  // namespace
}  // namespace quol::ops
