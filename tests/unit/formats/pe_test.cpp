/*
 * Checks a PE header and export-name reader, an x64 DLL test, a marker search and a case-blind
 * text search, all on byte strings built in memory. build_pe yields an image together with the
 * offsets of its parts; the tests copy its bytes, patch single fields at those offsets and parse
 * the result. outcome() reduces a parse to its refusal reason and names_of() to its export names,
 * so a case comes down to one comparison. The tests share no state, and patching a copy keeps the
 * base image intact for the next case.
 */
#include "manage/formats/pe.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pe_build.hpp"

namespace quol::pe {
namespace {

using test::build_pe;
using test::BuiltPe;
using test::get_u32;
using test::PeBits;
using test::PeSpec;
using test::put_u16;
using test::put_u32;

// Passes the string's own buffer and length, so the string must outlive the parse. A temporary
// argument is fine within the full expression that creates it.
Bytes as_bytes(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// The reason of a refusal, or "parsed" when the bytes parse.
std::string outcome(const std::string& bytes) {
  auto parsed = parse_pe(as_bytes(bytes));
  if (parsed)
    return "parsed";
  // These checks are EXPECT and not ASSERT because a fatal assertion returns without a value,
  // which a function returning a string cannot do.
  EXPECT_EQ(parsed.error().code, ErrorCode::Parse);
  const std::string prefix = "not a PE file: ";
  EXPECT_TRUE(parsed.error().message.starts_with(prefix)) << parsed.error().message;
  // The prefix is 15 characters long. A message shorter than that would make substr throw, after
  // the check above has recorded the mismatch.
  return parsed.error().message.substr(prefix.size());
}

// A refused image gives an empty list but also records a failure, so a test that expects no names
// cannot pass by way of a parse error.
std::vector<std::string> names_of(const std::string& bytes) {
  auto parsed = parse_pe(as_bytes(bytes));
  EXPECT_TRUE(parsed) << parsed.error().message;
  return parsed ? parsed->export_names : std::vector<std::string>{};
}

// 64 bytes of DOS header with "MZ" and e_lfanew.
std::string dos_header(std::uint32_t pe_offset, std::size_t size = 64) {
  std::string out(size, '\0');
  out[0] = 'M';
  out[1] = 'Z';
  // e_lfanew fills bytes 60 to 63, which makes 64 bytes the shortest complete DOS header. With the
  // default size, an offset of 64 points exactly at the end of the file.
  put_u32(out, 60, pe_offset);
  return out;
}

// The cases follow the file layout: DOS header, signature, COFF header, optional header, section
// table, export directory, name table, names. Each expects one exact reason, so a check that moves
// ahead of another can show up as a changed reason even though the image is still refused.
TEST(PeReader, RefusesEachBrokenHeaderWithItsReason) {
  // Two exports are needed: one case breaks the second name pointer while the first stays valid,
  // and another leaves room for one pointer out of two.
  const BuiltPe base = build_pe({.exports = {"alpha", "beta"}});
  struct Case {
    std::string_view what;
    // The bytes are built when the loop calls this, and the lambdas that use base hold it by
    // reference, so they must run while base is alive.
    std::function<std::string()> bytes;
    std::string_view reason;
  } cases[] = {
      {"empty", [] { return std::string(); }, "no MZ header"},
      {"one byte", [] { return std::string("M"); }, "no MZ header"},
      {"ZM", [] { return std::string("ZM") + std::string(100, '\0'); }, "no MZ header"},
      {"63 bytes", [] { return dos_header(64, 63); }, "truncated DOS header"},
      {"64 bytes, e_lfanew past the end", [] { return dos_header(64); }, "no PE signature"},
      {"e_lfanew near 4 GiB", [] { return dos_header(0xfffffffe); }, "no PE signature"},
      {"PE\\0\\1",
       [&] {
         std::string b = base.bytes;
         // The signature is 'P', 'E' and two zero bytes; this alters its last byte, so a
         // comparison of fewer than four bytes would let it through.
         b[base.pe_header + 3] = 1;
         return b;
       },
       "no PE signature"},
      {"signature is the last 4 bytes", [] { return dos_header(64) + std::string("PE\0\0", 4); },
       "truncated COFF header"},
      {"COFF header one byte short", [&] { return base.bytes.substr(0, base.pe_header + 23); },
       "truncated COFF header"},
      {"magic one byte short", [&] { return base.bytes.substr(0, base.pe_header + 25); },
       "no optional header"},
      {"magic 0x107",
       [&] {
         std::string b = base.bytes;
         put_u16(b, base.optional_header, 0x107);
         return b;
       },
       "unknown optional header"},
      {"optional header past the end",
       [&] { return base.bytes.substr(0, base.optional_header + base.optional_size - 1); },
       "truncated optional header"},
      {"optional header of 111 bytes (PE32+)",
       [&] {
         std::string b = base.bytes;
         // SizeOfOptionalHeader lies 20 bytes after the signature starts. The fixed part of a
         // PE32+ header ends with the directory count at 108 to 111, so 112 bytes is the minimum
         // and 111 is one short.
         put_u16(b, base.pe_header + 20, 111);
         return b;
       },
       "short optional header"},
      {"optional header of 95 bytes (PE32)",
       [] {
         BuiltPe pe = build_pe({.bits = PeBits::x86});
         // In PE32 the directory count sits at 92 to 95, so the minimum is 96 bytes there. The two
         // formats need separate limits.
         put_u16(pe.bytes, pe.pe_header + 20, 95);
         return pe.bytes;
       },
       "short optional header"},
      {"17 directories in room for 16",
       [&] {
         std::string b = base.bytes;
         // Sixteen entries of 8 bytes after the 112 fixed bytes make 240; a seventeenth needs 248,
         // more than the optional header holds.
         put_u32(b, base.optional_header + 108, 17);
         return b;
       },
       "truncated data directories"},
      {"directory count near 4 Gi",
       [&] {
         std::string b = base.bytes;
         // In 32-bit arithmetic 112 + 8 * 0xffffffff wraps to 104, which would seem to fit. The
         // refusal shows that the size check must not wrap.
         put_u32(b, base.optional_header + 108, 0xffffffff);
         return b;
       },
       "truncated data directories"},
      {"section table past the end",
       [&] {
         std::string b = base.bytes;
         // 65,535 section headers of 40 bytes would take 2,621,400 bytes, far more than this file
         // has.
         put_u16(b, base.pe_header + 6, 0xffff);
         return b;
       },
       "truncated section table"},
      {"raw data one byte past the end",
       [&] { return base.bytes.substr(0, base.bytes.size() - 1); }, "section outside file"},
      {"raw offset and size that overflow 32 bits",
       [&] {
         std::string b = base.bytes;
         // Offsets 16 and 20 of a section header hold the raw size and the raw offset. Their sum
         // here, 0x1fffffffe, needs 33 bits.
         put_u32(b, base.section_table + 16, 0xffffffff);
         put_u32(b, base.section_table + 20, 0xffffffff);
         return b;
       },
       "section outside file"},
      {"export directory maps nowhere",
       [&] {
         std::string b = base.bytes;
         // The first data directory is the export directory, and its first four bytes are the RVA.
         put_u32(b, base.directories, 0x00900000);
         return b;
       },
       "bad export directory"},
      {"export directory in the virtual extent past the raw data",
       [&] {
         std::string b = base.bytes;
         // The RVA lies inside the section's virtual extent but has no bytes in the file behind
         // it, so there is nothing to read.
         put_u32(b, base.directories, base.edata_rva + base.edata_raw_size + 16);
         return b;
       },
       "bad export directory"},
      {"39 bytes left for the export directory",
       [&] {
         std::string b = base.bytes;
         // The export directory is a 40-byte record. Its start maps into the file here, but its
         // last byte does not, so mapping the start alone is not enough.
         put_u32(b, base.directories, base.edata_rva + base.edata_raw_size - 39);
         return b;
       },
       "bad export directory"},
      {"65,537 names",
       [&] {
         std::string b = base.bytes;
         // One more than kMaxExportNames. The image has just two names, so this reason also shows
         // that the count is checked before the table is measured against the file.
         put_u32(b, base.export_directory + 24, 65537);
         return b;
       },
       "too many export names"},
      {"name table maps nowhere",
       [&] {
         std::string b = base.bytes;
         put_u32(b, base.export_directory + 32, 0x00900000);
         return b;
       },
       "bad export name table"},
      {"name table cut short by the raw data",
       [&] {
         std::string b = base.bytes;
         // Two names need 8 bytes of pointers and 4 are left, so the first pointer would be
         // readable and the second not.
         put_u32(b, base.export_directory + 32, base.edata_rva + base.edata_raw_size - 4);
         return b;
       },
       "bad export name table"},
      {"second name maps nowhere",
       [&] {
         std::string b = base.bytes;
         // One bad pointer refuses the whole image; the valid first name is not returned on its
         // own.
         put_u32(b, base.name_table + 4, 0x00900000);
         return b;
       },
       "bad export name RVA"},
      {"name in the virtual extent past the raw data, above SizeOfHeaders",
       [&] {
         std::string b = base.bytes;
         // Being above SizeOfHeaders matters: a lower RVA could be mapped through the headers
         // instead of being refused.
         put_u32(b, base.name_table, base.edata_rva + base.edata_raw_size);
         return b;
       },
       "bad export name RVA"},
      {"name whose zero byte would lie past the raw data",
       [&] {
         std::string b = base.bytes;
         const std::uint32_t last = base.edata_raw_size - 1;
         // The section's last raw byte becomes a letter and the name starts on it, so the search
         // for the zero byte runs out of raw data after one character.
         b[base.edata_offset + last] = 'x';
         put_u32(b, base.name_table, base.edata_rva + last);
         return b;
       },
       "unterminated export name"},
      {"name of 1,024 bytes", [] { return build_pe({.exports = {std::string(1024, 'n')}}).bytes; },
       "unterminated export name"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(c.bytes()), c.reason) << c.what;
}

// Compares the whole PeImage, so a wrong header field fails a case as surely as a wrong name.
// Names keep their table order and duplicates, empty ones are dropped, and a byte that is not
// valid UTF-8 turns into U+FFFD (ef bf bd). The 1,023-byte name is the longest accepted, one below
// the length refused above.
TEST(PeReader, ReadsHeadersAndExportNames) {
  struct Case {
    std::string_view what;
    PeSpec spec;
    std::vector<std::string> names;
    PeImage header;  // machine, characteristics, magic
  } cases[] = {
      {"64-bit DLL, names in table order, duplicates kept",
       {.exports = {"Zeta", "alpha", "Zeta"}},
       {"Zeta", "alpha", "Zeta"},
       {{}, 0x8664, 0x2022, 0x20b}},
      {"32-bit DLL",
       {.bits = PeBits::x86, .exports = {"a", "b"}},
       {"a", "b"},
       {{}, 0x14c, 0x2022, 0x10b}},
      {"empty names are skipped", {.exports = {"", "x", ""}}, {"x"}, {{}, 0x8664, 0x2022, 0x20b}},
      {"invalid UTF-8 replaced",
       {.exports = {"ok\xff", "caf\xc3\xa9"}},
       {"ok\xef\xbf\xbd", "caf\xc3\xa9"},
       {{}, 0x8664, 0x2022, 0x20b}},
      {"a name of 1,023 bytes",
       {.exports = {std::string(1023, 'n')}},
       {std::string(1023, 'n')},
       {{}, 0x8664, 0x2022, 0x20b}},
      {"no exports", {}, {}, {{}, 0x8664, 0x2022, 0x20b}},
      {"an executable",
       {.characteristics = 0x0022, .exports = {"main"}},
       {"main"},
       {{}, 0x8664, 0x0022, 0x20b}},
  };
  for (Case& c : cases) {
    auto parsed = parse_pe(as_bytes(build_pe(c.spec).bytes));
    ASSERT_TRUE(parsed) << c.what << ": " << parsed.error().message;
    // The expected names have their own column and are put into the header here, which is why the
    // loop variable is not const.
    c.header.export_names = c.names;
    EXPECT_EQ(*parsed, c.header) << c.what;
  }
}

TEST(PeReader, ImagesWithoutAnExportTableHaveNoNames) {
  const BuiltPe base = build_pe({.exports = {"alpha"}});
  std::string no_directories = base.bytes;
  // With a count of zero the export entry does not exist, even though its old RVA bytes are still
  // in place.
  put_u32(no_directories, base.optional_header + 108, 0);
  std::string zero_export_rva = base.bytes;
  put_u32(zero_export_rva, base.directories, 0);
  std::string zero_names = base.bytes;
  put_u32(zero_names, base.export_directory + 24, 0);
  put_u32(zero_names, base.export_directory + 32, 0x00900000);  // not looked at
  for (const std::string& bytes : {no_directories, zero_export_rva, zero_names})
    EXPECT_EQ(names_of(bytes), std::vector<std::string>{});
}

// An RVA is looked up in section table order, and the headers serve RVAs below SizeOfHeaders.
// Neither the section's address nor its name decides between two sections that overlap.
TEST(PeReader, MapsRvasThroughTheFirstHoldingSectionOrTheHeaders) {
  const BuiltPe base = build_pe({.exports = {"alpha"}, .payload = std::string(64, '\0')});

  // An export directory copied into the headers, below SizeOfHeaders, where no section lies.
  std::string in_headers = base.bytes;
  const std::size_t at = 0x300;
  // Only the 40-byte record moves. The name table address inside it is an RVA, so it still leads
  // to the table in the export section. In the headers, RVA and file offset are equal, so 0x300
  // serves as both.
  in_headers.replace(at, 40, base.bytes.substr(base.export_directory, 40));
  put_u32(in_headers, base.directories, at);
  EXPECT_EQ(names_of(in_headers), std::vector<std::string>{"alpha"});
  // The same with SizeOfHeaders past the end of the file: the RVA maps nowhere.
  put_u32(in_headers, base.optional_header + 60, static_cast<std::uint32_t>(in_headers.size() + 1));
  EXPECT_EQ(outcome(in_headers), "bad export directory");

  // A second section over the same RVAs with other names: the first section in the table wins.
  std::string overlapping = base.bytes;
  // Section headers are 40 bytes each, so this is the payload's entry; offset 12 within it is the
  // section's virtual address.
  const std::size_t second = base.section_table + 40;
  put_u32(overlapping, second + 12, base.edata_rva);
  EXPECT_EQ(names_of(overlapping), std::vector<std::string>{"alpha"});
  // Swapping which section comes first makes the payload the export directory: all zero, no names.
  put_u32(overlapping, base.section_table + 12, 0x00800000);
  // The export RVA is now covered by the payload alone. Its 64 zero bytes are enough for a 40-byte
  // directory whose name count is zero, which is valid and empty.
  EXPECT_EQ(names_of(overlapping), std::vector<std::string>{});
}

// Tells table order apart from two lookups by address. Taking the lowest start would pick ".data"
// in the first check, and taking the nearest start below the RVA would pick ".edata" in the
// second.
TEST(PeReader, TheFirstSectionInTheTableHoldsAnRvaThatALaterOneCoversToo) {
  // ".data" moved to start below ".edata" and to run past it: RVAs of ".edata" belong to the
  // earlier table entry, the others to ".data", where a second directory names "beta".
  std::string payload(0xc00, '\0');
  const std::uint32_t data_rva = 0x800;
  // The second directory sits at payload offset 0xb00, its name table at 0xb40 and the name at
  // 0xb50. With the section at 0x800 their RVAs are 0x1300, 0x1340 and 0x1350.
  put_u32(payload, 0xb00 + 24, 1);                // NumberOfNames
  put_u32(payload, 0xb00 + 32, data_rva + 0xb40);  // AddressOfNames
  put_u32(payload, 0xb40, data_rva + 0xb50);
  payload.replace(0xb50, 5, std::string("beta\0", 5));
  const BuiltPe base = build_pe({.exports = {"alpha"}, .payload = payload});
  std::string bytes = base.bytes;
  put_u32(bytes, base.section_table + 40 + 12, data_rva);
  // The overlap depends on where build_pe places ".edata". These two assertions stop the test if
  // that layout changes, since the name checks would then prove nothing.
  ASSERT_LT(data_rva, base.edata_rva);
  ASSERT_GT(data_rva + 0xb00, base.edata_rva + base.edata_raw_size);
  EXPECT_EQ(names_of(bytes), std::vector<std::string>{"alpha"});
  put_u32(bytes, base.directories, data_rva + 0xb00);
  EXPECT_EQ(names_of(bytes), std::vector<std::string>{"beta"});
}

// Scanning all sections for each name would take 65,536 * 65,535 steps, about 4.3 billion, so this
// case also shows whether the lookup stays fast at the limits.
TEST(PeReader, ReadsTheLargestNameCountThroughTheLargestSectionTable) {
  // 65,535 sections, all but the last one byte long and far away; the last holds the export
  // directory and 65,536 name pointers to one name. Every name is looked up among all sections.
  constexpr std::size_t sections = 0xffff;
  constexpr std::uint32_t rva = 0x1000;
  const BuiltPe base = build_pe({});
  std::string head = base.bytes.substr(0, base.section_table);
  put_u16(head, base.pe_header + 6, sections);
  // SizeOfHeaders is kept below the export RVA of 0x1000, so the directory has to be found through
  // the last section and not through the headers.
  put_u32(head, base.optional_header + 60, 0x200);  // SizeOfHeaders
  put_u32(head, base.directories, rva);
  std::string table(40 * sections, '\0');
  for (std::size_t i = 0; i + 1 < sections; ++i) {
    // The filler sections start at 0x10000000, 16 bytes apart, so none covers the export data.
    // Their raw offset stays zero, and one byte from there lies inside the file.
    put_u32(table, 40 * i + 12, static_cast<std::uint32_t>(0x10000000 + 16 * i));
    put_u32(table, 40 * i + 16, 1);
  }
  std::string data(40 + 4 * std::size_t{kMaxExportNames}, '\0');
  put_u32(data, 24, kMaxExportNames);
  put_u32(data, 32, rva + 40);
  // The pointers must be written before the name is appended: data.size() is still 262,184 here,
  // exactly where "f" will start, so each pointer becomes 0x1000 + 0x40028 = 0x41028.
  for (std::size_t i = 0; i < kMaxExportNames; ++i)
    put_u32(data, 40 + 4 * i, static_cast<std::uint32_t>(rva + data.size()));
  data += std::string("f\0", 2);
  // Holds only if the parts are joined below in the order head, table, data.
  const std::size_t data_offset = head.size() + table.size();
  const std::size_t last = 40 * (sections - 1);
  put_u32(table, last + 12, rva);
  put_u32(table, last + 16, static_cast<std::uint32_t>(data.size()));
  put_u32(table, last + 20, static_cast<std::uint32_t>(data_offset));
  EXPECT_EQ(names_of(head + table + data), std::vector<std::string>(kMaxExportNames, "f"));
}

// The limit itself is accepted, with one pointer per name from the normal builder; the refusal
// case above uses one more.
TEST(PeReader, AcceptsTheLargestNameCount) {
  const std::vector<std::string> names(kMaxExportNames, "f");
  EXPECT_EQ(names_of(build_pe({.exports = names}).bytes), names);
}

// The machine field and the DLL flag both have to match. A PE32+ header with an x86 machine is
// refused, so the header format alone is not enough, and bytes that do not parse give false and
// not an error.
TEST(PeReader, TellsX64DllsFromOtherImages) {
  struct Case {
    std::string_view what;
    std::string bytes;
    bool x64_dll;
  } cases[] = {
      {"x64 DLL", build_pe({}).bytes, true},
      {"x86 DLL", build_pe({.bits = PeBits::x86}).bytes, false},
      {"x64 executable", build_pe({.characteristics = 0x0022}).bytes, false},
      {"ARM64 DLL", build_pe({.machine = 0xaa64}).bytes, false},
      {"x86 machine in a PE32+ DLL", build_pe({.machine = 0x14c}).bytes, false},
      {"not a PE file", "MZ", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_x64_dll(as_bytes(c.bytes)), c.x64_dll) << c.what;
}

// The first marker decides: if its number is missing or does not fit 32 bits, a later well-formed
// marker is not tried. Matching is case-sensitive. The number may have leading zeros. A version
// needs one space before it and ends at a space or zero byte; if none can be read, the number is
// still returned.
TEST(ProxyMarker, ReadsTheFirstMarkerOnly) {
  // Six characters over the limit: the version is cut to 64 characters, not refused.
  const std::string v70(70, 'v');
  struct Case {
    std::string bytes;
    std::optional<ProxyMarker> marker;
  } cases[] = {
      {"..QuolProxy/12 1.4.0-beta.2+abc" + std::string("\0..", 3),
       ProxyMarker{12, "1.4.0-beta.2+abc"}},
      {"QuolProxy/12", ProxyMarker{12, std::nullopt}},
      {"QuolProxy/12_1.0", ProxyMarker{12, std::nullopt}},
      {"QuolProxy/12 ", ProxyMarker{12, std::nullopt}},
      {"QuolProxy/12 !x", ProxyMarker{12, std::nullopt}},
      {"QuolProxy/0007 1.0 rest", ProxyMarker{7, "1.0"}},
      {"QuolProxy/4294967295 x", ProxyMarker{4294967295u, "x"}},
      {"QuolProxy/3 " + v70, ProxyMarker{3, std::string(64, 'v')}},
      {"QuolProxy/4294967296", std::nullopt},
      {"QuolProxy/x QuolProxy/5 1.0", std::nullopt},
      {"QuolProxy/", std::nullopt},
      {"quolproxy/12 1.0", std::nullopt},
      {"QUOLPROXY/12", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find_proxy_marker(as_bytes(c.bytes)), c.marker) << c.bytes;
  EXPECT_EQ(find_proxy_marker(Bytes{}), std::nullopt);  // no data pointer at all
}

// The needle may occur as single bytes or as UTF-16 with a zero high byte, at odd offsets too. An
// empty needle is found even in empty input. Folding covers letters alone: '@' and '`' differ by
// 0x20 just as 'A' and 'a' do, so setting that bit blindly would match them. Bytes above ASCII
// must be identical.
TEST(FindTextNocase, FindsAsciiAndUtf16TextInAnyCase) {
  using test::utf16;
  struct Case {
    std::string bytes;
    std::string_view needle;
    bool found;
  } cases[] = {
      {"", "", true},
      {"abc", "", true},
      {"xxReShAdExx", "reshade", true},
      {"xxreshadexx", "RESHADE", true},
      {"xxreshadxx", "reshade", false},
      {"reshad", "reshade", false},
      {"\x01" + utf16("ReShade"), "reshade", true},        // at an odd offset
      {utf16("ReShade").substr(0, 13), "reshade", false},  // no zero after the last letter
      {"r\x01" + utf16("eshade"), "reshade", false},  // a high byte that is not zero
      {"@[", "`{", false},  // only the letters fold
      {"\xc4\xb0", "\xc4\xb0", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find_text_nocase(as_bytes(c.bytes), c.needle), c.found)
        << c.bytes << " / " << c.needle;
}

}  // namespace
}  // namespace quol::pe
