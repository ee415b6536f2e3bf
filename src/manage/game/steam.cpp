#include "manage/game/steam.hpp"

#include <string>

#include "host/unicode.hpp"
#include "manage/foundation/error.hpp"
#include "manage/foundation/paths.hpp"

namespace quol::steam {

std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path) {
  const std::string text = util::path_display(path);
  if (text.starts_with("\\\\?\\UNC\\"))
    return "\\\\" + text.substr(8);
  if (text.starts_with("\\\\?\\"))
    return text.substr(4);
  return path;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  // On this host two paths have equal components exactly when their clean-ups are equal.
  if (util::clean_path(a).native() == util::clean_path(b).native())
    return true;
  return host::unicode::to_lower(util::path_display(a)) ==
         host::unicode::to_lower(util::path_display(b));
}

}  // namespace quol::steam
