#include "manage/records/state_files.hpp"

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "host/fs.hpp"

namespace quol::state {

namespace stdfs = std::filesystem;

namespace {

// Reads one state file as the record T. The reader's error already carries its position; the
// path is left to the caller.
template <typename T>
Result<std::optional<T>> read_state_file(const stdfs::path& game, std::string_view name) {
  auto bytes = host::fs::read_file(game / "quol" / "state" / name);
  if (!bytes) {
    if (bytes.error().os_code == ENOENT)
      return std::optional<T>();
    return std::unexpected(util::error_from_io(bytes.error()));
  }
  Result<T> record = json::from_text<T>(*bytes);
  if (!record)
    return std::unexpected(std::move(record).error());
  return std::optional<T>(std::move(*record));
}

}  // namespace

Result<std::optional<BootJson>> read_boot_json(const stdfs::path& game) {
  return read_state_file<BootJson>(game, "boot.json");
}

Result<std::optional<NativeJson>> read_native_json(const stdfs::path& game) {
  return read_state_file<NativeJson>(game, "native.json");
}

Result<std::optional<ModsJson>> read_mods_json(const stdfs::path& game) {
  return read_state_file<ModsJson>(game, "mods.json");
}

}  // namespace quol::state
