// The chain plan and the hook report it reads, at the limits the plan keeps.
//
// 1. `compat::parse_hooks_json` of a generated report just under 8 MiB (about 17,000 targets,
//    each with four links and a `foreignBefore`) against `jq empty` of the same file (goal: at
//    most 0.15x).
// 2. A warm plan at the limits: 256 small `[chain]` DLLs with names of 240 characters and a
//    `dinput8.dll` in the game folder, 512 hooked symbols, two files of 512 rules with different
//    ids (1,024 rules), each rule with eight wildcard conditions of 64 characters with four `*`,
//    the first leading, no two alike, each scanning all 256 module names (the first seven match
//    only the last name, the eighth none, so no rule holds). The scene is checked before it is
//    timed: a rule refused or a condition matching otherwise fails the run. Goal: under 2 s.
// 3. A folder-sized plan: 20 `[chain]` DLLs of 4 MiB and 50 rules, cold on fresh copies of the
//    DLLs (goal: at most 1.5x `sha256sum` of the DLLs) and warm (goal: under 5 ms).
// Everything is written under $TMPDIR (or /tmp) and removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "command_bench.hpp"
#include "host/random.hpp"
#include "manage/chain/list.hpp"
#include "manage/compat/hooks.hpp"
#include "manage/compat/plan.hpp"
#include "support/pe_build.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace compat = quol::compat;

constexpr std::size_t kReportLimit = 8u * 1024 * 1024;

void write(const stdfs::path& path, std::string_view bytes) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Folder {
  stdfs::path root;
  Folder() {
    const char* base = std::getenv("TMPDIR");
    root = stdfs::path(base && *base ? base : "/tmp") /
           fmt::format("quol-bench-chain-plan-{}", quol::host::random::hex(12).value());
    stdfs::create_directories(root);
  }
  ~Folder() {
    std::error_code ignored;
    stdfs::remove_all(root, ignored);
  }
};

// A report of targets with four links and a foreign hook before each, just under the cap.
std::string hook_report() {
  std::string out = R"({"format": 1, "quol": "1.0.0", "phase": "world", "targets": [)";
  for (std::size_t i = 0;; ++i) {
    std::string target = fmt::format(
        R"({}{{"rva": "0x{:08x}", "symbol": "GameFunction{}", "label": "hook-target-{}", "links": [)",
        i == 0 ? "" : ",", 0x10000 + i * 16, i, i);
    for (int l = 0; l < 4; ++l)
      target += fmt::format(
          R"({}{{"owner": "mod-{}", "kind": "detour", "priority": {}, "label": "link-{}-{}"}})",
          l == 0 ? "" : ",", (i + l) % 97, l * 10 - 15, i, l);
    target += fmt::format(
        R"(], "foreignBefore": {{"module": "C:\\Games\\mods\\foreign{}.dll", "offset": "0x{:x}", "own": false}}}})",
        i % 300, i * 7);
    if (out.size() + target.size() + 3 > kReportLimit)
      break;
    out += target;
  }
  out += "]}";
  return out;
}

// The letters the names repeat after "chain-module-".
constexpr std::string_view kCycle = "abcdefghijklmnopqrstuvwxyz0123456789";

// `length` letters of the repeated cycle from `offset` on.
std::string cycle_piece(std::size_t offset, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i)
    out += kCycle[(offset + i) % kCycle.size()];
  return out;
}

// A module name of 240 characters; names differ only in the number just before ".dll".
std::string module_name(std::size_t i) {
  return fmt::format("chain-module-{}-{:04}.dll", cycle_piece(0, 218), i);
}

// Condition `k` of 8,192 different ones: 64 characters with four '*' (the most a rule may hold),
// the first one leading, so each is tried from every position of every name; the three pieces
// between the '*' change with `k` (so no two rules share a condition text), and the text ends in
// "-{target:04}.dll", so only module `target` can match (the names differ only there), and
// module 256 is none.
std::string pattern_for(std::size_t k, std::size_t target) {
  const std::size_t first = 1 + k % 8;                // right after "chain-module-"
  const std::size_t second_at = (k / 8) % 36;         // anywhere in the next cycle
  const std::size_t second = 8 + (k / 288) % 16;      // 8-23 letters
  const std::size_t third = 38 - first - second;      // what the 64 characters leave
  const std::size_t third_at = second_at + second + (k / 4608) % 2;
  std::string out = fmt::format("*chain-module-{}*{}*{}*-{:04}.dll", cycle_piece(0, first),
                                cycle_piece(36 + second_at, second),
                                cycle_piece(72 + third_at, third), target);
  if (out.size() != 64 || std::ranges::count(out, '*') != 4)
    throw std::runtime_error(fmt::format("the pattern {} is not 64 characters with four *", out));
  return out;
}

