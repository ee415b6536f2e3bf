/*
 * Describes the whole command line as data: a tree of commands, each with its arguments, the lock
 * it needs and the places it writes. Small factories derive an argument's names from its id, and
 * chained setters refine the result. The group functions assemble commands from these, build()
 * hangs them under one root, and definition() builds that tree once and hands out the same object
 * afterwards. Arguments refer to each other by id, written with underscores, and not by the
 * spelling the user types.
 */
#include "quolctl/definition.hpp"

#include <utility>

#include "quolctl/version.hpp"

namespace quol::cli {

namespace {

// Turns an id into the long option's spelling: `gate_boot_timeout` becomes `gate-boot-timeout`.
// The parameter is a copy, so the caller's id keeps its underscores.
std::string kebab(std::string id) {
  for (char& c : id) {
    if (c == '_')
      c = '-';
  }
  return id;
}

// Changes ASCII letters only, whatever the locale, and keeps underscores: `backup_dir` becomes
// `BACKUP_DIR`.
std::string upper(std::string id) {
  for (char& c : id) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return id;
}

// The factories below all go through here, so the naming rules live in one place. An option
// `backup_dir` gets the long name `backup-dir` and the value name `BACKUP_DIR`; a flag `dry_run`
// gets a long name but no value name; a positional `zip` gets just the value name `ZIP`.
ArgDef make(std::string id, ArgKind kind, ValueType type, std::string help) {
  ArgDef arg;
  arg.kind = kind;
  arg.type = type;
  if (!arg.is_positional())
    arg.long_name = kebab(id);
  if (kind != ArgKind::Flag)
    arg.value_name = upper(id);
  // Moved last: the two calls above copy `id`, and after the move they would read an emptied
  // string.
  arg.id = std::move(id);
  arg.help = std::move(help);
  return arg;
}

// The positional NAME of the server commands: required text without help.
ArgDef instance_name() {
  return positional("name", ValueType::Text).make_required();
}

// Appends the options that `update`, `port` and `gate` have in common. Their ids must differ from
// the command's own, because find_arg returns the first match; the `gate_` prefix lets `update`
// keep a `timeout` of its own beside `gate_boot_timeout`.
void add_gate_args(std::vector<ArgDef>& args) {
  args.push_back(comma_list(
      "tests",
      "Test mods (mods/tests/<id>), comma separated [default: world, players, chat, items, "
      "settings, gameplay, hooks, combat, spawn, content]"));
  // The fallback depends on the instance, so it stands in the help text and no parser default is
  // set. For an instance on port 15637 the help promises 15638.
  args.push_back(option("gate_port", ValueType::Port,
                        "UDP query port of the copy [default: the instance's + 1]"));
  args.push_back(
      option("gate_boot_timeout", ValueType::Seconds, "Seconds to wait for the copy's world")
          .with_default("300"));
  args.push_back(option("gate_test_timeout", ValueType::Seconds,
                        "Seconds to wait for the tests' summaries after the world is up")
                     .with_default("300"));
  args.push_back(flag("gate_instance_mods",
                      "Also run the instance's own mods and native plugins in the copy (off: a mod "
                      "may reach outside the folder)"));
}

// Puts NAME in front of the given arguments and marks the command as one that loads an instance,
// so callers must not add the name themselves. The lock rule is not a parameter; a command that
// needs another one than the default sets it on the returned definition.
CommandDef server_command(std::string name, std::string about, std::vector<ArgDef> args,
                          std::vector<Written> writes = {}) {
  args.insert(args.begin(), instance_name());
  // Designated initializers must follow the order in which CommandDef declares its fields; a new
  // field has to be slotted in accordingly.
  return CommandDef{.name = std::move(name),
                    .about = std::move(about),
                    .args = std::move(args),
                    .loads_instance = true,
                    .writes = std::move(writes)};
}

// Commands that set up, run and watch a server.
void add_server_setup(std::vector<CommandDef>& out) {
  // Built without server_command, because that would ask for the instance to be loaded, and `init`
  // is what writes the instance file. Defaults are given as text even for numbers, such as the
  // port.
  out.push_back(CommandDef{
      .name = "init",
      .about = "Write the instance file ~/.config/quol/instances/<NAME>.toml",
      .args = {
          instance_name(),
          option("dir", ValueType::Path, "Server folder (created by install)").make_required(),
          option("port", ValueType::Port, "UDP query port").with_default("15637"),
          option("wine", ValueType::Text,
                 "ge (newest GE-Proton, pinned in the file), ge:<GE-Proton folder>, system, or a "
                 "wine path")
              .with_default("ge"),
          option("prefix", ValueType::Path, "Wine prefix [default: <dir>.pfx]"),
          option("backup_dir", ValueType::Path, "Savegame backups [default: <dir>.backups]"),
          option("policy", ValueType::Policy, "Quol policy written to quol/quol.json on deploy")
              .with_default("verified-only"),
          flag("samples", "Deploy the sample mod and native plugin too"),
          option("quol_source", ValueType::Path,
                 "Quol source tree [default: the tree quolctl was built from]"),
          option("quol_build", ValueType::Path,
                 "Quol build output (QUOL_OUT) [default: <quol-source>/native/build]"),
          flag("force", "Overwrite an existing instance file"),
      },
      .writes = {Written::Instances}});
  // Without the explicit value name the help would show `REFLINK_FROM`, derived from the id.
  out.push_back(server_command(
      "install", "Install or validate the server with SteamCMD (app 2278520, Windows depot)",
      {option("reflink_from", ValueType::Path,
              "Reflink-copy (cp --reflink) the game files of an existing install first; SteamCMD "
              "then only validates")
           .with_value_name("DIR")},
      {Written::ServerFolder}));
  out.push_back(server_command(
      "prefix",
      "Create or update the Wine prefix (wineboot -i, null graphics driver) and verify it", {},
      {Written::Prefix}));
  // `bundle` names both options that it replaces, by id. `samples` is not in that list, so it may
  // be combined with a bundle.
  CommandDef deploy = server_command(
      "deploy", "Lay Quol out in the server folder (tools/deploy-server.sh)",
      {option("from", ValueType::Path,
              "Quol build output to deploy [default: quol.build of the instance]")
           .with_value_name("QUOL_OUT"),
       flag("samples", "Also deploy the sample mod and native plugin"),
       flag("build", "Let deploy-server.sh build Quol first (default: deploy the existing build)"),
       option("bundle", ValueType::Path,
              "Install this runtime bundle (quol-runtime-*.zip) instead of running "
              "deploy-server.sh")
           .with_value_name("ZIP")
           .conflicting({"from", "build"})},
      {Written::ServerFolder, Written::DataFolder});
  // Set afterwards since server_command takes no lock rule. The other commands added in this
  // function keep the default.
  deploy.lock = LockRule::WithBundle;
  out.push_back(std::move(deploy));
  out.push_back(
      server_command("preflight", "Check that the instance can start (exit 1 on failure)", {}));
  out.push_back(server_command(
      "run",
      "Run the server in the foreground (systemd's ExecStart); SIGINT/SIGTERM stop it with a save",
      {}));
  out.push_back(server_command(
      "start", "Start the server in the background and wait for the world to run",
      {flag("systemd", "Start the systemd user unit quol@<NAME> instead of a detached runner"),
       option("timeout", ValueType::Seconds, "Seconds to wait for the world")
           .with_default("300")}));
  // No parser default here, unlike `start`: the fallback is the instance's `stop_timeout`, so a
  // missing option must stay distinguishable from a typed number.
  out.push_back(server_command(
      "stop", "Stop the server: SIGINT, wait for the save, wineserver -w",
      {option("timeout", ValueType::Seconds,
              "Seconds to wait for the save [default: stop_timeout of the instance]")}));
  out.push_back(
      server_command("status", "Show the instance's state (exit 0 running, 3 stopped)", {}));
  // The conflict between `quol` and `run` is declared on `quol` alone. With neither flag the game
  // log is meant, and `lines` starts at 40.
  out.push_back(server_command(
      "logs", "Print the game log (or Quol's log, or the detached runner's output)",
      {option("lines", ValueType::Count).with_short('n').with_default("40"),
       flag("follow").with_short('f'), flag("quol", "quol/logs/quol.log").conflicting({"run"}),
       flag("run", "Output of quolctl run started by quolctl start")}));
}

// Commands of server maintenance, the console and the support report.
void add_server_maintenance(std::vector<CommandDef>& out) {
  // Collected in a vector first so that the gate options can be appended. `new_exe` is declared as
  // needing `dry_run`, since a real update gets its executable from SteamCMD.
  std::vector<ArgDef> update_args = {
      flag("no_start", "Leave the server stopped afterwards"),
      option("timeout", ValueType::Seconds, "Seconds to wait for the world when starting again")
          .with_default("300"),
      flag("dry_run",
           "No stop, backup, SteamCMD or start: port + gate as if --new-exe had just been "
           "installed; writes no record"),
      option("new_exe", ValueType::Path,
             "With --dry-run: the exe to treat as the update [default: the instance's exe]")
          .requiring({"dry_run"}),
      option("old", ValueType::Path,
             "The exe the definitions resolve on [default: the cached exe of the build before the "
             "update]"),
      flag("no_port", "Only report (the pre-sigport behaviour)"),
      flag("no_gate", "Port but do not boot the lab gate (then nothing is marked)"),
      flag("no_mark", "Never write a verified record (leave it to a human)"),
  };
  // Must come before the vector is moved into server_command. The eight arguments above, the five
  // gate options and the NAME put in front make fourteen.
  add_gate_args(update_args);
  // `writes` is a fixed list, so it names the same places for a dry run as for a real update. The
  // lock rule stays at its default; the handler in server_ops.cpp gives ops::update a callback
  // that takes the data folder lock.
  out.push_back(server_command(
      "update",
      "Stop, back up the save, update with SteamCMD, check Quol's symbols on the new build; on a "
      "build without a verified record port the symbols (sigport), boot the lab gate and mark the "
      "build verified on green; start again",
      std::move(update_args),
      {Written::ServerFolder, Written::BackupFolder, Written::StateFolder, Written::GateCopy,
       Written::Instances}));

  // `old` shares its id with the option of `update` but has another fallback, the newest cached
  // exe with a verified record, so each command spells out its own. `mark` is likewise a positive
  // switch here where `update` has `no_mark`.
  std::vector<ArgDef> port_args = {
      option("old", ValueType::Path,
             "The exe the definitions resolve on [default: the newest cached exe with a verified "
             "record]"),
      option("new", ValueType::Path, "The exe to port to [default: the instance's exe]"),
      option("defs", ValueType::Path,
             "Definitions (<tree>/server.json) [default: the deployed quol/sigdb/server.json]"),
      flag("no_gate", "Do not boot the lab gate"),
      flag("mark",
           "Write quol/sigdb/builds/server/<sha256>.json with \"verified\": true when everything "
           "is green"),
  };
  add_gate_args(port_args);
  // The same places as `update` except the backup folder, because porting makes no savegame
  // backup.
  out.push_back(server_command("port",
                               "Port Quol's symbols to the instance's exe (tools/sigport/port.py), "
                               "boot the lab gate; --mark writes the verified record on green",
                               std::move(port_args),
                               {Written::ServerFolder, Written::StateFolder, Written::GateCopy,
                                Written::Instances}));

  // The flag carries no help of its own; the command's description explains it.
  std::vector<ArgDef> gate_args = {flag("baseline")};
  add_gate_args(gate_args);
  out.push_back(server_command(
      "gate",
      "Boot the lab gate on the instance as it is (policy any + the self tests); --baseline "
      "records the result as the instance's baseline (verified builds only)",
      std::move(gate_args), {Written::GateCopy, Written::StateFolder, Written::Instances}));

  CommandDef backup = server_command(
      "backup", "Back up the savegame folder to a timestamped tar.gz in the backup dir", {},
      {Written::BackupFolder});
  // This command writes no data folder according to its list, yet asks for the lock in every case:
  // the lock rule and the list of written places are set independently.
  backup.lock = LockRule::Always;
  out.push_back(std::move(backup));

  // Built by hand because NAME may also be a server folder: loading an instance up front would
  // reject a path, so the handler resolves the name itself. The option's id is `source`, while the
  // user types `--as`.
  out.push_back(CommandDef{
      .name = "cmd",
      .about = "Run a command line on the running server as the console (Quol's console folder) "
               "and print its output",
      .args = {
          positional("name", ValueType::Text,
                     "Instance name, or a path to a server folder (e.g. ~/srv/enshrouded/labs/api)")
              .make_required(),
          trailing_line("line",
                        "The command line (\"time set 7\", \"/help\"); several words are joined "
                        "with spaces"),
          option("source", ValueType::Text,
                 "Run as another source: console | remote:<name>[:user] | "
                 "steam:<SteamID64>[:name] | player:<name>")
              .with_long("as"),
          flag("complete", "Print completions for the (partial) line instead of running it"),
          flag("json", "Print the raw result JSON"),
          option("timeout", ValueType::Seconds, "Seconds to wait for the answer")
              .with_default("15"),
      },
      // The request file goes into the server folder's console folder.
      .writes = {Written::ServerFolder}});
  out.push_back(CommandDef{.name = "list", .about = "List instances"});
  // NAME is optional here and excludes `dir`, so the target can be given in one way or the other,
  // or left to the fallback in the help. `print` excludes `out` because it writes no zip.
  out.push_back(CommandDef{
      .name = "report",
      .about = "Write a support report: one zip with Quol's logs, state files, the profile, "
               "listings of the game folder and a summary with findings; home folder, user and "
               "machine names, Steam ids and IP addresses are replaced",
      .args =
          {
              positional("name", ValueType::Text,
                         "Instance name [default: --dir, else the client Steam knows]")
                  .conflicting({"dir"}),
              option("dir", ValueType::Path, "A server or client folder"),
              option("out", ValueType::Path,
                     "The zip to write [default: ./quol-report-<date>.zip]"),
              flag("print", "Print summary.txt instead of writing the zip").conflicting({"out"}),
          },
      .lock = LockRule::Always});
}

// `create` and `verify` declare neither a lock nor written places; `install` and `uninstall`,
// which change a game folder, declare both. A new command that touches a game folder needs the
// same two fields.
CommandDef bundle_group() {
  const char* real_help = "Allow a folder inside a Steam library (the real game)";
  // The fallbacks of `git` and `epoch` come from the source tree's HEAD, so they are described in
  // the help; the output folder has a constant one and uses a parser default.
  CommandDef create{
      .name = "create",
      .about =
          "Zip a staging folder (tools/package/stage.sh) into "
          "quol-runtime-<version>+<date>.<git>.zip, deterministically",
      .args = {
          positional("stage", ValueType::Path,
                     "Staging folder: quol-runtime.json + one folder per component")
              .make_required(),
          option("out", ValueType::Path, "Output folder").with_default("dist"),
          option("git", ValueType::Text, "Git id in the version [default: the source tree's HEAD]"),
          option("epoch", ValueType::Signed,
                 "Commit time (unix seconds) for entry times and \"created\" [default: HEAD's "
                 "commit time]"),
      }};
  // A positional is optional until make_required() is called, so the call is what makes the zip
  // mandatory.
  CommandDef verify{
      .name = "verify",
      .about =
          "Check every file's size and sha256 against quol-runtime.json (and the zip's entries)",
      .args = {positional("zip", ValueType::Path).make_required()}};
  // `components` has no parser default on purpose of meaning: leaving it out keeps the installed
  // set on an upgrade, while a typed list counts as an explicit choice. A filled-in default would
  // erase that difference.
  CommandDef install{
      .name = "install",
      .about =
          "Install or upgrade a bundle into a game folder (client or server, by its exe); "
          "writes quol/.install.json",
      .args =
          {
              positional("zip", ValueType::Path).make_required(),
              option("dir", ValueType::Path,
                     "The game folder (the one with enshrouded.exe or enshrouded_server.exe)")
                  .make_required(),
              comma_list(
                  "components",
                  "Components, comma separated: an explicit choice (defaults left out stay off "
                  "on later upgrades) [default: the bundle's defaults for the side; an upgrade "
                  "keeps the installed set and adds new or newly default components that were "
                  "not turned off]"),
              flag("switch_from_shroudforge",
                   "Move ShroudForge's proxies to the backup instead of refusing (never chained)"),
              flag("real", real_help),
          },
      .lock = LockRule::Always,
      .writes = {Written::DataFolder, Written::GameFolder}};
  CommandDef uninstall{
      .name = "uninstall",
      .about = "Remove an installed bundle, restore what it replaced byte-identically, keep quol/",
      .args = {option("dir", ValueType::Path).make_required(), flag("real", real_help)},
      .lock = LockRule::Always,
      .writes = {Written::DataFolder, Written::GameFolder}};
  // The four definitions are moved from here and must not be used afterwards.
  return CommandDef{
      .name = "bundle",
      .about =
          "Runtime bundles: create, verify, install into a game folder, uninstall "
          "(docs/quol/launcher/bundle.md)",
      .commands = {std::move(create), std::move(verify), std::move(install), std::move(uninstall)}};
}

CommandDef client_group() {
  // Kept in a local vector so that the loop below can fill in the shared fields; the entries
  // therefore carry no lock or written places themselves. In `activate` the profile is optional so
  // that `--deactivate` can stand alone. The mode of `play-once` is plain text, so its accepted
  // words appear in the help and are not part of the type.
  std::vector<CommandDef> commands = {
      {.name = "status",
       .about = "What is installed, the proxy, the active profile, running?, Steam's launch "
                "options (read-only), the last boot",
       .args = {option("dir", ValueType::Path, "Client folder [default: the client Steam knows]")}},
      {.name = "install",
       .about = "Install or upgrade a runtime bundle into the client folder",
       .args = {positional("zip", ValueType::Path).make_required(), option("dir", ValueType::Path),
                comma_list("components",
                           "Components, comma separated: an explicit choice, as for `bundle "
                           "install` [default: the defaults; an upgrade keeps the installed set "
                           "and adds new or newly default components that were not turned off]"),
                flag("switch_from_shroudforge"),
                flag("real", "Allow the real Steam client folder")}},
      {.name = "uninstall",
       .about = "Uninstall: restores the original dinput8.dll byte-identically, keeps quol/",
       .args = {option("dir", ValueType::Path), flag("real")}},
      {.name = "activate",
       .about = "Activate a launcher profile for the client (quol/profile.json, chain.ini "
                "[profile], <configDir>/native.json)",
       .args =
           {positional("profile", ValueType::Text, "Profile id (<data>/profiles/<id>)"),
            flag("deactivate", "Back to the legacy layout (quol/mods)").conflicting({"profile"}),
            option("dir", ValueType::Path), flag("real")}},
      {.name = "play-once",
       .about = "Write quol/play-once.ini for the next start only: vanilla | no-mods | profile "
                "(--profile) | clear",
       .args = {positional("mode", ValueType::Text).make_required(),
                option("profile", ValueType::Text, "mode profile: the profile to boot once"),
                option("dir", ValueType::Path), flag("real")}},
  };
  // A command added to the list gets the lock and both written places without further work. One
  // that only reads has to be exempted by name, as `status` is; `status` still takes the lock.
  for (CommandDef& command : commands) {
    command.lock = LockRule::Always;
    // Every client command but `status`, which only reads, writes into both.
    if (command.name != "status")
      command.writes = {Written::DataFolder, Written::GameFolder};
  }
  return CommandDef{.name = "client",
                    .about =
                        "Quol in the game client: status, install, uninstall, profile "
                        "activation, play-once (never Steam's config)",
                    .commands = std::move(commands)};
}

// `list` takes the lock although it declares no written places. `import` needs at least one path
// because positional_list is required by itself, whereas the kind for `list` may be left out.
CommandDef library_group() {
  return CommandDef{
      .name = "library",
      .about = "The launcher's mod library ($QUOL_DATA_DIR or ~/.local/share/quol): import, list",
      .commands = {
          {.name = "import",
           .about = "Import folders, zips or DLLs (Quol mods, native mods, EMF mods, plugins, bare "
                    "DLLs)",
           .args = {positional_list("paths", ValueType::Path)},
           .lock = LockRule::Always,
           .writes = {Written::DataFolder}},
          {.name = "list",
           .about = "List the library (optionally one kind: quol, native, plugin, emf)",
           .args = {positional("kind", ValueType::Text)},
           .lock = LockRule::Always},
      }};
}

// `add` needs both a profile and at least one mod, the second through positional_list. `show`
// declares the lock but no written places, and looks at the client side unless told otherwise.
CommandDef profile_group() {
  return CommandDef{
      .name = "profile",
      .about = "The launcher's profiles: create, add mods, show with the resolved load order",
      .commands = {
          {.name = "create",
           .about = "A new profile (the id comes from the name)",
           .args = {positional("name", ValueType::Text).make_required(),
                    option("copy_from", ValueType::Text,
                           "Copy the mods and configs of this profile")},
           .lock = LockRule::Always,
           .writes = {Written::DataFolder}},
          {.name = "add",
           .about = "Add library mods: kind:id[@version] (the newest version by default)",
           .args = {positional("profile", ValueType::Text).make_required(),
                    positional_list("mods", ValueType::Text),
                    flag("disabled", "Add them switched off")},
           .lock = LockRule::Always,
           .writes = {Written::DataFolder}},
          {.name = "show",
           .about = "The profile's mods and what would load",
           .args = {positional("profile", ValueType::Text).make_required(),
                    option("side", ValueType::Text).with_default("client")},
           .lock = LockRule::Always},
      }};
}

// The server commands hang directly on the root, while bundle, client, library and profile each
// form a level of their own. That is why `install` can occur three times, at the root, under
// `bundle` and under `client`, without a clash: names need to be unique only among siblings.
CommandDef build() {
  CommandDef root{
      .name = kProgramName,
      .about = "Run Enshrouded dedicated servers with Quol under Wine (SteamCMD, no Steam client)"};
  add_server_setup(root.commands);
  add_server_maintenance(root.commands);
  root.commands.push_back(bundle_group());
  root.commands.push_back(client_group());
  root.commands.push_back(library_group());
  root.commands.push_back(profile_group());
  return root;
}

}  // namespace

// Like the other setters, this works on a temporary and returns by value. A returned reference
// could dangle once the chained expression ends. To use a setter on a named ArgDef, move it in and
// assign the result.
ArgDef ArgDef::make_required() && {
  required = true;
  return std::move(*this);
}

// Stores the text as given, without checking it against the argument's type.
ArgDef ArgDef::with_default(std::string text) && {
  parser_default = std::move(text);
  return std::move(*this);
}

// Replaces the name that make() derived from the id.
ArgDef ArgDef::with_value_name(std::string name) && {
  value_name = std::move(name);
  return std::move(*this);
}

// Changes what the user types, not the id, and stores the name as given, without turning
// underscores into hyphens. Lookups and conflict lists go on using the id.
ArgDef ArgDef::with_long(std::string name) && {
  long_name = std::move(name);
  return std::move(*this);
}

ArgDef ArgDef::with_short(char letter) && {
  short_name = letter;
  return std::move(*this);
}

// Takes ids, not option spellings, and replaces the list: a second call drops the ids of the
// first. The other argument's definition is not touched.
ArgDef ArgDef::conflicting(std::vector<std::string> ids) && {
  conflicts = std::move(ids);
  return std::move(*this);
}

// Replaces the list like conflicting(). For example, `new_exe` lists `dry_run`, in the id's
// spelling with an underscore.
ArgDef ArgDef::requiring(std::vector<std::string> ids) && {
  needs = std::move(ids);
  return std::move(*this);
}

// A flag takes no value, so the Text type is just a filler and make() leaves the value name empty.
ArgDef flag(std::string id, std::string help) {
  return make(std::move(id), ArgKind::Flag, ValueType::Text, std::move(help));
}

ArgDef option(std::string id, ValueType type, std::string help) {
  return make(std::move(id), ArgKind::Option, type, std::move(help));
}

// The type is Text for the list as a whole; valid entries, such as the test mods, are described in
// the help alone.
ArgDef comma_list(std::string id, std::string help) {
  return make(std::move(id), ArgKind::CommaList, ValueType::Text, std::move(help));
}

// Optional unless the caller adds make_required().
ArgDef positional(std::string id, ValueType type, std::string help) {
  return make(std::move(id), ArgKind::Positional, type, std::move(help));
}

// Required from the start, unlike a single positional, so callers need not chain make_required().
ArgDef positional_list(std::string id, ValueType type, std::string help) {
  return make(std::move(id), ArgKind::PositionalList, type, std::move(help)).make_required();
}

ArgDef trailing_line(std::string id, std::string help) {
  return make(std::move(id), ArgKind::TrailingLine, ValueType::Text, std::move(help))
      .make_required();
}

// Compares ids, not long names: `source` is found where `as` is not. The pointer leads into `args`
// and holds as long as that vector is not changed; nullptr means no match.
const ArgDef* CommandDef::find_arg(std::string_view id) const {
  for (const ArgDef& arg : args) {
    if (arg.id == id)
      return &arg;
  }
  return nullptr;
}

// Searches direct children only. To reach `bundle install`, look up `bundle` first and then ask
// the result for `install`. An unknown name gives nullptr.
const CommandDef* CommandDef::find_command(std::string_view wanted) const {
  for (const CommandDef& command : commands) {
    if (command.name == wanted)
      return &command;
  }
  return nullptr;
}

// The static is built on the first call, which C++ makes thread-safe, and is const afterwards.
// Pointers from find_arg and find_command into this tree therefore stay valid while the program
// runs.
const CommandDef& definition() {
  static const CommandDef root = build();
  return root;
}

// Relies on the order of kPolicyValues: entry 1 must belong to Policy::Any and entry 0 to the
// other policy. Any value besides Any gets the first name, so a new policy needs a case here.
std::string_view policy_name(Policy policy) {
  return policy == Policy::Any ? kPolicyValues[1].name : kPolicyValues[0].name;
}

}  // namespace quol::cli
