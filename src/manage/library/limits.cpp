/*
 * Measures an offered path against the import limits before its content is used.
 * check_import_limits walks the files on disk with a stack, adding up entries and sizes, and
 * passes a single .zip on to check_zip_limits. That check goes from cheap to costly: first the
 * footer at the end of the file, then the reader's entry list, then each entry expanded into a
 * buffer and counted. Declared sizes are compared with the bytes that really arrive. Both checks
 * stop at the first breach and return it as an error.
 */
#include "manage/library/limits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/bundle/rules.hpp"
#include "manage/formats/zip.hpp"
#include "manage/foundation/util.hpp"

namespace quol::quick {

namespace fs = host::fs;
namespace stdfs = std::filesystem;

namespace {

// The ZIP format stores numbers in little-endian order, so the bytes 50 4B 05 06 on disk read as
// this value through le32.
constexpr std::uint32_t kFooterSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint64_t kZip64LocatorSize = 20;
// Entries are expanded through a buffer of this size.
constexpr std::size_t kChunk = 256 * 1024;

Error refused(std::string message) {
  return util::error_new(ErrorCode::Refused, std::move(message));
}

// A sum that wrapped round would look small and pass a limit. Here UINT64_MAX - 1 plus 5 gives
// UINT64_MAX, which exceeds the limits it is compared with.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// Reading byte by byte works at any alignment and on any host byte order. The caller must make
// sure that four bytes are there.
std::uint32_t le32(const std::byte* p) {
  return std::to_integer<std::uint32_t>(p[0]) | std::to_integer<std::uint32_t>(p[1]) << 8 |
         std::to_integer<std::uint32_t>(p[2]) << 16 | std::to_integer<std::uint32_t>(p[3]) << 24;
}

std::uint16_t le16(const std::byte* p) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) |
                                    std::to_integer<unsigned>(p[1]) << 8);
}

// The numbers are written out in the text, while the checks use kMaxEntries and kMaxDepth, so they
// have to be changed together.
Error too_many_or_deep() {
  return refused("Too many files or folders in this mod (limit: 10000 entries, 32 levels).");
}

Error too_large() {
  return refused("Mod is too large (limit: 512 MiB per file, 1 GiB total).");
}

// The extension matches in any case, as in "A.ZIP". A file called just ".zip" has no stem and does
// not count.
bool has_zip_extension(const stdfs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 &&
         util::eq_ignore_ascii_case(std::string_view(name).substr(dot + 1), "zip");
}

// Drains an entry through a limit of `cap` + 1 bytes and returns how many arrived (at most
// `cap` + 1). Stops early once more bytes have arrived than the entry declares.
Result<std::uint64_t> count_entry_bytes(zip::EntryStream& stream, std::uint64_t cap,
                                        std::uint64_t declared, std::vector<std::byte>& buffer) {
  std::uint64_t count = 0;
  while (count <= cap && count <= declared) {
    // The loop condition keeps this at one byte or more, so a read of 0 can only mean the end of
    // the entry. The extra byte beyond `cap` lets the caller tell an entry that just fits from one
    // that is too big.
    const std::uint64_t want = std::min<std::uint64_t>(buffer.size(), cap + 1 - count);
    auto got = zip::read(stream, std::span(buffer.data(), static_cast<std::size_t>(want)));
    // Damaged data or a CRC mismatch is a failure of reading the entry, like any other.
    if (!got)
      return std::unexpected(util::error_new(ErrorCode::Io, std::move(got.error().message)));
    if (*got == 0)
      break;
    count += *got;
  }
  return count;
}

}  // namespace

Result<void> check_import_limits(const stdfs::path& path) {
  // An empty archive path means that errors show the paths as they were read.
  return check_import_limits(path, stdfs::path());
}

