/*
 * Runs the client commands in one pattern: find the game folder, call the library operation, print
 * its result, and hand a failure back as an ErrorChain. The four commands that change the folder
 * go through find_client_folder, which holds the real-game refusal, while status takes
 * status_folder and skips it. For status, gather_status collects the facts into a StatusView and
 * print_status turns that into labelled lines. No state is kept between calls, so each command
 * finds its folder again.
 */
#include "quolctl/commands/client.hpp"

#include <array>
#include <variant>

#include <fmt/format.h>

#include "manage/chain/list.hpp"
#include "manage/foundation/shown_text.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/foundation/util.hpp"
#include "manage/game/client_status.hpp"
#include "manage/game/game_install.hpp"
#include "manage/install/installed_runtime.hpp"
#include "manage/profiles/activation.hpp"
#include "manage/profiles/active_status.hpp"
#include "manage/profiles/play_once.hpp"
#include "manage/profiles/reapply.hpp"
#include "manage/records/data_folder.hpp"

namespace quol::cli::client_cmd {

namespace stdfs = std::filesystem;

namespace {

// Looks the name up by the enumerator's number, so the table has to stay in the declaration order
// of EngineKind. A new kind inserted in the middle needs its name at the same position, and the
// array size raised with it; otherwise later kinds show the wrong name.
std::string_view engine_kind_display(EngineKind kind) {
  static constexpr std::array<std::string_view, 21> kNames = {"None",
                                                              "Quol",
                                                              "ShroudForge",
                                                              "Emf",
                                                              "Eml",
                                                              "Set",
                                                              "Enshwick",
                                                              "Greeneye",
                                                              "Shroudtopia",
                                                              "Flame",
                                                              "Shroudlink",
                                                              "Ember",
                                                              "ModLoaderProxy",
                                                              "UltimateAsiLoader",
                                                              "Aldrich",
                                                              "LiveMap",
                                                              "SharedXp",
                                                              "ReShade",
                                                              "ChainLoader",
                                                              "Unknown",
                                                              "NotDll"};
  // The cast makes a negative value a very large index, so the one upper check covers both ends: 1
  // gives "Quol", 20 gives "NotDll", and 21 or more gives "Unknown".
  const auto index = static_cast<std::size_t>(kind);
  return index < kNames.size() ? kNames[index] : "Unknown";
}

// The switch has no default label, so a compiler can warn when a new mode lacks a case. Invalid
// and a number outside the enumeration both leave the switch and share the last return.
std::string_view boot_mode_display(BootProfileMode mode) {
  switch (mode) {
    case BootProfileMode::Legacy:
      return "Legacy";
    case BootProfileMode::Active:
      return "Active";
    case BootProfileMode::Once:
      return "Once";
    case BootProfileMode::NoMods:
      return "NoMods";
    case BootProfileMode::Invalid:
      break;
  }
  return "Invalid";
}

// The return after the switch is reached only by a value outside the three enumerators, which is
// then shown as "Copy".
std::string_view path_mode_display(PathMode mode) {
  switch (mode) {
    case PathMode::Z:
      return "Z";
    case PathMode::Native:
      return "Native";
    case PathMode::Copy:
      return "Copy";
  }
  return "Copy";
}

// The placements an activation or deactivation left in place, then the advice on them when
// there was any.
void print_retained(Output& output, const std::vector<RetainedPlacement>& retained) {
  for (const RetainedPlacement& kept : retained) {
    print(output, "  kept {}: {}{}\n", util::path_display(kept.path), kept.reason,
          kept.may_run ? " (this mod may still run in its own loader)" : "");
  }
  // The advice is printed once for the whole list, and an empty list prints nothing at all.
  if (!retained.empty())
    print(output,
          "  review or move these folders with the game closed; Quol does not remove them\n");
}

// The first client install Steam knows, in discovery order.
Result<GameInstall> first_steam_client() {
  // The loop variable is a non-const reference so that the found entry can be moved out instead of
  // copied.
  for (GameInstall& install : game::discover_steam_installs()) {
    if (install.kind == GameKind::Client)
      return std::move(install);
  }
  // Reached both when Steam has no install of the game and when it has only dedicated servers.
  return std::unexpected(util::error_new(ErrorCode::NotFound,
                                         "no Enshrouded client in any Steam library (pass --dir)"));
}

// The client folder `client status` reports on: a given folder as it is, else the first client
// Steam knows.
Result<GameInstall> status_folder(const std::optional<stdfs::path>& dir) {
  // A given folder that does not resolve ends in its own error; there is no fall back to the Steam
  // search, which could report on a folder the user did not name.
  if (dir)
    return game::resolve_game_folder_with_roots(*dir);
  return first_steam_client();
}

// What `client status` shows: the collected status, with the install inspection when it went
// through (none when it failed and the receipt was read plainly instead).
struct StatusView {
  game::ClientStatus status;
  // When this is empty, the dinput8 line shows "?", no changed-file count is given, and the
  // missing and upgrade lines are left out.
  std::optional<install::InstalledRuntime> inspected;
};

// Gathers, for the status collector, what the subsystems above it know about the folder.
StatusView gather_status(const stdfs::path& data_folder, const GameInstall& game) {
  StatusView view;
  game::GatheredParts parts;
  if (auto inspected = install::inspect_installed_runtime(data_folder, game)) {
    // The receipt has to be copied before the next statement, which moves the whole inspection
    // into the view.
    parts.runtime.receipt = inspected->receipt;
    view.inspected = std::move(*inspected);
  } else {
    // A failed inspection is not an error of the command: the plain description takes its place,
    // so the installed line can still be printed from a receipt.
    parts.runtime = game::plain_runtime_description(game.path);
  }
  // A profile file that cannot be read counts as none.
  if (auto active = profile::active_profile_status(data_folder, game)) {
    // At most one of the two fields is set: an id for a profile active from this data folder, or
    // the id and folder of one active from another. In the remaining case both stay empty.
    if (const auto* here = std::get_if<profile::ActiveHere>(&*active))
      parts.active_profile_id = here->id;
    else if (const auto* other = std::get_if<profile::ActiveElsewhere>(&*active))
      parts.active_profile = game::ForeignProfile{other->id, other->data_folder};
  }
  // Has to come after the receipt and the active id are filled in, since it takes both, and before
  // parts is moved into the collector below.
  parts.mods_needing_newer_quol =
      profile::active_profile_summary(data_folder, parts.runtime.receipt, parts.active_profile_id);
  view.status = game::client_status_for_dir(game, std::move(parts));
  return view;
}

// Tells three cases apart: "?" when the proxy could not be looked at, "None" when there is no DLL
// identity, and otherwise the kind with its optional extras. A Quol proxy with version 1.2 and
// description "loader" gives "Quol 1.2 (loader)".
std::string proxy_line(const std::optional<install::InstalledRuntime>& inspected) {
  if (!inspected || std::holds_alternative<install::ProxyUnreadable>(inspected->proxy))
    return "?";
  const auto* identity = std::get_if<pe::DllIdentity>(&inspected->proxy);
  if (identity == nullptr)
    return "None";
  std::string line(engine_kind_display(identity->kind));
  if (identity->proxy_version)
    line += " " + *identity->proxy_version;
  if (identity->description)
    line += fmt::format(" ({})", *identity->description);
  return line;
}

void print_status(Output& output, const stdfs::path& data_folder, const GameInstall& game,
                  const StatusView& view) {
  const game::ClientStatus& status = view.status;
  // Every value below was read from a file of the game folder or the data folder: each is shown
  // on its line, a line feed or an escape sequence in it replaced.
  print(output, "client    {} ({}, {}, install id {})\n",
        util::without_control_characters(util::path_display(game.path)), game.exe,
        display_name(game.platform), util::without_control_characters(game.id));
  print(output, "build     {}{}\n", util::without_control_characters(game.build_id.value_or("?")),
        game.prefix ? fmt::format(", prefix {}", util::without_control_characters(
                                                     util::path_display(*game.prefix)))
                    : "");
  print(output, "dinput8   {}\n", util::without_control_characters(proxy_line(view.inspected)));
  if (const auto& receipt = status.runtime.receipt) {
    // Without an inspection the count falls back to 0, so a missing "changed since" suffix can
    // also mean that the files were not compared.
    const std::size_t changed = view.inspected ? view.inspected->changed_files.size() : 0;
    print(output, "quol      {} installed {} ({}), components {}{}\n",
          util::without_control_characters(receipt->runtime.version),
          util::without_control_characters(receipt->installed),
          util::without_control_characters(receipt->installer.value_or("?")),
          util::without_control_characters(
              fmt::format("{}", fmt::join(receipt->runtime.components, ", "))),
          changed != 0 ? fmt::format("; {} file(s) changed since", changed) : "");
    // The list is optional and may also be present but empty; both checks are needed to avoid an
    // "off" line with no names.
    if (receipt->runtime.deselected && !receipt->runtime.deselected->empty()) {
      print(output, "off       {} (opt-outs; updates keep them off unless required)\n",
            util::without_control_characters(
                fmt::format("{}", fmt::join(*receipt->runtime.deselected, ", "))));
    }
  } else {
    print(output, "quol      not installed by the installer (no quol/.install.json)\n");
  }
  if (view.inspected && !view.inspected->missing_components.empty()) {
    print(output,
          "missing   {} (defaults or requirements of the installed bundle; `quolctl client "
          "install` adds them)\n",
          util::without_control_characters(
              fmt::format("{}", fmt::join(view.inspected->missing_components, ", "))));
  }
  if (view.inspected && view.inspected->newer_version) {
    print(output, "upgrade   {} is in {}\n",
          util::without_control_characters(*view.inspected->newer_version),
          util::path_display(paths::runtime_dir(data_folder)));
  }
  // A chain list that cannot be read shows no lines.
  if (auto list = chain::read_chain_list(game.path)) {
    // The two lists get different labels, "chain" and "dllmain", and each keeps the order in which
    // it was read.
    for (const chain::ChainEntry& entry : list->chain)
      print(output, "chain     {}\n", util::without_control_characters(entry.path));
    for (const chain::ChainEntry& entry : list->profile)
      print(output, "dllmain   {}\n", util::without_control_characters(entry.path));
  }
  print(output, "profile   {}\n",
        util::without_control_characters(
            status.active_profile_id.value_or("none (legacy layout: quol/mods)")));
  print(output, "running   {}{}\n", status.running ? "yes" : "no",
        status.pid ? fmt::format(" (pid {})", *status.pid) : "");
  if (status.steam_updating)
    print(output, "steam     updating or validating the game\n");
  if (status.play_once_pending)
    print(output, "play-once quol/play-once.ini is pending (the proxy has not consumed it)\n");
  // The launch line is for Proton installs only, and only when the collector filled in its Proton
  // part; absent launch options are passed on as empty text. The hint is added only when there is
  // one.
  if (game.platform == Platform::Proton && status.proton) {
    print(output, "launch    options {}; dinput8 override {}{}\n",
          util::quoted(status.proton->launch_options.value_or("")),
          status.proton->ok ? "yes" : "no",
          status.proton->hint ? fmt::format("; set the launch options to: {}", *status.proton->hint)
                              : "");
  }
  // Shows what the boot record says, which can differ from the profile line above. An Active
  // record with id "main" and generation 4 reads "profile Active main gen 4"; without an id, the
  // generation is left out too.
  if (const auto& boot = status.boot) {
    print(output, "boot      Quol {} at {} (pid {}), hooks {}, profile {}{}, play-once {}\n",
          util::without_control_characters(boot->quol),
          util::without_control_characters(boot->written), boot->pid, boot->hooks ? "yes" : "no",
          boot_mode_display(boot->profile.mode),
          boot->profile.id
              ? fmt::format(" {} gen {}", util::without_control_characters(*boot->profile.id),
                            boot->profile.generation)
              : "",
          boot->play_once ? util::without_control_characters(boot->play_once->mode)
                          : std::string("none"));
  }
}

}  // namespace

Result<GameInstall> find_client_folder(const std::optional<stdfs::path>& dir,
                                       bundle_cmd::RealGame real) {
  if (dir) {
    // The refusal runs before the kind check, so a dedicated server inside a Steam library is
    // reported as a Steam-library folder first, and as a server folder only once `real` allows it.
    GameInstall game = QUOL_TRY(bundle_cmd::refuse_steam_library(*dir, real));
    if (game.kind != GameKind::Client) {
      return std::unexpected(util::error_new(
          ErrorCode::InvalidArgument,
          fmt::format("{} is a dedicated server folder; use quolctl deploy or quolctl bundle "
                      "install",
                      util::path_display(game.path))));
    }
    return game;
  }
  GameInstall install = QUOL_TRY(first_steam_client());
  // No path check is needed here: the folder came from Steam's own list, so it counts as the real
  // game. The search runs first, so having no client is reported as not found even without `real`.
  if (real == bundle_cmd::RealGame::Refuse) {
    return std::unexpected(util::error_new(
        ErrorCode::Refused,
        fmt::format("{} is the real game folder: add --real to change it (or pass --dir to a "
                    "copy)",
                    util::path_display(install.path))));
  }
  return install;
}

HandlerResult status(Output& output, const std::optional<stdfs::path>& dir) {
  auto game = status_folder(dir);
  if (!game)
    return std::unexpected(ErrorChain(game.error()));
  auto data_folder = paths::resolve_data_folder();
  if (!data_folder)
    return std::unexpected(ErrorChain(data_folder.error()));
  const StatusView view = gather_status(*data_folder, *game);
  print_status(output, *data_folder, *game, view);
  // The exit code lets a script test whether the game runs without reading the text. A failure
  // earlier on returns an error instead of 3.
  return view.status.running ? 0 : 3;
}

HandlerResult install(Output& output, const stdfs::path& zip, const std::optional<stdfs::path>& dir,
                      const std::optional<std::vector<std::string>>& components,
                      install::ShroudForgeSwitch switch_from_shroudforge,
                      bundle_cmd::RealGame real) {
  auto game = find_client_folder(dir, real);
  if (!game)
    return std::unexpected(ErrorChain(game.error()));
  // Calls install_and_finish and not install_front, because find_client_folder has already applied
  // the refusal that install_front would add.
  return bundle_cmd::install_and_finish(output, *game, zip, components, switch_from_shroudforge);
}

HandlerResult uninstall(Output& output, const std::optional<stdfs::path>& dir,
                        bundle_cmd::RealGame real) {
  auto game = find_client_folder(dir, real);
  if (!game)
    return std::unexpected(ErrorChain(game.error()));
  // Only failure matters here, since uninstall_game has already printed the closing line with its
  // counts.
  if (auto outcome = bundle_cmd::uninstall_game(output, *game); !outcome)
    return std::unexpected(ErrorChain(outcome.error()));
  return 0;
}

HandlerResult activate(Output& output, const std::optional<std::string>& profile_id,
                       Deactivate deactivate, const std::optional<stdfs::path>& dir,
                       bundle_cmd::RealGame real) {
  auto game = find_client_folder(dir, real);
  if (!game)
    return std::unexpected(ErrorChain(game.error()));
  auto data_folder = paths::resolve_data_folder();
  if (!data_folder)
    return std::unexpected(ErrorChain(data_folder.error()));
  // Tested before the profile id, so when both are given the deactivation wins and the id is
  // ignored.
  if (deactivate == Deactivate::Yes) {
    auto outcome = profile::deactivate_profile(*data_folder, *game);
    if (!outcome)
      return std::unexpected(ErrorChain(outcome.error()));
    print(output, "deactivated: {} boots the legacy layout (quol/mods)\n",
          util::path_display(game->path));
    print_retained(output, outcome->retained);
    return 0;
  }
  // Checked after both folder lookups, so a folder error is reported ahead of a missing profile
  // name.
  if (!profile_id)
    return std::unexpected(
        ErrorChain(util::invalid_argument("name a profile (or pass --deactivate)")));
  auto activation = profile::activate_profile(*data_folder, *profile_id, *game);
  if (!activation)
    return std::unexpected(ErrorChain(activation.error()));
  print(output,
        "activated profile {} (generation {}) on {}: {} paths, {} folder(s) copied, fingerprint "
        "{}\n",
        activation->profile_id, activation->generation, util::path_display(game->path),
        path_mode_display(activation->path_mode), activation->copied, activation->fingerprint);
  print(output, "  {}\n", activation->profile_json);
  for (const std::string& note : activation->kept_files)
    print(output, "  note: {}\n", note);
  for (const std::string& note : activation->warnings)
    print(output, "  note: {}\n", note);
  print_retained(output, activation->retained);
  return 0;
}

HandlerResult play_once(Output& output, const std::string& mode,
                        const std::optional<std::string>& profile,
                        const std::optional<stdfs::path>& dir, bundle_cmd::RealGame real) {
  auto game = find_client_folder(dir, real);
  if (!game)
    return std::unexpected(ErrorChain(game.error()));
  // Used only in the messages; remove_flag and write_flag are given the game folder itself.
  const stdfs::path flag = play_once::flag_path(game->path);
  // The starting value is a placeholder: each branch that goes on to write the flag assigns its
  // own mode.
  play_once::Mode chosen = play_once::Mode::Vanilla;
  // What preparing a profile's folders had to say (a config copy kept aside, say).
  std::vector<std::string> notes;
  if (mode == "clear") {
    // Clearing returns before any nonce or data folder is needed, and it ignores a given profile.
    if (auto removed = play_once::remove_flag(game->path); !removed)
      return std::unexpected(ErrorChain(removed.error()));
    print(output, "cleared {}\n", util::path_display(flag));
    return 0;
  }
  if (mode == "vanilla" || mode == "no-mods") {
    if (profile)
      return std::unexpected(
          ErrorChain(util::invalid_argument("--profile only goes with mode profile")));
    chosen = mode == "vanilla" ? play_once::Mode::Vanilla : play_once::Mode::NoMods;
  } else if (mode == "profile") {
    if (!profile) {
      return std::unexpected(
          ErrorChain(util::invalid_argument("play-once profile needs --profile <id>")));
    }
    auto data_folder = paths::resolve_data_folder();
    if (!data_folder)
      return std::unexpected(ErrorChain(data_folder.error()));
    // Runs before the flag is written, so a profile that cannot be prepared leaves no new flag
    // asking for it.
    auto prepared = profile::prepare_play_once_profile(*data_folder, *profile, *game);
    if (!prepared)
      return std::unexpected(ErrorChain(prepared.error()));
    notes = std::move(prepared->notes);
    chosen = play_once::Mode::Profile;
  } else {
    return std::unexpected(ErrorChain(util::invalid_argument(
        fmt::format("mode {}: vanilla, no-mods, profile or clear", util::quoted(mode)))));
  }
  // Taken after the profile's folders are prepared, so the time spent on that does not age the
  // timestamp in the flag.
  const std::int64_t created = util::now_unix_seconds();
  auto nonce = play_once::new_nonce();
  if (!nonce)
    return std::unexpected(ErrorChain(nonce.error()));
  if (auto written = play_once::write_flag(game->path, {chosen, created, *nonce, std::nullopt});
      !written)
    return std::unexpected(ErrorChain(written.error()));
  // The 600 seconds are a literal of this message and are not passed to write_flag, so a change of
  // the limit elsewhere has to be repeated here.
  print(output,
        "wrote {} (mode {}, nonce {}); start the game within {} s (press Play in Steam, or open "
        "steam://rungameid/{})\n",
        util::path_display(flag), play_once::mode_text(chosen), *nonce, 600, game->app_id);
  for (const std::string& note : notes)
    print(output, "  note: {}\n", note);
  return 0;
}

}  // namespace quol::cli::client_cmd
