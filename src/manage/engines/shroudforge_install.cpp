/*
 * Finds an installed ShroudForge and judges how far its runtime report can be relied on. Detection
 * starts from the runtime DLL and then fills in the version, mods folder and loader slots, where a
 * failed read costs just that detail. The report path runs from the configuration through
 * `resolve_configured_folder` to `read_report_json`, then `read_fields` checks the structure and
 * `runtime_report_status` compares the timestamp with the clock. Both configured folders, mods and
 * state, go through the same resolver, so a change there affects both.
 */
#include "manage/engines/shroudforge_install.hpp"

#include <algorithm>
#include <map>

#include "host/clock.hpp"
#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/engines/dll_identity.hpp"
#include "manage/engines/shroudforge_package.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/foundation/util.hpp"

namespace quol::shroudforge {

namespace {

constexpr std::string_view kConfig = "shroudforge/config/modloader-config.json";
constexpr std::uint64_t kMaxReportAge = 30;
constexpr std::uint64_t kMaxReportLead = 5;

// The DLL's identified kind decides, not its file name: a winmm.dll or dbghelp.dll of another
// origin does not count as the loader.
bool is_loader(const std::filesystem::path& dll) {
  const auto identity = pe::identify_dll_file_cached(dll);
  return identity && identity->kind == EngineKind::ShroudForge;
}

const json::Value* at_pointer(const json::Value& root, std::string_view first,
                              std::string_view second) {
  const json::Value* step = root.find(first);
  return step != nullptr ? step->find(second) : nullptr;
}

std::string io_text(const host::IoError& error) {
  return util::error_from_io(error).message;
}

// The members the report must have, checked and gathered; nothing on any deviation.
struct Report {
  bool running = false;
  std::uint64_t updated_at = 0;
  std::vector<RuntimeEffect> effects;
};

// Checks the whole structure before building a result, so callers get either a complete report or
// nothing. `effects` and `errors` may be absent, but when present they must be objects.
std::optional<Report> read_fields(const json::Value& root) {
  const json::Value* runtime = root.find("runtime");
  if (runtime == nullptr || runtime->as_object() == nullptr)
    return std::nullopt;
  const json::Value* running = runtime->find("running");
  const json::Value* updated_at = runtime->find("updatedAt");
  const json::Value* active = runtime->find("active");
  // The null tests run before the dereferences, and the check that all `active` elements are texts
  // is what lets `is_active` dereference `as_string()` without asking again.
  if (running == nullptr || running->as_bool() == nullptr || updated_at == nullptr ||
      updated_at->as_u64() == nullptr || active == nullptr || active->as_array() == nullptr ||
      !std::ranges::all_of(*active->as_array(),
                           [](const json::Value& v) { return v.as_string() != nullptr; }))
    return std::nullopt;
  const auto is_active = [&](const std::string& id) {
    return std::ranges::any_of(*active->as_array(),
                               [&](const json::Value& v) { return *v.as_string() == id; });
  };

  // Keyed by mod id, so a mod has one entry at most and the effects come out sorted by id rather
  // than in report order.
  std::map<std::string, RuntimeEffect> entries;
  if (const json::Value* effects = runtime->find("effects")) {
    if (effects->as_object() == nullptr)
      return std::nullopt;
    for (const json::Member& member : *effects->as_object()) {
      // Inactive mods are skipped before their members are checked, so a malformed effect of an
      // inactive mod does not reject the report.
      if (!is_active(member.key))
        continue;
      const json::Value* state = member.value.find("state");
      const json::Value* detail = member.value.find("detail");
      if (state == nullptr || state->as_string() == nullptr ||
          (detail != nullptr && detail->as_string() == nullptr))
        return std::nullopt;
      entries[member.key] = {member.key, *state->as_string(),
                             detail != nullptr ? *detail->as_string() : ""};
    }
  }
  if (const json::Value* errors = runtime->find("errors")) {
    if (errors->as_object() == nullptr)
      return std::nullopt;
    for (const json::Member& member : *errors->as_object()) {
      if (member.value.as_string() == nullptr)
        return std::nullopt;
      // Errors are merged last and replace an effect with the same id: state "applied" for `a`
      // plus an error "boom" for `a` gives state "error" with detail "boom". This loop does not
      // consult the active list.
      entries[member.key] = {member.key, "error", *member.value.as_string()};
    }
  }
  Report report{*running->as_bool(), *updated_at->as_u64(), {}};
  for (auto& entry : entries)
    report.effects.push_back(std::move(entry.second));
  return report;
}

}  // namespace

std::optional<std::filesystem::path> resolve_configured_folder(const std::filesystem::path& game,
                                                               std::string_view text) {
  const std::filesystem::path as_written(text);
  if (as_written.is_absolute()) {
    // An absolute path that is missing here, or is no directory, is not given up yet; it goes on
    // to the Windows-style handling below.
    const auto meta = host::fs::stat(as_written);
    if (meta && meta->type == host::fs::FileType::Directory)
      return as_written;
  }
  std::string copy(text);
  std::ranges::replace(copy, '/', '\\');
  // Strips the extended-length prefix, the UNC form first because it also starts with the shorter
  // one: `\\?\UNC\srv\x` becomes `\\srv\x`, and `\\?\D:\x` becomes `D:\x`.
  if (copy.starts_with("\\\\?\\UNC\\"))
    copy = "\\\\" + copy.substr(8);
  else if (copy.starts_with("\\\\?\\"))
    copy = copy.substr(4);

  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const bool drive = copy.size() >= 3 && is_letter(copy[0]) && copy[1] == ':' && copy[2] == '\\';
  const bool unc = copy.size() >= 2 && copy.starts_with("\\\\");
  // Without a drive root or a UNC start the text counts as relative. The separators were unified
  // to backslashes for the tests above and go back to slashes before the join.
  if (!drive && !unc) {
    std::ranges::replace(copy, '\\', '/');
    return game / copy;
  }

  // The pieces start after the first backslash, which drops the drive: `D:\Games\Foo\mods` gives
  // `Games`, `Foo`, `mods`.
  std::vector<std::string> pieces;
  for (std::size_t pos = copy.find('\\'); pos != std::string::npos;) {
    const std::size_t next = copy.find('\\', pos + 1);
    pieces.push_back(copy.substr(pos + 1, next == std::string::npos ? next : next - pos - 1));
    pos = next;
  }
  std::vector<std::string> names;
  for (const auto& component : game.relative_path())
    names.push_back(component.string());
  // A game path written with a trailing slash ends in an empty component, which would keep the
  // last folder names from lining up.
  while (!names.empty() && names.back().empty())
    names.pop_back();
  // Tries the longest overlap first. With the game at `/data/Games/Foo` and the pieces `Games`,
  // `Foo`, `mods`, n = 3 compares `Games` with `data` and fails; n = 2 matches `Games`, `Foo`, and
  // the remaining piece gives `/data/Games/Foo/mods`.
  for (std::size_t n = std::min(pieces.size(), names.size()); n >= 1; --n) {
    const bool fits = std::ranges::equal(std::span(pieces).first(n), std::span(names).last(n),
                                         [](const std::string& a, const std::string& b) {
                                           return util::eq_ignore_ascii_case(a, b);
                                         });
    if (!fits)
      continue;
    std::filesystem::path out = game;
    for (std::size_t i = n; i < pieces.size(); ++i)
      out /= pieces[i];
    return out;
  }
  return std::nullopt;
}

// A missing or unparsable configuration, a value that is no text, a blank text and an unresolvable
// path all end at the same default, so callers always get a path, though not necessarily an
// existing folder.
std::filesystem::path mods_folder(const std::filesystem::path& game) {
  const std::filesystem::path fallback = game / "mods";
  const auto bytes = host::fs::read_file(game / kConfig);
  if (!bytes)
    return fallback;
  const auto config = json::parse(*bytes);
  if (!config)
    return fallback;
  const json::Value* mods = at_pointer(*config, "paths", "mods");
  if (mods == nullptr || mods->as_string() == nullptr)
    return fallback;
  const std::string_view trimmed = host::unicode::trim(*mods->as_string());
  if (trimmed.empty())
    return fallback;
  return resolve_configured_folder(game, trimmed).value_or(fallback);
}

std::optional<ShroudForgeInstall> detect_install(const std::filesystem::path& game) {
  if (!is_package_file(game / "shroudforge/shroudforge-runtime.dll"))
    return std::nullopt;
  ShroudForgeInstall install;
  // A missing or malformed version.json leaves `version` empty; the install still counts as found.
  if (const auto bytes = host::fs::read_file(game / "shroudforge/version.json")) {
    if (const auto value = json::parse(*bytes)) {
      if (const json::Value* version = value->find("version");
          version != nullptr && version->as_string() != nullptr)
        install.version = *version->as_string();
    }
  }
  install.mods_folder = mods_folder(game);
  install.winmm_proxy = is_loader(game / "winmm.dll");
  install.dbghelp_proxy = is_loader(game / "dbghelp.dll");
  install.kfc_runtime = is_package_file(game / "shroudforge/kfc-runtime.dll");
  return install;
}

// Three outcomes need telling apart: an error text, an empty optional for a file that is not
// there, and a parsed value. Callers therefore test the result twice, first the expected and then
// the optional.
std::expected<std::optional<json::Value>, std::string> read_report_json(
    const std::filesystem::path& game, const std::filesystem::path& path) {
  if (auto safe = engine_mods::check_safe_path(game, path); !safe)
    return std::unexpected(safe.error().message);
  // `lstat` looks at the entry itself, so a symbolic link is refused as not regular, and the
  // no-follow open below keeps to the same rule if the entry changes in between.
  const auto meta = host::fs::lstat(path);
  if (!meta) {
    if (meta.error().kind == host::IoKind::NotFound)
      return std::nullopt;
    return std::unexpected("Cannot inspect ShroudForge report: " + io_text(meta.error()));
  }
  if (meta->type != host::fs::FileType::Regular)
    return std::unexpected("ShroudForge report must be a regular file");
  auto fd = host::fs::open_read(path, /*nofollow=*/true);
  if (!fd) {
    // The file can vanish between the check and the open; that counts as absent, as above.
    if (fd.error().kind == host::IoKind::NotFound)
      return std::nullopt;
    return std::unexpected("Cannot read ShroudForge report: " + io_text(fd.error()));
  }
  // One byte beyond the limit is requested, so a file of exactly the limit passes and a larger one
  // shows itself without being read whole.
  const auto bytes = host::fs::read_up_to(fd->get(), kMaxPackageFileBytes + 1);
  if (!bytes)
    return std::unexpected(io_text(bytes.error()));
  if (bytes->size() > kMaxPackageFileBytes)
    return std::unexpected("ShroudForge report exceeds 2 MiB");
  auto value = json::parse(*bytes);
  if (!value)
    return std::unexpected("ShroudForge report or configuration is not valid JSON");
  return std::move(*value);
}

RuntimeReportStatus runtime_report_status(const std::filesystem::path& game) {
  RuntimeReportStatus status;
  std::filesystem::path report = game / "shroudforge/state.json";
  // Set before the configuration is read, so that a configuration failure still reports a path; it
  // is replaced once the configured folder is known.
  status.path = util::path_display(report);
  // The starting value is what lets the `invalid` helper set just the message; the later outcomes
  // overwrite it.
  status.status = "invalid";
  const auto invalid = [&](std::string message) {
    status.message = std::move(message);
    return status;
  };

  const auto config = read_report_json(game, game / kConfig);
  if (!config)
    return invalid(config.error());
  if (*config) {
    const json::Value* state = at_pointer(**config, "paths", "state");
    // An absent or null `paths.state`, like a blank text further down, keeps the default location;
    // another type is an error rather than a fallback.
    if (state != nullptr && !state->is_null()) {
      if (state->as_string() == nullptr)
        return invalid("ShroudForge paths.state must be a folder path");
      const std::string_view trimmed = host::unicode::trim(*state->as_string());
      if (!trimmed.empty()) {
        const auto folder = resolve_configured_folder(game, trimmed);
        if (!folder)
          return invalid("Configured ShroudForge state path is not accessible on this system");
        report = *folder / "state.json";
      }
    }
  }

  status.path = util::path_display(report);
  const auto read = read_report_json(game, report);
  if (!read)
    return invalid(read.error());
  if (!*read) {
    status.status = "unavailable";
    status.message = "No ShroudForge runtime report yet";
    return status;
  }
  const auto fields = read_fields(**read);
  if (!fields)
    return invalid("ShroudForge runtime report has invalid or missing fields");

  // Stored before the running and age checks, so stopped and stale results carry the time too.
  status.updated_at = fields->updated_at;
  if (!fields->running) {
    status.status = "stopped";
    status.message = "ShroudForge runtime is stopped; previous mod effects are not current";
    return status;
  }
  const std::int64_t seconds = host::clock::now().seconds;
  const std::uint64_t now = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
  const std::uint64_t updated = fields->updated_at;
  // The values are unsigned, so each difference is taken only in the direction that cannot wrap;
  // the other one stays 0.
  const std::uint64_t age = now > updated ? now - updated : 0;
  const std::uint64_t lead = updated > now ? updated - now : 0;
  // With now = 1000, reports from 970 up to 1005 are current, while 969 (age 31) and 1006 (lead 6)
  // are stale. A timestamp of 0 is refused whatever the clock says.
  if (updated != 0 && age <= kMaxReportAge && lead <= kMaxReportLead) {
    status.status = "current";
    status.effects = fields->effects;
    return status;
  }
  status.status = "stale";
  status.message = "ShroudForge runtime report is stale; current mod effects are unknown";
  return status;
}

}  // namespace quol::shroudforge
