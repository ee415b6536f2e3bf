// Fake symbol tools for tests: tools/sigport/port.py of a fake framework source tree, a
// small Python script that does what the real tool's calling contract says it does (the report,
// the human report, the patch, the candidate tree and the candidate record in its --out folder)
// with contents the test chooses, and notes the arguments it was given and whether Python ran it
// isolated; it also prints a line that the caller must discard; and the symbol-database
// checker tools/sigport/sigdb_check.py, which writes a chosen report.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quol::test {

namespace stdfs = std::filesystem;

struct FakePort {
  // The text of report.json; nothing writes no report.
  std::optional<std::string> report;
  int exit_code = 0;
  // The candidate record builds/server/<sha256>.json, named after the report's "new"."sha256".
  std::string record = R"({"symbols": {"World::tick": "48 8b"}, "game": "server"})";
};

// Writes <source>/tools/sigport/port.py (and the files it reads) and returns its path. Each run
// appends its arguments, one per line, to <source>/tools/sigport/argv.txt.
stdfs::path write_fake_port(const stdfs::path& source, const FakePort& fake);

// <source>/tools/sigport/argv.txt, empty when the tool never ran.
std::string fake_port_arguments(const stdfs::path& source);

// Whether the last run of the fake port.py had Python in isolated mode (-I).
bool fake_port_ran_isolated(const stdfs::path& source);

// Writes <source>/tools/sigport/sigdb_check.py, a symbol-database checker that writes `report`
// to the path after its --json argument.
stdfs::path write_fake_sigdb_check(const stdfs::path& source, const std::string& report);

// A report.json for `sha256`: complete or not, definitions unchanged or not, with counts.
std::string port_report(const std::string& sha256, bool complete, bool defs_unchanged);

}  // namespace quol::test
