/*
 * Builds ZIP archives in memory, stating CRCs, sizes and modes as an entry asks even when they do
 * not fit its data. For each entry the local header and payload go straight to the output while
 * the matching central directory record collects in a second string; that string and the end
 * record follow the last entry. Numbers are little-endian, and sizes and offsets have 32 bits with
 * no ZIP64 form, so fixtures must stay small.
 */
#include "support/zip_build.hpp"

#include <algorithm>

namespace quol::test {

namespace {

void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

}  // namespace

std::uint32_t crc32_of(const std::string& bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string deflate_stored(const std::string& data) {
  std::string out;
  std::size_t at = 0;
  // The body runs before the test so that empty data still gives one final block, the bytes 01 00
  // 00 ff ff. A block's length has 16 bits: 70000 bytes become blocks of 65535 and 4465.
  do {
    const std::size_t len = std::min<std::size_t>(data.size() - at, 0xffff);
    const bool last = at + len == data.size();
    out += static_cast<char>(last ? 1 : 0);  // BFINAL, BTYPE 00 (stored)
    put16(out, static_cast<std::uint32_t>(len));
    put16(out, static_cast<std::uint32_t>(~len & 0xffff));
    out.append(data, at, len);
    at += len;
  } while (at < data.size());
  return out;
}

std::string build_raw_zip(const std::vector<RawZipEntry>& entries) {
  std::string out;
  std::string central;
  for (const RawZipEntry& e : entries) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    // The CRC and the declared size describe the uncompressed data even for method 8; only `size`
    // counts the payload with its block headers.
    const std::uint32_t crc = e.crc.value_or(crc32_of(e.data));
    const std::string payload = e.deflate ? deflate_stored(e.data) : e.data;
    const std::uint16_t method = e.deflate ? 8 : 0;
    const auto size = static_cast<std::uint32_t>(payload.size());
    const std::uint32_t declared =
        e.declared_size.value_or(static_cast<std::uint32_t>(e.data.size()));
    const auto name_len = static_cast<std::uint32_t>(e.name.size());
    // Local header: 2021-01-01 00:00:00.
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, method);
    put16(out, 0);
    put16(out, (41u << 9) | (1u << 5) | 1u);
    put32(out, crc);
    put32(out, size);
    put32(out, declared);
    put16(out, name_len);
    put16(out, static_cast<std::uint32_t>(e.extra.size()));
    out += e.name;
    out += e.extra;
    out += payload;

    put32(central, 0x02014b50);
    // The high byte is the host system, the low byte the version: made_by 3 gives 0x0314.
    put16(central, (static_cast<std::uint32_t>(e.made_by) << 8) | 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, method);
    put16(central, 0);
    put16(central, (41u << 9) | (1u << 5) | 1u);
    put32(central, crc);
    put32(central, size);
    put32(central, declared);
    put16(central, name_len);
    put16(central, static_cast<std::uint32_t>(e.extra.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    // The default mode 0100644 is 0x81a4 and is stored as 0x81a40000.
    put32(central, e.unix_mode << 16);
    put32(central, offset);
    central += e.name;
    central += e.extra;
  }
  // Taken before the directory is appended, because the end record must point at its first byte.
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

}  // namespace quol::test
