/*
 * Helpers that turn folders, DLL identities, mod kinds and plugin state JSON into short report
 * text. The state readers build on one another: `json_scalar_text` reads one value,
 * `engine_state_word` picks the word that describes a state, and `engine_stepped_aside` judges
 * that word when the explicit flag does not settle it. They accept JSON of varying shape and
 * answer with an empty result or false when a value is missing or of another type.
 */
#include "manage/report/listing.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/engines/table.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/foundation/shown_text.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/foundation/util.hpp"
#include "manage/report/entry_names.hpp"

namespace quol::report {

// A mod kind with its own loader must be listed here. The `default` hides a forgotten one, and
// `kind_label` would then show it under Quol's name.
std::optional<Engine> loader_of(ModKind kind) {
  switch (kind) {
    case ModKind::Emf: return Engine::Emf;
    case ModKind::Eml: return Engine::Eml;
    case ModKind::ShroudForge: return Engine::ShroudForge;
    case ModKind::Set: return Engine::Set;
    case ModKind::GreenEye: return Engine::GreenEye;
    case ModKind::Flame: return Engine::Flame;
    case ModKind::Shroudtopia: return Engine::Shroudtopia;
    case ModKind::Enshwick: return Engine::Enshwick;
    case ModKind::ShroudLink: return Engine::ShroudLink;
    case ModKind::Ember: return Engine::Ember;
    default: return std::nullopt;
  }
}

void list_folder(const std::filesystem::path& folder, std::string_view prefix, int levels,
                 std::vector<std::string>& lines) {
  auto entries = host::fs::list_dir(folder);
  if (!entries)
    return;
  std::sort(entries->begin(), entries->end(),
            [](const host::fs::DirEntry& a, const host::fs::DirEntry& b) {
              return a.name < b.name;  // std::string compares bytes as unsigned char
            });
  for (const host::fs::DirEntry& entry : *entries) {
    // The limit applies to `lines` as a whole, including what the caller or a parent folder
    // already put there. The cut line comes on top of the limit.
    if (lines.size() >= kListingLines) {
      lines.push_back(fmt::format("... (cut at {} lines)", kListingLines));
      return;
    }
    // One line per file: a line feed or an escape sequence in a name must not make lines of
    // its own or act on the terminal that shows the listing.
    const std::string name =
        util::without_control_characters(host::unicode::lossy_utf8(entry.name));
    const std::string path = prefix.empty() ? name : fmt::format("{}/{}", prefix, name);
    // `lstat` describes a link itself, not its target. A link is therefore never typed as a
    // directory, and the descent below does not follow it.
    auto metadata = host::fs::lstat(folder / entry.name);
    if (!metadata) {
      lines.push_back(fmt::format("?  -  -  {}", path));
      continue;
    }
    const bool link = metadata->type == host::fs::FileType::Symlink;
    const bool dir = metadata->type == host::fs::FileType::Directory;
    const char type = link ? 'l' : (dir ? 'd' : 'f');
    const std::string size = link || dir ? "-" : std::to_string(metadata->size);
    std::int64_t seconds = metadata->mtime_ns / 1000000000;
    std::int64_t nanos = metadata->mtime_ns % 1000000000;
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1 ns
    // gives 0 s and -1 ns, corrected here to -1 s and 999999999 ns. Without this the cast to
    // unsigned would give a huge number.
    if (nanos < 0) {
      --seconds;
      nanos += 1000000000;
    }
    const host::clock::Instant modified{seconds, static_cast<std::uint32_t>(nanos)};
    lines.push_back(fmt::format("{}  {:>10}  {}  {}{}", type, size,
                                util::format_utc_readable(modified), path, dir ? "/" : ""));
    // The nested call gets level 1, so the listing ends at the second level even for a larger
    // `levels`.
    if (levels >= 2 && dir) {
      list_folder(folder / entry.name, path, 1, lines);
      // Stops the parent once the nested call was cut; it would otherwise add a second cut line.
      // Entry lines start with a type letter or "?", so a file name cannot imitate the marker.
      if (!lines.empty() && lines.back().starts_with("... (cut"))
        return;
    }
  }
}

std::string listing_text(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  // An empty listing becomes a single line feed, so the text is never empty.
  return text.empty() ? std::string("\n") : text;
}

std::string describe_dll(const pe::DllIdentity& identity) {
  std::string text;
  switch (identity.kind) {
    case EngineKind::None: return "missing";
    case EngineKind::Unknown: text = "an unknown DLL"; break;
    case EngineKind::NotDll: text = "not a 64-bit DLL"; break;
    case EngineKind::Quol: text = engines::QUOL_ENGINE.display_name; break;
    default:
      if (auto engine = engines::engine_from_engine_kind(identity.kind))
        text = engines::engine_display_name(*engine);
      break;
  }
  if (identity.proxy_version)
    text += fmt::format(" {}", *identity.proxy_version);
  if (identity.size)
    text += fmt::format(", {}", util::format_size(*identity.size));
  // Quol's own DLL is shown without its description; the other kinds have it added in parentheses
  // when there is one.
  if (identity.kind != EngineKind::Quol && identity.description)
    text += fmt::format(" ({})", *identity.description);
  return text;
}

std::string kind_label(ModKind kind) {
  switch (kind) {
    case ModKind::Quol: return "Quol";
    case ModKind::Native: return "native";
    case ModKind::Plugin:
    case ModKind::Xhl: return "plugin";
    default: break;
  }
  const std::optional<Engine> engine = loader_of(kind);
  const std::string_view name = engines::engine_display_name(engine.value_or(Engine::Quol));
  return std::string(name.substr(0, name.find(" (")));
}

// Null, booleans, arrays, objects and empty strings all give no text, so callers can go on to
// their next key.
std::optional<std::string> json_scalar_text(const json::Value* value) {
  if (value == nullptr)
    return std::nullopt;
  if (const std::uint64_t* u = value->as_u64())
    return std::to_string(*u);
  if (const std::int64_t* i = value->as_i64())
    return std::to_string(*i);
  if (const double* d = value->as_double())
    return json::format_double(*d);
  if (const std::string* s = value->as_string(); s != nullptr && !s->empty())
    return *s;
  return std::nullopt;
}

// The first of the four keys with usable text wins, and the flags count only after them: `{"mode":
// "", "started": true}` gives "running". "abi" must be present and null; a missing key says
// nothing.
std::optional<std::string> engine_state_word(const json::Value& state) {
  if (state.as_object() == nullptr)
    return std::nullopt;
  for (std::string_view key : {"status", "phase", "mode", "state"}) {
    if (auto text = json_scalar_text(state.find(key)))
      return text;
  }
  if (const json::Value* aside = state.find("steppedAside");
      aside != nullptr && aside->as_bool() != nullptr && *aside->as_bool())
    return "stepped aside";
  if (const json::Value* abi = state.find("abi"); abi != nullptr && abi->is_null())
    return "waiting for Ember's ABI";
  if (const json::Value* started = state.find("started");
      started != nullptr && started->as_bool() != nullptr)
    return *started->as_bool() ? "running" : "idle";
  return std::nullopt;
}

// A true flag decides at once, but a false one does not: the state word is still searched, so
// "Stood aside" counts in spite of `"steppedAside": false`.
bool engine_stepped_aside(const json::Value& state) {
  if (const json::Value* aside = state.find("steppedAside");
      aside != nullptr && aside->as_bool() != nullptr && *aside->as_bool())
    return true;
  const std::optional<std::string> word = engine_state_word(state);
  if (!word)
    return false;
  const std::string lowered = util::ascii_lower(*word);
  return lowered.find("aside") != std::string::npos || lowered == "self-hosted";
}

bool is_log_or_status_file(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension, so ".log" is refused. "game.LOG" is
  // accepted, and "run.log.1" is not because only the part after the last dot counts.
  if (dot == std::string::npos || dot == 0)
    return false;
  const std::string extension = util::ascii_lower(std::string_view(name).substr(dot + 1));
  return extension == "log" || extension == "status";
}

}  // namespace quol::report
