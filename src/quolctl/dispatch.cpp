/*
 * Turns a parsed command into one handler call. `dispatch` asks the definition table whether the
 * command needs an instance, loads it, checks the server folders, and then visits the command's
 * variant with `Handlers`, which picks the handler by type; group commands visit their nested
 * variant with the same object. A failed load or check returns as an `ErrorChain` before a handler
 * has run. The remaining functions are helpers around that path: table lookups, gate settings and
 * text joining.
 */
#include "quolctl/dispatch.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quolctl/commands/bundle.hpp"
#include "quolctl/commands/client.hpp"
#include "quolctl/commands/library.hpp"
#include "quolctl/commands/profile.hpp"
#include "quolctl/commands/report.hpp"
#include "quolctl/commands/server.hpp"
#include "quolctl/commands/server_deploy.hpp"
#include "quolctl/commands/server_ops.hpp"
#include "quolctl/root_check.hpp"

namespace quol::cli {

ErrorChain ErrorChain::with_context(std::string outer) && {
  // The newest context goes in at index 0, because the chain runs from the outermost message
  // inwards: adding "b" to {"a"} gives {"b", "a"}, which `text` shows as "b: a".
  messages.insert(messages.begin(), std::move(outer));
  return std::move(*this);
}

std::string ErrorChain::text() const {
  return fmt::format("{}", fmt::join(messages, ": "));
}

namespace {

// A count of seconds from the command line as a duration. The duration's signed count cannot hold
// the largest counts, which would wrap to negative waits; they stay at the longest wait instead.
std::chrono::seconds whole_seconds(std::uint64_t count) {
  // The limit is made unsigned before the comparison, so both sides have one type and a huge count
  // is compared at its true size. The cast back to the signed type cannot overflow, since
  // `std::min` has capped the value first.
  constexpr auto kMax = static_cast<std::uint64_t>(std::chrono::seconds::max().count());
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(count, kMax)));
}

using bundle_cmd::real_game;

}  // namespace

// An absent test list and an empty one mean different things: without the option the defaults are
// used, while a single empty piece leaves `settings.tests` empty. Another list is copied as it
// stands, so {"a", ""} keeps its empty second piece.
GateSettings gate_settings(const GateArgs& args, bool gate, bool mark) {
  GateSettings settings;
  if (args.tests) {
    // `--tests ""` gives one empty piece: that is the empty list, no test at all.
    if (!(args.tests->size() == 1 && args.tests->front().empty()))
      settings.tests = *args.tests;
  } else {
    settings.tests.assign(std::begin(kDefaultGateTests), std::end(kDefaultGateTests));
  }
  settings.boot_timeout = whole_seconds(args.gate_boot_timeout);
  settings.test_timeout = whole_seconds(args.gate_test_timeout);
  settings.gate_port = args.gate_port;
  settings.instance_mods = args.gate_instance_mods;
  settings.gate = gate;
  settings.mark = mark;
  return settings;
}

std::string join_command_line(std::span<const std::string> words) {
  return fmt::format("{}", fmt::join(words, " "));
}

bool takes_data_folder_lock(const Command& command) {
  switch (command_def(command).lock) {
    case LockRule::Never:
      return false;
    case LockRule::Always:
      return true;
    // Here the answer depends on the arguments: a `Deploy` with a bundle takes the lock and one
    // without does not. Another command type given this rule would get no lock, because `get_if`
    // returns null for it.
    case LockRule::WithBundle: {
      const auto* deploy = std::get_if<Command::Deploy>(&command.value);
      return deploy && deploy->bundle.has_value();
    }
  }
  // Reached only if the table holds a value outside the enum, since each named rule returns above.
  return false;
}

bool loads_instance(const Command& command) {
  return command_def(command).loads_instance;
}

namespace {

// The dispatch table: one arm per command, each naming the handler it hands its values to.
struct Handlers {
  Outputs& outputs;
  // The instance the entry loaded for the server commands that work on one; null for the others.
  const instance::Instance* instance = nullptr;

