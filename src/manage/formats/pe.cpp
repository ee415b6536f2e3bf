/*
 * Reads Windows PE images from a span of bytes: checks the headers, collects the export names and
 * searches the raw bytes for texts. `parse_pe` goes from the DOS header to the export directory,
 * and its size checks come before the reads that depend on them, because `u16_at` and `u32_at`
 * check nothing. Export data refers to its parts by RVA, so `section_runs` first turns the section
 * table into sorted stretches, which `rva_to_slice` then searches. The marker and text searches
 * take the bytes as they are and need no valid image.
 */
#include "manage/formats/pe.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <queue>

#include <fmt/format.h>

#include "host/unicode.hpp"
#include "manage/formats/byte_patterns.hpp"

namespace quol::pe {

namespace {

constexpr std::uint16_t kMagicPe32 = 0x10b;
constexpr std::uint16_t kMagicPe32Plus = 0x20b;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kCharacteristicDll = 0x2000;
constexpr std::size_t kSectionEntry = 40;
constexpr std::size_t kExportDirectory = 40;
constexpr std::string_view kMarker = "QuolProxy/";
// A longer version text is cut to this many characters, not refused.
constexpr std::size_t kMaxVersion = 64;

// The caller must already have checked that `at + 1` lies inside `b`.
std::uint16_t u16_at(Bytes b, std::uint64_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// The caller checks the range, as for `u16_at`. Each byte is widened before its shift, since a
// byte promoted to a signed int and shifted by 24 could reach the sign bit.
std::uint32_t u32_at(Bytes b, std::uint64_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

Error refused(std::string_view reason) {
  return util::error_new(ErrorCode::Parse, fmt::format("not a PE file: {}", reason));
}

// The 32-bit header fields are held in 64 bits so that sums such as `address + raw_size` cannot
// wrap. `parse_pe` fills the members by position, so their order here matters; it is not the order
// in the file.
struct Section {
  std::uint64_t raw_offset;  // PointerToRawData
  std::uint64_t address;     // VirtualAddress
  std::uint64_t raw_size;    // SizeOfRawData
};

// One stretch of RVAs [start, end) whose bytes the same section holds: the first section in table
// order that covers it.
struct Run {
  std::uint64_t start;
  std::uint64_t end;
  std::size_t section;
};

// The runs of a section table, sorted and disjoint. Built once per image, so that each look-up is
// a binary search: an image of 65,535 sections and 65,536 names costs no 4 billion comparisons.
std::vector<Run> section_runs(const std::vector<Section>& sections) {
  // The addresses where raw data starts or ends. Between two neighbouring cuts the set of covering
  // sections does not change, so one answer holds for the whole stretch.
  std::vector<std::uint64_t> cuts;
  std::vector<std::size_t> by_start;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].raw_size == 0)
      continue;  // holds no RVA
    cuts.push_back(sections[i].address);
    cuts.push_back(sections[i].address + sections[i].raw_size);
    by_start.push_back(i);
  }
  std::ranges::sort(cuts);
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::ranges::sort(by_start, {}, [&](std::size_t i) { return sections[i].address; });
  // The sections begun so far, smallest table index on top; ended ones leave when they reach it.
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> open;
  std::vector<Run> runs;
  std::size_t next = 0;
  // Comparing `k + 1` lets an image without cuts skip the loop, where `size() - 1` would wrap.
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    while (next < by_start.size() && sections[by_start[next]].address <= cuts[k])
      open.push(by_start[next++]);
    // Only the top has to be current: an ended section further down cannot be chosen until it
    // surfaces, and then it is dropped here.
    while (!open.empty() &&
           sections[open.top()].address + sections[open.top()].raw_size <= cuts[k])
      open.pop();
    if (open.empty())
      continue;
    // Touching stretches of one section are joined. With section 0 at [0x2000, 0x4000) and section
    // 1 at [0x1000, 0x3000), the runs are [0x1000, 0x2000) for section 1 and [0x2000, 0x4000) for
    // section 0, the latter joined from two stretches.
    if (!runs.empty() && runs.back().end == cuts[k] && runs.back().section == open.top())
      runs.back().end = cuts[k + 1];
    else
      runs.push_back({cuts[k], cuts[k + 1], open.top()});
  }
  return runs;
}

// What mapping an RVA to file bytes needs: the image, its sections and its optional header.
struct Context {
  Bytes image;
  std::vector<Section> sections;
  std::vector<Run> runs;
  std::uint64_t optional_header = 0;  // file offset
  std::uint64_t optional_size = 0;    // SizeOfOptionalHeader
};

