#include "manage/library/limits.hpp"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/unicode.hpp"

namespace quol::quick {

namespace fs = host::fs;
namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kTooManyOrDeep =
    "Too many files or folders in this mod (limit: 10000 entries, 32 levels).";
constexpr std::string_view kTooManyPending = "Too many files in this mod (limit: 10000 entries).";
constexpr std::string_view kNotUtf8 =
    "Mod paths must be valid UTF-8; rename this file or folder first.";
constexpr std::string_view kTooLarge = "Mod is too large (limit: 512 MiB per file, 1 GiB total).";

Error failure(ErrorCode code, std::string message) {
  return Error{code, std::move(message), nullptr};
}

struct Pending {
  stdfs::path path;
  std::uint64_t depth = 0;
};

// The sum of two byte counts, held at the largest value instead of wrapping.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

}  // namespace

Result<void> check_import_limits(const stdfs::path& path) {
  // An explicit stack: a deep tree cannot exhaust the call stack, and the pending test below
  // bounds it for a folder with very many entries.
  std::vector<Pending> stack{{path, 0}};
  std::uint64_t visited = 0;
  std::uint64_t total = 0;
  while (!stack.empty()) {
    Pending item = std::move(stack.back());
    stack.pop_back();
    ++visited;
    if (visited > kMaxEntries || item.depth > kMaxDepth)
      return std::unexpected(failure(ErrorCode::Refused, std::string(kTooManyOrDeep)));
    if (!host::unicode::is_valid_utf8(item.path.native()))
      return std::unexpected(failure(ErrorCode::InvalidArgument, std::string(kNotUtf8)));
    const fs::Metadata meta = QUOL_TRY(util::in_context(fs::lstat(item.path), "reading", item.path));
    if (meta.type == fs::FileType::Directory) {
      const auto entries =
          QUOL_TRY(util::in_context(fs::list_dir(item.path), "reading", item.path));
      for (const fs::DirEntry& entry : entries) {
        stack.push_back({item.path / entry.name, item.depth + 1});
        if (visited + stack.size() > kMaxEntries)
          return std::unexpected(failure(ErrorCode::Refused, std::string(kTooManyPending)));
      }
    } else if (meta.type == fs::FileType::Regular) {
      total = add_saturating(total, meta.size);
      if (meta.size > kMaxFileBytes || total > kMaxTotalBytes)
        return std::unexpected(failure(ErrorCode::Refused, std::string(kTooLarge)));
    } else {
      return std::unexpected(failure(
          ErrorCode::Refused, fmt::format("{}: links and special files are not allowed in a mod",
                                          util::path_display(item.path))));
    }
  }
  return {};
}

}  // namespace quol::quick
