// The command-line parser of quolctl, driven by the definition table (`definition()`).
//
// It picks the command (and a group's nested command), reads options, flags and positionals,
// checks value types, repeats, conflicts and requirements, and fills in parser defaults. It
// answers -h/--help and the `help` nested command itself, and turns every usage error into a text
// for standard error with exit code 2 (-V/--version, which needs no table, is answered by
// `parse_command_line` before the table is built). Values are typed here; the conversion
// into `Command` only moves them into place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quolctl/definition.hpp"

namespace quol::cli {

// One parsed value of an argument.
using Value = std::variant<std::string, std::filesystem::path, std::uint64_t, std::int64_t, Policy>;

// What the command line gave for one argument: how often it stood there and its values in
// command-line order (a comma list holds every piece; a parser default fills `values` with
// `occurrences` left at 0).
struct ArgMatch {
  int occurrences = 0;
  std::vector<Value> values;
};

// A command line the parser accepted.
struct Matches {
  std::vector<std::string> names;       // the command and nested command: {"bundle", "create"}
  const CommandDef* command = nullptr;  // the command the names lead to
  std::vector<ArgMatch> args;           // one per `command->args`, in the same order

  // The match of the argument with this id; the id must belong to the command.
  const ArgMatch& arg(std::string_view id) const;
};

// An answer of the parser that ends the run: help or version (exit 0, standard output) or a usage
// error (exit 2, standard error).
struct ParserExit {
  int code = 0;
  bool to_stderr = false;
  std::string text;  // ends with a line end
};

// Whether help may use colour on each stream (true only on a terminal).
struct HelpColours {
  bool out = false;
  bool err = false;
};

// Parses the arguments (without the program name) against the definition `root`.
std::variant<Matches, ParserExit> parse_args(const CommandDef& root,
                                             std::span<const std::string> args,
                                             HelpColours colours = {});

// The closest of the candidates to a mistyped word, when one is close enough to suggest.
std::optional<std::string_view> closest_match(std::string_view word,
                                              std::span<const std::string_view> candidates);

}  // namespace quol::cli
