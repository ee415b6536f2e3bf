// Symbol porting: carrying the framework's symbol definitions over from a server build they are
// known to work on to a new one. The framework source tree's tools/sigport/port.py does the symbol
// work in a fresh work folder (<state folder>/sigport/<instance>/<12 hex>-<stamp>); this module
// prepares its inputs, reads its report, runs the lab gate on the candidate files, collects every
// reason not to trust the result and either writes the build's verified record or leaves a
// NEXT.txt for a human.
//
// The lab gate reaches the flow as a function (`GateRunner`): the flow hands it the candidate
// files and takes back its verdict, whatever boots the copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manage/formats/json_value.hpp"
#include "manage/foundation/error.hpp"
#include "manage/server/gate.hpp"
#include "manage/server/instance.hpp"
#include "manage/server/ops.hpp"

namespace quol::ops {

// What the flow takes from port.py's report.json; a missing or mistyped member gives its default.
struct PortReport {
  std::filesystem::path work_folder;
  std::string new_sha256;  // "new"."sha256"
  bool complete = false;
  bool defs_unchanged = false;
  std::uint64_t symbols_ported = 0;
  std::uint64_t symbols_resolved_old = 0;
  std::uint64_t constants_ported = 0;
  std::uint64_t constants_resolved_old = 0;
  std::vector<std::string> low_confidence;  // symbols', then constants'
  std::vector<std::string> lost;            // symbols', then constants'
  std::vector<std::string> features_lost;
  std::uint64_t strategies_changed = 0;
  std::vector<std::string> unverified_fixed;

  bool operator==(const PortReport&) const = default;
};

// The report of a parsed report.json found in `work_folder`. Counts come only from non-negative
// integers; lists keep the string elements of arrays and skip the rest.
PortReport port_report_from(const json::Value& report, std::filesystem::path work_folder);

// The files the lab gate boots a copy of the instance with: a replacement server executable,
// candidate definitions (a folder with server.json and server.d/) and the candidate record.
struct GateCandidate {
  std::optional<std::filesystem::path> exe;
  std::optional<std::filesystem::path> definitions;
  std::optional<std::filesystem::path> record;
};

// What the flow takes from a finished gate run.
struct GateVerdict {
  bool green = false;
  std::vector<std::string> reasons;
  std::vector<std::string> tests;  // the test ids, ascending
  // Where a marking records the run as the instance's baseline, and the run's text for it.
  std::filesystem::path baseline;
  std::string baseline_text;
};

// Runs the lab gate with the candidate files; an error means the gate could not run.
using GateRunner = std::function<Result<GateVerdict>(const GateCandidate& candidate)>;

// The instance's lab gate as the flow's gate: `options` with the candidate files put in, run by
// `run_gate`; its summary becomes the verdict, recorded at the instance's baseline on a marking.
GateRunner lab_gate(const instance::Instance& instance, GateOptions options, TextSink out);

// The settings of one port flow.
struct PortOptions {
  GateRunner gate_runner;
  std::optional<std::filesystem::path> definitions;  // --defs
  bool gate = true;                                  // not --no-gate
  bool mark = false;                                 // write the verified record when all is green
  TextSink warn;  // the warnings of the flow (standard error); none drops them
};

enum class DryRun { No, Yes };

// What a flow ends with: its result line and, when it marked the build, the record it wrote.
struct PortOutcome {
  std::string result;
  std::optional<std::filesystem::path> record;
};

// <dir>/quol/sigdb/server.json when it exists (the deployed definitions), else
// <source>/sigdb/symbols/server.json.
std::filesystem::path default_definitions(const instance::Instance& instance);

// A path from the command line made absolute: "~" expanded, a relative path joined to the current
// folder, then cleaned without touching the disk. Fails when the current folder cannot be read.
Result<std::filesystem::path> user_path(const std::filesystem::path& path);

// <state folder>/sigport/<name>/<first 12 digits of new_sha256>-<YYYYMMDD-HHMMSSZ of now>.
std::filesystem::path port_work_folder(const instance::Instance& instance,
                                       std::string_view new_sha256);

// Runs `python3 -I <source>/tools/sigport/port.py` on the two executables and the definitions
// into a new work folder, printing its command line first, and reads its report (whose
// `work_folder` names the folder). The folder is `wanted_folder` created exclusively, or
// "<wanted_folder>-<n>" with the first free counter when that name is taken. Exit codes 0 and 1
// are normal; any other fails with "port.py failed (<status>)" once the report was read.
Result<PortReport> run_sigport(const instance::Instance& instance,
                               const std::filesystem::path& old_exe,
                               const std::filesystem::path& new_exe,
                               const std::filesystem::path& definitions,
                               const std::filesystem::path& wanted_folder, const TextSink& out);

// The port's result: the "sigport" counts line and the indented lines of what needs a look.
void print_port_summary(const PortReport& report, const TextSink& out);

// Writes the candidate record of the work folder, with "verified": true and the note, to
// <dir>/quol/sigdb/builds/server/<sha256>.json and to <work folder>/verified-<sha256>.json; gives
// both paths. Refuses to replace a record that already says the build is verified.
Result<std::pair<std::filesystem::path, std::filesystem::path>> write_verified_record(
    const instance::Instance& instance, const PortReport& report, std::string_view note);

// The whole flow for `new_exe`: the old executable (given, else the newest cached verified one),
// the port, the gate, the reasons, the decision (mark, ready to mark, or left for a human) and
// NEXT.txt. A complete report with unchanged definitions must name `new_exe`'s own SHA-256 when a
// gate is to run (the build could be marked), else the flow fails before the gate.
Result<PortOutcome> port_flow(const instance::Instance& instance,
                              const std::optional<std::filesystem::path>& old_exe,
                              const std::filesystem::path& new_exe, const PortOptions& options,
                              DryRun dry_run, const TextSink& out);

// The `port` command: offers the instance's executable to the executable cache, then runs the
// flow on `--new` (else the instance's executable). Exit code 0 when the build was marked or is
// ready to mark, else 1.
Result<int> port(const instance::Instance& instance,
                 const std::optional<std::filesystem::path>& old_exe,
                 const std::optional<std::filesystem::path>& new_exe, const PortOptions& options,
                 const TextSink& out);

}  // namespace quol::ops
