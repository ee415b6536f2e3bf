#include "manage/profiles/config_step.hpp"

#include <algorithm>
#include <map>
#include <span>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/foundation/atomic_file.hpp"

namespace quol::profile {

namespace stdfs = std::filesystem;
namespace fs = host::fs;

namespace {

// The file the preparation itself writes into the config folder the game reads.
constexpr std::string_view kSwitchesFile = "native.json";

Result<void> walk(const stdfs::path& folder, const std::string& prefix,
                  std::vector<hash::HashedFile>& out) {
  auto entries = fs::list_dir(folder);
  if (!entries && entries.error().kind == host::IoKind::NotFound && prefix.empty())
    return {};
  for (const fs::DirEntry& entry :
       QUOL_TRY(util::in_context(std::move(entries), "reading", folder))) {
    if (util::is_writer_temporary(entry.name) || (prefix.empty() && entry.name == kSwitchesFile))
      continue;
    const stdfs::path path = folder / entry.name;
    fs::FileType type = entry.type;
    if (type == fs::FileType::Unknown)
      type = QUOL_TRY(util::in_context(fs::lstat(path), "reading", path)).type;
    const std::string name = prefix.empty() ? entry.name : prefix + "/" + entry.name;
    if (type == fs::FileType::Directory) {
      QUOL_TRY(walk(path, name, out));
      continue;
    }
    if (type != fs::FileType::Regular) {
      const char* what = type == fs::FileType::Symlink ? "symlinks" : "special files";
      return std::unexpected(util::error_new(
          ErrorCode::Refused, fmt::format("{}: {} are not copied", util::path_display(path), what)));
    }
    auto digest = hash::sha256_file(path);
    if (!digest) {
      Error error = std::move(digest).error();
      error.message = fmt::format("reading {}: {}", util::path_display(path), error.message);
      return std::unexpected(std::move(error));
    }
    out.push_back({name, std::move(digest->sha256), digest->size});
  }
  return {};
}

// The digest of a copy's files: their paths, sizes and SHA-256s.
std::string copy_digest(const std::vector<hash::HashedFile>& copy) {
  hash::Sha256 digest;
  for (const hash::HashedFile& file : copy)
    digest.record({file.path, fmt::format("{}", file.size), file.sha256});
  return digest.hex();
}

// The files of a tree by their keys in the owner record.
std::map<std::string, std::string> by_key(const std::vector<hash::HashedFile>& files) {
  std::map<std::string, std::string> out;
  for (const hash::HashedFile& file : files)
    out.emplace(config_file_key(file.path), file.sha256);
  return out;
}

// Whether every change of the config since `then` is a file that now holds the copy's bytes: a
// file changed or added there with the copy's content. A file gone from the config is a change
// of its own (a bring-back never removes one).
bool changed_only_towards_copy(const std::map<std::string, std::string>& then,
                               const std::map<std::string, std::string>& config,
                               const std::map<std::string, std::string>& copy) {
  for (const auto& [key, sha256] : then) {
    if (!config.contains(key))
      return false;
  }
  return std::ranges::all_of(config, [&](const auto& file) {
    const auto& [key, sha256] = file;
    const auto was = then.find(key);
    if (was != then.end() && was->second == sha256)
      return true;
    const auto in_copy = copy.find(key);
    return in_copy != copy.end() && in_copy->second == sha256;
  });
}

// Whether `config` holds every file of `copy` with the same bytes.
bool holds_every_file(const std::vector<hash::HashedFile>& config,
                      const std::vector<hash::HashedFile>& copy) {
  const std::map<std::string, std::string> held = by_key(config);
  return std::ranges::all_of(copy, [&](const hash::HashedFile& file) {
    const auto found = held.find(config_file_key(file.path));
    return found != held.end() && found->second == file.sha256;
  });
}

}  // namespace

Result<std::vector<hash::HashedFile>> config_files(const stdfs::path& folder) {
  std::vector<hash::HashedFile> files;
  QUOL_TRY(walk(folder, "", files));
  std::ranges::sort(files, {}, &hash::HashedFile::path);
  return files;
}

std::string config_file_key(std::string_view path) {
  if (host::unicode::is_valid_utf8(path))
    return std::string(path);
  return "hex:" + hash::to_lower_hex(std::span(
                      reinterpret_cast<const unsigned char*>(path.data()), path.size()));
}

ConfigCopyDigests in_step_digests(const std::vector<hash::HashedFile>& copy,
                                  const std::vector<hash::HashedFile>& config) {
  return {copy_digest(copy), by_key(config)};
}

CopyFate decide_copy_fate(const CopyFacts& facts) {
  if (facts.recorded) {
    if (copy_digest(facts.copy) == facts.recorded->copy)
      return CopyFate::Leave;
    if (changed_only_towards_copy(facts.recorded->config, by_key(facts.config), by_key(facts.copy)))
      return CopyFate::BringBack;
  } else if (facts.bring_back_unrecorded) {
    return CopyFate::BringBack;
  }
  return holds_every_file(facts.config, facts.copy) ? CopyFate::Record : CopyFate::KeepAside;
}

}  // namespace quol::profile
