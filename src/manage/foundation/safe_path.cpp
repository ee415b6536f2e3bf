/*
 * Walks a path from its first component to its last and refuses it at the first symbolic link,
 * after a purely lexical search for "..". Both paths are split by `components`, so that the root
 * is recognised by whole names rather than by leading text. Each prefix is looked at with `lstat`,
 * which reports a link itself instead of its target.
 */
#include "manage/foundation/safe_path.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "host/fs.hpp"

namespace quol::engine_mods {

namespace {

// The lexical components of a path: "/" for an absolute path's root, then the names between
// separators; empty names are dropped, and "." names too unless one stands first.
std::vector<std::string> components(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  if (!text.empty() && text.front() == '/') {
    out.emplace_back("/");
    pos = 1;
  }
  // "/a//b/./" gives "/", "a", "b". At `pos == text.size()` the name is empty and dropped, and the
  // next step ends the loop.
  while (pos <= text.size()) {
    const std::size_t next = std::min(text.find('/', pos), text.size());
    std::string name = text.substr(pos, next - pos);
    if (!name.empty() && (name != "." || out.empty()))
      out.push_back(std::move(name));
    pos = next + 1;
  }
  return out;
}

}  // namespace

Result<void> check_safe_path(const std::filesystem::path& root, const std::filesystem::path& path) {
  const std::vector<std::string> root_parts = components(root.native());
  const std::vector<std::string> parts = components(path.native());
  // This runs before any inspection, so a path with ".." is refused even when its earlier
  // components are missing.
  for (const std::string& part : parts) {
    if (part == "..")
      return std::unexpected(util::error_new(
          ErrorCode::Refused,
          fmt::format("{}: parent traversal is not allowed", util::path_display(path))));
  }
  std::size_t n = 0;
  // Comparing components keeps the root "/g/mods" from matching "/g/mods2/x".
  if (!root_parts.empty() && root_parts.size() <= parts.size() &&
      std::equal(root_parts.begin(), root_parts.end(), parts.begin()))
    n = root_parts.size();

  std::string walked;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (walked.empty() || walked == "/")
      walked += parts[i];
    else
      walked += "/" + parts[i];
    // For the root "/g/mods" `n` is 3, so "/" and "/g" are passed over and inspection starts at
    // "/g/mods". With `n` 0 nothing is passed over.
    if (i + 1 < n)
      continue;
    auto meta = host::fs::lstat(walked);
    if (!meta) {
      const int code = meta.error().os_code;
      if (code == ENOENT || code == ENOTDIR)
        continue;
      return std::unexpected(util::io_error("inspecting", walked, meta.error()));
    }
    if (meta->type == host::fs::FileType::Symlink)
      return std::unexpected(
          util::error_new(ErrorCode::Refused,
                          fmt::format("{}: symlinks are not allowed", util::path_display(walked))));
  }
  return {};
}

}  // namespace quol::engine_mods
