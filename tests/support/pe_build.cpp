/*
 * Builds a small PE image in memory: headers, an ".edata" section with the export tables and a
 * ".data" section with the payload. `build_pe` lays out ".edata" first, because its size decides
 * where ".data" goes, then fills in the export addresses and writes the headers from the sizes now
 * known. The put helpers overwrite bytes in place, so a buffer must be grown before its fields are
 * set.
 */
#include "support/pe_build.hpp"

namespace quol::test {

namespace {

constexpr std::uint32_t kFileAlign = 0x200;
constexpr std::uint32_t kSectionAlign = 0x1000;
// The headers end at 0x1d8 in the 64-bit case (0x80 + 24 + 240 + two section headers of 40), so
// they fit; the first section's bytes start here.
constexpr std::uint32_t kHeadersSize = 0x400;
// Leaves room for the 64-byte DOS header and the 16-byte Wine mark after it.
constexpr std::size_t kPeOffset = 0x80;

std::uint32_t align_up(std::uint32_t value, std::uint32_t alignment) {
  // 0x201 aligned to 0x200 gives 0x400; 0 and exact multiples stay as they are.
  return (value + alignment - 1) / alignment * alignment;
}

void put_section(std::string& out, std::size_t at, std::string_view name, std::uint32_t vsize,
                 std::uint32_t rva, std::uint32_t raw_size, std::uint32_t raw_offset,
                 std::uint32_t flags) {
  // The name field has eight bytes; a shorter name is padded by the zeros already there.
  out.replace(at, name.size(), name);
  put_u32(out, at + 8, vsize);
  put_u32(out, at + 12, rva);
  put_u32(out, at + 16, raw_size);
  put_u32(out, at + 20, raw_offset);
  put_u32(out, at + 36, flags);
}

}  // namespace

void put_u16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xff);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
}

std::uint32_t get_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  // Goes from the highest byte down, so 78 56 34 12 reads as 0x12345678; the unsigned cast keeps
  // bytes above 0x7f from being sign-extended.
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

