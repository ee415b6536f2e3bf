/*
 * Connects the parsed server commands to the code that does the work, and turns what comes back
 * into an exit code. Text from that code reaches the user through sinks that refer to the
 * command's outputs, while errors come back as values and are wrapped in an ErrorChain for the
 * caller. `port`, `update` and `gate` share the helpers that translate gate settings. `cmd` finds
 * its folder itself, because it accepts a path as well as an instance name.
 */
#include "quolctl/commands/server_ops.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/signals.hpp"
#include "host/term.hpp"
#include "host/unicode.hpp"
#include "manage/foundation/util.hpp"
#include "manage/server/backup.hpp"
#include "manage/server/console.hpp"
#include "manage/server/gate.hpp"
#include "manage/server/logs.hpp"
#include "manage/server/port.hpp"
#include "manage/server/preflight.hpp"
#include "manage/server/status.hpp"
#include "manage/server/update.hpp"
#include "quolctl/run.hpp"

namespace quol::cli::server_cmd {

namespace stdfs = std::filesystem;

namespace {

// The sink refers to `out` and does not copy it, so the output must outlive the sink, including
// those stored in port options.
ops::TextSink sink_of(Output& out) {
  return [&out](std::string_view text) {
    write(out, text);
    // Outside programs write to the same standard output; what came before them goes first.
    (void)flush(out);
  };
}

std::chrono::nanoseconds timeout_of(std::uint64_t seconds) {
  // The largest whole number of seconds a nanosecond count can hold: 9,223,372,036 with a 64-bit
  // count.
  constexpr std::uint64_t kMax =
      static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000'000);
  // The clamp comes before the cast, so a huge value cannot turn negative or overflow when the
  // seconds are multiplied into nanoseconds.
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kMax)));
}

// Leaves out `settings.gate` and `settings.mark`, which belong to the port flow; port_options
// copies them.
ops::GateOptions gate_options(const GateSettings& settings) {
  ops::GateOptions options;
  options.tests = settings.tests;
  options.boot_timeout = settings.boot_timeout;
  options.test_timeout = settings.test_timeout;
  options.gate_port = settings.gate_port;
  options.instance_mods = settings.instance_mods;
  return options;
}

// The port flow's settings: the instance's lab gate with the gate options, the two switches, and
// its warnings on standard error.
ops::PortOptions port_options(const instance::Instance& instance, const GateSettings& settings,
                              Outputs& outputs) {
  ops::PortOptions options;
  // The runner is set even when `settings.gate` is off; the switch travels separately in
  // `options.gate`.
  options.gate_runner = ops::lab_gate(instance, gate_options(settings), sink_of(outputs.out));
  options.warn = sink_of(outputs.err);
  options.gate = settings.gate;
  options.mark = settings.mark;
  return options;
}

}  // namespace

Result<stdfs::path> server_folder_of(std::string_view name) {
  // A bare `labs` is taken as an instance name even if a folder `labs` exists here; `./labs` means
  // the folder. A path that names no folder falls through to the instance lookup, so its error
  // comes from there.
  const bool path_like = name.find('/') != std::string_view::npos || name.starts_with('.');
  if (path_like && util::is_folder(stdfs::path(name)))
    return stdfs::path(name);
  const instance::Instance loaded = QUOL_TRY(instance::load(name));
  return loaded.dir;
}

HandlerResult preflight(Output& out, const instance::Instance& instance) {
  const std::vector<preflight::PreflightCheck> checks = preflight::run_checks(instance);
  const preflight::Report report = preflight::report(instance.name, checks);
  write(out, report.text);
  return report.failed ? 1 : 0;
}

HandlerResult status(Output& out, const instance::Instance& instance) {
  return ops::status(instance, sink_of(out));
}

HandlerResult logs(Output& out, const instance::Instance& instance, const Command::Logs& args) {
  // The braces fill LogsOptions by position, so this order must follow its declaration.
  const ops::LogsOptions options{args.lines, args.follow, args.quol, args.run};
  // A server's log carries what players typed (their names, their chat): on a terminal each line
  // passes the output's gate. Piped or redirected, the lines go on as the log holds them, for
  // the program that reads them.
  const bool terminal = host::term::is_terminal(::fileno(out.file));
  // The callback returns false once the output has recorded a failure. `now` asks for a flush, so
  // lines without it may stay buffered.
  auto shown = ops::logs(instance, options, [&out, terminal](std::string_view line, bool now) {
    if (terminal)
      write(out, line);
    else
      write_verbatim(out, line);
    write(out, "\n");
    if (now)
      (void)flush(out);
    return !out.failure.has_value();
  });
  if (!shown)
    return std::unexpected(ErrorChain(shown.error()));
  return 0;
}

HandlerResult backup(Output& out, const instance::Instance& instance) {
  auto archive = ops::backup(instance, sink_of(out));
  if (!archive)
    return std::unexpected(ErrorChain(archive.error()));
  return 0;
}

