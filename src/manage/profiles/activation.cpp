#include "manage/profiles/activation.hpp"

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/foundation/util.hpp"

namespace quol::profile {

namespace stdfs = std::filesystem;

Result<stdfs::path> require_quol_folder(const stdfs::path& game_folder) {
  const stdfs::path quol = game_folder / "quol";
  auto metadata = host::fs::stat(quol);
  if (metadata && metadata->type == host::fs::FileType::Directory)
    return quol;
  return std::unexpected(util::error_new(
      ErrorCode::NotFound,
      fmt::format("{} has no quol/ folder: install Quol first", util::path_display(game_folder))));
}

}  // namespace quol::profile
