#include "manage/mods/text_file.hpp"

#include <cstdint>
#include <memory>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/formats/json_value.hpp"

namespace quol::manifest {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_surrogate(std::uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDFFF;
}

std::string decode_utf32le(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(
                                            static_cast<unsigned char>(bytes[i + k])); };
    const std::uint32_t unit = b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
    host::unicode::append_utf8(
        out, unit > 0x10FFFF || is_surrogate(unit) ? kReplacement : static_cast<char32_t>(unit));
  }
  if (i < bytes.size())
    host::unicode::append_utf8(out, kReplacement);
  return out;
}

enum class Endian { Little, Big };

std::string decode_utf16(std::string_view bytes, Endian endian) {
  auto unit_at = [&](std::size_t i) -> std::uint32_t {
    if (i + 1 >= bytes.size())
      return 0xFFFD;  // a final single byte
    const auto lo = static_cast<unsigned char>(bytes[endian == Endian::Little ? i : i + 1]);
    const auto hi = static_cast<unsigned char>(bytes[endian == Endian::Little ? i + 1 : i]);
    return static_cast<std::uint32_t>(lo) | static_cast<std::uint32_t>(hi) << 8;
  };
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint32_t unit = unit_at(i);
    i += 2;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i < bytes.size()) {
        const std::uint32_t next = unit_at(i);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          i += 2;
          host::unicode::append_utf8(
              out, static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00)));
          continue;
        }
      }
      host::unicode::append_utf8(out, kReplacement);  // the next unit is decoded on its own
      continue;
    }
    host::unicode::append_utf8(out, is_surrogate(unit) ? kReplacement : static_cast<char32_t>(unit));
  }
  return out;
}

}  // namespace

std::string decode_text_bytes(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF"))
    return host::unicode::lossy_utf8(bytes.substr(3));
  if (bytes.starts_with(std::string_view("\xFF\xFE\x00\x00", 4)))
    return decode_utf32le(bytes.substr(4));
  if (bytes.starts_with("\xFF\xFE"))
    return decode_utf16(bytes.substr(2), Endian::Little);
  if (bytes.starts_with("\xFE\xFF"))
    return decode_utf16(bytes.substr(2), Endian::Big);
  return host::unicode::lossy_utf8(bytes);
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  host::IoResult<std::string> bytes = host::fs::read_file(path, kMaxTextFileBytes);
  if (!bytes) {
    Error error = util::error_from_io(bytes.error());
    error.detail = std::make_shared<const json::Value>(util::path_display(path));
    return std::unexpected(std::move(error));
  }
  return decode_text_bytes(*bytes);
}

}  // namespace quol::manifest