// Gives the text shown for an unpacked file: the part below `top` is put after the archive's path.
// Parts longer than 120 bytes keep their first and last 60 or so, with "..." between them.
stdfs::path path_in_archive(const stdfs::path& archive, const stdfs::path& top,
                            const stdfs::path& path) {
  std::string_view below(path.native());
  if (below.starts_with(top.native()))
    below.remove_prefix(top.native().size());
  while (below.starts_with('/'))
    below.remove_prefix(1);
  if (below.empty())
    return archive;
  constexpr std::size_t kKept = 60;
  if (below.size() <= 2 * kKept)
    return archive.native() + "/" + std::string(below);
  // UTF-8 continuation bytes have the form 10xxxxxx. A cut in front of one would split a character
  // and leave invalid text.
  const auto continuation = [&](std::size_t at) {
    return (static_cast<unsigned char>(below[at]) & 0xC0) == 0x80;
  };
  // Both cuts move outwards, away from the kept text, until they meet the start of a character.
  // For 200 bytes they begin at 60 and 140, and the result can only get shorter.
  std::size_t head = kKept;
  while (head > 0 && continuation(head))
    --head;
  std::size_t tail = below.size() - kKept;
  while (tail < below.size() && continuation(tail))
    ++tail;
  return fmt::format("{}/{}...{}", archive.native(), below.substr(0, head), below.substr(tail));
}

Result<void> check_import_limits(const stdfs::path& path, const stdfs::path& archive) {
  const auto shown = [&](const stdfs::path& read) {
    return archive.empty() ? read : path_in_archive(archive, path, read);
  };
  struct Pending {
    stdfs::path path;
    std::uint64_t depth;
  };
  // A stack of its own replaces recursion, so a deeply nested folder cannot exhaust the call
  // stack. The visiting order has no effect on the totals.
  std::vector<Pending> stack;
  stack.push_back({path, 0});
  std::uint64_t visited = 0;
  std::uint64_t total = 0;
  while (!stack.empty()) {
    Pending item = std::move(stack.back());
    stack.pop_back();
    ++visited;
    // The offered path itself is counted as an entry and has depth 0; its direct children have
    // depth 1.
    if (visited > kMaxEntries || item.depth > kMaxDepth)
      return std::unexpected(too_many_or_deep());
    if (!host::unicode::is_valid_utf8(item.path.native())) {
      return std::unexpected(util::invalid_argument(
          "Mod paths must be valid UTF-8; rename this file or folder first."));
    }
    // lstat describes a link itself and not its target, so links reach the refusal below.
    const fs::Metadata meta =
        QUOL_TRY(util::in_context(fs::lstat(item.path), "reading", shown(item.path)));
    if (meta.type == fs::FileType::Directory) {
      auto entries = fs::list_dir(item.path);
      if (!entries)
        return std::unexpected(util::io_error("reading", shown(item.path), entries.error()));
      for (fs::DirEntry& entry : *entries) {
        stack.push_back({item.path / entry.name, item.depth + 1});
        // Entries already visited plus those still waiting are the least the final count can be.
        // Testing it here stops one huge folder from filling the stack first.
        if (visited + stack.size() > kMaxEntries)
          return std::unexpected(refused("Too many files in this mod (limit: 10000 entries)."));
      }
    } else if (meta.type == fs::FileType::Regular) {
      total = saturating_add(total, meta.size);
      if (meta.size > kMaxFileBytes || total > kMaxTotalBytes)
        return std::unexpected(too_large());
    } else {
      // Links, FIFOs, sockets and devices: never followed, never read.
      return std::unexpected(refused(fmt::format(
          "{}: links and special files are not allowed in a mod", util::path_display(item.path))));
    }
  }
  // Concerns the offered path alone: a .zip lying inside an offered folder is counted as a plain
  // file and not opened.
  auto meta = fs::stat(path);
  if (meta && meta->type == fs::FileType::Regular && has_zip_extension(path))
    return check_zip_limits(path);
  return {};
}

