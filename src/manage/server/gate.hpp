// The lab gate: a disposable copy of an instance's server (the gate copy) built next to it, with
// the deployment policy "any", the framework's self-test mods, its own UDP query port, freshly
// generated user-group passwords and its own Wine prefix, then started to see whether the
// framework works on that server build. The `gate` command runs it on the instance as it is; the
// symbol port runs it with candidate files.
//
// quolctl does not run servers itself: a run prepares the whole copy on disk and ends at its start
// with the Wine-only error. The copy is regenerated on every run and never removed afterwards;
// its prefix is kept once it holds system.reg. Nothing is written into the instance itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manage/formats/json_record.hpp"
#include "manage/foundation/error.hpp"
#include "manage/server/instance.hpp"
#include "manage/server/ops.hpp"

namespace quol::ops {

// The settings of one gate run.
struct GateOptions {
  std::vector<std::string> tests;  // test mod ids, built and placed in this order
  std::optional<std::filesystem::path> exe;          // replaces the copy's server executable
  std::optional<std::filesystem::path> definitions;  // holds server.json and server.d/
  std::optional<std::filesystem::path> record;       // a symbol record for the copy
  std::chrono::seconds boot_timeout{300};
  std::chrono::seconds test_timeout{300};
  std::optional<std::uint16_t> gate_port;
  bool instance_mods = false;  // keep the instance's own mods and native plugins
};

// What one test mod reported.
struct GateTestResult {
  bool summary = false;  // it wrote its summary
  std::uint64_t pass = 0;
  std::uint64_t fail = 0;
  std::vector<std::string> fails;

  bool operator==(const GateTestResult&) const = default;
};

// The result of a gate run; the baseline file holds it.
struct GateSummary {
  std::string instance;
  std::string sha256;  // of the copy's server executable
  std::string date;
  bool quol_active = false;
  std::string sigdb;
  std::map<std::string, GateTestResult> tests;
  bool green = false;
  std::vector<std::string> reasons;
  std::optional<std::string> baseline;

  bool operator==(const GateSummary&) const = default;
};

// Whether `gate` records its result as the instance's baseline.
enum class Baseline { Skip, Record };

// Where one gate run of an instance puts its copy.
struct GatePaths {
  std::string name;                  // "<name>-gate"
  std::filesystem::path dir;         // <dir>.gate
  std::filesystem::path prefix;      // <dir>.gate.pfx
  std::filesystem::path backup_dir;  // <dir>.gate.backups
  std::filesystem::path file;        // the copy's instance file
};

GatePaths gate_paths(const instance::Instance& instance);

// The copy's UDP query port: the one asked for, else the instance's port plus one (65535 stays).
std::uint16_t gate_port(const instance::Instance& instance, const GateOptions& options);

std::filesystem::path gate_folder(const instance::Instance& instance);    // <state>/gate/<name>
std::filesystem::path baseline_path(const instance::Instance& instance);  // .../baseline.json

// The text of the copy's instance file: the instance's template filled with the copy's folders,
// port and the policy "any", headed as a gate copy, with the instance's [env] entries appended.
std::string copy_instance_text(const instance::Instance& instance, const GatePaths& paths,
                               std::uint16_t port);

// The copy's enshrouded_server.json from the instance's text: its name, port, save and log
// folders set, a new password for every user group that has one; pretty JSON, keys in order,
// a final line feed. Fails on text that is not a JSON object, or when no random bytes come.
Result<std::string> copy_server_config_text(std::string_view text, std::string_view instance_name,
                                            std::uint16_t port);

// 24 lowercase hexadecimal digits from 12 random bytes.
Result<std::string> random_hex_password();

// Copies with `cp -a --reflink=auto <from> <to>`, so that a copy-on-write file system shares the
// data. Fails with "starting cp --reflink=auto: ..." or "cp --reflink=auto failed (...)".
Result<void> copy_reflink(const std::filesystem::path& from, const std::filesystem::path& to);

// Builds the test mod <source>/mods/tests/<id> with `dotnet build` into <state>/gate-tests/<id>
// and returns that folder. The id must be one safe file name.
Result<std::filesystem::path> build_test_mod(const std::filesystem::path& source,
                                             std::string_view id);

// Copies a test mod's build output into `destination` (created), leaving out the framework's own
// assemblies ("Quol.*") and the build's *.deps.json and *.runtimeconfig.json files.
Result<void> copy_test_mod(const std::filesystem::path& output,
                           const std::filesystem::path& destination);

// Prepares the gate copy of the instance and starts it. Here the start ends the run with the
// Wine-only error ("gate: starting the copy: ..."), after the copy is complete on disk. The
// copy's configuration (owner-only) and its instance file (the instance file's mode) are each
// named in a "gate: warning: " line where the file system did not keep them from other users.
Result<GateSummary> run_gate(const instance::Instance& instance, const GateOptions& options,
                             const TextSink& out);

// Writes a summary as the baseline at `path`: only when the framework was active and every test
// wrote its summary, then with "green" true and no reasons. Returns the path.
Result<std::filesystem::path> record_baseline(GateSummary summary,
                                              const std::filesystem::path& path);

// The `gate` command: offers the executable to the cache, refuses a baseline of a build without
// a verified record before touching anything, runs the gate. Exit code 0 when green (or the
// baseline was recorded), 1 otherwise.
Result<int> gate(const instance::Instance& instance, const GateOptions& options,
                 Baseline baseline, const TextSink& out);

}  // namespace quol::ops

namespace quol::json {

template <>
struct RecordOf<ops::GateTestResult> {
  static constexpr std::string_view name = "GateTestResult";
  static constexpr auto fields = std::tuple{
      required("summary", &ops::GateTestResult::summary),
      required("pass", &ops::GateTestResult::pass),
      required("fail", &ops::GateTestResult::fail),
      required("fails", &ops::GateTestResult::fails),
  };
};

template <>
struct RecordOf<ops::GateSummary> {
  static constexpr std::string_view name = "GateSummary";
  static constexpr auto fields = std::tuple{
      required("instance", &ops::GateSummary::instance),
      required("sha256", &ops::GateSummary::sha256),
      required("date", &ops::GateSummary::date),
      required("quol_active", &ops::GateSummary::quol_active),
      required("sigdb", &ops::GateSummary::sigdb),
      required("tests", &ops::GateSummary::tests),
      required("green", &ops::GateSummary::green),
      required("reasons", &ops::GateSummary::reasons),
      optional("baseline", &ops::GateSummary::baseline, Write::NullWhenAbsent),
  };
};

}  // namespace quol::json
