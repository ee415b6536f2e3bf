// The test that tells whether a file an install placed in a game folder has changed since: its
// size and digest against those the install receipt recorded. Install inspection and the support
// report apply it to every receipt file that is not a user-editable configuration file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quol::install {

// True when the file at `game_folder`/`path` differs from the receipt's record: it is missing or
// not a regular file, its size differs from `size` (when recorded; then nothing is read), or its
// digest (through the file-hash cache) cannot be computed or is not byte for byte `sha256`.
bool receipt_file_changed(const std::filesystem::path& game_folder, std::string_view path,
                          std::string_view sha256, std::optional<std::uint64_t> size);

}  // namespace quol::install