Result<void> check_zip_limits(const stdfs::path& path) {
  {
    // The descriptor is confined to this block, so it is closed before the ZIP reader opens the
    // file again.
    auto fd = fs::open_read(path);
    if (!fd)
      return std::unexpected(util::error_from_io(fd.error()));
    auto meta = fs::fstat(fd->get());
    if (!meta)
      return std::unexpected(util::error_from_io(meta.error()));
    const std::uint64_t length = meta->size;
    if (length < kFooterSize)
      return std::unexpected(util::error_from_parse("Missing zip directory footer."));
    // The footer may be followed by a comment, so it is searched for in a window at the end of the
    // file and not at one fixed place.
    const std::uint64_t window = std::min(length, kFooterWindow);
    std::vector<std::byte> tail(window);
    auto got = fs::read_at(fd->get(), length - window, tail);
    if (!got)
      return std::unexpected(util::error_from_io(got.error()));
    if (*got != window)
      return std::unexpected(util::error_from_parse("Missing zip directory footer."));
    std::optional<std::uint64_t> footer;
    // Candidates are tried from the end backwards. With a 22-byte footer and a 100-byte window,
    // the first is 78, the place of a footer without a comment.
    for (std::uint64_t p = window - kFooterSize + 1; p-- > 0;) {
      // The signature alone could also occur inside a comment or in file data. The comment length
      // at offset 20 must therefore reach exactly to the end of the file.
      if (le32(&tail[p]) == kFooterSignature && le16(&tail[p + 20]) == window - kFooterSize - p) {
        footer = p;
        break;
      }
    }
    if (!footer)
      return std::unexpected(util::error_from_parse("Missing zip directory footer."));
    const std::uint64_t p = *footer;
    // The ZIP64 locator stands directly before the footer. The size test comes first because the
    // unsigned subtraction would wrap round.
    const bool zip64 =
        p >= kZip64LocatorSize && le32(&tail[p - kZip64LocatorSize]) == kZip64LocatorSignature;
    // Offset 10 holds the total number of entries. Testing it here refuses an oversized archive
    // before the reader builds its entry list.
    if (le16(&tail[p + 10]) > kMaxEntries || zip64)
      return std::unexpected(
          refused("ZIP64 or too many files in this zip (limit: 10000 entries)."));
  }

  zip::Reader reader = QUOL_TRY(zip::open_file(path));
  // The footer's count is just a claim, so the entries really read are counted as well.
  if (reader.entries.size() > kMaxEntries)
    return std::unexpected(refused("Too many files in this zip (limit: 10000 entries)."));
  std::vector<std::byte> buffer(kChunk);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < reader.entries.size(); ++i) {
    auto stream = zip::open_entry_at(reader, i);
    if (!stream)
      return std::unexpected(library::zip_error_message(stream.error()));
    const zip::Entry& entry = reader.entries[i];
    // Backslashes count as separators, and the closing slash of a folder entry is dropped, so
    // "A\B/" is checked as "A/B" with two components.
    std::string name = util::replace_byte_char(entry.name, '\\', '/');
    while (!name.empty() && name.back() == '/')
      name.pop_back();
    QUOL_TRY(bundle::check_entry_name(name));
    const std::size_t components = static_cast<std::size_t>(std::ranges::count(name, '/')) + 1;
    if (zip::is_symlink(entry) || components > kMaxDepth)
      return std::unexpected(refused("Links or deeply nested paths in this zip are not allowed."));
    const std::size_t slash = name.rfind('/');
    // Only a manifest below the root is refused; at the root the name has no slash and passes.
    if (slash != std::string::npos &&
        util::eq_ignore_ascii_case(std::string_view(name).substr(slash + 1), "quol-modpack.json")) {
      return std::unexpected(util::error_new(
          ErrorCode::ConsentRequired,
          "A wrapped modpack needs its own consent flow; use a zip with quol-modpack.json at its "
          "root."));
    }
    const std::uint64_t declared = entry.size;
    // The declared size is tested before expanding, so an entry that admits to being too large
    // costs no work.
    if (declared > kMaxFileBytes || saturating_add(total, declared) > kMaxTotalBytes)
      return std::unexpected(
          refused("Expanded zip is too large (limit: 512 MiB per file, 1 GiB total)."));
    // `total` is within the limit at this point, so the subtraction cannot wrap. With 900 MiB of 1
    // GiB used up, the cap is 124 MiB and not the 512 MiB allowed per file.
    const std::uint64_t cap = std::min(kMaxTotalBytes - total, kMaxFileBytes);
    const std::uint64_t expanded = QUOL_TRY(count_entry_bytes(*stream, cap, declared, buffer));
    // A mismatch in either direction is refused: data that ends early as well as data that runs
    // past the declared size.
    if (expanded > kMaxFileBytes || expanded != declared ||
        saturating_add(total, expanded) > kMaxTotalBytes) {
      return std::unexpected(
          refused("Expanded zip exceeds its declared size or the import limits."));
    }
    total += expanded;
  }
  return {};
}

}  // namespace quol::quick

namespace quol::library {

// Keeps the reader's message, puts the path before it and gives the error the Parse code, whatever
// code it had.
Error zip_error_with_path(const std::filesystem::path& path, const Error& reader_error) {
  return util::error_from_parse(
      fmt::format("{}: {}", util::path_display(path), reader_error.message));
}

Error zip_error_message(const Error& reader_error) {
  return util::error_from_parse(reader_error.message);
}

}  // namespace quol::library
