/*
 * Turns the parser's matches into a typed `Command` and leads a finished `Command` back to its
 * entry in the definition table. The forward path selects by name: the first matched name picks
 * the variant, and for a group the second name picks the nested one. The way back selects by
 * position, through variant indices. Values are fetched by argument id as plain strings, so the
 * ids here, the definition table and the field order of the structs have to be changed together.
 */
#include "quolctl/command.hpp"

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "quolctl/version.hpp"

namespace quol::cli {

namespace {

// Typed reads of an accepted parse. The parser has checked every type and rule, so a value that
// must be there is there and of the declared type.
struct Reader {
  // Borrowed: the matches must outlive the reader. The getters below return copies, so a finished
  // `Command` does not depend on the parse.
  const Matches& m;

  // `T` must be the exact alternative the parser stored, since `std::get` throws on another one.
  // Numbers are therefore read as 64-bit values and narrowed afterwards.
  template <typename T>
  std::optional<T> optional(std::string_view id) const {
    const ArgMatch& match = m.arg(id);
    if (match.values.empty())
      return std::nullopt;
    return std::get<T>(match.values.front());
  }
  template <typename T>
  T one(std::string_view id) const {
    // Dereferenced without a check, so this suits just the arguments that an accepted parse is
    // sure to hold a value for; others go through `optional`.
    return *optional<T>(id);
  }
  template <typename T>
  std::vector<T> many(std::string_view id) const {
    std::vector<T> out;
    for (const Value& value : m.arg(id).values)
      out.push_back(std::get<T>(value));
    return out;
  }

  std::string text(std::string_view id) const { return one<std::string>(id); }
  std::optional<std::string> opt_text(std::string_view id) const {
    return optional<std::string>(id);
  }
  stdfs::path path(std::string_view id) const { return one<stdfs::path>(id); }
  std::optional<stdfs::path> opt_path(std::string_view id) const {
    return optional<stdfs::path>(id);
  }
  std::uint64_t number(std::string_view id) const { return one<std::uint64_t>(id); }
  // The cast keeps the low 16 bits, so the range must already hold: 65535 passes unchanged, while
  // 65536 would become 0.
  std::uint16_t port(std::string_view id) const { return static_cast<std::uint16_t>(number(id)); }
  bool flag(std::string_view id) const { return m.arg(id).occurrences > 0; }
  // A repeatable list: absent when never given.
  std::optional<std::vector<std::string>> list(std::string_view id) const {
    // Asks for occurrences, not values, so that an option given without values would yield an
    // empty list and stay distinct from one not given.
    if (m.arg(id).occurrences == 0)
      return std::nullopt;
    return many<std::string>(id);
  }

