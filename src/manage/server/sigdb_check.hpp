// The symbol-database check of a server build: the framework source tree's checker
// tools/sigport/sigdb_check.py, run with python3 against a server executable, writes a JSON
// report into the state folder (<NAME>.sigdb.json); the report, not the checker's exit status,
// says which symbols and constants resolve and which features are on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/server/instance.hpp"

namespace quol::deployment {

// What one check found.
struct SigdbCheck {
  // "<name>: <the entry's error>" (or "<name>: unresolved"): symbols first, then constants, each
  // group in ascending byte order of the names.
  std::vector<std::string> unresolved;
  std::filesystem::path report;         // the report file, left in the state folder
  std::map<std::string, bool> features;  // on or off, by name
  std::uint64_t symbols_ok = 0;
  std::uint64_t symbols = 0;
  std::uint64_t constants_ok = 0;
  std::uint64_t constants = 0;
};

// Runs `python3 -I <source>/tools/sigport/sigdb_check.py <definitions> <exe> --json <report>`
// with standard input empty and its output captured, and reads the report. The definitions are
// the deployed quol/sigdb/server.json when it exists, else the source tree's
// sigdb/symbols/server.json; the report is <state folder>/<NAME>.sigdb.json, removed first (a
// report that cannot be removed counts only when the checker wrote it again). Fails with
// "<checker> not found (quol.source)" (NotFound), the system's message when the state folder
// cannot be created, "running python3 tools/sigport/sigdb_check.py: <system message>",
// "sigdb_check.py wrote no report (<exit status>): <its standard error>: <read error>" (or
// ": removing <report>: <system message>" for an earlier report left as it was) or
// "sigdb_check.py --json output: <reader's message>".
Result<SigdbCheck> run_sigdb_check(const instance::Instance& instance,
                                   const std::filesystem::path& exe);

// The findings of a report's text (strict JSON). Fails with "sigdb_check.py --json output:
// <reader's message>" (Parse).
Result<SigdbCheck> read_sigdb_report(std::string_view text);

}  // namespace quol::deployment
