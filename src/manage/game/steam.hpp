// Steam: roots, libraries, app manifests and the path rules used to compare their folders.
//
// For now this holds the two path rules that the foundations need: removing a Windows verbatim
// prefix from a path text and deciding whether two (already normalised) paths are the same.
#pragma once

#include <filesystem>

namespace quol::steam {

// The plain form of a Windows verbatim path: "\\?\UNC\server\share" becomes "\\server\share",
// "\\?\C:\x" becomes "C:\x"; any other path is returned unchanged. Never fails.
std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path);

// Whether two paths name the same file: equal components by the host's rules (separators,
// inner "." and a trailing separator do not matter, letter case does), or equal texts after full
// Unicode lower-casing. No normalisation of its own: callers normalise first.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace quol::steam
