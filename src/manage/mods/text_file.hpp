// The tolerant reader of the small JSON files that mods bring (quol.mod.json, native.json, other
// loaders' mod.json). They are written by hand and by many tools, so a byte-order mark decides
// the encoding (UTF-8, UTF-32LE, UTF-16LE, UTF-16BE; none: UTF-8) and bad sequences become
// U+FFFD instead of failing; whatever they break is left to the JSON reader that follows.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "manage/foundation/error.hpp"

namespace quol::manifest {

// The files are small: a larger one fails with "file is too large" rather than filling memory.
inline constexpr std::size_t kMaxTextFileBytes = 64u * 1024 * 1024;

// Reads and decodes one file. A failure (a missing file included) keeps the I/O error's code and
// its own text as the message, without action or path; the path's display text is the error's
// detail, as a JSON string.
Result<std::string> read_text_file(const std::filesystem::path& path);

// The bytes as UTF-8 text, by their byte-order mark; the mark is dropped. Never fails.
std::string decode_text_bytes(std::string_view bytes);

}  // namespace quol::manifest
