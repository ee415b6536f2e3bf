// The `report` command: it picks the game the report is about (an instance's server folder, the
// folder of --dir, else the first Steam client install), builds the support report and either
// prints its summary.txt (--print) or writes the archive and prints the short summary with
// where the archive is.
#pragma once

#include "quolctl/command.hpp"
#include "quolctl/dispatch.hpp"

namespace quol::cli::report_cmd {

// `report`: exit code 0 in both modes. An instance that cannot be loaded and an archive that
// cannot be written end the command with their error; with no client install in any Steam
// library a note goes to standard error and the report has the system only.
HandlerResult run_report(Outputs& outputs, const Command::Report& args);

}  // namespace quol::cli::report_cmd
