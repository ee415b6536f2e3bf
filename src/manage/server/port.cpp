/*
 * Carries the signature definitions of a known server build over to a new one and decides whether
 * the new build may be marked verified. The flow hashes the new executable, picks an old one and
 * the definitions, runs port.py in a work folder of its own, and reads the JSON report back. A
 * gate may then test the result. Only a complete port with unchanged definitions and a green gate
 * can be marked; anything else becomes a list of reasons for a human. Output and NEXT.txt are
 * produced from the same report and verdict.
 */
#include "manage/server/port.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "host/clock.hpp"
#include "host/fs.hpp"
#include "host/process.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/formats/json_record.hpp"
#include "manage/formats/json_write.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/paths.hpp"
#include "manage/foundation/safe_component.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/foundation/util.hpp"
#include "manage/server/deployment.hpp"
#include "manage/server/exe_cache.hpp"

namespace quol::ops {

namespace stdfs = std::filesystem;

namespace {

constexpr std::size_t kShortDigest = 12;

// Follows the keys one level at a time, so {"summary", "symbols", "ported"} reads
// summary.symbols.ported. The result points into the root value and is valid only as long as that
// lives; the first missing key gives null.
const json::Value* member_at(const json::Value& root, std::initializer_list<std::string_view> keys) {
  const json::Value* at = &root;
  for (std::string_view key : keys) {
    at = at->find(key);
    if (at == nullptr)
      return nullptr;
  }
  return at;
}

// A missing or non-boolean member reads as false. For "complete" and "defs_unchanged" that is the
// cautious side: a report that does not say so cannot lead to a marked build.
bool bool_at(const json::Value& root, std::initializer_list<std::string_view> keys) {
  const json::Value* at = member_at(root, keys);
  const bool* value = at ? at->as_bool() : nullptr;
  return value != nullptr && *value;
}

// A missing member, or one that is no unsigned number, reads as 0. The counts serve the summary
// line and the record's note and decide nothing.
std::uint64_t count_at(const json::Value& root, std::initializer_list<std::string_view> keys) {
  const json::Value* at = member_at(root, keys);
  const std::uint64_t* value = at ? at->as_u64() : nullptr;
  return value ? *value : 0;
}

// Adds to the list without clearing it, so that two calls can gather symbols and constants in one.
// Elements that are not strings are skipped.
void append_texts(const json::Value& root, std::initializer_list<std::string_view> keys,
                  std::vector<std::string>& into) {
  const json::Value* at = member_at(root, keys);
  const json::Array* array = at ? at->as_array() : nullptr;
  if (array == nullptr)
    return;
  for (const json::Value& element : *array) {
    if (const std::string* text = element.as_string())
      into.push_back(*text);
  }
}

// A digest shorter than the limit is returned whole, so an empty one stays empty and does not
// throw.
std::string short_digest(std::string_view digest) {
  return std::string(digest.substr(0, kShortDigest));
}

// ["a", "b"]: each entry quoted with escapes.
std::string bracketed(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0)
      out += ", ";
    out += util::quoted(texts[i]);
  }
  out += "]";
  return out;
}

Error system_error(const host::IoError& failure) {
  return util::error_from_io(failure);
}

// Compares the paths by component after cleaning them, not the files' contents: a copy of the same
// executable elsewhere counts as another one.
bool is_instance_exe(const instance::Instance& instance, const stdfs::path& exe) {
  return util::same_components(util::clean_path(exe),
                               util::clean_path(instance::server_exe_path(instance)));
}

std::string now_readable() {
  return util::format_utc_readable(host::clock::now());
}

