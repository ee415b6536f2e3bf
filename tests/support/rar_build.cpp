#include "support/rar_build.hpp"

#include <cstdint>

#include "support/zip_build.hpp"

namespace quol::test {

namespace {

constexpr char kMarker[] = "Rar!\x1a\x07\x00";  // the marker block, 7 bytes

constexpr std::uint8_t kMainHead = 0x73;
constexpr std::uint8_t kFileHead = 0x74;
constexpr std::uint8_t kEndHead = 0x7b;

constexpr std::uint16_t kLongBlock = 0x8000;      // a data area follows the header
constexpr std::uint16_t kFolderWindow = 0x00e0;   // dictionary bits that mark a folder
constexpr std::uint16_t kEndNoNextVolume = 0x4000;

constexpr std::uint8_t kHostWindows = 2;
constexpr std::uint8_t kHostUnix = 3;
constexpr std::uint8_t kVersion20 = 20;
constexpr std::uint8_t kMethodStore = 0x30;
constexpr std::uint32_t kDosTime = ((2024u - 1980u) << 25) | (1u << 21) | (1u << 16);  // 2024-01-01

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A block: its header CRC (the low half of the CRC-32 of the header after the CRC field), then
// the header from its type byte on. `fields` follow the 7-byte common part.
std::string block(std::uint8_t type, std::uint16_t flags, const std::string& fields) {
  std::string header;
  header += static_cast<char>(type);
  put16(header, flags);
  put16(header, static_cast<std::uint16_t>(2 + 1 + 2 + 2 + fields.size()));
  header += fields;
  std::string out;
  put16(out, static_cast<std::uint16_t>(crc32_of(header) & 0xffff));
  return out + header;
}

// The attributes field: a Unix mode, or the DOS attributes of a Windows entry.
std::uint32_t attributes(const RarEntry& e) {
  if (e.host == RarEntry::Host::Windows)
    return e.type == RarEntry::Type::Folder ? 0x10 : 0x20;  // directory, archive
  switch (e.type) {
    case RarEntry::Type::File:
      return 0100644;
    case RarEntry::Type::Folder:
      return 040755;
    case RarEntry::Type::Link:
      return 0120777;
  }
  return 0;
}

}  // namespace

std::string build_rar(const std::vector<RarEntry>& entries) {
  std::string out(kMarker, 7);
  out += block(kMainHead, 0, std::string(6, '\0'));  // two reserved fields
  for (const RarEntry& e : entries) {
    const std::string data = e.type == RarEntry::Type::Folder ? std::string() : e.data;
    std::string fields;
    put32(fields, static_cast<std::uint32_t>(data.size()));  // packed size
    put32(fields, static_cast<std::uint32_t>(data.size()));  // unpacked size
    fields += static_cast<char>(e.host == RarEntry::Host::Windows ? kHostWindows : kHostUnix);
    put32(fields, crc32_of(data));
    put32(fields, kDosTime);
    fields += static_cast<char>(kVersion20);
    fields += static_cast<char>(kMethodStore);
    put16(fields, static_cast<std::uint16_t>(e.name.size()));
    put32(fields, attributes(e));
    fields += e.name;
    const std::uint16_t flags =
        kLongBlock | (e.type == RarEntry::Type::Folder ? kFolderWindow : std::uint16_t{0});
    out += block(kFileHead, flags, fields);
    out += data;
  }
  out += block(kEndHead, kEndNoNextVolume, "");
  return out;
}

}  // namespace quol::test
