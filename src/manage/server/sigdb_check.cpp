/*
 * Runs the Python symbol checker on a server executable and turns the JSON report it writes into
 * counts, a list of failures and feature flags. run_sigdb_check picks the definitions, clears the
 * old report, starts the checker and hands the new report's text to read_sigdb_report, which also
 * works alone on any text. The clearing has to come before the run, because a fresh report is what
 * shows that the checker did its work.
 */
#include "manage/server/sigdb_check.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/process.hpp"
#include "host/unicode.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/paths.hpp"

namespace quol::deployment {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kChecker = "tools/sigport/sigdb_check.py";

// A member that is an object, or an empty object for anything else.
const json::Object& object_member(const json::Value& document, std::string_view key) {
  // Static because a reference to it is returned and the callers iterate over it after this
  // function has ended.
  static const json::Object kEmpty;
  const json::Value* member = document.find(key);
  const json::Object* object = member ? member->as_object() : nullptr;
  return object ? *object : kEmpty;
}

// Counts the entries of one group (in the key order of the parsed object) and lists those that
// do not resolve.
void walk_entries(const json::Object& entries, bool skip_at_names, std::uint64_t& total,
                  std::uint64_t& resolved, std::vector<std::string>& unresolved) {
  for (const json::Member& entry : entries) {
    // Symbol keys starting with '@' count neither in the total nor as failures; the constants
    // group passes false, so such keys are counted there.
    if (skip_at_names && entry.key.starts_with('@'))
      continue;
    ++total;
    // Only a boolean true resolves an entry; a missing ok, or one of another type, puts it among
    // the unresolved.
    const json::Value* ok = entry.value.find("ok");
    if (ok && ok->as_bool() && *ok->as_bool()) {
      ++resolved;
      continue;
    }
    const json::Value* error = entry.value.find("error");
    const std::string* why = error ? error->as_string() : nullptr;
    unresolved.push_back(fmt::format("{}: {}", entry.key, why ? std::string_view(*why)
                                                              : std::string_view("unresolved")));
  }
}

// Whether a file is still the very one seen before: same file, size and times.
bool same_file_state(const host::IoResult<host::fs::Metadata>& now,
                     const host::fs::Metadata& before) {
  // The change time is compared too, since a rewrite of equal size whose modification time was set
  // back still moves it. A failed stat gives false, so the caller goes on to read the file and
  // reports that error.
  return now && now->device == before.device && now->inode == before.inode &&
         now->size == before.size && now->mtime_ns == before.mtime_ns &&
         now->ctime_ns == before.ctime_ns;
}

}  // namespace

Result<SigdbCheck> read_sigdb_report(std::string_view text) {
  auto document = json::parse(text);
  if (!document)
    return std::unexpected(std::move(document).error().with_context("sigdb_check.py --json output"));
  SigdbCheck check;
  walk_entries(object_member(*document, "symbols"), true, check.symbols, check.symbols_ok,
               check.unresolved);
  walk_entries(object_member(*document, "constants"), false, check.constants,
               check.constants_ok, check.unresolved);
  for (const json::Member& feature : object_member(*document, "features")) {
    const bool* on = feature.value.as_bool();
    // A feature whose value is not a boolean is recorded as off instead of being dropped, so its
    // name still appears.
    check.features[feature.key] = on && *on;
  }
  return check;
}

Result<SigdbCheck> run_sigdb_check(const instance::Instance& instance, const stdfs::path& exe) {
  const stdfs::path checker = instance.source / kChecker;
  if (!host::fs::stat(checker)) {
    return std::unexpected(util::error_new(
        ErrorCode::NotFound, fmt::format("{} not found (quol.source)", util::path_display(checker))));
  }
  const stdfs::path deployed = instance.dir / "quol/sigdb/server.json";
  const stdfs::path definitions =
      host::fs::stat(deployed) ? deployed : instance.source / "sigdb/symbols/server.json";

  const stdfs::path state = util::state_dir();
  if (auto made = host::fs::create_dirs(state); !made)
    return std::unexpected(util::error_from_io(made.error()));
  const stdfs::path report = state / fmt::format("{}.sigdb.json", instance.name);
  // A report that cannot be removed is remembered as it is, so that one the checker leaves
  // untouched is never taken for this run's.
  std::optional<std::pair<host::fs::Metadata, Error>> earlier;
  // If there is no old report, the stat below finds nothing and earlier stays empty, however the
  // removal was answered; a first run is therefore not held up by it.
  if (auto removed = host::fs::remove_file(report); !removed) {
    if (auto meta = host::fs::stat(report))
      earlier.emplace(*meta, util::io_error("removing", report, removed.error()));
  }

  host::process::Command command("python3");
  // Isolated mode: Python ignores its PYTHON* variables and the user's site-packages, so these
  // cannot change what the checker imports.
  command.arg("-I")
      .arg(checker.native())
      .arg(definitions.native())
      .arg(exe.native())
      .arg("--json")
      .arg(report.native());
  command.in = host::process::Stdio::null();
  auto ran = host::process::run_captured(std::move(command));
  // Only a failure to run the process ends here; a checker that ran and exited with an error still
  // has its report looked at.
  if (!ran) {
    return std::unexpected(
        util::error_from_io(ran.error())
            .with_context(fmt::format("running python3 {}", kChecker)));
  }

  // The report decides, whatever the exit status says.
  const auto no_report = [&](Error cause) {
    const std::string err = host::unicode::lossy_utf8(ran->err);
    return std::unexpected(std::move(cause).with_context(fmt::format(
        "sigdb_check.py wrote no report ({}): {}", ran->status.text(), host::unicode::trim(err))));
  };
  if (earlier && same_file_state(host::fs::stat(report), earlier->first))
    return no_report(std::move(earlier->second));
  auto text = util::read_utf8_text(report);
  if (!text)
    return no_report(util::error_from_io(text.error()));
  SigdbCheck check = QUOL_TRY(read_sigdb_report(*text));
  // Set here because read_sigdb_report sees only the text and leaves the path empty.
  check.report = report;
  return check;
}

}  // namespace quol::deployment