  HandlerResult operator()(Command::Init&& init) const { return server_cmd::init(outputs.out, init); }
  // The overloads that dereference `instance` rely on `loads_instance` being set for their command
  // in the definition table. A new server command that uses `*instance` needs that entry too, or
  // the pointer is null here.
  HandlerResult operator()(Command::Install&& install) const {
    return server_cmd::install(outputs.out, *instance, install.reflink_from);
  }
  HandlerResult operator()(Command::Prefix&&) const { return server_cmd::prefix(outputs.out, *instance); }
  HandlerResult operator()(Command::Deploy&& deploy) const {
    const ops::Samples samples = deploy.samples ? ops::Samples::Deploy : ops::Samples::Skip;
    // A bundle decides the route: when one is present, `deploy.from` and `deploy.build` are not
    // read.
    if (deploy.bundle)
      return server_cmd::deploy(outputs.out, *instance, *deploy.bundle, samples);
    return server_cmd::deploy_with_script(
        outputs.out, *instance, deploy.from, samples,
        deploy.build ? ops::BuildFirst::Yes : ops::BuildFirst::No);
  }
  HandlerResult operator()(Command::Preflight&&) const {
    return server_cmd::preflight(outputs.out, *instance);
  }
  HandlerResult operator()(Command::Run&&) const {
    return server_cmd::wine_only_error_run(*instance);
  }
  HandlerResult operator()(Command::Start&&) const {
    return server_cmd::wine_only_error(*instance);
  }
  HandlerResult operator()(Command::Stop&&) const { return server_cmd::wine_only_error(*instance); }
  HandlerResult operator()(Command::Status&&) const {
    return server_cmd::status(outputs.out, *instance);
  }
  HandlerResult operator()(Command::Logs&& logs) const {
    return server_cmd::logs(outputs.out, *instance, logs);
  }
  HandlerResult operator()(Command::Update&& update) const {
    return server_cmd::update(outputs, *instance, update);
  }
  HandlerResult operator()(Command::Port&& port) const {
    return server_cmd::port(outputs, *instance, port);
  }
  HandlerResult operator()(Command::Gate&& gate) const {
    return server_cmd::gate(outputs.out, *instance, gate);
  }
  HandlerResult operator()(Command::Backup&&) const {
    return server_cmd::backup(outputs.out, *instance);
  }
  HandlerResult operator()(Command::Cmd&& cmd) const { return server_cmd::cmd(outputs, cmd); }
  HandlerResult operator()(Command::List&&) const { return server_cmd::list(outputs.out); }
  HandlerResult operator()(Command::Report&& report) const {
    return report_cmd::run_report(outputs, report);
  }
  HandlerResult operator()(Command::Bundle&& bundle) const {
    // Visiting with `*this` carries the same outputs and instance pointer into the nested command.
    // `std::visit` needs an overload for every alternative, so a new nested command does not
    // compile until it has its arm in this struct.
    return std::visit(*this, std::move(bundle.command.value));
  }
  HandlerResult operator()(Command::Client&& client) const {
    return std::visit(*this, std::move(client.command.value));
  }
  HandlerResult operator()(Command::Library&& library) const {
    return std::visit(*this, std::move(library.command.value));
  }
  HandlerResult operator()(Command::Profile&& profile) const {
    return std::visit(*this, std::move(profile.command.value));
  }

  HandlerResult operator()(BundleCommand::Create&& create) const {
    return bundle_cmd::create(outputs.out, create.stage, create.out, create.git, create.epoch);
  }
  HandlerResult operator()(BundleCommand::Verify&& verify) const {
    return bundle_cmd::verify(outputs.out, verify.zip);
  }
  HandlerResult operator()(BundleCommand::Install&& install) const {
    return bundle_cmd::install_front(
        outputs.out, install.zip, install.dir, install.components,
        install.switch_from_shroudforge ? install::ShroudForgeSwitch::Switch
                                        : install::ShroudForgeSwitch::Refuse,
        real_game(install.real));
  }
  HandlerResult operator()(BundleCommand::Uninstall&& uninstall) const {
    return bundle_cmd::uninstall_front(
        outputs.out, uninstall.dir,
        real_game(uninstall.real));
  }