struct Scene {
  stdfs::path data;
  quol::GameInstall install;
  quol::Profile profile;
};

Scene make_scene(const stdfs::path& root, std::string_view profile_id) {
  Scene scene;
  scene.data = root / "data";
  scene.install.path = root / "game";
  scene.install.source = "manual";
  scene.profile.id = std::string(profile_id);
  stdfs::create_directories(scene.install.path / "quol");
  return scene;
}

void write_rules(const stdfs::path& path, std::size_t count, std::string_view prefix,
                 const std::string& conditions) {
  std::string text = R"({"format": 1, "rules": [)";
  for (std::size_t i = 0; i < count; ++i)
    text += fmt::format(
        R"({}{{"id": "{}-{}", "action": "{}", "when": [{}], "subject": {{"module": "*"}}}})",
        i == 0 ? "" : ",", prefix, i, i % 3 == 0 ? "late" : "warn", conditions);
  write(path, text + "]}");
}

// 512 rules whose conditions are rule `first + r`'s eight: seven that match only the last module
// name, then one that matches none.
void write_limit_rules(const stdfs::path& path, std::string_view prefix, std::size_t first) {
  std::string text = R"({"format": 1, "rules": [)";
  for (std::size_t r = 0; r < 512; ++r) {
    std::string conditions;
    for (std::size_t c = 0; c < 8; ++c)
      conditions += fmt::format(R"({}{{"module": "{}"}})", c == 0 ? "" : ",",
                                pattern_for((first + r) * 8 + c, c < 7 ? 255 : 256));
    text += fmt::format(
        R"({}{{"id": "{}-{}", "action": "{}", "when": [{}], "subject": {{"module": "*"}}}})",
        r == 0 ? "" : ",", prefix, r, r % 3 == 0 ? "late" : "warn", conditions);
  }
  write(path, text + "]}");
}

