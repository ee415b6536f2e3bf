#include "manage/records/mod_names.hpp"

#include "host/unicode.hpp"

namespace quol::library {

std::string slugify_mod_id(std::string_view name) {
  const std::string lower = host::unicode::to_lower(host::unicode::lossy_utf8(name));
  std::string slug;
  for (std::size_t pos = 0; pos < lower.size();) {
    const char32_t c = host::unicode::decode_next(lower, pos);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                      c == '-' || (c >= 'A' && c <= 'Z');
    const char out = kept ? static_cast<char>(c) : '-';
    if (out == '-' && slug.ends_with('-'))
      continue;
    slug += out;
  }
  while (slug.starts_with('-'))
    slug.erase(0, 1);
  while (slug.ends_with('-'))
    slug.pop_back();
  if (slug.size() > 64)
    slug.resize(64);
  if (slug.empty())
    return "mod";
  return slug;
}

}  // namespace quol::library
