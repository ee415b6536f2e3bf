/*
 * Creates and lists instance files, and passes the install and prefix work on to ops. Setting up
 * an instance resolves its paths and Wine choice, renders the template, reads that text back as an
 * instance and only then writes the file. Inner steps return a Result, which exit_code_of turns
 * into exit code 0 or an ErrorChain for the entry. Text leaves through print_text, whose flush
 * keeps it in order with what outside programs print.
 */
#include "quolctl/commands/server.hpp"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/paths.hpp"
#include "manage/foundation/util.hpp"
#include "manage/game/wine.hpp"
#include "manage/server/ops.hpp"
#include "manage/server/probes.hpp"

namespace quol::cli::server_cmd {

namespace stdfs = std::filesystem;

namespace {

void print_text(Output& out, std::string_view text) {
  write(out, text);
  // Outside programs write to the same standard output; what came before them goes first.
  (void)flush(out);
}

// A path argument of `init` as an absolute, cleaned path: "~" and "~/..." lead to the home
// folder, a relative path is taken from the current folder.
Result<stdfs::path> absolute_argument(const stdfs::path& given, const stdfs::path& home) {
  // The tilde is expanded before the absolute test, since "~/srv" is not absolute and would
  // otherwise be joined to the current folder. From /data, "srv" becomes /data/srv.
  stdfs::path path = util::expand_tilde(given.native(), home);
  if (!path.is_absolute()) {
    auto current = host::fs::current_dir();
    if (!current)
      return std::unexpected(util::error_from_io(current.error()));
    path = *current / path;
  }
  return util::clean_path(path);
}

// An absent path stays absent and is no error, so run_init can tell it from a given one and fill
// in its own default.
Result<std::optional<stdfs::path>> absolute_optional(const std::optional<stdfs::path>& given,
                                                     const stdfs::path& home) {
  if (!given)
    return std::nullopt;
  return QUOL_TRY(absolute_argument(*given, home));
}

// "ge" becomes the newest installed GE-Proton build, so that the file keeps naming the build it
// was set up with when a newer one is installed.
Result<wine::WineSpec> pinned(wine::WineSpec spec, const stdfs::path& home) {
  // Any other choice passes through unchanged, without a look at the installed builds.
  if (!std::holds_alternative<wine::WineSpec::Ge>(spec.choice))
    return spec;
  const std::vector<wine::GeProtonBuild> builds = wine::list_ge_proton_builds(home);
  if (builds.empty()) {
    return std::unexpected(
        util::error_new(ErrorCode::NotFound,
                        "no GE-Proton installed (see docs/quol/quolctl.md), or pass --wine "
                        "system / a wine path"));
  }
  // Takes the first build as the newest, so it depends on the order in which list_ge_proton_builds
  // returns them.
  return wine::WineSpec{wine::WineSpec::GeFolder{builds.front().name}};
}

Result<void> run_init(Output& out, const Command::Init& args) {
  // The name is checked before a file path is made from it.
  QUOL_TRY(instance::check_name(args.name));
  const stdfs::path file = instance::instance_path(args.name);
  if (host::fs::exists_nofollow(file) && !args.force) {
    return std::unexpected(util::error_new(
        ErrorCode::AlreadyExists,
        fmt::format("{} exists (--force overwrites it)", util::path_display(file))));
  }
  const stdfs::path home = util::home_dir();

  instance::TemplateValues values;
  values.name = args.name;
  values.dir = QUOL_TRY(absolute_argument(args.dir, home));
  auto prefix = QUOL_TRY(absolute_optional(args.prefix, home));
  auto backup_dir = QUOL_TRY(absolute_optional(args.backup_dir, home));
  auto source = QUOL_TRY(absolute_optional(args.quol_source, home));
  auto build = QUOL_TRY(absolute_optional(args.quol_build, home));
  // Both defaults are built from `values.dir`, which is already absolute, so they are too. They
  // lie beside the server folder, not in it: /srv/one gives /srv/one.pfx and /srv/one.backups.
  values.prefix = prefix.value_or(util::path_with_suffix(values.dir, ".pfx"));
  values.backup_dir = backup_dir.value_or(util::path_with_suffix(values.dir, ".backups"));
  values.source = source.value_or(stdfs::path());
  // A given build folder wins; otherwise a source of /src gives /src/native/build. With neither,
  // the path stays empty.
  values.build = build ? *build : source ? *source / "native/build" : stdfs::path();

  // The choice is pinned before it is resolved, so the Wine looked up here is the one the file
  // will name. A Wine that cannot be resolved ends the command before anything is written.
  values.wine = QUOL_TRY(pinned(QUOL_TRY(wine::parse_wine_spec(args.wine, home)), home));
  const wine::WineInstall wine = QUOL_TRY(wine::resolve_wine(values.wine, home));
  values.query_port = args.port;
  values.policy = args.policy;
  values.samples = args.samples;

  const std::string text = instance::render_template(values);
  // The rendered text goes through the instance parser before the disk is touched, so with --force
  // a text that does not parse cannot replace an existing file. The result also supplies most of
  // the summary below.
  const instance::Instance checked = QUOL_TRY(instance::resolve(args.name, file, text, home));

  // The folder has to exist before the file can be written into it.
  if (auto made = host::fs::create_dirs(instance::instances_dir()); !made)
    return std::unexpected(util::error_from_io(made.error()));
  QUOL_TRY_CTX(util::write_file_atomic(file, text),
               fmt::format("writing {}", util::path_display(file)));

  print_text(out, fmt::format("instance {} -> {}\n", args.name, util::path_display(file)));
  // The paths, port and policy shown here and below are those read back from the rendered text,
  // not the raw arguments.
  print_text(out, fmt::format("  dir     {}\n", util::path_display(checked.dir)));
  print_text(out, fmt::format("  prefix  {}\n", util::path_display(checked.prefix)));
  print_text(out, fmt::format("  wine    {} ({})\n", wine::wine_spec_text(values.wine),
                         util::path_display(wine.wine)));
  print_text(out, fmt::format("  port    UDP {}\n", checked.query_port));
  print_text(out, fmt::format("  quol    {} (build {}, policy {})\n", util::path_display(checked.source),
                         util::path_display(checked.build), instance::policy_name(checked.policy)));
  // The four steps are in the order they have to be run; {0} puts the one name argument into each
  // of them.
  print_text(out,
      fmt::format("next: quolctl install {0} && quolctl prefix {0} && quolctl deploy {0} && "
                  "quolctl start {0}\n",
                  args.name));
  return {};
}

// Shared ending of the handlers here that return only success or an error: success becomes exit
// code 0, and an error is wrapped without added context.
HandlerResult exit_code_of(const Result<void>& result) {
  if (!result)
    return std::unexpected(ErrorChain(result.error()));
  return 0;
}

}  // namespace

std::expected<instance::Instance, ErrorChain> load_instance_ctx(std::string_view name) {
  auto loaded = instance::load(name);
  if (!loaded)
    return std::unexpected(ErrorChain(loaded.error()));
  return std::move(*loaded);
}

HandlerResult init(Output& out, const Command::Init& args) {
  return exit_code_of(run_init(out, args));
}

HandlerResult list(Output& out) {
  const std::vector<std::string> names = instance::list_names();
  if (names.empty()) {
    print_text(out, fmt::format("no instances in {} (quolctl init <name> --dir <dir>)\n",
                           util::path_display(instance::instances_dir())));
    return 0;
  }
  for (const std::string& name : names) {
    const std::string label = host::unicode::pad_right(name, 20);
    auto loaded = instance::load(name);
    // An instance that does not load takes up its own line with the reason, and the loop goes on,
    // so one broken file does not hide the others.
    if (!loaded) {
      print_text(out, fmt::format("{} invalid: {}\n", label, ErrorChain(loaded.error()).text()));
      continue;
    }
    // The server is looked up by the instance's Wine prefix, not by name or port, so instances
    // that share a prefix show the same state.
    auto pid = proc::server_pid_for_prefix(loaded->prefix);
    const std::string state = pid ? fmt::format("running (pid {})", *pid) : "stopped";
    // The port column fits the largest port, 65535. In the state column "running (pid 123456)"
    // fills the 20 places exactly.
    print_text(out, fmt::format("{} UDP {}  {} {}\n", label,
                           host::unicode::pad_right(std::to_string(loaded->query_port), 5),
                           host::unicode::pad_right(state, 20), util::path_display(loaded->dir)));
  }
  return 0;
}

HandlerResult install(Output& out, const instance::Instance& instance,
                      const std::optional<stdfs::path>& reflink_from) {
  // The callback holds `out` by reference and passes each piece of text on as ops reports it, so
  // progress shows while the install is still running.
  return exit_code_of(ops::install(instance, reflink_from, [&](std::string_view text) { print_text(out, text); }));
}

HandlerResult prefix(Output& out, const instance::Instance& instance) {
  return exit_code_of(ops::prefix(instance, [&](std::string_view text) { print_text(out, text); }));
}

HandlerResult wine_only_error_run(const instance::Instance&) {
  return std::unexpected(ErrorChain(ops::wine_only_error()));
}

HandlerResult wine_only_error(const instance::Instance&) {
  return std::unexpected(ErrorChain(ops::wine_only_error()));
}

}  // namespace quol::cli::server_cmd