// Fails the run unless the limits scene makes the plan do all of its work: both files read whole
// (1,024 rules, no problem), 256 module facts with the targeted name last, 8,192 different
// conditions of which the first seven of each rule match that name and the eighth none, so that
// every condition of every rule is matched against all 256 names and no rule holds.
void check_limits_scene(const compat::ChainPlan& plan) {
  const auto fail = [](const std::string& why) {
    throw std::runtime_error("the limits scene does not measure the plan's limits: " + why);
  };
  if (!plan.problems.empty())
    fail(plan.problems.front());
  if (plan.outcomes.size() != 1024)
    fail(fmt::format("{} rules read, not 1024", plan.outcomes.size()));
  if (std::ranges::any_of(plan.outcomes, &compat::RuleOutcome::holds))
    fail("a rule holds");
  if (plan.facts.modules.size() != 256 || plan.facts.modules.back() != module_name(255))
    fail("the module facts are not the 256 names with the targeted one last");
  std::set<std::string> texts;
  for (std::size_t k = 0; k < 1024 * 8; ++k) {
    const bool last = k % 8 == 7;
    const std::string pattern = pattern_for(k, last ? 256 : 255);
    texts.insert(pattern);
    if (compat::glob_match(pattern, module_name(255)) == last ||
        compat::glob_match(pattern, module_name(254)))
      fail(pattern + " does not match as planned");
  }
  if (texts.size() != 1024 * 8)
    fail("two conditions share a text");
}

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  Folder folder;
  quol::bench::Results results;

  // 1. The hook report.
  const stdfs::path report = folder.root / "hooks.json";
  const std::string report_text = hook_report();
  write(report, report_text);
  std::size_t targets = 0;
  benchmark::RegisterBenchmark("parse_hooks_json",
                               [&](benchmark::State& state) {
                                 for (auto _ : state) {
                                   const double s = seconds_of([&] {
                                     auto parsed = compat::parse_hooks_json(report_text);
                                     if (!parsed)
                                       throw std::runtime_error(parsed.error().message);
                                     targets = parsed->targets.size();
                                   });
                                   quol::bench::record(state, results, "parse", {s, 0});
                                 }
                               })
      ->UseManualTime()
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("jq_empty",
                               [&](benchmark::State& state) {
                                 quol::bench::measure(state, results, "jq", [&] {
                                   return std::vector<std::string>{"jq", "empty", report.string()};
                                 });
                               })
      ->UseManualTime()
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);

  // 2. The plan at the limits.
  Scene limits = make_scene(folder.root / "limits", "limits");
  {
    std::string list = std::string(quol::chain::kListHeader) + "[chain]\n";
    for (std::size_t i = 0; i < 256; ++i) {
      write(limits.install.path / "mods" / module_name(i),
            quol::test::dll_image({fmt::format("Export{}", i)}, fmt::format("payload {}", i)));
      list += fmt::format("..\\mods\\{}\n", module_name(i));
    }
    write(limits.install.path / "quol" / "chain.ini", list);
    // The framework's proxy in its loader slot: identified on every plan next to the chain DLLs.
    write(limits.install.path / "dinput8.dll",
          quol::test::dll_image({"DirectInput8Create"}, "proxy"));
    std::string hooks = R"({"format": 1, "overlaps": [)";
    for (std::size_t i = 0; i < 512; ++i)
      hooks += fmt::format(
          R"({}{{"symbol": "Symbol{}", "kind": "foreign-over", "owners": ["a", "b"], "foreign": {{"module": "f{}.dll"}}}})",
          i == 0 ? "" : ",", i, i);
    write(limits.install.path / "quol" / "state" / "hooks.json", hooks + "]}");
    write_limit_rules(limits.install.path / "quol" / "compat-rules.json", "game", 0);
    write_limit_rules(limits.data / "profiles" / "limits" / "config" / "compat-rules.json",
                      "profile", 512);
  }
  check_limits_scene(compat::plan_chain_list(limits.data, limits.profile, limits.install, {}));
  std::size_t limit_outcomes = 0;
  benchmark::RegisterBenchmark(
      "plan_at_limits_warm",
      [&](benchmark::State& state) {
        compat::plan_chain_list(limits.data, limits.profile, limits.install, {});
        for (auto _ : state) {
          const double s = seconds_of([&] {
            limit_outcomes =
                compat::plan_chain_list(limits.data, limits.profile, limits.install, {})
                    .outcomes.size();
          });
          quol::bench::record(state, results, "limits", {s, 0});
        }
      })
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);

  // 3. A folder-sized plan over 20 DLLs of 4 MiB.
  Scene sized = make_scene(folder.root / "sized", "sized");
  std::vector<std::string> dlls;
  std::vector<std::string> images;
  {
    std::mt19937_64 rng(7);
    std::string list = std::string(quol::chain::kListHeader) + "[chain]\n";
    for (std::size_t i = 0; i < 20; ++i) {
      std::string payload(4u << 20, '\0');
      for (char& c : payload)
        c = static_cast<char>(rng());
      images.push_back(quol::test::dll_image({"Init"}, std::move(payload)));
      list += fmt::format("..\\mods\\big{}.dll\n", i);
      dlls.push_back((sized.install.path / "mods" / fmt::format("big{}.dll", i)).string());
    }
    write(sized.install.path / "quol" / "chain.ini", list);
    write_rules(sized.install.path / "quol" / "compat-rules.json", 50, "r",
                R"({"module": "big1*.dll"}, {"engine": "quol"})");
  }
  // Fresh copies: new files the identification cache has not seen.
  auto fresh_copies = [&] {
    for (std::size_t i = 0; i < dlls.size(); ++i) {
      std::filesystem::remove(dlls[i]);
      write(dlls[i], images[i]);
    }
  };
  benchmark::RegisterBenchmark(
      "plan_sized_cold",
      [&](benchmark::State& state) {
        for (auto _ : state) {
          state.PauseTiming();
          fresh_copies();
          state.ResumeTiming();
          const double s = seconds_of(
              [&] { compat::plan_chain_list(sized.data, sized.profile, sized.install, {}); });
          quol::bench::record(state, results, "cold", {s, 0});
        }
      })
      ->UseManualTime()
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("sha256sum_dlls",
                               [&](benchmark::State& state) {
                                 std::vector<std::string> argv = {"sha256sum"};
                                 argv.insert(argv.end(), dlls.begin(), dlls.end());
                                 quol::bench::measure(state, results, "sha256sum",
                                                      [&] { return argv; });
                               })
      ->UseManualTime()
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(
      "plan_sized_warm",
      [&](benchmark::State& state) {
        compat::plan_chain_list(sized.data, sized.profile, sized.install, {});
        for (auto _ : state) {
          const double s = seconds_of(
              [&] { compat::plan_chain_list(sized.data, sized.profile, sized.install, {}); });
          quol::bench::record(state, results, "warm", {s, 0});
        }
      })
      ->UseManualTime()
      ->Iterations(20)
      ->Unit(benchmark::kMillisecond);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  fmt::print("hook report: {:.2f} MiB, {} targets; parse / jq empty: {:.2f}x (goal 0.15x)\n",
             report_text.size() / 1048576.0, targets, results.ratio("parse", "jq"));
  fmt::print(
      "warm plan at the limits: {:.3f} s for {} rules, each with 8 conditions matched against "
      "all 256 module names, none holding (goal under 2 s)\n",
      results.best_seconds["limits"], limit_outcomes);
  fmt::print(
      "folder-sized plan cold / sha256sum: {:.2f}x (goal 1.5x); warm: {:.2f} ms (goal under 5 "
      "ms)\n",
      results.ratio("cold", "sha256sum"), results.best_seconds["warm"] * 1000);
  return 0;
}