// Marks the build: the verified record, the gate's run as the instance's baseline, the line.
Result<stdfs::path> mark_build(const instance::Instance& instance, const PortReport& report,
                               const stdfs::path& old_exe, const GateVerdict& verdict,
                               const TextSink& out) {
  // The old digest is only quoted in the note, so a failure to hash that file leaves it blank and
  // does not stop the marking.
  const std::string old_digest =
      short_digest(util::sha256_file_in_context(old_exe).value_or(std::string()));
  const std::string note = fmt::format(
      "verified by quolctl {} ({}): sigport port from {} ({}/{} symbols, {}/{} constants), gate "
      "green: {}",
      "update/port", now_readable(), old_digest, report.symbols_ported,
      report.symbols_resolved_old, report.constants_ported, report.constants_resolved_old,
      fmt::join(verdict.tests, ", "));
  // The record goes first because its writer may refuse, for instance when the build is already
  // verified; the instance's baseline then stays as it was.
  const auto written = QUOL_TRY(write_verified_record(instance, report, note));
  if (auto saved = util::write_file_atomic(verdict.baseline, verdict.baseline_text); !saved)
    return std::unexpected(std::move(saved).error());
  out(fmt::format("verified  wrote {} (a copy for the repository: {})\n",
                  util::path_display(written.first), util::path_display(written.second)));
  return written.first;
}

// Creates the work folder under `wanted`, or "<wanted>-1", "-2", ... when the name is taken (a
// port of the same build started in the same second), and gives its path: each port reads only
// the report its own port.py wrote.
Result<stdfs::path> create_work_folder(const stdfs::path& wanted) {
  // Only the parents are made with create_dirs. The last folder goes through create_dir, whose
  // EEXIST error shows that another port owns the name.
  if (auto created = host::fs::create_dirs(wanted.parent_path()); !created)
    return std::unexpected(system_error(created.error()));
  // Creating the folder is itself the test for a free name, so two ports running at once cannot
  // both get it. If "x" and "x-1" exist, the third try makes "x-2". Any error other than EEXIST
  // ends the loop.
  for (unsigned counter = 0;; ++counter) {
    const stdfs::path folder =
        counter == 0 ? wanted : util::path_with_suffix(wanted, fmt::format("-{}", counter));
    auto created = host::fs::create_dir(folder);
    if (created)
      return folder;
    if (created.error().os_code != EEXIST)
      return std::unexpected(system_error(created.error()));
  }
}

}  // namespace

// The returned runner holds the instance by reference, so the instance has to outlive it; the
// options and the sink are its own.
GateRunner lab_gate(const instance::Instance& instance, GateOptions options, TextSink out) {
  return [&instance, options = std::move(options),
          out = std::move(out)](const GateCandidate& candidate) -> Result<GateVerdict> {
    // Each call starts from a fresh copy of the options, so the paths of one candidate do not
    // carry over to the next. All three are assigned even when the candidate leaves them unset.
    GateOptions run = options;
    run.exe = candidate.exe;
    run.definitions = candidate.definitions;
    run.record = candidate.record;
    const GateSummary summary = QUOL_TRY(run_gate(instance, run, out));
    GateVerdict verdict;
    verdict.green = summary.green;
    verdict.reasons = summary.reasons;
    for (const auto& test : summary.tests)
      verdict.tests.push_back(test.first);
    verdict.baseline = baseline_path(instance);
    // The baseline is only prepared here as text. It reaches the disk when the build is marked, so
    // a red gate or a run without marking leaves the old baseline alone.
    verdict.baseline_text = QUOL_TRY(json::to_text(summary)) + "\n";
    return verdict;
  };
}