std::string utf16(std::string_view ascii) {
  std::string out;
  // Adding a zero byte gives UTF-16LE for ASCII characters only.
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

std::string version_resource(std::uint16_t major, std::uint16_t minor, std::uint16_t patch,
                             std::uint16_t build) {
  std::string bytes = utf16("VS_VERSION_INFO");
  bytes.append(4, '\0');  // the key's NUL and the alignment
  const std::size_t fixed = bytes.size();
  bytes.append(16, '\0');
  put_u32(bytes, fixed, 0xFEEF04BD);
  put_u32(bytes, fixed + 4, 0x00010000);
  put_u32(bytes, fixed + 8, std::uint32_t{major} << 16 | minor);
  put_u32(bytes, fixed + 12, std::uint32_t{patch} << 16 | build);
  return bytes;
}

BuiltPe build_pe(const PeSpec& spec) {
  const bool x64 = spec.bits == PeBits::x64;
  BuiltPe pe;
  pe.pe_header = kPeOffset;
  // The PE signature takes 4 bytes and the file header 20.
  pe.optional_header = kPeOffset + 24;
  // Both sizes include 16 data directories of 8 bytes: 112 + 128 and 96 + 128.
  pe.optional_size = x64 ? 240 : 224;
  pe.directories = pe.optional_header + (x64 ? 112 : 96);
  pe.section_table = pe.optional_header + pe.optional_size;

  // ".edata": directory, function table, name pointer table, ordinal table, then the names.
  const auto count = static_cast<std::uint32_t>(spec.exports.size());
  // With two exports the function table is at 40, the name pointers at 48, the ordinals at 56 and
  // the first name at 60.
  std::string edata(40, '\0');
  const std::uint32_t functions_at = 40;
  const std::uint32_t names_at = functions_at + 4 * count;
  const std::uint32_t ordinals_at = names_at + 4 * count;
  edata.resize(ordinals_at + 2 * count, '\0');
  pe.edata_rva = kSectionAlign;
  pe.edata_offset = kHeadersSize;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The current size is where the name is about to be appended, so the pointer is written before
    // the name.
    put_u32(edata, names_at + 4 * i, pe.edata_rva + static_cast<std::uint32_t>(edata.size()));
    put_u16(edata, ordinals_at + 2 * i, static_cast<std::uint16_t>(i));
    edata += spec.exports[i];
    edata.push_back('\0');
  }
  const std::string dll_name = "fixture.dll";
  put_u32(edata, 12, pe.edata_rva + static_cast<std::uint32_t>(edata.size()));  // Name
  edata += dll_name + '\0';
  put_u32(edata, 16, 1);      // Base
  put_u32(edata, 20, count);  // NumberOfFunctions
  put_u32(edata, 24, count);  // NumberOfNames
  put_u32(edata, 28, pe.edata_rva + functions_at);
  put_u32(edata, 32, pe.edata_rva + names_at);
  put_u32(edata, 36, pe.edata_rva + ordinals_at);
  // Taken before the padding: the export directory entry gives the used size, the section header
  // the padded one.
  const auto edata_used = static_cast<std::uint32_t>(edata.size());
  pe.edata_raw_size = align_up(edata_used, kFileAlign);
  edata.resize(pe.edata_raw_size, '\0');
  pe.export_directory = pe.edata_offset;
  pe.name_table = pe.edata_offset + names_at;

  // The slack widens the sections in memory without adding file bytes. With 0x200 raw bytes
  // ".data" lies at RVA 0x2000, with a slack of 0x1000 at 0x3000, and at file offset 0x600 both
  // times.
  pe.data_rva = align_up(pe.edata_rva + pe.edata_raw_size + spec.virtual_slack, kSectionAlign);
  pe.data_offset = pe.edata_offset + pe.edata_raw_size;
  std::string data = spec.payload;
  // An empty payload gives a raw size of 0; the exports then still point at the section's start.
  const auto data_raw_size = align_up(static_cast<std::uint32_t>(data.size()), kFileAlign);
  data.resize(data_raw_size, '\0');
  for (std::uint32_t i = 0; i < count; ++i)  // every export points at the payload
    put_u32(edata, functions_at + 4 * i, pe.data_rva);

  std::string& out = pe.bytes;
  out.assign(kHeadersSize, '\0');
  out[0] = 'M';
  out[1] = 'Z';
  put_u32(out, 60, kPeOffset);
  if (spec.wine_builtin)
    out.replace(64, 16, "Wine builtin DLL");
  // The explicit length keeps the two NULs, at which a plain literal would end.
  out.replace(kPeOffset, 4, std::string_view("PE\0\0", 4));
  // A machine given in the spec wins even if it disagrees with `bits`.
  put_u16(out, kPeOffset + 4, spec.machine != 0 ? spec.machine : x64 ? 0x8664 : 0x014c);
  put_u16(out, kPeOffset + 6, 2);
  // Readers find the section table by skipping this many bytes after the file header.
  put_u16(out, kPeOffset + 20, static_cast<std::uint16_t>(pe.optional_size));
  put_u16(out, kPeOffset + 22, spec.characteristics);

  const std::size_t o = pe.optional_header;
  put_u16(out, o, x64 ? 0x20b : 0x10b);
  put_u32(out, o + 4, pe.edata_raw_size + data_raw_size);  // SizeOfCode and data, roughly
  put_u32(out, o + 32, kSectionAlign);
  put_u32(out, o + 36, kFileAlign);
  put_u16(out, o + 40, 6);  // operating system version 6.0
  put_u16(out, o + 48, 6);  // subsystem version 6.0
  put_u32(out, o + 56, align_up(pe.data_rva + data_raw_size + spec.virtual_slack, kSectionAlign));
  put_u32(out, o + 60, kHeadersSize);
  put_u16(out, o + 68, 3);  // console subsystem
  // The directory count sits in the four bytes before the directories; only the first entry, the
  // exports, is filled.
  put_u32(out, o + (x64 ? 108 : 92), 16);
  put_u32(out, pe.directories, pe.edata_rva);
  put_u32(out, pe.directories + 4, edata_used);

  // Both sections are readable initialized data; ".data" is writable too.
  put_section(out, pe.section_table, ".edata", pe.edata_raw_size + spec.virtual_slack, pe.edata_rva,
              pe.edata_raw_size, pe.edata_offset, 0x40000040);
  put_section(out, pe.section_table + 40, ".data", data_raw_size + spec.virtual_slack, pe.data_rva,
              data_raw_size, pe.data_offset, 0xc0000040);
  // The order must match the raw offsets in the section headers: ".edata" directly after the
  // headers, then ".data".
  out += edata;
  out += data;
  return pe;
}

// Gives the bytes alone, for callers that need none of the offsets in `BuiltPe`.
std::string dll_image(std::vector<std::string> exports, std::string payload, PeBits bits) {
  PeSpec spec;
  spec.bits = bits;
  spec.exports = std::move(exports);
  spec.payload = std::move(payload);
  return build_pe(spec).bytes;
}

}  // namespace quol::test
