/*
 * Carries out the creation, check, installation and removal of runtime bundles and prints their
 * result lines, handing failures back as errors. An install first resolves and vets the game
 * folder, then runs the transaction, prints a summary from its receipt and writes the active
 * profile again; a late interrupt is honoured after that. Removal starts with the same folder
 * check. The functions that take a `GameInstall` expect this check to be done already. Both
 * operations report through one kind of progress sink, whose counter belongs to the caller and
 * lasts for one run.
 */
#include "quolctl/commands/bundle.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/process.hpp"
#include "host/signals.hpp"
#include "host/unicode.hpp"
#include "manage/bundle/create.hpp"
#include "manage/bundle/verify.hpp"
#include "manage/foundation/shown_text.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/foundation/util.hpp"
#include "manage/game/game_install.hpp"
#include "manage/install/receipt.hpp"
#include "manage/install/transaction.hpp"
#include "manage/install/uninstall.hpp"
#include "manage/placement/removal.hpp"
#include "manage/profiles/reapply.hpp"
#include "manage/records/data_folder.hpp"

namespace quol::cli::bundle_cmd {

namespace {

// The words of a text split at white space.
std::vector<std::string_view> words_of(std::string_view text) {
  // The words are views into `text`, so the text must outlive them.
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  // Byte offset at which the current word began, or `npos` between words. Runs of white space
  // therefore yield no empty words.
  std::size_t start = std::string_view::npos;
  while (pos < text.size()) {
    // `decode_next` moves `pos` past the character, which can be several bytes long. The old
    // position is kept because a word ends before its white space.
    const std::size_t here = pos;
    const char32_t c = host::unicode::decode_next(text, pos);
    if (host::unicode::is_white_space(c)) {
      if (start != std::string_view::npos)
        words.push_back(text.substr(start, here - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  // A word that reaches the end of the text has no white space to close it: in "ab 17" the "17" is
  // added here.
  if (start != std::string_view::npos)
    words.push_back(text.substr(start));
  return words;
}

// A decimal signed 64-bit integer with an optional leading sign.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A sign alone, or a second sign ("+-5"), is no number.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9')
    return std::nullopt;
  // `std::from_chars` takes a leading minus but no plus, so just the minus is put back: "+5" is
  // read as "5" and "-5" as "-5". Converting with the sign in place also lets the smallest 64-bit
  // value through, whose digits alone would overflow.
  std::string number = negative ? "-" : "";
  number += digits;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Two refusals: a number outside 64 bits sets `ec`, and trailing text as in "12x" leaves `end`
  // short of the last byte.
  if (ec != std::errc() || end != number.data() + number.size())
    return std::nullopt;
  return value;
}

// The commit of the current folder's HEAD, with --git and --epoch taking precedence.
std::expected<bundle::CommitStamp, ErrorChain> commit_stamp(const std::optional<std::string>& git,
                                                            std::optional<std::int64_t> epoch) {
  // With both values given git is not started, so a bundle can be made outside a repository or
  // without git installed.
  if (git && epoch)
    return bundle::CommitStamp{*git, *epoch};
  host::process::Command command("git");
  // Prints one line with the abbreviated hash and the committer time in seconds since 1970, such
  // as "1a2b3c4 1700000000". Seven digits are a minimum; git uses more where seven would be
  // ambiguous.
  command.arg("log").arg("-1").arg("--format=%h %ct").arg("--abbrev=7");
  // Git gets no input to wait for, and its own messages are captured instead of mixing with this
  // command's output.
  command.in = host::process::Stdio::null();
  command.out = host::process::Stdio::pipe();
  command.err = host::process::Stdio::pipe();
  auto output = host::process::run_captured(std::move(command));
  // Git could not be run at all. A git that ran and failed, as outside a repository, is handled
  // further down.
  if (!output) {
    return std::unexpected(ErrorChain(host::describe(output.error())).with_context("running git"));
  }
  // Must stay alive until the return, since `words` points into it.
  const std::string text = host::unicode::lossy_utf8(output->out);
  const auto words = words_of(text);
  // The count guards `words[1]` here and `words[0]` in the return: a time exists just when there
  // were two words.
  const std::optional<std::int64_t> time = words.size() >= 2 ? parse_i64(words[1]) : std::nullopt;
  // This applies even if one of the two options was given, because the other half still has to
  // come from git.
  if (!output->status.success() || !time) {
    auto cwd = host::fs::current_dir();
    const std::string where = cwd ? util::path_display(*cwd) : std::string(".");
    return std::unexpected(
        ErrorChain(fmt::format("no git commit in {} (pass --git and --epoch)", where)));
  }
  return bundle::CommitStamp{git ? *git : std::string(words[0]), epoch ? *epoch : *time};
}

// The first `count` bytes of a text, shortened so that no character is cut in two.
std::string_view first_bytes(std::string_view text, std::size_t count) {
  if (text.size() <= count)
    return text;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back until it stands
  // before a first byte. For "aé" (61 C3 A9) and a count of 2, the byte at 2 is A9, the count
  // drops to 1 and "a" is returned. `text[count]` exists because the text is longer than `count`.
  while (count > 0 && (static_cast<unsigned char>(text[count]) & 0xC0) == 0x80)
    --count;
  return text.substr(0, count);
}

}  // namespace

// The stamp is settled before the bundle is started, so a missing commit ends the command without
// any bundle work. The zero returned at the end is the exit code.
HandlerResult create(Output& output, const std::filesystem::path& stage,
                     const std::filesystem::path& out, const std::optional<std::string>& git,
                     std::optional<std::int64_t> epoch) {
  auto stamp = commit_stamp(git, epoch);
  if (!stamp)
    return std::unexpected(std::move(stamp.error()));
  auto created = bundle::create_verified_bundle(stage, out, *stamp);
  if (!created)
    return std::unexpected(ErrorChain(created.error()));

  const RuntimeManifest& manifest = created->manifest;
  // Sum of the file sizes the manifest states, not the size of the archive.
  std::uint64_t unpacked = 0;
  for (const RuntimeFile& file : manifest.files)
    unpacked += file.size;
  std::string names;
  for (const auto& [name, component] : manifest.components) {
    if (!names.empty())
      names += ", ";
    names += name;
  }
  print(output, "bundle {} ({} files, {} unpacked, components {})\n",
        util::path_display(created->path), manifest.files.size(), util::format_size(unpacked),
        names);
  print(output, "sha256 {}\n", created->sha256);
  return 0;
}

// Nothing is printed until the whole check has passed; a failed one yields just the error.
HandlerResult verify(Output& output, const std::filesystem::path& zip) {
  auto manifest = bundle::verify_bundle_entry(zip, bundle::silent_progress());
  if (!manifest)
    return std::unexpected(ErrorChain(manifest.error()));
  // The manifest's texts come with the bundle: each is shown on its line, a line break or an
  // escape sequence in it replaced (the name padded as read).
  using util::without_control_characters;
  print(output, "ok: {} {} files, every size and sha256 matches quol-runtime.json\n",
        without_control_characters(manifest->version), manifest->files.size());
  for (const auto& [name, component] : manifest->components) {
    // Files name their component, not the other way round, so they are counted afresh for each
    // one; a component without files shows 0.
    std::size_t count = 0;
    for (const RuntimeFile& file : manifest->files)
      count += file.component == name ? 1 : 0;
    std::string sides;
    for (InstallSide side : component.sides) {
      if (!sides.empty())
        sides += ',';
      sides += json::enum_name(side);
    }
    print(output, "  {} {} files  {} {}{}\n",
          without_control_characters(host::unicode::pad_right(name, 13)),
          host::unicode::pad_left(std::to_string(count), 4), host::unicode::pad_right(sides, 14),
          component.default_ ? "default" : "optional",
          component.description ? "  " + without_control_characters(*component.description)
                                : std::string());
  }
  // Shared by both sides. The hash is shortened to 12 bytes at a character border, because it is
  // text from the manifest and need not be plain hex digits.
  auto print_builds = [&output](std::string_view side, const std::vector<RuntimeBuild>& builds) {
    for (const RuntimeBuild& build : builds) {
      print(output, "  verified {} build {}{}\n", side,
            without_control_characters(first_bytes(build.sha256, 12)),
            build.steam_build ? fmt::format(" (steam build {})",
                                            without_control_characters(*build.steam_build))
                              : std::string());
    }
  };
  print_builds("server", manifest->builds.server);
  print_builds("client", manifest->builds.client);
  return 0;
}

namespace {

constexpr std::string_view kInstaller = "quolctl 0.2.0-dev";

// Whether a progress text is a step, shown only as its tenth rises.
bool is_step(std::string_view text) {
  // The prefixes must match the wording of the code that reports progress. A text that no longer
  // matches is printed in full each time instead of by tenths. "installed dinput8" has no space at
  // its end, so it also matches longer file names.
  for (std::string_view prefix :
       {"verified ", "staged ", "installed quol/", "installed dinput8", "removed "}) {
    if (text.starts_with(prefix))
      return true;
  }
  return false;
}

// The tenth of a fraction, truncated toward zero: 0 for not a number, held at the 32-bit range.
std::int32_t tenth_of(float fraction) {
  const float tenths = fraction * 10.0f;
  // Tested first because comparisons with NaN are false, so it would pass both range checks and
  // reach the cast.
  if (std::isnan(tenths))
    return 0;
  // As a float this literal is 2147483648, the first value that no longer fits, so `>=` stops
  // exactly what the cast below could not represent.
  if (tenths >= 2147483647.0f)
    return 2147483647;
  // The result is written as a subtraction because 2147483648 is no valid `int` literal to negate.
  if (tenths <= -2147483648.0f)
    return -2147483647 - 1;
  // Cuts off the fraction: 0.37 gives 3.7 and then 3.
  return static_cast<std::int32_t>(tenths);
}

// The word for what a replaced file was, empty if the receipt has no class for it. The switch has
// no default, so a compiler can warn when a new class lacks a word.
std::string_view class_word(const std::optional<ReplacedClass>& class_) {
  if (!class_)
    return "";
  switch (*class_) {
    case ReplacedClass::Quol:
      return "quol";
    case ReplacedClass::ShroudForge:
      return "shroudforge";
    case ReplacedClass::Emf:
      return "emf";
    case ReplacedClass::Unknown:
      return "unknown";
    case ReplacedClass::File:
      return "file";
  }
  return "";
}

// Spelled like the enumerators. `print_install_summary` passes over adopted files before it calls
// this, so "Adopted" does not appear in its lines.
std::string_view action_word(ReplaceAction action) {
  switch (action) {
    case ReplaceAction::Chained:
      return "Chained";
    case ReplaceAction::BackedUp:
      return "BackedUp";
    case ReplaceAction::Replaced:
      return "Replaced";
    case ReplaceAction::Adopted:
      return "Adopted";
  }
  return "";
}

// The lines on the game folder's active profile written again for the new runtime: a failure
// is only a note (the install stands), an unchanged generation gets no "written again" line.
std::vector<std::string> reapply_lines(const std::filesystem::path& data_folder,
                                       const GameInstall& game) {
  // The generation has to be read before the profile is applied again, to have something to
  // compare with. A missing or unreadable file leaves it empty, which differs from any generation,
  // so the "written again" line is then printed.
  std::optional<std::uint64_t> before;
  if (auto file = profile::read_profile_file(game.path); file && *file)
    before = (*file)->generation;
  auto reapplied = profile::reapply_active_profile(data_folder, game);
  if (!reapplied) {
    return {fmt::format("  note: the active profile was not written again for this runtime: {}",
                        reapplied.error().message)};
  }
  std::vector<std::string> lines;
  // Success without an activation: there is nothing to tell, and the list stays empty.
  if (!*reapplied)
    return lines;
  const Activation& activation = **reapplied;
  if (before != activation.generation) {
    lines.push_back(fmt::format("  profile {} written again for this runtime (generation {})",
                                activation.profile_id, activation.generation));
  }
  // Notes and kept placements are listed even when the generation did not change.
  for (const std::string& note : activation.kept_files)
    lines.push_back(fmt::format("  note: {}", note));
  for (const std::string& note : activation.warnings)
    lines.push_back(fmt::format("  note: {}", note));
  for (const RetainedPlacement& kept : activation.retained) {
    lines.push_back(fmt::format("  kept {}: {}{}", util::path_display(kept.path), kept.reason,
                                kept.may_run ? " (this mod may still run)" : ""));
  }
  return lines;
}

}  // namespace

// Resolves the folder first and applies the check to the resolved path, so the refusal names the
// folder that would be changed. On success the caller gets the `GameInstall` the later steps need.
Result<GameInstall> refuse_steam_library(const std::filesystem::path& dir, RealGame real) {
  GameInstall game = QUOL_TRY(game::resolve_game_folder_with_roots(dir));
  const std::string shown = util::path_display(game.path);
  // The added slash makes the library folder itself match as well: "/x/steamapps/common" has no
  // slash after "common" until one is appended.
  if (real == RealGame::Refuse && (shown + "/").find("/steamapps/common/") != std::string::npos) {
    return std::unexpected(util::error_new(
        ErrorCode::Refused,
        fmt::format("{} is inside a Steam library (the real game): add --real to change it",
                    shown)));
  }
  return game;
}

// The sink keeps references to `output` and `state`, so both must outlive it. The caller starts
// `state` at -1 for each run; a value left from an earlier run would hold back lines.
bundle::ProgressSink print_progress(Output& output, std::int32_t& state) {
  return bundle::ProgressSink{
      [&output, &state](std::optional<float> fraction, std::string_view text) {
        // A progress text is one line; the names in it (an archive's entries, a bundle's
        // files) never start one of their own.
        if (!is_step(text)) {
          print(output, "  {}\n", util::without_control_characters(text));
          return;
        }
        // A step without a fraction becomes -1, which is not above any state a run can have, so it
        // is not printed.
        const std::int32_t value = fraction ? tenth_of(*fraction) : -1;
        // Prints a step just when its tenth exceeds the highest shown so far. After 0.31 has
        // printed 30%, 0.38 is also 3 and stays silent, and 0.42 prints 40%. A fraction that falls
        // back prints nothing.
        if (value <= state)
          return;
        state = value;
        // Widened before the multiplication, since a tenth held at the 32-bit limit would overflow
        // when multiplied by 10.
        print(output, "  {:>3}% {}\n", static_cast<std::int64_t>(value) * 10,
              util::without_control_characters(text));
      },
      // A run under an interrupt guard (the install from its first change to its receipt)
      // takes Ctrl-C, a closed terminal or a kill as the request to stop.
      [] { return host::signals::interrupted(); }};
}

void print_install_summary(Output& output, const InstallReceipt& receipt,
                           const std::filesystem::path& game_folder) {
  // The version and component names come from the bundle's manifest: each is shown on its
  // line, a line break or an escape sequence in it replaced.
  print(output, "installed Quol {} into {} ({} side, install id {})\n",
        util::without_control_characters(receipt.runtime.version),
        util::path_display(game_folder), receipt.side == InstallSide::Server ? "server" : "client",
        receipt.install_id);
  print(output, "  components {}; {} files; receipt {}\n",
        util::without_control_characters(fmt::format("{}", fmt::join(receipt.runtime.components,
                                                                      ", "))),
        receipt.files.size(), util::path_display(install::receipt_path(game_folder)));
  // Adopted files are summed up in one line and passed over in the loop below, so no file is
  // reported twice.
  const auto adopted =
      std::ranges::count(receipt.replaced, ReplaceAction::Adopted, &ReplacedFile::action);
  if (adopted > 0) {
    print(output,
          "  adopted {} file(s) that were already there with the bundle's bytes (uninstall "
          "leaves them)\n",
          adopted);
  }
  for (const ReplacedFile& entry : receipt.replaced) {
    if (entry.action == ReplaceAction::Adopted)
      continue;
    // The chained name and the backup are independent: either, both or neither may follow the
    // path.
    print(output, "  replaced {} ({}, {}){}{}\n", entry.path, class_word(entry.class_),
          action_word(entry.action),
          entry.chain_path ? fmt::format(" -> chained as {}", *entry.chain_path) : "",
          entry.backup ? fmt::format(", backup {}", *entry.backup) : "");
  }
}

// The order matters: the data folder is resolved before anything is changed, and the summary and
// the profile come after the install has succeeded. `QUOL_TRY` returns at the first failure, so no
// summary appears for a failed install.
Result<void> install_into_game(Output& output, const GameInstall& game,
                               const std::filesystem::path& zip,
                               const std::optional<std::vector<std::string>>& components,
                               install::ShroudForgeSwitch switch_from_shroudforge) {
  const std::filesystem::path data_folder = QUOL_TRY(paths::resolve_data_folder());
  print(output, "installing {} into {} ({})\n", util::path_display(zip),
        util::path_display(game.path), game.kind == GameKind::Server ? "server" : "client");
  // Below the first tenth, so that a step at 0% is shown.
  std::int32_t state = -1;
  const install::InstallRequest request{components, std::string(kInstaller),
                                        switch_from_shroudforge};
  const InstallReceipt receipt = QUOL_TRY(
      install::install_bundle(data_folder, game, zip, request, print_progress(output, state)));
  print_install_summary(output, receipt, game.path);
  // Trouble with the profile arrives here as lines of text, not as an error, so the function still
  // reports success.
  for (const std::string& line : reapply_lines(data_folder, game))
    print(output, "{}\n", line);
  return {};
}

// For callers that have already resolved and vetted the folder; `install_front` does that first
// and then comes here.
HandlerResult install_and_finish(Output& output, const GameInstall& game,
                                 const std::filesystem::path& zip,
                                 const std::optional<std::vector<std::string>>& components,
                                 install::ShroudForgeSwitch switch_from_shroudforge) {
  if (auto installed = install_into_game(output, game, zip, components, switch_from_shroudforge);
      !installed)
    return std::unexpected(ErrorChain(installed.error()));
  // An interrupt that came after the install's last chance to cancel: the install is whole,
  // and the command ends as an interrupted one does.
  if (const int signal_number = host::signals::interrupt_signal())
    host::signals::end_by_signal(signal_number);
  return 0;
}

// The folder check comes before the install is begun, so a refused folder is left untouched.
HandlerResult install_front(Output& output, const std::filesystem::path& zip,
                            const std::filesystem::path& dir,
                            const std::optional<std::vector<std::string>>& components,
                            install::ShroudForgeSwitch switch_from_shroudforge, RealGame real) {
  auto game = refuse_steam_library(dir, real);
  if (!game)
    return std::unexpected(ErrorChain(game.error()));
  return install_and_finish(output, *game, zip, components, switch_from_shroudforge);
}

// Prints the main result but not the files in `outcome.kept`; the caller receives the outcome and
// has to report those itself, as `uninstall_front` does.
Result<install::UninstallOutcome> uninstall_game(Output& output, const GameInstall& game) {
  const std::filesystem::path data_folder = QUOL_TRY(paths::resolve_data_folder());
  std::int32_t state = -1;
  // `remove_engine_placements` is handed in as a callback, so the removal of engine placements
  // runs as part of the uninstall and not as a separate step here.
  install::UninstallOutcome outcome =
      QUOL_TRY(install::uninstall(data_folder, game, print_progress(output, state),
                                    engine_mods::remove_engine_placements));
  print(output,
        "uninstalled Quol from {}: {} file(s) removed, restored {}, {} file(s) that were there "
        "before left in place; quol/ kept\n",
        util::path_display(game.path), outcome.removed,
        outcome.restored.empty() ? std::string("nothing")
                                 : fmt::format("{}", fmt::join(outcome.restored, ", ")),
        outcome.adopted.size());
  return outcome;
}

HandlerResult uninstall_front(Output& output, const std::filesystem::path& dir, RealGame real) {
  auto game = refuse_steam_library(dir, real);
  if (!game)
    return std::unexpected(ErrorChain(game.error()));
  auto outcome = uninstall_game(output, *game);
  if (!outcome)
    return std::unexpected(ErrorChain(outcome.error()));
  // Files changed since the install are no failure: they are listed, and the exit code stays 0.
  if (!outcome->kept.empty())
    print(output, "  changed since the install, left in place: {}\n",
          fmt::join(outcome->kept, ", "));
  return 0;
}

}  // namespace quol::cli::bundle_cmd