// Never fails: what the report lacks keeps its default or reads as false, 0 or an empty list, and
// the flow judges the result. Symbols and constants share the low-confidence and lost lists,
// symbols first.
PortReport port_report_from(const json::Value& report, stdfs::path work_folder) {
  PortReport out;
  out.work_folder = std::move(work_folder);
  if (const json::Value* digest = member_at(report, {"new", "sha256"})) {
    if (const std::string* text = digest->as_string())
      out.new_sha256 = *text;
  }
  out.complete = bool_at(report, {"summary", "complete"});
  out.defs_unchanged = bool_at(report, {"summary", "defs_unchanged"});
  out.symbols_ported = count_at(report, {"summary", "symbols", "ported"});
  out.symbols_resolved_old = count_at(report, {"summary", "symbols", "resolved_old"});
  out.constants_ported = count_at(report, {"summary", "constants", "ported"});
  out.constants_resolved_old = count_at(report, {"summary", "constants", "resolved_old"});
  append_texts(report, {"summary", "symbols", "low_confidence"}, out.low_confidence);
  append_texts(report, {"summary", "constants", "low_confidence"}, out.low_confidence);
  append_texts(report, {"summary", "symbols", "lost"}, out.lost);
  append_texts(report, {"summary", "constants", "lost"}, out.lost);
  append_texts(report, {"summary", "features", "lost"}, out.features_lost);
  if (const json::Value* changed = member_at(report, {"summary", "strategies_changed"})) {
    // Only the number of changed strategies is kept, for the summary line; the elements are not
    // looked at.
    if (const json::Array* array = changed->as_array())
      out.strategies_changed = array->size();
  }
  append_texts(report, {"summary", "unverified_fixed"}, out.unverified_fixed);
  return out;
}

// The definitions deployed with the server come first, as they are what that server uses. The
// source tree's file is returned without a check that it exists.
stdfs::path default_definitions(const instance::Instance& instance) {
  const stdfs::path deployed = instance.dir / "quol/sigdb/server.json";
  if (host::fs::stat(deployed))
    return deployed;
  return instance.source / "sigdb/symbols/server.json";
}

// Expands the tilde before testing for a relative path, since "~/old.exe" would otherwise be
// joined to the current folder. In /srv, "a/../b.exe" becomes /srv/a/../b.exe and is then cleaned.
Result<stdfs::path> user_path(const stdfs::path& path) {
  stdfs::path expanded = util::expand_tilde(path.native(), util::home_dir());
  if (expanded.is_relative()) {
    auto cwd = host::fs::current_dir();
    if (!cwd)
      return std::unexpected(system_error(cwd.error()));
    expanded = *cwd / expanded;
  }
  return util::clean_path(expanded);
}

// The name joins the first 12 characters of the digest and a time stamp, so repeated ports of one
// build get separate folders and earlier reports are kept. The folder is not created here.
stdfs::path port_work_folder(const instance::Instance& instance, std::string_view new_sha256) {
  return util::state_dir() / "sigport" / instance.name /
         fmt::format("{}-{}", short_digest(new_sha256),
                     util::format_stamp_for_name(host::clock::now()));
}

// Runs port.py and waits for it. Its report.json is the only result read back; the returned report
// carries the folder really used, which may have a number added to the wanted name.
Result<PortReport> run_sigport(const instance::Instance& instance, const stdfs::path& old_exe,
                               const stdfs::path& new_exe, const stdfs::path& definitions,
                               const stdfs::path& wanted_folder, const TextSink& out) {
  const stdfs::path script = instance.source / "tools/sigport/port.py";
  // Checked before the work folder is made, so a wrong source setting leaves no empty folder
  // behind.
  if (!host::fs::stat(script)) {
    return std::unexpected(util::error_new(
        ErrorCode::NotFound, fmt::format("{} not found (quol.source)", util::path_display(script))));
  }
  const stdfs::path work_folder = QUOL_TRY(create_work_folder(wanted_folder));
  out(fmt::format("python3 {} --old {} --new {} --defs {} --out {}\n", util::path_display(script),
                  util::path_display(old_exe), util::path_display(new_exe),
                  util::path_display(definitions), util::path_display(work_folder)));

  host::process::Command python("python3");
  // With -I, Python ignores its PYTHON* environment variables and the user's site-packages, so the
  // user's Python set-up does not change how the script runs.
  python.arg("-I")
      .arg(script.native())
      .arg("--side")
      .arg("server")
      .arg("--quiet")
      .arg("--old")
      .arg(old_exe.native())
      .arg("--new")
      .arg(new_exe.native())
      .arg("--defs")
      .arg(definitions.native())
      .arg("--out")
      .arg(work_folder.native());
  // The script's standard output is discarded because its results come from files; standard error
  // is not redirected here.
  python.out = host::process::Stdio::null();
  auto child = host::process::spawn(python);
  if (!child)
    return std::unexpected(
        system_error(child.error()).with_context("running python3 tools/sigport/port.py"));
  auto status = child->wait();
  if (!status)
    return std::unexpected(
        system_error(status.error()).with_context("running python3 tools/sigport/port.py"));

  // The report is read before the exit code is judged, so that a run which wrote none gives the
  // clearer message, with the exit status added.
  auto text = host::fs::read_file(work_folder / "report.json");
  if (!text) {
    return std::unexpected(system_error(text.error())
                               .with_context(fmt::format("port.py wrote no report ({})",
                                                         status->text())));
  }
  // Codes 0 and 1 are both accepted, and whether the port is complete is taken from the report. A
  // process that ended without an exit code, or with a code such as 2, fails even though a report
  // exists.
  if (!status->code || (*status->code != 0 && *status->code != 1)) {
    return std::unexpected(
        util::error_new(ErrorCode::Io, fmt::format("port.py failed ({})", status->text())));
  }
  const json::Value report = QUOL_TRY_CTX(json::parse(*text), "sigport report.json");
  return port_report_from(report, work_folder);
}

