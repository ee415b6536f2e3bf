// The lines `bundle install` and `bundle uninstall` print: the progress printer's steps and plain
// messages, the summary of a new receipt, and that summary printed before an interrupt that came
// too late to cancel the install ends the command.
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "host/signals.hpp"
#include "quolctl/commands/bundle.hpp"
#include "support/install_folder.hpp"
#include "support/runtime_bundle.hpp"
#include "support/temp_dir.hpp"

namespace quol::cli::bundle_output_test {
namespace {

// An output stream that keeps what was written.
struct Captured {
  Captured() { output.file = std::tmpfile(); }
  ~Captured() { std::fclose(output.file); }
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;

  std::string text() {
    std::fflush(output.file);
    std::rewind(output.file);
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, output.file))
      text.append(buffer, n);
    return text;
  }

  Output output;
};

struct Report {
  std::optional<float> fraction;
  std::string text;
};

TEST(BundleOutput, ProgressPrinterShowsStepsAsTheirTenthRisesAndEveryMessage) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<Report> reports;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {"tenths rise",
       {{0.51f, "verified a"}, {0.55f, "verified b"}, {0.62f, "verified c"}},
       "   50% verified a\n   60% verified c\n"},
      {"zero and one",
       {{0.0f, "staged a"}, {1.0f, "staged b"}},
       "    0% staged a\n  100% staged b\n"},
      {"a step without a fraction is never shown", {{std::nullopt, "removed a"}}, ""},
      {"a step that falls back is not shown",
       {{0.9f, "removed a"}, {0.2f, "removed b"}, {0.9f, "removed c"}},
       "   90% removed a\n"},
      // 0.7 as a 32-bit float times 10 rounds to 7 in float arithmetic (6.99... in double).
      {"float arithmetic", {{0.7f, "installed dinput8.dll"}}, "   70% installed dinput8.dll\n"},
      {"not a number counts as zero",
       {{kNan, "verified a"}, {0.0f, "verified b"}},
       "    0% verified a\n"},
      {"a huge fraction is held at the 32-bit range",
       {{kInf, "verified a"}, {3e9f, "verified b"}},
       "  21474836470% verified a\n"},
      {"plain messages are always printed",
       {{0.9f, "installed quol/a.dll"},
        {0.1f, "installed plugins/a.dll"},
        {std::nullopt, "a note"},
        {1.0f, "installed Quol 1.0 (2 files)"},
        {0.5f, "verified"},
        {0.5f, "Removed a"}},
       "   90% installed quol/a.dll\n  installed plugins/a.dll\n  a note\n"
       "  installed Quol 1.0 (2 files)\n  verified\n  Removed a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Captured out;
    std::int32_t state = -1;
    const bundle::ProgressSink sink = bundle_cmd::print_progress(out.output, state);
    for (const Report& report : c.reports)
      sink.report(report.fraction, report.text);
    EXPECT_EQ(out.text(), c.printed);
    EXPECT_FALSE(sink.canceled());
  }
}

// The printer's cancel query is the interrupt request: yes once SIGINT, SIGTERM or SIGHUP came
// under an interrupt guard (the install's changes), no before.
TEST(BundleOutput, TheCancelQueryAnswersAnInterrupt) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    Captured out;
    std::int32_t state = -1;
    const bundle::ProgressSink sink = bundle_cmd::print_progress(out.output, state);
    {
      host::signals::InterruptGuard guard;
      EXPECT_FALSE(sink.canceled());
      ASSERT_EQ(std::raise(signal_number), 0);
      EXPECT_TRUE(sink.canceled());
    }
    host::signals::clear_interrupt();
    EXPECT_FALSE(sink.canceled());
  }
}

TEST(BundleOutput, InstallSummaryListsComponentsAdoptedAndReplacedFiles) {
  InstallReceipt receipt;
  receipt.install_id = "0f0e0d0c-0000-4000-8000-000000000001";
  receipt.side = InstallSide::Server;
  receipt.runtime.version = "0.2.0-dev+20231114.1111111";
  receipt.runtime.components = {"core", "samples"};
  receipt.files.resize(3);
  const std::string head =
      "installed Quol 0.2.0-dev+20231114.1111111 into /games/srv (server side, install id "
      "0f0e0d0c-0000-4000-8000-000000000001)\n"
      "  components core, samples; 3 files; receipt /games/srv/quol/.install.json\n";
  {
    Captured out;
    bundle_cmd::print_install_summary(out.output, receipt, "/games/srv");
    EXPECT_EQ(out.text(), head);
  }
  receipt.replaced = {
      {.path = "a.dll", .sha256 = "aa", .action = ReplaceAction::Adopted},
      {.path = "dinput8.dll",
       .sha256 = "bb",
       .class_ = ReplacedClass::Emf,
       .action = ReplaceAction::Chained,
       .chain_path = "quol/chain/emf-dinput8.dll",
       .backup = "quol/backups/install-1/dinput8.dll"},
      {.path = "b.dll",
       .sha256 = "cc",
       .class_ = ReplacedClass::File,
       .action = ReplaceAction::Replaced},
      {.path = "c.dll", .sha256 = "dd", .action = ReplaceAction::Adopted},
      {.path = "winmm.dll",
       .sha256 = "ee",
       .class_ = ReplacedClass::ShroudForge,
       .action = ReplaceAction::BackedUp,
       .backup = "quol/backups/install-1/winmm.dll"},
      {.path = "readme.txt", .sha256 = "ff", .action = ReplaceAction::Replaced},
  };
  Captured out;
  bundle_cmd::print_install_summary(out.output, receipt, "/games/srv");
  EXPECT_EQ(out.text(),
            head +
                "  adopted 2 file(s) that were already there with the bundle's bytes (uninstall "
                "leaves them)\n"
                "  replaced dinput8.dll (emf, Chained) -> chained as quol/chain/emf-dinput8.dll, "
                "backup quol/backups/install-1/dinput8.dll\n"
                "  replaced b.dll (file, Replaced)\n"
                "  replaced winmm.dll (shroudforge, BackedUp), backup "
                "quol/backups/install-1/winmm.dll\n"
                "  replaced readme.txt (, Replaced)\n");
}