// The bytes from the RVA's file position to the end of the region that holds it: the first
// section whose raw data covers it, else the headers when the RVA lies below SizeOfHeaders.
// Nothing when neither holds it (a section's virtual extent beyond its raw data holds nothing).
std::optional<Bytes> rva_to_slice(const Context& ctx, std::uint64_t rva) {
  // This is the first run that starts beyond `rva`. Runs are disjoint, so only the one before it
  // can hold the address, and the test against its `end` rejects a gap.
  const auto after = std::ranges::upper_bound(ctx.runs, rva, {}, &Run::start);
  if (after != ctx.runs.begin() && rva < std::prev(after)->end) {
    const Section& s = ctx.sections[std::prev(after)->section];
    // The slice goes on to the end of the section's raw data, even past the end of the run. With
    // address 0x1000, file offset 0x400 and size 0x200, RVA 0x1010 gives 0x1F0 bytes from offset
    // 0x410. It stays inside the image because `parse_pe` checks each section against the file
    // size.
    return ctx.image.subspan(s.raw_offset + (rva - s.address), s.address + s.raw_size - rva);
  }
  // SizeOfHeaders takes bytes 60 to 63 of the optional header in PE32 and PE32+ alike. In the
  // headers an RVA equals the file offset.
  if (ctx.optional_size >= 64) {
    const std::uint64_t headers = u32_at(ctx.image, ctx.optional_header + 60);
    if (rva < headers && headers <= ctx.image.size())
      return ctx.image.subspan(rva, headers - rva);
  }
  return std::nullopt;
}

bool is_version_char(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '.' || c == '-';
}

}  // namespace

// A failed check returns at once, without a partial image. An image without exports is a success
// with an empty name list.
Result<PeImage> parse_pe(Bytes image) {
  const std::uint64_t n = image.size();
  if (n < 2 || image[0] != 'M' || image[1] != 'Z')
    return std::unexpected(refused("no MZ header"));
  if (n < 64)
    return std::unexpected(refused("truncated DOS header"));
  // Held in 64 bits, this offset can be added to without wrapping, even when the file claims
  // 0xFFFFFFFF.
  const std::uint64_t pe = u32_at(image, 60);
  if (pe + 4 > n || image[pe] != 'P' || image[pe + 1] != 'E' || image[pe + 2] != 0 ||
      image[pe + 3] != 0)
    return std::unexpected(refused("no PE signature"));
  // The 24 bytes are the 4-byte signature and the 20-byte COFF header; the next check adds the 2
  // bytes of the magic.
  if (pe + 24 > n)
    return std::unexpected(refused("truncated COFF header"));
  if (pe + 26 > n)
    return std::unexpected(refused("no optional header"));

  PeImage out;
  out.machine = u16_at(image, pe + 4);
  const std::uint16_t section_count = u16_at(image, pe + 6);
  const std::uint64_t optional_size = u16_at(image, pe + 20);
  out.characteristics = u16_at(image, pe + 22);
  const std::uint64_t optional = pe + 24;
  out.magic = u16_at(image, optional);
  std::uint64_t count_at = 0;     // NumberOfRvaAndSizes within the optional header
  std::uint64_t directories = 0;  // the data directories within the optional header
  if (out.magic == kMagicPe32) {
    count_at = 92;
    directories = 96;
  } else if (out.magic == kMagicPe32Plus) {
    // PE32+ has wider fields ahead of this point, so both offsets lie 16 bytes later than in PE32.
    count_at = 108;
    directories = 112;
  } else {
    return std::unexpected(refused("unknown optional header"));
  }
  if (optional + optional_size > n)
    return std::unexpected(refused("truncated optional header"));
  if (optional_size < directories)
    return std::unexpected(refused("short optional header"));
  const std::uint32_t directory_count = u32_at(image, optional + count_at);
  // A directory takes 8 bytes: a PE32+ optional header of 240 bytes has room for (240 - 112) / 8 =
  // 16.
  if (directory_count > (optional_size - directories) / 8)
    return std::unexpected(refused("truncated data directories"));

  Context ctx{image, {}, {}, optional, optional_size};
  // The section table starts where the declared size of the optional header ends, whatever the
  // magic or the directory count suggests.
  const std::uint64_t table = optional + optional_size;
  if (table + kSectionEntry * section_count > n)
    return std::unexpected(refused("truncated section table"));
  ctx.sections.reserve(section_count);
  for (std::uint64_t i = 0; i < section_count; ++i) {
    const std::uint64_t entry = table + kSectionEntry * i;
    const Section s{u32_at(image, entry + 20), u32_at(image, entry + 12),
                    u32_at(image, entry + 16)};
    if (s.raw_offset + s.raw_size > n)  // two 32-bit values: no overflow in 64 bits
      return std::unexpected(refused("section outside file"));
    ctx.sections.push_back(s);
  }

  if (directory_count == 0)
    return out;
  const std::uint32_t export_rva = u32_at(image, optional + directories);
  if (export_rva == 0)
    return out;
  // Must come before the first `rva_to_slice`, which without runs would find addresses in the
  // headers only.
  ctx.runs = section_runs(ctx.sections);
  const std::optional<Bytes> directory = rva_to_slice(ctx, export_rva);
  if (!directory || directory->size() < kExportDirectory)
    return std::unexpected(refused("bad export directory"));
  const std::uint32_t name_count = u32_at(*directory, 24);
  // Checked before the count sizes the `reserve` below, so a huge claim cannot cause a huge
  // allocation.
  if (name_count > kMaxExportNames)
    return std::unexpected(refused("too many export names"));
  if (name_count == 0)
    return out;
  const std::optional<Bytes> names = rva_to_slice(ctx, u32_at(*directory, 32));
  if (!names || names->size() < std::uint64_t{4} * name_count)
    return std::unexpected(refused("bad export name table"));
  out.export_names.reserve(name_count);
  for (std::uint64_t i = 0; i < name_count; ++i) {
    // Each name has an RVA of its own and may lie in another section than the table.
    const std::optional<Bytes> name = rva_to_slice(ctx, u32_at(*names, 4 * i));
    if (!name)
      return std::unexpected(refused("bad export name RVA"));
    // The zero byte has to fall inside this window, so the longest accepted name has 1023 bytes.
    const Bytes window = name->first(std::min<std::size_t>(name->size(), kMaxExportNameBytes));
    const auto end = std::ranges::find(window, std::uint8_t{0});
    if (end == window.end())
      return std::unexpected(refused("unterminated export name"));
    // A skipped name leaves no placeholder, so positions in `export_names` can differ from those
    // in the image's table.
    if (end == window.begin())
      continue;
    const std::string_view text(reinterpret_cast<const char*>(window.data()),
                                static_cast<std::size_t>(end - window.begin()));
    out.export_names.push_back(
        host::unicode::is_valid_utf8(text) ? std::string(text) : host::unicode::lossy_utf8(text));
  }
  return out;
}