  // The ids are fixed, so a command that calls this must declare all five options, and both
  // timeouts must have a value in the parse. The list of tests and the port may be absent.
  GateArgs gate() const {
    GateArgs args;
    args.tests = list("tests");
    if (auto port = optional<std::uint64_t>("gate_port")) {
      args.gate_port = static_cast<std::uint16_t>(*port);
    }
    args.gate_boot_timeout = number("gate_boot_timeout");
    args.gate_test_timeout = number("gate_test_timeout");
    args.gate_instance_mods = flag("gate_instance_mods");
    return args;
  }
};

// The last return has no test: a name other than the first three becomes `Uninstall`, so a new
// subcommand needs its own branch before it. The same holds for the last return of the three
// functions that follow.
BundleCommand to_bundle(const Reader& r, std::string_view name) {
  if (name == "create") {
    return {BundleCommand::Create{r.path("stage"), r.path("out"), r.opt_text("git"),
                                  r.optional<std::int64_t>("epoch")}};
  }
  if (name == "verify")
    return {BundleCommand::Verify{r.path("zip")}};
  if (name == "install") {
    return {BundleCommand::Install{r.path("zip"), r.path("dir"), r.list("components"),
                                   r.flag("switch_from_shroudforge"), r.flag("real")}};
  }
  return {BundleCommand::Uninstall{r.path("dir"), r.flag("real")}};
}

// Unlike in `to_bundle`, the folder is read as optional throughout, so a missing one reaches the
// handler as such.
ClientCommand to_client(const Reader& r, std::string_view name) {
  if (name == "status")
    return {ClientCommand::Status{r.opt_path("dir")}};
  if (name == "install") {
    return {ClientCommand::Install{r.path("zip"), r.opt_path("dir"), r.list("components"),
                                   r.flag("switch_from_shroudforge"), r.flag("real")}};
  }
  if (name == "uninstall")
    return {ClientCommand::Uninstall{r.opt_path("dir"), r.flag("real")}};
  if (name == "activate") {
    return {ClientCommand::Activate{r.opt_text("profile"), r.flag("deactivate"), r.opt_path("dir"),
                                    r.flag("real")}};
  }
  return {ClientCommand::PlayOnce{r.text("mode"), r.opt_text("profile"), r.opt_path("dir"),
                                  r.flag("real")}};
}

LibraryCommand to_library(const Reader& r, std::string_view name) {
  if (name == "import")
    return {LibraryCommand::Import{r.many<stdfs::path>("paths")}};
  return {LibraryCommand::List{r.opt_text("kind")}};
}

ProfileCommand to_profile(const Reader& r, std::string_view name) {
  if (name == "create")
    return {ProfileCommand::Create{r.text("name"), r.opt_text("copy_from")}};
  if (name == "add") {
    return {
        ProfileCommand::Add{r.text("profile"), r.many<std::string>("mods"), r.flag("disabled")}};
  }
  return {ProfileCommand::Show{r.text("profile"), r.text("side")}};
}

// The structs are filled by position. Neighbouring fields of one type, such as the flags, can be
// swapped without a compile error, so the values must follow the declaration order exactly.
// `nested` matters to the four groups at the end alone.
Command to_top(const Reader& r, std::string_view name, std::string_view nested) {
  using C = Command;
  if (name == "init") {
    return {C::Init{r.text("name"), r.path("dir"), r.port("port"), r.text("wine"),
                    r.opt_path("prefix"), r.opt_path("backup_dir"), r.one<Policy>("policy"),
                    r.flag("samples"), r.opt_path("quol_source"), r.opt_path("quol_build"),
                    r.flag("force")}};
  }
  if (name == "install")
    return {C::Install{r.text("name"), r.opt_path("reflink_from")}};
  if (name == "prefix")
    return {C::Prefix{r.text("name")}};
  if (name == "deploy") {
    return {C::Deploy{r.text("name"), r.opt_path("from"), r.flag("samples"), r.flag("build"),
                      r.opt_path("bundle")}};
  }
  if (name == "preflight")
    return {C::Preflight{r.text("name")}};
  if (name == "run")
    return {C::Run{r.text("name")}};
  if (name == "start")
    return {C::Start{r.text("name"), r.flag("systemd"), r.number("timeout")}};
  // `stop` keeps a missing timeout apart from a given one, where `start` and `update` need a value
  // in the parse.
  if (name == "stop")
    return {C::Stop{r.text("name"), r.optional<std::uint64_t>("timeout")}};
  if (name == "status")
    return {C::Status{r.text("name")}};
  if (name == "logs") {
    return {C::Logs{r.text("name"), static_cast<std::size_t>(r.number("lines")), r.flag("follow"),
                    r.flag("quol"), r.flag("run")}};
  }
  if (name == "update") {
    return {C::Update{r.text("name"), r.flag("no_start"), r.number("timeout"), r.flag("dry_run"),
                      r.opt_path("new_exe"), r.opt_path("old"), r.flag("no_port"),
                      r.flag("no_gate"), r.flag("no_mark"), r.gate()}};
  }
  if (name == "port") {
    return {C::Port{r.text("name"), r.opt_path("old"), r.opt_path("new"), r.opt_path("defs"),
                    r.flag("no_gate"), r.flag("mark"), r.gate()}};
  }
  if (name == "gate")
    return {C::Gate{r.text("name"), r.flag("baseline"), r.gate()}};
  if (name == "backup")
    return {C::Backup{r.text("name")}};
  if (name == "cmd") {
    return {C::Cmd{r.text("name"), r.many<std::string>("line"), r.opt_text("source"),
                   r.flag("complete"), r.flag("json"), r.number("timeout")}};
  }
  if (name == "list")
    return {C::List{}};
  if (name == "report") {
    return {C::Report{r.opt_text("name"), r.opt_path("dir"), r.opt_path("out"), r.flag("print")}};
  }
  if (name == "bundle")
    return {C::Bundle{to_bundle(r, nested)}};
  if (name == "client")
    return {C::Client{to_client(r, nested)}};
  if (name == "library")
    return {C::Library{to_library(r, nested)}};
  if (name == "profile")
    return {C::Profile{to_profile(r, nested)}};
  // Reached when the parser accepts a command that has no branch above. That is a mismatch inside
  // the program, not a user's mistake, so it aborts instead of returning a usage error.
  fmt::print(stderr, "internal fault: no conversion for command '{}'\n", name);
  std::abort();
}

}  // namespace

Command to_command(const Matches& matches) {
  const Reader reader{matches};
  std::string_view nested;
  // `names` holds the command and, for a group, its subcommand; it must not be empty, as `front`
  // below is unchecked.
  if (matches.names.size() > 1)
    nested = matches.names[1];
  return to_top(reader, matches.names.front(), nested);
}

// The version shortcut looks at the first argument alone; a `--version` after a command name is
// left to the parser.
std::variant<Command, ParserExit> parse_command_line(std::span<const std::string> args,
                                                     HelpColours colours) {
  // The version is answered before the command table is built: it needs nothing of it, and
  // building the table is most of the work of so short a run.
  if (!args.empty() && (args[0] == "-V" || args[0] == "--version"))
    return ParserExit{0, false, version_line() + "\n"};
  auto parsed = parse_args(definition(), args, colours);
  if (auto* stop = std::get_if<ParserExit>(&parsed))
    return std::move(*stop);
  return to_command(std::get<Matches>(parsed));
}

// The variant index serves as the table index at both levels. For "client play-once" it takes
// entry 18 of the top list, then entry 4 of that group, so alternatives and table entries must be
// reordered together.
const CommandDef& command_def(const Command& command) {
  const CommandDef& top = definition().commands[command.value.index()];
  const auto nested_index = [](const Command& c) -> std::size_t {
    if (auto* b = std::get_if<Command::Bundle>(&c.value))
      return b->command.value.index();
    if (auto* c2 = std::get_if<Command::Client>(&c.value))
      return c2->command.value.index();
    if (auto* l = std::get_if<Command::Library>(&c.value))
      return l->command.value.index();
    if (auto* p = std::get_if<Command::Profile>(&c.value))
      return p->command.value.index();
    // Unused for plain commands, which return `top`. A new group without a branch above would end
    // here and get the definition of its first subcommand.
    return 0;
  };
  return top.is_group() ? top.commands[nested_index(command)] : top;
}

std::string command_name(const Command& command) {
  const CommandDef& top = definition().commands[command.value.index()];
  if (!top.is_group())
    return top.name;
  // A nested entry's own name is just its last word, so the group's name is put in front.
  return fmt::format("{} {}", top.name, command_def(command).name);
}

}  // namespace quol::cli
