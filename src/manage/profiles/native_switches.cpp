/*
 * Loads and stores a profile's native.json in two layers: read_jsonc_file turns the bytes into a
 * generic value, and read_user_state checks that value's format number before converting it to the
 * typed record. An absent file travels up as an empty optional and becomes a default state, while
 * other failures come back as errors. Writing stores exactly the map it is given, so a caller that
 * wants to keep switches already in the file must read and merge them first.
 */
#include "manage/profiles/native_switches.hpp"

#include <memory>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/formats/jsonc.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/mods/quol_manifest.hpp"

namespace quol::native_switches {

namespace stdfs = std::filesystem;

namespace {

stdfs::path state_path(const stdfs::path& config_folder) {
  return config_folder / "native.json";
}

}  // namespace

Result<std::optional<json::Value>> read_jsonc_file(const stdfs::path& path) {
  auto bytes = host::fs::read_file(path);
  if (!bytes) {
    // NotFound alone counts as absent; any other read failure stays an error, so that callers can
    // tell an unreadable file from one that was never written.
    if (bytes.error().kind == host::IoKind::NotFound)
      return std::optional<json::Value>();
    Error error = util::error_from_io(bytes.error());
    error.detail = std::make_shared<const json::Value>(util::path_display(path));
    return std::unexpected(std::move(error));
  }
  auto document = jsonc::parse_bytes(*bytes);
  if (!document) {
    return std::unexpected(util::error_new(
        ErrorCode::Parse, fmt::format("{}: not valid JSON ({})", util::path_display(path),
                                      jsonc::to_string(document.error()))));
  }
  return std::optional<json::Value>(jsonc::to_value(document->root));
}

Result<NativeUserState> read_user_state(const stdfs::path& config_folder) {
  const stdfs::path path = state_path(config_folder);
  std::optional<json::Value> value = QUOL_TRY(read_jsonc_file(path));
  if (!value)
    return NativeUserState{};
  if (const json::Value* format = value->find("format")) {
    // Tested on the generic value, ahead of the typed conversion, so that a file of format 2 is
    // refused for its format even when its other fields no longer fit the record.
    if (const std::uint64_t* number = format->as_u64(); number && *number >= 2) {
      return std::unexpected(util::error_new(
          ErrorCode::Schema,
          fmt::format("{}: format {} is newer than this version understands (1)",
                      util::path_display(path), *number)));
    }
  }
  auto state = json::from_value<NativeUserState>(*value);
  if (!state) {
    return std::unexpected(util::error_new(
        ErrorCode::Schema, fmt::format("{}: {}", util::path_display(path), state.error().message)));
  }
  if (state->format == 0)
    state->format = 1;
  return std::move(*state);
}

Result<void> write_user_state(const stdfs::path& config_folder,
                              const std::map<std::string, NativeModSwitch>& switches) {
  for (const auto& [id, unused] : switches) {
    if (!manifest::is_strict_mod_id(id))
      return std::unexpected(util::invalid_argument(fmt::format("'{}' is not a valid mod id", id)));
  }
  return util::write_json(state_path(config_folder), NativeUserState{1, switches});
}

}  // namespace quol::native_switches
