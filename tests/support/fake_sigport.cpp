#include "support/fake_sigport.hpp"

#include <fmt/format.h>

#include "support/temp_dir.hpp"

namespace quol::test {

namespace {

// The arguments are appended, so they add up over several runs, while isolated.txt is rewritten
// and tells of the last run only. The record is named after the report's digest, or "none.json"
// when there is no report or it has no such field. The exit code is read last, so a run set to
// fail still leaves its full output.
constexpr std::string_view kScript = R"(import json, os, sys
here = os.path.dirname(os.path.abspath(__file__))
args = sys.argv[1:]
with open(os.path.join(here, "argv.txt"), "a") as f:
    f.write("\n".join(args) + "\n")
with open(os.path.join(here, "isolated.txt"), "w") as f:
    f.write(str(sys.flags.isolated))
print("port.py: porting")
out = args[args.index("--out") + 1]
os.makedirs(out, exist_ok=True)
report_file = os.path.join(here, "fake-report.json")
digest = "none"
if os.path.exists(report_file):
    text = open(report_file).read()
    with open(os.path.join(out, "report.json"), "w") as f:
        f.write(text)
    try:
        digest = json.loads(text)["new"]["sha256"]
    except Exception:
        pass
with open(os.path.join(out, "report.txt"), "w") as f:
    f.write("port report\n")
with open(os.path.join(out, "symbols.patch"), "w") as f:
    f.write("")
os.makedirs(os.path.join(out, "tree", "server.d"), exist_ok=True)
with open(os.path.join(out, "tree", "server.json"), "w") as f:
    f.write("{}\n")
os.makedirs(os.path.join(out, "builds", "server"), exist_ok=True)
with open(os.path.join(out, "builds", "server", digest + ".json"), "w") as f:
    f.write(open(os.path.join(here, "fake-record.json")).read())
sys.exit(int(open(os.path.join(here, "fake-exit")).read()))
)";

}  // namespace

stdfs::path write_fake_port(const stdfs::path& source, const FakePort& fake) {
  const stdfs::path folder = source / "tools/sigport";
  // The report is written only when the test gives one, so a file left from an earlier call has to
  // go first; the script would otherwise still copy it. The other two files are overwritten each
  // time.
  stdfs::remove(folder / "fake-report.json");
  if (fake.report)
    write_file(folder / "fake-report.json", *fake.report);
  write_file(folder / "fake-record.json", fake.record);
  write_file(folder / "fake-exit", std::to_string(fake.exit_code));
  return write_file(folder / "port.py", kScript);
}

// The checker copies this report unread, so text that is not valid JSON can be passed as well.
stdfs::path write_fake_sigdb_check(const stdfs::path& source, const std::string& report) {
  const stdfs::path folder = source / "tools/sigport";
  write_file(folder / "fake-sigdb.json", report);
  return write_file(folder / "sigdb_check.py",
                    "import os, sys\n"
                    "here = os.path.dirname(os.path.abspath(__file__))\n"
                    "out = sys.argv[sys.argv.index(\"--json\") + 1]\n"
                    "open(out, \"w\").write(open(os.path.join(here, \"fake-sigdb.json\")).read())\n");
}

std::string fake_port_arguments(const stdfs::path& source) {
  const stdfs::path file = source / "tools/sigport/argv.txt";
  return stdfs::exists(file) ? read_file(file) : std::string();
}

// Python sets sys.flags.isolated to 1 under -I and to 0 without it. A tool that never ran left no
// file and gives false.
bool fake_port_ran_isolated(const stdfs::path& source) {
  const stdfs::path file = source / "tools/sigport/isolated.txt";
  return stdfs::exists(file) && read_file(file) == "1";
}

// Doubled braces are literal ones for fmt. With complete false, low_confidence holds "Player::hit"
// and lost holds "World::save"; with true both lists are empty. The counts, such as 40 of 41
// symbols, stay the same in either case.
std::string port_report(const std::string& sha256, bool complete, bool defs_unchanged) {
  return fmt::format(
      R"({{"new": {{"sha256": "{}"}}, "summary": {{"complete": {}, "defs_unchanged": {},
"symbols": {{"ported": 40, "resolved_old": 41, "low_confidence": {}, "lost": {}}},
"constants": {{"ported": 7, "resolved_old": 7}}, "strategies_changed": [{{}}, {{}}]}}}})",
      sha256, complete ? "true" : "false", defs_unchanged ? "true" : "false",
      complete ? "[]" : R"(["Player::hit"])", complete ? "[]" : R"(["World::save"])");
}

}  // namespace quol::test
