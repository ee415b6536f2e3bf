// A PE image writer for test fixtures: small 64-bit (PE32+, x86-64) and 32-bit (PE32, x86) DLL
// images with chosen export names and payload bytes, laid out as a linker would (DOS header,
// "PE\0\0", COFF and optional headers, a section table, headers padded to 0x400), with the offsets
// of their parts so that tests can bend single fields afterwards.
//
// Two sections: ".edata" (RVA 0x1000) with the export directory, the function, name pointer and
// ordinal tables and the names; ".data" after it with the payload. Each section's virtual size is
// its raw size plus `virtual_slack`, so RVAs exist that lie inside a section but past its raw data.
// Needs nothing but the standard library (the benchmarks use it too).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quol::test {

enum class PeBits { x64, x86 };

struct PeSpec {
  PeBits bits = PeBits::x64;
  std::uint16_t machine = 0;               // 0: 0x8664 for x64, 0x014c for x86
  std::uint16_t characteristics = 0x2022;  // executable image, large address aware, DLL
  std::vector<std::string> exports;        // the export name table, in order (raw bytes)
  std::string payload;                     // the bytes of the ".data" section
  bool wine_builtin = false;               // "Wine builtin DLL" at offset 64
  std::uint32_t virtual_slack = 0x1000;
};

struct BuiltPe {
  std::string bytes;
  std::size_t pe_header = 0;        // offset of "PE\0\0" (e_lfanew)
  std::size_t optional_header = 0;  // offset of the optional header
  std::size_t optional_size = 0;    // SizeOfOptionalHeader
  std::size_t directories = 0;      // offset of the data directories
  std::size_t section_table = 0;
  std::size_t export_directory = 0;  // file offset of the export directory
  std::size_t name_table = 0;        // file offset of the name pointer table
  std::uint32_t edata_rva = 0;       // ".edata": RVA, file offset and raw size
  std::uint32_t edata_offset = 0;
  std::uint32_t edata_raw_size = 0;
  std::uint32_t data_rva = 0;  // ".data": RVA and file offset of the payload
  std::uint32_t data_offset = 0;
};

BuiltPe build_pe(const PeSpec& spec);

// The bytes of a DLL image with these exports and payload (64-bit unless `bits` says otherwise),
// for tests that need only the file.
std::string dll_image(std::vector<std::string> exports, std::string payload = "",
                      PeBits bits = PeBits::x64);

// Little-endian field writers and reader for bending images.
void put_u16(std::string& bytes, std::size_t at, std::uint16_t value);
void put_u32(std::string& bytes, std::size_t at, std::uint32_t value);
std::uint32_t get_u32(std::string_view bytes, std::size_t at);

// The UTF-16LE form of an ASCII text.
std::string utf16(std::string_view ascii);

// The bytes of a version resource as a linker lays it out, for a DLL's payload: the UTF-16LE key
// "VS_VERSION_INFO", its NUL and the alignment to 32 bits, then the fixed file information (its
// signature 0xFEEF04BD, the structure version and the file version major.minor.patch.build).
std::string version_resource(std::uint16_t major, std::uint16_t minor, std::uint16_t patch,
                             std::uint16_t build = 0);

}  // namespace quol::test