  HandlerResult operator()(ClientCommand::Status&& status) const {
    return client_cmd::status(outputs.out, status.dir);
  }
  HandlerResult operator()(ClientCommand::Install&& install) const {
    return client_cmd::install(outputs.out, install.zip, install.dir, install.components,
                               install.switch_from_shroudforge
                                   ? install::ShroudForgeSwitch::Switch
                                   : install::ShroudForgeSwitch::Refuse,
                               real_game(install.real));
  }
  HandlerResult operator()(ClientCommand::Uninstall&& uninstall) const {
    return client_cmd::uninstall(outputs.out, uninstall.dir, real_game(uninstall.real));
  }
  HandlerResult operator()(ClientCommand::Activate&& activate) const {
    return client_cmd::activate(
        outputs.out, activate.profile,
        activate.deactivate ? client_cmd::Deactivate::Yes : client_cmd::Deactivate::No,
        activate.dir, real_game(activate.real));
  }
  HandlerResult operator()(ClientCommand::PlayOnce&& play_once) const {
    return client_cmd::play_once(outputs.out, play_once.mode, play_once.profile, play_once.dir,
                                 real_game(play_once.real));
  }

  HandlerResult operator()(LibraryCommand::Import&& import) const {
    return library_cmd::import(outputs.out, import.paths);
  }
  HandlerResult operator()(LibraryCommand::List&& list) const {
    return library_cmd::list(outputs.out, list.kind);
  }

  HandlerResult operator()(ProfileCommand::Create&& create) const {
    return profile_cmd::create(outputs.out, create.name, create.copy_from);
  }
  HandlerResult operator()(ProfileCommand::Add&& add) const {
    return profile_cmd::add_mod(outputs.out, add.profile, add.mods,
                                add.disabled ? profile_cmd::AddAs::Disabled
                                             : profile_cmd::AddAs::Enabled);
  }
  HandlerResult operator()(ProfileCommand::Show&& show) const {
    return profile_cmd::show(outputs.out, show.profile, show.side);
  }
};

}  // namespace

// The result is a view into the command's own string, not a copy, so it is valid only while that
// command stays alive and its value has not been moved away.
std::string_view instance_name(const Command& command) {
  return std::visit(
      [](const auto& value) -> std::string_view {
        // The test is settled at compile time for each command type: one whose `name` converts to
        // a string view returns it, and the others give an empty view. The value is taken by
        // reference, since a view into a by-value copy would dangle.
        if constexpr (requires { std::string_view(value.name); })
          return value.name;
        else
          return {};
      },
      command.value);
}

HandlerResult dispatch(Command&& command, Outputs& outputs) {
  // The server commands that work on an instance get it loaded; a loading error ends the command
  // before its handler runs, and so does a run as root on another account's server folders.
  std::optional<instance::Instance> instance;
  if (loads_instance(command)) {
    auto loaded = server_cmd::load_instance_ctx(instance_name(command));
    if (!loaded)
      return std::unexpected(std::move(loaded.error()));
    // The instance is kept in this function's local because `Handlers` holds only a pointer to it;
    // the local lives until the handler has returned.
    instance = std::move(*loaded);
  }
  // This check needs the loaded instance, so it follows the load, and it precedes the visit so
  // that a refusal leaves the handler uncalled. The pointer is null for a command that loads no
  // instance.
  if (auto refused = check_server_folders(command, instance ? &*instance : nullptr); !refused)
    return std::unexpected(ErrorChain(refused.error()));
  // Moving the value out has to be the last step, because the instance lookup and the folder check
  // above still read the whole command.
  return std::visit(Handlers{outputs, instance ? &*instance : nullptr}, std::move(command.value));
}

}  // namespace quol::cli
