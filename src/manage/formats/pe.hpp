// The PE reader: Windows PE images (DLLs and programs) read from bytes in memory.
//
// `parse_pe` checks the headers in a fixed order and reads the names of the export table; every
// refusal is "not a PE file: {reason}" with one of a fixed set of reasons, and no read ever goes
// past the bytes given, whatever the headers claim. The other functions answer the questions the
// DLL identification asks of an image's bytes: is it a 64-bit x86-64 DLL, does it carry the
// framework proxy's marker, does it hold an ASCII text in any letter case. All integers in an image
// are little-endian. Pure functions: nothing here touches files or keeps state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manage/foundation/error.hpp"

namespace quol::pe {

using Bytes = std::span<const std::uint8_t>;

// What the reader keeps of an image.
struct PeImage {
  // The names of the export name pointer table in table order: empty names left out, duplicates
  // kept, each decoded from UTF-8 with invalid sequences replaced by U+FFFD.
  std::vector<std::string> export_names;
  std::uint16_t machine = 0;          // COFF Machine (0x8664 for x86-64, 0x014c for x86)
  std::uint16_t characteristics = 0;  // COFF Characteristics (0x2000: a DLL)
  std::uint16_t magic = 0;            // optional-header Magic (0x10b PE32, 0x20b PE32+)
  bool operator==(const PeImage&) const = default;
};

// The framework proxy's marker: "QuolProxy/", the proxy ABI in decimal and, after one space, an
// optional version text.
struct ProxyMarker {
  std::uint32_t abi = 0;
  std::optional<std::string> version;  // 1 to 64 characters of A-Z a-z 0-9 + . -
  bool operator==(const ProxyMarker&) const = default;
};

// At most this many export names are read; an image that claims more is refused.
inline constexpr std::uint32_t kMaxExportNames = 65536;
// An export name ends within this many bytes (its zero byte included).
inline constexpr std::size_t kMaxExportNameBytes = 1024;

// The image's headers and export names. Fails (Parse) with "not a PE file: {reason}", the reason
// being the first of the reader's checks that fails: "no MZ header", "truncated DOS header",
// "no PE signature", "truncated COFF header", "no optional header", "unknown optional header",
// "truncated optional header", "short optional header", "truncated data directories",
// "truncated section table", "section outside file", "bad export directory", "too many export
// names", "bad export name table", "bad export name RVA" or "unterminated export name".
Result<PeImage> parse_pe(Bytes image);

// Whether the image is a PE32+ x86-64 DLL (magic 0x20b, machine 0x8664, DLL bit 0x2000).
bool is_x64_dll(const PeImage& image);
// The same for bytes: false when they do not parse.
bool is_x64_dll(Bytes image);

// The marker at the first "QuolProxy/" in the bytes (case-sensitive), or nothing: only the first
// occurrence counts, and it is no marker unless digits follow it that fit in 32 bits.
std::optional<ProxyMarker> find_proxy_marker(Bytes image);

// Whether an ASCII text occurs in the bytes, ASCII letters compared without case, as 8-bit text or
// as UTF-16LE text (at odd offsets too). An empty text is always found.
bool find_text_nocase(Bytes haystack, std::string_view needle);

}  // namespace quol::pe