HandlerResult port(Outputs& outputs, const instance::Instance& instance,
                   const Command::Port& args) {
  // Marking is opt-in here: without `--mark` the gate still boots but `mark` is false. `update`
  // starts from true and has `--no-mark` instead.
  ops::PortOptions options =
      port_options(instance, gate_settings(args.gate, !args.no_gate, args.mark), outputs);
  options.definitions = args.defs;
  auto code = ops::port(instance, args.old, args.new_, options, sink_of(outputs.out));
  if (!code)
    return std::unexpected(ErrorChain(code.error()));
  return *code;
}

HandlerResult update(Outputs& outputs, const instance::Instance& instance,
                     const Command::Update& args) {
  ops::UpdateOptions options;
  options.dry_run = args.dry_run;
  options.new_exe = args.new_exe;
  options.old = args.old;
  options.no_port = args.no_port;
  options.port =
      port_options(instance, gate_settings(args.gate, !args.no_gate, !args.no_mark), outputs);
  // Passed as a callback so that ops::update decides when the lock is taken. Its errors are util
  // errors, so a failure to take the lock is rebuilt as Busy with the same text; on success,
  // ownership moves to the caller.
  const ops::DataFolderLockTaker take_lock =
      [&outputs]() -> Result<std::optional<data_folder::DataFolderLock>> {
    auto held = take_data_folder_lock(outputs.err);
    if (!held)
      return std::unexpected(util::error_new(ErrorCode::Busy, held.error().text()));
    return std::move(*held);
  };
  auto code = ops::update(instance, options, take_lock, sink_of(outputs.out));
  if (!code)
    return std::unexpected(ErrorChain(code.error()));
  return *code;
}

HandlerResult cmd(Outputs& outputs, const Command::Cmd& args) {
  // QUOL_TRY returns from the enclosing function, so the lambda collects every early error as a
  // util error, and the wrapping happens once, after the call.
  auto run = [&]() -> Result<int> {
    const stdfs::path dir = QUOL_TRY(server_folder_of(args.name));
    if (!util::is_folder(dir / "quol")) {
      return std::unexpected(util::error_new(
          ErrorCode::NotFound,
          fmt::format("{} has no quol/ folder (deploy Quol first)", util::path_display(dir))));
    }
    // Built before anything is sent, so a request that cannot be formed ends here.
    const std::string request =
        QUOL_TRY(console::request_text(join_command_line(args.line), args.source, args.complete));
    // Kept as a result and not unwrapped yet, because an interrupt and a time-out have exit codes
    // of their own. Other errors leave through QUOL_TRY further down.
    auto answer_text = console::send(dir, request, timeout_of(args.timeout));
    // Interrupted while it waited: the request is withdrawn; the command ends as the signal
    // asked, without a message.
    if (!answer_text && answer_text.error().code == ErrorCode::Canceled &&
        host::signals::interrupted())
      return host::signals::interrupt_exit_code(host::signals::interrupt_signal());
    if (!answer_text && answer_text.error().code == ErrorCode::Timeout) {
      print(outputs.err,
            "quolctl: no answer within {} s{} (is the server running with Quol, Quol.Chat and at "
            "least one mod loaded?)\n",
            args.timeout,
            console::picked_up(answer_text.error()) ? " although the file was picked up" : "");
      return 2;
    }
    const std::string text = QUOL_TRY(std::move(answer_text));
    // The answer as the server wrote it, for a program to read: its strings may hold any
    // character and its tokens carriage returns, which the output's gate would change.
    if (args.json) {
      // Trailing white space is cut and one newline added, so the output has a single line end.
      // This happens before parsing, so an answer that does not parse is still shown.
      write_verbatim(outputs.out, host::unicode::trim_end(text));
      write_verbatim(outputs.out, "\n");
    }
    // Parsed with `--json` too, since `answer.ok` decides the exit code in both modes.
    const console::Answer answer = QUOL_TRY(console::parse_answer(text));
    if (!args.json) {
      for (const console::AnswerLine& line : answer.lines)
        print(line.error ? outputs.err : outputs.out, "{}\n", line.text);
    }
    return answer.ok ? 0 : 1;
  };
  auto code = run();
  if (!code)
    return std::unexpected(ErrorChain(code.error()));
  return *code;
}

HandlerResult gate(Output& out, const instance::Instance& instance, const Command::Gate& args) {
  // Just the gate's own fields get through: gate_options drops the `gate` and `mark` switches.
  auto code = ops::gate(instance, gate_options(gate_settings(args.gate)),
                        args.baseline ? ops::Baseline::Record : ops::Baseline::Skip, sink_of(out));
  if (!code)
    return std::unexpected(ErrorChain(code.error()));
  return *code;
}

}  // namespace quol::cli::server_cmd
