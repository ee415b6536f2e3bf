#include "manage/mods/version_checks.hpp"

#include <cstddef>

#include "host/unicode.hpp"

namespace quol::manifest {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_created_time(std::string_view text) {
  if (text.size() != 20)
    return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    if (!is_digit(text[i]))
      return false;
  }
  return text[4] == '-' && text[7] == '-' && text[10] == 'T' && text[13] == ':' &&
         text[16] == ':' && text[19] == 'Z';
}

std::string_view before_plus(std::string_view text) {
  return text.substr(0, text.find('+'));
}

}  // namespace

std::optional<QuolBuild> parse_build_version(std::string_view version,
                                             std::optional<std::string_view> created) {
  const std::string_view trimmed = host::unicode::trim(version);
  if (trimmed.empty() || !semver::parse_version(before_plus(trimmed)))
    return std::nullopt;
  QuolBuild build{std::string(trimmed), std::nullopt};
  if (created) {
    const std::string_view time = host::unicode::trim(*created);
    if (is_created_time(time))
      build.created = std::string(time);
  }
  return build;
}

BuildText split_build_text(std::string_view text) {
  const std::size_t plus = text.find('+');
  BuildText out;
  out.version = semver::parse_version(text.substr(0, plus));
  if (plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    const std::string_view stamp = build.substr(0, build.find('.'));
    bool digits = stamp.size() == 8;
    for (char c : stamp)
      digits = digits && is_digit(c);
    if (digits)
      out.stamp = std::string(stamp);
  }
  return out;
}

bool build_is_newer(const QuolBuild& a, const QuolBuild& b) {
  const BuildText left = split_build_text(a.version);
  const BuildText right = split_build_text(b.version);
  if (!left.version || !right.version)
    return false;
  const auto order = semver::cmp_versions(*left.version, *right.version);
  if (order != 0)
    return order > 0;
  if (a.created && b.created)
    return *a.created > *b.created;
  if (left.stamp.size() == 8 && right.stamp.size() == 8)
    return left.stamp > right.stamp;
  return false;
}

bool ends_with_dll(std::string_view text) {
  if (text.size() < 4)
    return false;
  const std::string_view tail = text.substr(text.size() - 4);
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return tail[0] == '.' && lower(tail[1]) == 'd' && lower(tail[2]) == 'l' && lower(tail[3]) == 'l';
}

}  // namespace quol::manifest