// The counts line and the report path are always printed; the lists between them appear only when
// they have entries. The unverified constants are given as a number, not by name.
void print_port_summary(const PortReport& report, const TextSink& out) {
  out(fmt::format("sigport   {}/{} symbols, {}/{} constants ported; {} strategies changed{}\n",
                  report.symbols_ported, report.symbols_resolved_old, report.constants_ported,
                  report.constants_resolved_old, report.strategies_changed,
                  report.defs_unchanged ? " (the deployed definitions work as they are)"
                                        : " (needs symbols.patch)"));
  if (!report.low_confidence.empty())
    out(fmt::format("          low confidence: {}\n", fmt::join(report.low_confidence, ", ")));
  if (!report.lost.empty())
    out(fmt::format("          lost: {}\n", fmt::join(report.lost, ", ")));
  if (!report.features_lost.empty())
    out(fmt::format("          features off on the new build: {}\n",
                    fmt::join(report.features_lost, ", ")));
  if (!report.unverified_fixed.empty())
    out(fmt::format("          fixed constants nothing checks (the gate's tests do): {}\n",
                    report.unverified_fixed.size()));
  out(fmt::format("          report {}\n", util::path_display(report.work_folder / "report.txt")));
}

// Turns the candidate record that the port left in its work folder into the instance's verified
// one. Returns the path in the server folder first and the copy in the work folder second.
Result<std::pair<stdfs::path, stdfs::path>> write_verified_record(
    const instance::Instance& instance, const PortReport& report, std::string_view note) {
  const std::string& digest = report.new_sha256;
  // The digest comes from the report and becomes part of three file names below, so it has to be a
  // single path component; one with a slash could point outside the intended folders.
  QUOL_TRY(util::check_safe_component(digest, "the report's sha256"));
  const stdfs::path candidate =
      report.work_folder / "builds/server" / fmt::format("{}.json", digest);
  auto text = host::fs::read_file(candidate);
  if (!text)
    return std::unexpected(
        system_error(text.error()).with_context(util::path_display(candidate)));
  json::Value record = QUOL_TRY(json::parse(*text));
  if (record.as_object() == nullptr) {
    return std::unexpected(util::error_new(
        ErrorCode::Parse,
        fmt::format("{} is not a JSON object", util::path_display(candidate))));
  }
  // Only these two members are set; whatever else the candidate record holds is carried over.
  record.set("verified", true);
  record.set("note", std::string(note));

  const stdfs::path destination =
      instance.dir / "quol/sigdb/builds/server" / fmt::format("{}.json", digest);
  // A record that is already verified is kept with its own note, while an existing record in any
  // other state may be replaced.
  if (deployment::verified_state(instance, digest) == deployment::VerifiedState::Verified) {
    return std::unexpected(util::error_new(
        ErrorCode::AlreadyExists,
        fmt::format("{} is already verified; not replaced", util::path_display(destination))));
  }
  if (auto created = host::fs::create_dirs(destination.parent_path()); !created)
    return std::unexpected(system_error(created.error()));
  const std::string pretty = json::to_pretty_text(record) + "\n";
  QUOL_TRY(util::write_file_atomic(destination, pretty));
  const stdfs::path copy = report.work_folder / fmt::format("verified-{}.json", digest);
  QUOL_TRY(util::write_file_atomic(copy, pretty));
  return std::make_pair(destination, copy);
}

