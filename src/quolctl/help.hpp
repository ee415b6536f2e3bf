// The help, usage and version texts that the parser prints, generated from the definition table.
#pragma once

#include <string>
#include <string_view>

#include "quolctl/definition.hpp"

namespace quol::cli {

// The full help of a command. `path` names it from the top ("quolctl bundle create"); `is_root`
// adds the version option. With `colour`, headings and names carry terminal styles.
std::string render_help(const CommandDef& command, std::string_view path, bool is_root,
                        bool colour);

// The one-line usage of a command, without the "Usage: " heading.
std::string render_usage(const CommandDef& command, std::string_view path);

// How an argument is named in help and errors: "--dir <DIR>", "--samples", "<NAME>",
// "<PATHS>...".
std::string arg_display(const ArgDef& arg);

// The help of the `help` nested command itself.
std::string render_help_command_help(std::string_view parent_path, bool colour);

// The description of the `help` nested command in command lists.
inline constexpr std::string_view kHelpCommandAbout =
    "Print this message or the help of the given subcommand(s)";

}  // namespace quol::cli
