#include "manage/install/receipt_check.hpp"

#include "host/fs.hpp"
#include "manage/foundation/hash.hpp"

namespace quol::install {

bool receipt_file_changed(const std::filesystem::path& game_folder, std::string_view path,
                          std::string_view sha256, std::optional<std::uint64_t> size) {
  const std::filesystem::path file = game_folder / path;
  auto meta = host::fs::stat(file);
  // An install places regular files only; anything else in their place (a FIFO would also hang
  // the read) is a change.
  if (!meta || meta->type != host::fs::FileType::Regular)
    return true;
  if (size && *size != meta->size)
    return true;
  auto digest = hash::sha256_file_cached(file);
  return !digest || *digest != sha256;
}

}  // namespace quol::install
