/*
 * Turns mod names into ASCII ids. `name_mod_id` passes the name to `ascii_or_hashed_id`, which
 * returns the plain slug or appends a hash where slugging would lose letters.
 */
#include "manage/records/mod_names.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "host/unicode.hpp"
#include "manage/foundation/hash.hpp"

namespace quol::library {

std::string slugify_mod_id(std::string_view name) {
  const std::string lower = host::unicode::to_lower(host::unicode::lossy_utf8(name));
  std::string slug;
  for (std::size_t pos = 0; pos < lower.size();) {
    const char32_t c = host::unicode::decode_next(lower, pos);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                      c == '-' || (c >= 'A' && c <= 'Z');
    const char out = kept ? static_cast<char>(c) : '-';
    // Replaced characters and literal hyphens both arrive as '-', so mixed runs collapse too: "A &
    // B" gives "a-b".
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

std::string ascii_or_hashed_id(std::string_view name, std::string_view fallback) {
  bool ascii_alnum = false;
  bool other_alnum = false;
  const std::string text = host::unicode::lossy_utf8(name);
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = host::unicode::decode_next(text, pos);
    if (c < 0x80) {
      ascii_alnum = ascii_alnum || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                    (c >= 'A' && c <= 'Z');
    } else if (host::unicode::is_alphabetic(c) || host::unicode::is_numeric(c)) {
      other_alnum = true;
    }
  }
  // "Über Mod" fails this test because of its first letter and becomes "ber-mod-" plus eight hash
  // digits.
  if (ascii_alnum && !other_alnum)
    return slugify_mod_id(name);

  // 55 characters, a hyphen and 8 digits make 64, the plain slug's limit.
  std::string slug = slugify_mod_id(ascii_alnum ? name : fallback);
  // Slugs are ASCII, so bytes are characters.
  slug.resize(std::min<std::size_t>(slug.size(), 55));
  while (!slug.empty() && (slug.back() == '-' || slug.back() == '.' || slug.back() == '_'))
    slug.pop_back();
  hash::Sha256 sha;
  // Hashes the name's original bytes, not the slug, so names sharing a slug still get different
  // hashes.
  sha.update(name);
  return fmt::format("{}-{}", slug, sha.hex().substr(0, 8));
}

std::string name_mod_id(std::string_view name) {
  return ascii_or_hashed_id(name, "mod");
}

}  // namespace quol::library
