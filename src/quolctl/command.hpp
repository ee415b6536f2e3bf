// The parsed command line: one `Command` value with one variant per command, in the order of the
// command list, and the conversion from the parser's matches into it. Each field is named after
// its argument's id in the definition table. A conversion of an accepted command line never
// fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "quolctl/definition.hpp"
#include "quolctl/parser.hpp"

namespace quol::cli {

namespace stdfs = std::filesystem;

// The five lab-gate options shared by `update`, `port` and `gate`.
struct GateArgs {
  std::optional<std::vector<std::string>> tests;  // absent when --tests was never given
  // Absent when the option was not given. The parser's 64-bit value is narrowed to this type in
  // `Reader::gate`.
  std::optional<std::uint16_t> gate_port;
  // The conversion overwrites both timeouts with the parse's values, so these initial values count
  // just for a `GateArgs` built directly.
  std::uint64_t gate_boot_timeout = 300;
  std::uint64_t gate_test_timeout = 300;
  bool gate_instance_mods = false;
  bool operator==(const GateArgs&) const = default;
};

// One subcommand of the bundle group. The folders are plain paths here, because the conversion
// demands a value for them; the client group has optional ones.
struct BundleCommand {
  struct Create {
    stdfs::path stage;
    stdfs::path out;
    // Replaces the commit hash that would be read from git. With `epoch` given too, git is not run
    // at all; with one of them, the other half still comes from HEAD.
    std::optional<std::string> git;
    // Stands in for the commit time, so it counts seconds since 1970; the signed type admits times
    // before that.
    std::optional<std::int64_t> epoch;
    bool operator==(const Create&) const = default;
  };
  struct Verify {
    stdfs::path zip;
    bool operator==(const Verify&) const = default;
  };
  struct Install {
    stdfs::path zip;
    stdfs::path dir;
    // Absent when the option was not given, which is not the same as an empty list; the install
    // request receives it in this form.
    std::optional<std::vector<std::string>> components;
    bool switch_from_shroudforge = false;
    // The consent that the refusal of a folder under `steamapps/common` asks for.
    bool real = false;
    bool operator==(const Install&) const = default;
  };
  struct Uninstall {
    stdfs::path dir;
    bool real = false;
    bool operator==(const Uninstall&) const = default;
  };
  // The order is part of the contract with the definition table: `command_def` uses the index
  // (`Create` 0 to `Uninstall` 3) to find the subcommand's entry.
  std::variant<Create, Verify, Install, Uninstall> value;
  bool operator==(const BundleCommand&) const = default;
};

// One subcommand of the client group. An absent `dir` means that no folder was named; the choice
// of one is left to the handler.
struct ClientCommand {
  struct Status {
    std::optional<stdfs::path> dir;
    bool operator==(const Status&) const = default;
  };
  struct Install {
    stdfs::path zip;
    std::optional<stdfs::path> dir;
    std::optional<std::vector<std::string>> components;
    bool switch_from_shroudforge = false;
    bool real = false;
    bool operator==(const Install&) const = default;
  };
  struct Uninstall {
    std::optional<stdfs::path> dir;
    bool real = false;
    bool operator==(const Uninstall&) const = default;
  };
  // Holds what was typed. The struct itself rules out neither a profile together with `deactivate`
  // nor the lack of both.
  struct Activate {
    std::optional<std::string> profile;
    bool deactivate = false;
    std::optional<stdfs::path> dir;
    bool real = false;
    bool operator==(const Activate&) const = default;
  };
  struct PlayOnce {
    // Kept as text, not as an enumeration, so a handler has to compare words.
    std::string mode;
    std::optional<std::string> profile;
    std::optional<stdfs::path> dir;
    bool real = false;
    bool operator==(const PlayOnce&) const = default;
  };
  // Index order again: `PlayOnce` is 4 and must be the fifth entry of the client group.
  std::variant<Status, Install, Uninstall, Activate, PlayOnce> value;
  bool operator==(const ClientCommand&) const = default;
};

struct LibraryCommand {
  struct Import {
    std::vector<stdfs::path> paths;  // at least one
    bool operator==(const Import&) const = default;
  };
  struct List {
    std::optional<std::string> kind;
    bool operator==(const List&) const = default;
  };
  // `Import` is 0 and `List` 1, as in the library group's table.
  std::variant<Import, List> value;
  bool operator==(const LibraryCommand&) const = default;
};

struct ProfileCommand {
  struct Create {
    std::string name;
    std::optional<std::string> copy_from;
    bool operator==(const Create&) const = default;
  };
  struct Add {
    std::string profile;
    std::vector<std::string> mods;  // at least one
    bool disabled = false;
    bool operator==(const Add&) const = default;
  };
  struct Show {
    std::string profile;
    std::string side;
    bool operator==(const Show&) const = default;
  };
  // `Create`, `Add` and `Show` must keep the places 0, 1 and 2 of the profile group's table.
  std::variant<Create, Add, Show> value;
  bool operator==(const ProfileCommand&) const = default;
};

// The nested structs have no constructors and are filled by position in `to_top`. A field inserted
// in the middle shifts the values after it, so both places must change in one step.
struct Command {
  struct Init {
    std::string name;
    stdfs::path dir;
    // Zero is just the initial value; the conversion writes the parsed port, narrowed from 64
    // bits.
    std::uint16_t port = 0;
    std::string wine;
    std::optional<stdfs::path> prefix;
    std::optional<stdfs::path> backup_dir;
    // Arrives from the parser already as a `Policy`, so no text is interpreted during the
    // conversion. This initial value applies to an `Init` built directly.
    Policy policy = Policy::VerifiedOnly;
    bool samples = false;
    std::optional<stdfs::path> quol_source;
    std::optional<stdfs::path> quol_build;
    bool force = false;
    bool operator==(const Init&) const = default;
  };
  struct Install {
    std::string name;
    std::optional<stdfs::path> reflink_from;
    bool operator==(const Install&) const = default;
  };
  struct Prefix {
    std::string name;
    bool operator==(const Prefix&) const = default;
  };
  struct Deploy {
    std::string name;
    std::optional<stdfs::path> from;
    bool samples = false;
    bool build = false;
    std::optional<stdfs::path> bundle;
    bool operator==(const Deploy&) const = default;
  };
  struct Preflight {
    std::string name;
    bool operator==(const Preflight&) const = default;
  };
  struct Run {
    std::string name;
    bool operator==(const Run&) const = default;
  };
  struct Start {
    std::string name;
    bool systemd = false;
    // Zero does not mean "not given": the conversion needs a value in the parse and overwrites it.
    std::uint64_t timeout = 0;
    bool operator==(const Start&) const = default;
  };
  struct Stop {
    std::string name;
    // Optional, unlike the timeout of `Start`, so the handler can tell a stop without a stated
    // timeout from one with it.
    std::optional<std::uint64_t> timeout;
    bool operator==(const Stop&) const = default;
  };
  struct Status {
    std::string name;
    bool operator==(const Status&) const = default;
  };
  struct Logs {
    std::string name;
    // Converted from the parser's 64-bit number, which `std::size_t` holds in full on a 64-bit
    // build.
    std::size_t lines = 0;
    bool follow = false;
    bool quol = false;
    bool run = false;
    bool operator==(const Logs&) const = default;
  };
  struct Update {
    std::string name;
    bool no_start = false;
    std::uint64_t timeout = 0;
    bool dry_run = false;
    std::optional<stdfs::path> new_exe;
    std::optional<stdfs::path> old;
    bool no_port = false;
    bool no_gate = false;
    bool no_mark = false;
    GateArgs gate;
    bool operator==(const Update&) const = default;
  };
  struct Port {
    std::string name;
    std::optional<stdfs::path> old;
    // The underscore is there because `new` is a C++ keyword; the id looked up in the matches has
    // none.
    std::optional<stdfs::path> new_;  // `new` on the command line
    std::optional<stdfs::path> defs;
    bool no_gate = false;
    bool mark = false;
    GateArgs gate;
    bool operator==(const Port&) const = default;
  };
  struct Gate {
    std::string name;
    bool baseline = false;
    GateArgs gate;
    bool operator==(const Gate&) const = default;
  };
  struct Backup {
    std::string name;
    bool operator==(const Backup&) const = default;
  };
  struct Cmd {
    std::string name;
    std::vector<std::string> line;  // at least one word
    std::optional<std::string> source;
    bool complete = false;
    bool json = false;
    std::uint64_t timeout = 0;
    bool operator==(const Cmd&) const = default;
  };
  // Without fields, but it still needs its own equality, or the comparison of the whole variant
  // would not compile.
  struct List {
    bool operator==(const List&) const = default;
  };
  // All three values may be missing at once; the struct does not require a name or a folder.
  struct Report {
    std::optional<std::string> name;
    std::optional<stdfs::path> dir;
    std::optional<stdfs::path> out;
    bool print = false;
    bool operator==(const Report&) const = default;
  };
  // Groups wrap their own command type, so a nested command is found in two steps, first by the
  // index here and then by that of the inner `value`.
  struct Bundle {
    BundleCommand command;
    bool operator==(const Bundle&) const = default;
  };
  struct Client {
    ClientCommand command;
    bool operator==(const Client&) const = default;
  };
  struct Library {
    LibraryCommand command;
    bool operator==(const Library&) const = default;
  };
  struct Profile {
    ProfileCommand command;
    bool operator==(const Profile&) const = default;
  };

  // A new command goes at the same position here as in the definition table. `Bundle`, for
  // example, has index 17, and an alternative inserted before it without a table entry would shift
  // the lookups from there on.
  std::variant<Init, Install, Prefix, Deploy, Preflight, Run, Start, Stop, Status, Logs, Update,
               Port, Gate, Backup, Cmd, List, Report, Bundle, Client, Library, Profile>
      value;
  // Two commands are equal when they hold the same alternative with equal fields, groups included
  // down to the subcommand.
  bool operator==(const Command&) const = default;
};

// Converts an accepted parse into its `Command`.
Command to_command(const Matches& matches);

// Parses the arguments (without the program name) with the full definition and converts them:
// the `Command`, or the parser's own answer (help, version, usage error).
std::variant<Command, ParserExit> parse_command_line(std::span<const std::string> args,
                                                     HelpColours colours = {});

// The command's name as typed: "init", "bundle create", "client play-once".
std::string command_name(const Command& command);

// The definition entry of the command (its lock rule and instance loading, among others).
const CommandDef& command_def(const Command& command);

}  // namespace quol::cli
