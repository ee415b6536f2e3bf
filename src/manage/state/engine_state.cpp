/*
 * Turns the JSON state files under `quol/state/` into records for the support report.
 * `read_engine_states` asks `read_engine_state` for one kind at a time; that looks the file name
 * up in `engine_state_file`, reads the file once and keeps its content or the failure's message.
 * The other two functions work on content already read: `next_engine_mod_row` walks an array
 * through a position the caller keeps, and `runtime_for_report` corrects a ShroudForge report by
 * what the state file says. Nothing is cached between calls.
 */
#include "manage/state/engine_state.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "manage/formats/json_write.hpp"
#include "manage/foundation/error.hpp"
#include "manage/placement/extension_digest.hpp"

namespace quol::state {

namespace {

// A number's JSON text, or a string that is not empty.
std::optional<std::string> scalar_text(const json::Value* value) {
  // Null stands for an absent key, so the result of a `find` can be passed in unchecked.
  if (value == nullptr)
    return std::nullopt;
  if (value->is_number())
    return json::to_compact_text(*value);
  if (const std::string* text = value->as_string(); text && !text->empty())
    return *text;
  return std::nullopt;
}

std::optional<std::string> first_scalar(const json::Value& object,
                                        std::initializer_list<std::string_view> keys) {
  // A key without scalar text does not end the search: {"id": "", "name": "Foo"} gives "Foo" for
  // the keys id, name.
  for (std::string_view key : keys) {
    if (auto text = scalar_text(object.find(key)))
      return text;
  }
  return std::nullopt;
}

// The comparison is exact and case-sensitive; a missing key or a value that is not a string counts
// as no match.
bool holds_string(const json::Value& object, std::string_view key,
                  std::initializer_list<std::string_view> texts) {
  const json::Value* value = object.find(key);
  const std::string* text = value ? value->as_string() : nullptr;
  if (text == nullptr)
    return false;
  for (std::string_view candidate : texts) {
    if (*text == candidate)
      return true;
  }
  return false;
}

}  // namespace

std::optional<EngineStateFile> engine_state_file(ModKind kind) {
  // Without a default label, a compiler that warns about unhandled enumerators points here when a
  // kind is added. The return after the switch serves values outside the enumeration.
  switch (kind) {
    case ModKind::Emf:
      return EngineStateFile{"emf.json", "quol-emf"};
    case ModKind::Eml:
      return EngineStateFile{"eml.json", "quol-eml"};
    case ModKind::ShroudForge:
      return EngineStateFile{"shroudforge.json", "quol-shroudforge"};
    case ModKind::Set:
      return EngineStateFile{"set.json", "quol-set"};
    case ModKind::GreenEye:
      return EngineStateFile{"greeneye.json", "quol-greeneye"};
    case ModKind::Flame:
      return EngineStateFile{"flame.json", "quol-flame"};
    case ModKind::Shroudtopia:
      return EngineStateFile{"shroudtopia.json", "quol-shroudtopia"};
    case ModKind::Enshwick:
      return EngineStateFile{"enshwick.json", "quol-enshwick"};
    case ModKind::ShroudLink:
      return EngineStateFile{"shroudlink.json", "quol-shroudlink"};
    case ModKind::Ember:
      return EngineStateFile{"ember.json", "quol-ember"};
    case ModKind::Quol:
    case ModKind::Native:
    case ModKind::Plugin:
    case ModKind::Xhl:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<EngineModRow> next_engine_mod_row(std::span<const json::Value> values,
                                                std::size_t& position) {
  while (position < values.size()) {
    // The position moves on before the type check, so a value passed over is not met again and the
    // next call starts after the returned row.
    const json::Value& value = values[position++];
    if (value.as_object() == nullptr)
      continue;
    EngineModRow row;
    row.label = first_scalar(value, {"id", "name", "folder"}).value_or("?");
    row.state = first_scalar(value, {"state", "status", "action"});
    // The boolean is only a fallback: {"status": "failed", "active": true} stays "failed". Without
    // either, the state stays absent.
    if (!row.state) {
      const json::Value* active = value.find("active");
      if (const bool* on = active ? active->as_bool() : nullptr)
        row.state = *on ? "active" : "off";
    }
    row.detail = first_scalar(value, {"reason", "detail", "error", "note"});
    return row;
  }
  return std::nullopt;
}

shroudforge::RuntimeReportStatus runtime_for_report(shroudforge::RuntimeReportStatus report,
                                                    const json::Value* state_file) {
  if (report.status != "current" || state_file == nullptr)
    return report;
  // One of the two keys is enough, and a file that holds neither leaves the report as it is.
  if (!holds_string(*state_file, "runtime", {"stopped"}) &&
      !holds_string(*state_file, "mode", {"not-installed", "failed", "off"}))
    return report;
  report.status = "stopped";
  report.message = std::string(kAdapterNotRunning);
  report.effects.clear();
  return report;
}

std::optional<EngineState> read_engine_state(const std::filesystem::path& game,
                                             std::span<const OwnLoaderNote> notes, ModKind kind) {
  if (kind == ModKind::Quol || kind == ModKind::Native || kind == ModKind::Plugin)
    return std::nullopt;
  EngineState state;
  state.kind = kind;
  // Xhl has to be answered before the table lookup, which returns none for it and would drop its
  // record.
  if (kind == ModKind::Xhl) {
    state.xhl_note = engine_mods::xhl_core_host_note(game);
    return state;
  }
  const std::optional<EngineStateFile> names = engine_state_file(kind);
  if (!names)
    return std::nullopt;
  const std::filesystem::path path = game / "quol" / "state" / names->file;
  state.plugin = std::string(names->plugin);
  state.file = util::path_display(path);
  // A missing file takes the success branch and leaves both `value` and `error` empty.
  if (auto read = engine_mods::read_jsonc_file(game, path))
    state.value = std::move(*read);
  else
    state.error = read.error().message;
  // This has to follow the read, because the report is judged against `state.value`; without a
  // value it stays as ShroudForge wrote it.
  if (kind == ModKind::ShroudForge) {
    state.runtime = runtime_for_report(shroudforge::runtime_report_status(game),
                                       state.value ? &*state.value : nullptr);
  }
  for (const OwnLoaderNote& note : notes) {
    if (note.loader.kind == kind) {
      state.own_loader = note;
      break;
    }
  }
  return state;
}

std::vector<EngineState> read_engine_states(const std::filesystem::path& game,
                                            std::span<const OwnLoaderNote> notes) {
  std::vector<EngineState> states;
  // The loop relies on `Ember` being the last enumerator; a kind added after it would be left out
  // of the report.
  for (std::uint8_t n = 0; n <= static_cast<std::uint8_t>(ModKind::Ember); ++n) {
    if (auto state = read_engine_state(game, notes, static_cast<ModKind>(n)))
      states.push_back(std::move(*state));
  }
  return states;
}

}  // namespace quol::state
