/*
 * Reads the boot, managed-mod, native-mod and plugin state files and turns them into report text,
 * findings and not-readable lines. `write_state_files` drives it: it loads the inputs first, then
 * hands one `text` and one `failures` list to the writers in turn, so their call order is the
 * order of the output. Rows for people go to `text`; failed mods and DLLs gather in `failures` and
 * become a single finding, which has to be raised after the last writer has run. The native loader
 * rows are worked out before the engine list because its findings name them. An input that cannot
 * be read drops only its own part, and the rest is still written.
 */
#include "manage/report/last_start.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/engines/mod_dll.hpp"
#include "manage/engines/table.hpp"
#include "manage/foundation/util.hpp"
#include "manage/game/game_path.hpp"
#include "manage/mods/kinds.hpp"
#include "manage/records/state_files.hpp"
#include "manage/report/blanking.hpp"
#include "manage/report/entries.hpp"
#include "manage/report/findings.hpp"
#include "manage/report/listing.hpp"
#include "manage/state/hosting_notes.hpp"

namespace quol::report {

namespace {

// Stands in where a failed entry gives no reason, so an item in the failure list keeps its "name:
// reason" shape.
constexpr const char* kNoReason = "no reason given";
// Limits the names spelled out in the "mod-failed" finding; the count at its start still covers
// all failures.
constexpr std::size_t kListedFailures = 20;

// The exact reasons of a managed mod skipped on a client for its side.
constexpr std::string_view kHostedReason = "side 'server': loads while this client hosts a world";
// Both hosted reasons are compared with `==` in `write_managed`. They must match the text in
// mods.json to the letter: with a different wording the mod still gets its row, but the hosted
// finding disappears without an error.
constexpr std::string_view kHostedOffReason =
    "side 'server': not loaded on a client (quol.json mods.hosted is false)";

// The enum's numeric value is the index into its name table, so the value must be a declared one
// and the table must follow the numbering of the enumerators.
template <typename E>
std::string_view json_name(E value) {
  return json::EnumNames<E>::names[static_cast<std::size_t>(value)];
}

// `Invalid` leaves the switch and shares the final return with values outside the enum. There is
// no `default`, so a compiler that checks switches can point out a mode added later.
std::string_view profile_mode_text(BootProfileMode mode) {
  switch (mode) {
    case BootProfileMode::Legacy: return "Legacy";
    case BootProfileMode::Active: return "Active";
    case BootProfileMode::Once: return "Once";
    case BootProfileMode::NoMods: return "NoMods";
    case BootProfileMode::Invalid: break;
  }
  return "Invalid";
}

// The text after the last "/" or "\", the whole text when it has none.
std::string_view last_component(std::string_view path) {
  // Both separators count, since a path may mix them: `mods\a/b.dll` gives `b.dll`. A path that
  // ends in a separator gives an empty text.
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The display name up to its first " (".
std::string_view name_before_parenthesis(std::string_view name) {
  // Without " (" `find` returns `npos`, and `substr(0, npos)` keeps the whole name. The result is
  // a view into `name`, whose text must outlive it.
  return name.substr(0, name.find(" ("));
}

// Inverts `loader_of` by trying the kinds in turn, so the two cannot drift apart. The first match
// wins. A kind without a loader gives an empty optional, which never equals `engine`.
std::optional<ModKind> kind_of_loader(Engine engine) {
  for (ModKind kind : manifest::kAllModKinds) {
    if (loader_of(kind) == engine)
      return kind;
  }
  return std::nullopt;
}

// The sentence on a native mod that is another loader's own loader, without a final period.
std::string native_mod_text(const NativeLoaderRow& row) {
  // The sentence starts in lower case because callers put "The profile's" or "the profile's"
  // before it and add the period after it. `{0}` and `{1}` are used several times, so the order of
  // the arguments matters.
  return fmt::format(
      "native mod {0} is {1}'s own loader ({2}), added before Quol recognised it: Quol loads it, "
      "so Quol's {1} plugin stands aside and the profile's {1} mods do not run through Quol. "
      "Remove {0} from the profile and the Library; Quol runs {1} mods itself",
      finding_value(row.id), engines::engine_short_name(row.engine), finding_value(row.dll));
}

// The row of one managed or native mod.
std::string mod_row(std::string_view id, const std::optional<std::string>& version,
                    std::string_view state, const std::optional<std::string>& reason) {
  // Id and version go through `line_value` before they are padded, so the width is taken from the
  // text that is printed. A missing version prints "-" to hold its column; a missing reason adds
  // nothing, not even a space.
  return fmt::format("  {} {} {}{}\n", host::unicode::pad_right(line_value(id), 32),
                     host::unicode::pad_right(version ? line_value(*version) : "-", 16),
                     host::unicode::pad_right(state, 9),
                     reason ? fmt::format(" {}", line_value(*reason)) : std::string());
}

std::string boot_lines(const BootJson& boot) {
  std::string text = fmt::format(
      "boot.json:     Quol {} ({}) at {}, pid {}, hooks {}, policy {}{}\n", line_value(boot.quol),
      json_name(boot.side), line_value(boot.written), boot.pid, boot.hooks ? "on" : "off",
      boot.policy ? line_value(*boot.policy) : "?",
      boot.boot_ms ? fmt::format(", boot {} ms", boot_ms_text(*boot.boot_ms)) : std::string());
  if (boot.exe) {
    // `verified` has three outcomes: `!verified` tests whether the field is present and gives "?",
    // and only then does `*verified` choose between "yes" and "no".
    const std::optional<bool>& verified = boot.exe->verified;
    text += fmt::format("Exe:           {} verified {}\n",
                        boot.exe->name ? line_value(*boot.exe->name) : "?",
                        !verified ? "?" : (*verified ? "yes" : "no"));
  }
  // The generation is printed only together with a profile id. The error is independent of both,
  // so a profile without an id can still show why it was rejected.
  const BootProfile& profile = boot.profile;
  text += fmt::format(
      "Profile:       {}{}{}\n", profile_mode_text(profile.mode),
      profile.id ? fmt::format(" {}, generation {}", line_value(*profile.id), profile.generation)
                 : std::string(),
      profile.error ? fmt::format(" ({})", line_value(*profile.error)) : std::string());
  if (boot.play_once)
    text += fmt::format("Play once:     {}\n", line_value(boot.play_once->mode));
  if (boot.safe_idle)
    text += fmt::format("Safe idle:     {}\n", line_value(*boot.safe_idle));
  for (const BootChainEntry& entry : boot.chain) {
    std::string detail;
    if (entry.detail)
      detail = fmt::format(" ({})", util::ascii_lower(display_name(*entry.detail)));
    text +=
        fmt::format("  chain    {} {}{}\n", host::unicode::pad_right(json_name(entry.status), 8),
                    line_value(entry.path), detail);
  }
  for (const BootPlugin& plugin : boot.plugins) {
    text += fmt::format(
        "  plugin   {} {}{}{}\n", host::unicode::pad_right(line_value(plugin.status), 8),
        line_value(plugin.file),
        plugin.version ? fmt::format(" {}", line_value(*plugin.version)) : std::string(),
        plugin.error ? fmt::format(": {}", line_value(*plugin.error)) : std::string());
  }
  for (const std::string& error : boot.errors)
    text += fmt::format("  error    {}\n", line_value(error));
  return text;
}

// The managed-mod rows, their failures and the hosted findings.
void write_managed(SupportReport& report, const ModsJson& mods, std::string& text,
                   std::vector<std::string>& failures) {
  text += fmt::format("Quol mods (mods.json, {}):\n", line_value(mods.written));
  std::vector<std::string> hosted;
  std::vector<std::string> hosted_off;
  // A mod gets its row whatever its state; the tests after it only add to the failure list or to
  // one of the two hosted lists. The reasons are compared as read, before `finding_value` can
  // change their text.
  for (const ManagedMod& mod : mods.mods) {
    text += mod_row(mod.id, mod.version, json_name(mod.state), mod.reason);
    if (mod.state == ManagedModState::Failed)
      failures.push_back(fmt::format("{} (Quol): {}", finding_value(mod.id),
                                     finding_value(mod.reason.value_or(kNoReason))));
    if (mod.state == ManagedModState::Skipped && mod.reason) {
      if (*mod.reason == kHostedReason)
        hosted.push_back(finding_value(mod.id));
      else if (*mod.reason == kHostedOffReason)
        hosted_off.push_back(finding_value(mod.id));
    }
  }
  if (!hosted.empty()) {
    // Verb and pronoun follow the number of mods: one gives "A starts ... it does not run", two
    // give "A, B start ... they do not run".
    const bool one = hosted.size() == 1;
    add_finding(report, "hosted-mods", FindingLevel::Info,
                fmt::format("{} {} with the player's own world (single-player or co-op), so "
                            "\"skipped\" in the main menu is expected; {} not run in someone "
                            "else's world.",
                            fmt::join(hosted, ", "), one ? "starts" : "start",
                            one ? "it does" : "they do"));
  }
  if (!hosted_off.empty()) {
    // The doubled braces are fmt escapes and print as single ones: `{"hosted": false}`. Written
    // singly, they would be parsed as a replacement field.
    add_finding(report, "hosted-off", FindingLevel::Warning,
                fmt::format("quol/quol.json has \"mods\": {{\"hosted\": false}}, so {} never {} "
                            "in this game, not even in the player's own world.",
                            fmt::join(hosted_off, ", "),
                            hosted_off.size() == 1 ? "starts" : "start"));
  }
}

void write_native(const NativeJson& native, std::string& text, std::vector<std::string>& failures) {
  text += fmt::format("Native mods (native.json, {}, policy {}):\n", line_value(native.written),
                      line_value(native.policy));
  for (const NativeModStatus& mod : native.mods) {
    text += mod_row(mod.id, mod.version, json_name(mod.state), mod.reason);
    if (mod.state == NativeModState::Failed)
      failures.push_back(fmt::format("{} (native): {}", finding_value(mod.id),
                                     finding_value(mod.reason.value_or(kNoReason))));
  }
}

// Collects the failures from the boot report and writes no text, because `boot_lines` has already
// printed the plugins and the chain. Plugins carry a status text that must be exactly "failed";
// chain entries carry an enum, and their status word takes the place of a reason.
void boot_failures(const BootJson& boot, std::vector<std::string>& failures) {
  for (const BootPlugin& plugin : boot.plugins) {
    if (plugin.status == "failed")
      failures.push_back(fmt::format("{} (Quol plugin): {}", finding_value(plugin.file),
                                     finding_value(plugin.error.value_or(kNoReason))));
  }
  for (const BootChainEntry& entry : boot.chain) {
    if (entry.status == DllLoadStatus::Failed || entry.status == DllLoadStatus::Missing)
      failures.push_back(fmt::format("{} (chain.ini): {}",
                                     finding_value(last_component(entry.path)),
                                     json_name(entry.status)));
  }
}

// A state without a value, or whose JSON root is not an object, does not count as stood aside. The
// order of the tests matters: the value is dereferenced only once it is known to exist.
bool stood_aside(const state::EngineState& state) {
  return state.value && state.value->as_object() != nullptr && engine_stepped_aside(*state.value);
}

// The detail of an engine state: its "reason", else its "error", as scalar text.
std::optional<std::string> state_detail(const json::Value& value) {
  // `json_scalar_text` treats an empty string as absent, so `"reason": ""` falls through to
  // "error" and does not produce an empty detail.
  if (auto reason = json_scalar_text(value.find("reason")))
    return reason;
  return json_scalar_text(value.find("error"));
}

// The "Engines:" list, its failures and the findings of plugins that stood aside.
void write_engines(SupportReport& report, std::span<const state::EngineState> states,
                   std::span<const NativeLoaderRow> native_rows, std::string& text,
                   std::vector<std::string>& failures) {
  text += "Engines:\n";
  bool any_line = false;
  for (const state::EngineState& state : states) {
    // An unreadable state file still gets a row, and also a not-readable line under its own file
    // name. The remaining steps need a parsed value, so the loop moves on.
    if (state.error) {
      any_line = true;
      text += fmt::format("  {} unreadable: {}\n",
                          host::unicode::pad_right(line_value(state.plugin), 18),
                          line_value(*state.error));
      const std::optional<state::EngineStateFile> file = state::engine_state_file(state.kind);
      add_not_readable(report, fmt::format("quol/state/{}", file ? file->file : "?"),
                       std::string_view(*state.error));
      continue;
    }
    // Such a state prints nothing and leaves `any_line` false. When no state gets past this point
    // or the error branch, the list ends with the "no engine plugin" line.
    if (!state.value || state.value->as_object() == nullptr)
      continue;
    any_line = true;
    const json::Value& value = *state.value;
    const std::optional<std::string> detail = state_detail(value);
    text += fmt::format("  {} {}{}\n", host::unicode::pad_right(line_value(state.plugin), 18),
                        line_value(engine_state_word(value).value_or("?")),
                        detail ? fmt::format(": {}", line_value(*detail)) : std::string());
    if (const json::Value* mods = value.find("mods"); mods != nullptr && mods->as_array()) {
      const std::span<const json::Value> rows = *mods->as_array();
      // `position` lives outside the loop because it holds the place in the array between calls;
      // the walk ends when no further row comes back.
      std::size_t position = 0;
      while (auto row = state::next_engine_mod_row(rows, position)) {
        text +=
            fmt::format("    {} {}{}\n", host::unicode::pad_right(line_value(row->label), 30),
                        host::unicode::pad_right(line_value(row->state.value_or("-")), 10),
                        row->detail ? fmt::format(" {}", line_value(*row->detail)) : std::string());
        // The state is free text, so it is searched in lower case for parts of words:
        // "LoadFailed", "Load error" and "Refused" all count as failures. A row without a state is
        // printed with "-" and is not a failure.
        const std::string lowered = util::ascii_lower(row->state.value_or(""));
        if (lowered.find("fail") != std::string::npos ||
            lowered.find("error") != std::string::npos ||
            lowered.find("refus") != std::string::npos)
          failures.push_back(fmt::format("{} ({}): {}", finding_value(row->label),
                                         kind_label(state.kind),
                                         finding_value(row->detail.value_or(kNoReason))));
      }
    }
    if (!engine_stepped_aside(value))
      continue;
    // A kind without a loader gives an empty `engine`. It matches no native row and ends in the
    // "own-loader" branch, which needs only the kind's label.
    const std::optional<Engine> engine = loader_of(state.kind);
    const auto native = std::find_if(native_rows.begin(), native_rows.end(),
                                     [&](const NativeLoaderRow& row) { return row.engine == engine; });
    if (engine && native != native_rows.end()) {
      // A Problem, because the plugin really stood aside. `write_state_files` raises the same
      // finding as a Warning only for rows whose plugin did not, so one row never gets both.
      add_finding(report, "native-loader", FindingLevel::Problem,
                  fmt::format("{} stood aside at the last start: the profile's {}.", state.plugin,
                              native_mod_text(*native)));
    } else {
      add_finding(report, "own-loader", FindingLevel::Problem,
                  fmt::format("{0} stood aside at the last start: {1}'s own loader runs in the "
                              "game{2}. The {1} mods in the profile did not load through Quol; "
                              "only the mods in {1}'s own folder ran.",
                              state.plugin, kind_label(state.kind),
                              detail ? fmt::format(" ({})", finding_value(*detail))
                                     : std::string()));
    }
  }
  if (!any_line)
    text += "  (no engine plugin wrote a state file)\n";
}

// The other loaders' own loaders next to the game whose plugins did not stand aside.
void check_folder_loaders(SupportReport& report, std::span<const engines::FolderDll> dlls,
                          std::span<const state::EngineState> states,
                          std::span<const ModKind> ran_itself, const std::optional<GameInstall>& install) {
  // Without a known install this is false, and the findings below use the Wine or Proton wording.
  const bool windows = install && install->platform == Platform::Windows;
  for (const engines::FolderDll& dll : dlls) {
    // The name is compared in lower case because Windows ignores case in file names, so
    // "DINPUT8.dll" is passed over too.
    if (util::ascii_lower(dll.file_name) == "dinput8.dll" || !dll.identity)
      continue;
    // The DLL's identity leads to an engine and the engine to a mod kind. Either step can come up
    // empty, and the DLL then gets no finding.
    const std::optional<Engine> engine = engines::engine_from_engine_kind(dll.identity->kind);
    const std::optional<ModKind> kind = engine ? kind_of_loader(*engine) : std::nullopt;
    if (!kind)
      continue;
    // When the plugin stood aside, `write_engines` has already raised a finding on this loader, so
    // the DLL is not reported again.
    const bool aside = std::any_of(states.begin(), states.end(), [&](const state::EngineState& s) {
      return s.kind == *kind && stood_aside(s);
    });
    if (aside)
      continue;
    const std::string_view name = engines::engine_display_name(*engine);
    const std::string_view short_name = name_before_parenthesis(name);
    // A kind in `ran_itself` shows that the plugin did the work in the last process, so the loader
    // cannot have taken over and the finding is only Info. Without that evidence it tells what
    // happens when the loader does load, which is a Warning on Windows and Info elsewhere.
    if (std::find(ran_itself.begin(), ran_itself.end(), *kind) != ran_itself.end()) {
      add_finding(report, "loader-in-folder", FindingLevel::Info,
                  fmt::format("{} is {}'s own loader. It did not start at the last start ({}), so "
                              "Quol's {} plugin ran the {} mods itself.",
                              finding_value(dll.file_name), name,
                              windows ? "something kept it from loading"
                                      : "under Wine or Proton it loads only with a DLL override "
                                        "for that name",
                              short_name, short_name));
    } else {
      add_finding(report, "loader-in-folder",
                  windows ? FindingLevel::Warning : FindingLevel::Info,
                  fmt::format("{} is {}'s own loader. {}, and Quol's {} plugin then stands aside "
                              "for it: the {} mods in the profile do not load through Quol.",
                              finding_value(dll.file_name), name,
                              windows ? "On Windows the game always loads it"
                                      : "Under Wine or Proton it loads only with a DLL override "
                                        "for that name",
                              short_name, short_name));
    }
  }
}

void raise_failures(SupportReport& report, const std::vector<std::string>& failures) {
  if (failures.empty())
    return;
  // With 23 failures the sentence starts with 23, lists the first 20 in the order they were
  // collected and ends in "; ...". With exactly 20 there is no ellipsis. The cap also keeps
  // `begin() + listed` inside the vector.
  const std::size_t listed = std::min(failures.size(), kListedFailures);
  add_finding(report, "mod-failed", FindingLevel::Problem,
              fmt::format("{} {} failed at the last start: {}{}", failures.size(),
                          failures.size() == 1 ? "mod or DLL" : "mods or DLLs",
                          fmt::join(failures.begin(), failures.begin() + listed, "; "),
                          failures.size() > kListedFailures ? "; ..." : ""));
}

}  // namespace

std::vector<NativeLoaderRow> native_mod_loaders(const ProfileFile& profile,
                                                const GameInstall& install) {
  std::vector<NativeLoaderRow> rows;
  for (const FolderMod& mod : profile.mods.native) {
    auto folder = game_path::host_path_for_game_path(mod.path, install);
    // A mod whose path has no host path for this install is left out without a note, as is one
    // whose folder holds no loader DLL.
    if (!folder)
      continue;
    if (auto loader = engines::find_loader_dll(*folder))
      rows.push_back(NativeLoaderRow{mod.id, loader->first, std::move(loader->second)});
  }
  return rows;
}

std::vector<ModKind> engines_not_stood_aside(std::span<const state::EngineState> states,
                                             const std::optional<BootJson>& boot) {
  std::vector<ModKind> kinds;
  if (!boot)
    return kinds;
  for (const state::EngineState& state : states) {
    if (!state.value)
      continue;
    const json::Value* aside = state.value->find("steppedAside");
    const json::Value* pid = state.value->find("pid");
    // "steppedAside" must be present and false; a missing or non-boolean value proves nothing and
    // does not count. A missing "pid" rules the state out too, since it could not be tied to the
    // last start.
    if (aside == nullptr || aside->as_bool() == nullptr || *aside->as_bool() || pid == nullptr)
      continue;
    // The number as an unsigned integer, whichever integer form the reader gave it.
    std::optional<std::uint64_t> number;
    if (const std::uint64_t* u = pid->as_u64())
      number = *u;
    else if (const std::int64_t* i = pid->as_i64(); i != nullptr && *i >= 0)
      number = static_cast<std::uint64_t>(*i);
    // Rejects state files left by another process: pid 4120 against a boot report with 5300 adds
    // nothing. A negative or non-integer pid leaves `number` empty, which equals no process id.
    if (number == boot->pid)
      kinds.push_back(state.kind);
  }
  return kinds;
}

// In the default rounding mode 812.5 gives "812" and 813.5 gives "814". -0.4 rounds to negative
// zero, which would print as "-0" without the addition.
std::string boot_ms_text(double ms) {
  // nearbyint rounds half-way values to the even neighbour; adding 0.0 turns -0 into 0.
  return fmt::format("{:.0f}", std::nearbyint(ms) + 0.0);
}

BootReportSeen write_state_files(SupportReport& report, const SectionInput& input,
                                 ReportFacts& facts, std::string& text) {
  // The shared readers follow links; the report reads no state file reached through one.
  constexpr std::string_view kBootJson = "quol/state/boot.json";
  constexpr std::string_view kModsJson = "quol/state/mods.json";
  constexpr std::string_view kNativeJson = "quol/state/native.json";
  BootReportSeen seen;
  // A boot report behind a link is neither read nor timed.
  if (auto refused = refused_game_path(input.root, kBootJson)) {
    add_not_readable(report, kBootJson, *refused);
  } else {
    if (auto boot = state::read_boot_json(input.root))
      seen.boot = std::move(*boot);
    else
      add_not_readable(report, kBootJson, boot.error());
    // The time is taken even when reading the report failed, so a damaged boot.json has a time
    // while an absent one has none.
    if (auto metadata = host::fs::stat(game_path(input.root, kBootJson)))
      seen.mtime_ns = metadata->mtime_ns;
  }

  if (!seen.boot) {
    text += "boot.json:     none (Quol has not started in this game, or this is not where it "
            "writes)\n";
  } else {
    text += boot_lines(*seen.boot);
    // Set only when the boot report was read; otherwise `facts.last_start` keeps the value it came
    // with.
    facts.last_start = fmt::format("{}, hooks {}", seen.boot->written, seen.boot->hooks ? "on" : "off");
  }

  std::optional<ModsJson> mods;
  if (auto read = read_guarded(input.root, kModsJson, [&] {
        return state::read_mods_json(input.root);
      }))
    mods = std::move(*read);
  else
    add_not_readable(report, kModsJson, read.error());
  std::optional<NativeJson> native;
  if (auto read = read_guarded(input.root, kNativeJson, [&] {
        return state::read_native_json(input.root);
      }))
    native = std::move(*read);
  else
    add_not_readable(report, kNativeJson, read.error());
  // The profile as the section "Profile" read it behind the link guard.
  const std::vector<state::EngineState> states = engine_mods::hosting_notes_for_report(
      input.root, facts.profile_file ? &*facts.profile_file : nullptr);

  // Filled by the writers below in the order managed mods, native mods, plugins, chain, engine
  // mods. `raise_failures` lists only the first entries, so this order also decides which names
  // are cut.
  std::vector<std::string> failures;
  if (mods)
    write_managed(report, *mods, text, failures);
  if (native)
    write_native(*native, text, failures);
  if (seen.boot)
    boot_failures(*seen.boot, failures);

  std::vector<NativeLoaderRow> native_rows;
  // Needs both the install, to translate paths, and the profile file. Without them the list stays
  // empty, and a plugin that stood aside gets the "own-loader" finding.
  if (input.install && facts.profile_file)
    native_rows = native_mod_loaders(*facts.profile_file, *input.install);
  for (const NativeLoaderRow& row : native_rows) {
    // Looks for a state of the same loader that stood aside. If there is one, the takeover is left
    // to `write_engines`; if not, the warning says what the native mod leads to.
    const bool aside = std::any_of(states.begin(), states.end(), [&](const state::EngineState& s) {
      return loader_of(s.kind) == row.engine && stood_aside(s);
    });
    if (!aside)
      add_finding(report, "native-loader", FindingLevel::Warning,
                  fmt::format("The profile's {}.", native_mod_text(row)));
  }

  write_engines(report, states, native_rows, text, failures);
  check_folder_loaders(report, facts.folder_dlls, states,
                       engines_not_stood_aside(states, seen.boot), input.install);
  // Has to follow `write_engines`, the last call that adds to `failures`; raised earlier, the
  // finding would lack the engine mods.
  raise_failures(report, failures);

  if (seen.boot) {
    if (seen.boot->safe_idle)
      add_finding(report, "safe-idle", FindingLevel::Problem,
                  fmt::format("Quol stayed idle at the last start and loaded no mods: {}.",
                              finding_value(*seen.boot->safe_idle)));
    const BootProfile& profile = seen.boot->profile;
    // With `facts.profile_broken` set by an earlier section the finding is left out, so one broken
    // profile is not raised twice.
    if (profile.mode == BootProfileMode::Invalid && !facts.profile_broken)
      add_finding(report, "profile-invalid", FindingLevel::Problem,
                  fmt::format("The last start found the profile invalid and loaded no mods: {}.",
                              finding_value(profile.error.value_or(kNoReason))));
  }
  return seen;
}

}  // namespace quol::report