// How a child running the install front ended: its wait status, what it printed, and whether it
// left the install lock or a staging folder (or one being removed) in the game folder.
struct FrontRun {
  int status = 0;
  std::string printed;
  bool left_behind = false;
};

// Runs `bundle_cmd::install_and_finish` for `bundle` in a fresh client folder, in a child that the
// host's stop seam interrupts (SIGINT) before its mutating call `nth`. The child's exit status
// is 0 for an install, 1 for an error, 100 more while the stop had not happened.
FrontRun run_front(const std::filesystem::path& bundle, int nth) {
  test::InstallFolder folder;
  const std::filesystem::path printed = folder.dir / "printed.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A test run started in the background inherits SIGINT ignored: the front needs the default.
    ::signal(SIGINT, SIG_DFL);
    ::setenv("QUOL_DATA_DIR", folder.data.c_str(), 1);
    Output output{std::fopen(printed.c_str(), "w")};
    host::fs::stop_at_call(nth, SIGINT);
    auto code = bundle_cmd::install_and_finish(output, folder.game, bundle, std::nullopt,
                                               install::ShroudForgeSwitch::Refuse);
    std::fflush(output.file);
    ::_exit((code ? 0 : 1) + (host::fs::stop_armed() ? 100 : 0));
  }
  FrontRun run;
  EXPECT_EQ(::waitpid(pid, &run.status, 0), pid);
  run.printed = test::read_file(printed);
  if (!std::filesystem::exists(folder.game_folder / "quol"))
    return run;
  for (const auto& entry : std::filesystem::directory_iterator(folder.game_folder / "quol")) {
    const std::string name = entry.path().filename().string();
    run.left_behind |= name == ".install.lock" || name.starts_with(".staging-") ||
                       name.starts_with(".removing-");
  }
  return run;
}

// An interrupt after the install's receipt (at its last writes, the removal of its staging folder
// or the release of its lock) lets the install finish: the front prints the summary, and only then
// the command ends by the signal, as a shell sees a command a Ctrl-C stopped.
TEST(BundleOutput, AnInterruptAfterTheReceiptEndsTheInstallAfterItsSummary) {
  test::TempDir dir;
  const std::filesystem::path bundle = test::build_runtime_bundle(
      dir / "b", {.files = {{"core", "dinput8.dll", test::quol_proxy_dll("1.0.0")},
                            {"core", "quol/quol-core.dll", "core"}}});
  // The mutating calls of a whole run: the last n at which the stop still happens.
  auto stops = [&](int n) {
    const FrontRun run = run_front(bundle, n);
    return !WIFEXITED(run.status) || WEXITSTATUS(run.status) < 100;
  };
  int last = 1;
  while (stops(last * 2))
    last *= 2;
  for (int step = last / 2; step > 0; step /= 2) {
    if (stops(last + step))
      last += step;
  }
  // From the last call back to the first interrupt that still cancels the install.
  int after_receipt = 0;
  for (int n = last; n > 0; --n) {
    SCOPED_TRACE(fmt::format("interrupted at call {}", n));
    const FrontRun run = run_front(bundle, n);
    if (WIFEXITED(run.status)) {
      EXPECT_EQ(WEXITSTATUS(run.status), 1);
      EXPECT_EQ(run.printed.find("installed Quol 0.2.0-dev"), std::string::npos) << run.printed;
      break;
    }
    ++after_receipt;
    ASSERT_TRUE(WIFSIGNALED(run.status));
    EXPECT_EQ(WTERMSIG(run.status), SIGINT);
    EXPECT_NE(run.printed.find("installed Quol 0.2.0-dev+20231114.0123abc into "),
              std::string::npos)
        << run.printed;
    EXPECT_FALSE(run.left_behind);
  }
  // The receipt's write, the journal's marks, the staging folder's removal and the lock's.
  EXPECT_GT(after_receipt, 5);
}

}  // namespace
}  // namespace quol::cli::bundle_output_test