bool is_x64_dll(const PeImage& image) {
  return image.magic == kMagicPe32Plus && image.machine == kMachineAmd64 &&
         (image.characteristics & kCharacteristicDll) != 0;
}

// Runs the whole of `parse_pe`, so a DLL with a bad export table gives false as well.
bool is_x64_dll(Bytes image) {
  auto parsed = parse_pe(image);
  return parsed && is_x64_dll(*parsed);
}

// `QuolProxy/3 1.2.0` gives ABI 3 and version `1.2.0`. `QuolProxy/3`, or the same with a space and
// no version character after it, gives ABI 3 and no version.
std::optional<ProxyMarker> find_proxy_marker(Bytes image) {
  if (image.size() < kMarker.size())  // also keeps a null pointer of an empty span from memmem
    return std::nullopt;
  const void* hit = ::memmem(image.data(), image.size(), kMarker.data(), kMarker.size());
  if (hit == nullptr)
    return std::nullopt;
  std::size_t pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - image.data()) +
                    kMarker.size();
  const std::size_t digits = pos;
  std::uint64_t abi = 0;
  while (pos < image.size() && image[pos] >= '0' && image[pos] <= '9') {
    abi = abi * 10 + (image[pos] - '0');
    // Tested after each digit, so the 64-bit value cannot wrap: 4294967295 passes and 4294967296
    // does not.
    if (abi > UINT32_MAX)
      return std::nullopt;
    ++pos;
  }
  if (pos == digits)
    return std::nullopt;
  std::size_t start = pos;
  if (pos < image.size() && image[pos] == ' ') {
    start = ++pos;
    while (pos < image.size() && pos - start < kMaxVersion && is_version_char(image[pos]))
      ++pos;
  }
  ProxyMarker marker;
  marker.abi = static_cast<std::uint32_t>(abi);
  if (pos > start)
    marker.version = std::string(reinterpret_cast<const char*>(image.data() + start), pos - start);
  return marker;
}

bool find_text_nocase(Bytes haystack, std::string_view needle) {
  if (needle.empty())
    return true;
  // Lower-cased before the UTF-16LE pattern is made from it, so both patterns suit the
  // `ascii_lower` search.
  std::string lower(needle);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + ('a' - 'A'));
  }
  const std::string patterns[] = {lower, bytes::utf16le(lower)};
  return bytes::PatternSet(patterns).any_in(haystack, bytes::Haystack::ascii_lower);
}

}  // namespace quol::pe
