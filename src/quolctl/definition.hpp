// The command-line definition of quolctl, declared once as data: the top-level command, its
// commands and the nested commands of its groups, every argument with its form, value name, value
// type, parser default, rules and help text, and for each command whether the entry takes the
// data-folder lock, loads the named instance and which folders it writes into. The parser, the
// help and the conversion into `Command` all read this one table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manage/server/instance.hpp"

namespace quol::cli {

// What text an argument's value must be, and what it becomes.
enum class ValueType {
  Text,     // any valid UTF-8 text
  Path,     // any non-empty bytes: an operating-system path, used unchanged
  Port,     // decimal 0..65535
  Seconds,  // decimal unsigned 64-bit, optional leading "+"
  Count,    // decimal unsigned 64-bit, optional leading "+"
  Signed,   // decimal signed 64-bit, optional sign
  Policy,   // "verified-only" or "any", exactly
};

// How an argument takes its values.
enum class ArgKind {
  Flag,            // no value; true when given
  Option,          // one value per occurrence
  CommaList,       // option that may repeat; each value split at every ","
  Positional,      // one value, by position
  PositionalList,  // one or more values: every further positional token
  TrailingLine,    // the first non-option token and every token after it, hyphens or not
};

// Whether the entry takes the shared data-folder lock before the handler.
enum class LockRule { Never, Always, WithBundle };

// A folder a command creates or changes files in. A run as root checks who owns each one before
// the command's first change (`root_check`).
enum class Written {
  DataFolder,    // the data folder (for a run that takes its lock: one that touches its data)
  Instances,     // the configuration folder's instance files
  StateFolder,   // the state folder (the executable cache, sigport and gate work, run logs)
  GameFolder,    // the game folder of --dir (else the client Steam knows) and its quol/
  ServerFolder,  // the instance's server folder and its quol/
  Prefix,        // the instance's Wine prefix
  BackupFolder,  // the instance's savegame archives
  GateCopy,      // the instance's lab-gate copy: its folder, prefix and backup folder
};

struct ArgDef {
  std::string id;  // field name in the parsed command (snake_case)
  ArgKind kind = ArgKind::Option;
  ValueType type = ValueType::Text;
  std::string long_name;   // without "--"; empty for positionals
  char short_name = 0;     // one-letter form, 0 for none
  std::string value_name;  // shown as <VALUE_NAME>; empty for flags
  bool required = false;
  std::optional<std::string> parser_default;  // parsed like a given value when absent
  std::string help;
  std::vector<std::string> conflicts;  // ids this argument cannot stand with
  std::vector<std::string> needs;      // ids that must be given with it

  bool is_positional() const {
    return kind == ArgKind::Positional || kind == ArgKind::PositionalList ||
           kind == ArgKind::TrailingLine;
  }
  bool takes_value() const { return kind != ArgKind::Flag; }

  // Modifiers used while declaring the table.
  ArgDef make_required() &&;
  ArgDef with_default(std::string text) &&;
  ArgDef with_value_name(std::string name) &&;
  ArgDef with_long(std::string name) &&;
  ArgDef with_short(char letter) &&;
  ArgDef conflicting(std::vector<std::string> ids) &&;
  ArgDef requiring(std::vector<std::string> ids) &&;
};

// A flag `--id-in-kebab-case`.
ArgDef flag(std::string id, std::string help = {});
// An option `--id-in-kebab-case <ID>` taking one value.
ArgDef option(std::string id, ValueType type, std::string help = {});
// A repeatable option whose values are split at commas into one list.
ArgDef comma_list(std::string id, std::string help = {});
// A positional `<ID>` (optional unless made required).
ArgDef positional(std::string id, ValueType type, std::string help = {});
// A required positional taking one or more values.
ArgDef positional_list(std::string id, ValueType type, std::string help = {});
// A required positional taking the rest of the command line as words.
ArgDef trailing_line(std::string id, std::string help = {});

struct CommandDef {
  std::string name;
  std::string about;
  std::vector<ArgDef> args;          // in help and field order
  std::vector<CommandDef> commands;  // the nested commands of a group, in order
  LockRule lock = LockRule::Never;
  bool loads_instance = false;  // the entry loads the instance named by `name` first
  std::vector<Written> writes;  // the folders it writes into; none for a command that only reads

  bool is_group() const { return !commands.empty(); }
  // The argument with this id, or nullptr.
  const ArgDef* find_arg(std::string_view id) const;
  // The nested command of this name, or nullptr.
  const CommandDef* find_command(std::string_view name) const;
};

// The program's top-level command: name "quolctl", version, description and the 21 commands.
// Built on first use and never changed.
const CommandDef& definition();

// The policy of an instance: hooks only on verified builds (first), or on any build.
using Policy = instance::Policy;

struct PolicyValue {
  Policy policy;
  std::string_view name;  // the command-line and file spelling
  std::string_view help;
};

// The two values in order, with their spellings and help texts.
inline constexpr PolicyValue kPolicyValues[2] = {
    {Policy::VerifiedOnly, "verified-only",
     "Hooks only on builds with a verified record (quol/sigdb/builds/server/<sha256>.json)"},
    {Policy::Any, "any", "Also on unverified builds (labs)"},
};

// The spelling of a policy value ("verified-only", "any").
std::string_view policy_name(Policy policy);

}  // namespace quol::cli
