// A small ZIP builder for test fixtures: writes archives byte by byte so that tests can hold
// entries no well-behaved writer produces (raw non-UTF-8 names, link modes, folder entries, a
// wrong CRC or size). Entries are stored, or DEFLATE-compressed as stored DEFLATE blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quol::test {

struct RawZipEntry {
  std::string name;  // raw bytes of the name
  std::string data;
  std::uint32_t unix_mode = 0100644;  // goes into the high 16 bits of the external attributes
  std::uint8_t made_by = 3;           // host system of "version made by" (3 = Unix)
  std::optional<std::uint32_t> crc;   // a CRC to store instead of the right one
  std::string extra;                  // extra fields, raw, in both headers
  bool deflate = false;               // method 8, the data in stored DEFLATE blocks
  std::optional<std::uint32_t> declared_size;  // an uncompressed size to state instead of data's
};

// The bytes of a stored archive holding the entries in the given order.
std::string build_raw_zip(const std::vector<RawZipEntry>& entries);

// The data as a DEFLATE stream of stored (uncompressed) blocks.
std::string deflate_stored(const std::string& data);

// The CRC-32 (ZIP polynomial) of bytes.
std::uint32_t crc32_of(const std::string& bytes);

}  // namespace quol::test