// Takes one port from hashing to NEXT.txt. Problems before there is a report to judge are returned
// as errors, whereas an incomplete port or a failed gate is collected as a reason, so that the
// user still gets the report and the list of what to do.
Result<PortOutcome> port_flow(const instance::Instance& instance,
                              const std::optional<stdfs::path>& old_given,
                              const stdfs::path& new_exe, const PortOptions& options,
                              DryRun dry_run, const TextSink& out) {
  // Hashed here, independently of port.py, so that the digest in the report can be compared with
  // it.
  const std::string new_digest = QUOL_TRY(util::sha256_file_in_context(new_exe));
  stdfs::path old_exe;
  if (old_given) {
    old_exe = QUOL_TRY(user_path(*old_given));
  } else {
    old_exe = QUOL_TRY(
        require_cached_old_exe(newest_cached_verified_exe(instance, new_digest, options.warn)));
  }
  const stdfs::path definitions = options.definitions ? QUOL_TRY(user_path(*options.definitions))
                                                      : default_definitions(instance);
  const PortReport report = QUOL_TRY(run_sigport(instance, old_exe, new_exe, definitions,
                                                 port_work_folder(instance, new_digest), out));
  const stdfs::path& work = report.work_folder;
  print_port_summary(report, out);
  // A complete port with unchanged definitions leaves only the gate between the report and a
  // verified record, so such a report must be about the executable quolctl hashed itself: one
  // about another build (or naming none) could only mark the wrong record. Any other report is
  // left for a human whatever it names, and is judged as usual.
  const bool digest_matches = report.new_sha256 == new_digest;
  // Without a gate there is no verdict and so no marking, which is why a mismatch is let through
  // in that case.
  if (!digest_matches && report.complete && report.defs_unchanged && options.gate) {
    return std::unexpected(util::error_new(
        ErrorCode::HashMismatch,
        fmt::format("port.py reported sha256 {} for {}, whose SHA-256 is {}; nothing is marked "
                    "verified (see {})",
                    util::quoted(report.new_sha256), util::path_display(new_exe), new_digest,
                    util::path_display(work / "report.txt"))));
  }

  std::vector<std::string> reasons;
  // Stays empty both when the gate is switched off and when it could not run; either way the build
  // cannot be marked.
  std::optional<GateVerdict> verdict;
  if (options.gate) {
    GateCandidate candidate;
    // The candidate record is named after the report's digest; a name that is no single safe
    // component could only lead the gate elsewhere.
    if (digest_matches || util::check_safe_component(report.new_sha256, "sha256"))
      candidate.record = work / "builds/server" / fmt::format("{}.json", report.new_sha256);
    // Left unset when the definitions did not change, so the gate gets the work folder's tree only
    // when the port produced different ones.
    if (!report.defs_unchanged)
      candidate.definitions = work / "tree";
    // The instance's own executable needs no path in the candidate; only another file is named.
    if (!is_instance_exe(instance, new_exe))
      candidate.exe = new_exe;
    // A missing runner becomes an error value instead of a call on an empty function, and is then
    // handled like a gate that failed to run.
    Result<GateVerdict> ran =
        options.gate_runner
            ? options.gate_runner(candidate)
            : Result<GateVerdict>(std::unexpected(
                  util::error_new(ErrorCode::Internal, "no lab gate given")));
    // A gate that could not run does not end the flow: its message becomes a reason and NEXT.txt
    // is still written.
    if (ran) {
      verdict = std::move(*ran);
    } else {
      reasons.push_back(fmt::format("the gate failed to run: {}", ran.error().message));
    }
  } else {
    reasons.emplace_back(
        "no gate run (--no-gate): boot a lab with policy any and the self tests before marking");
  }
  const stdfs::path report_txt = work / "report.txt";
  if (!report.complete) {
    reasons.push_back(fmt::format("the port is incomplete: low confidence {}, lost {} (see {})",
                                  bracketed(report.low_confidence), bracketed(report.lost),
                                  util::path_display(report_txt)));
  }
  if (!report.defs_unchanged) {
    reasons.push_back(fmt::format(
        "the definitions need changes: review and apply {} to the Quol tree (git apply), redeploy "
        "(quolctl deploy {}), then run quolctl port {} --mark",
        util::path_display(work / "symbols.patch"), instance.name, instance.name));
  }
  if (verdict && !verdict->green)
    reasons.push_back(fmt::format("gate RED: {}", fmt::join(verdict->reasons, "; ")));

  PortOutcome outcome;
  // When all four parts hold, none of the branches above has added a reason; when one fails, at
  // least one has. A port of 120/120 symbols with a red gate, for example, is left for a human
  // with the gate's reasons.
  const bool trusted = report.complete && verdict && verdict->green && report.defs_unchanged;
  if (trusted && options.mark && dry_run == DryRun::No) {
    // An error while marking returns at once, before NEXT.txt is written, so that file does not
    // claim a result that was not reached.
    outcome.record = QUOL_TRY(mark_build(instance, report, old_exe, *verdict, out));
    outcome.result = fmt::format("marked verified ({})", util::path_display(work));
  } else if (trusted) {
    outcome.result = fmt::format(
        "ready to mark verified ({}); {}", util::path_display(work),
        dry_run == DryRun::Yes ? "dry run: not written" : "pass --mark to write the record");
    out(fmt::format("verified  {}\n", outcome.result));
  } else {
    outcome.result =
        fmt::format("left for a human: {}", util::path_display(work / "NEXT.txt"));
    out(fmt::format("verified  not marked; {}\n", outcome.result));
    for (const std::string& reason : reasons)
      out(fmt::format("          - {}\n", reason));
  }

  // Written for all three outcomes. The reasons are empty for a marked build and for one that is
  // merely ready, so both end with "nothing left to do", and the result line tells them apart.
  const std::string next = fmt::format(
      "quolctl port flow for {} ({})\nold {}\nnew {} ({})\ndefs {}\nresult: {}\n\n{}\n",
      instance.name, now_readable(), util::path_display(old_exe), util::path_display(new_exe),
      new_digest, util::path_display(definitions), outcome.result,
      reasons.empty() ? std::string("nothing left to do") : fmt::format("{}", fmt::join(reasons, "\n")));
  QUOL_TRY(util::write_file_atomic(work / "NEXT.txt", next));
  return outcome;
}

// Without a given executable the instance's installed one is ported. This entry point does not
// pass on a dry run; whether a record is written depends on the mark option.
Result<int> port(const instance::Instance& instance, const std::optional<stdfs::path>& old_exe,
                 const std::optional<stdfs::path>& new_exe, const PortOptions& options,
                 const TextSink& out) {
  if (auto cached = exe_cache(instance))
    out(fmt::format("exe cache {}\n", util::path_display(*cached)));
  const stdfs::path exe =
      new_exe ? QUOL_TRY(user_path(*new_exe)) : instance::server_exe_path(instance);
  const PortOutcome outcome = QUOL_TRY(port_flow(instance, old_exe, exe, options, DryRun::No, out));
  // Gives 0 for a marked or ready build and 1 for one left for a human, while failures travel as
  // errors. The ready case is recognised by the first word of the result text, so that wording in
  // port_flow has to stay in step with this test.
  return outcome.record || outcome.result.starts_with("ready") ? 0 : 1;
}

}  // namespace quol::ops
