/*
 * Compares two config trees file by file and decides what happens to the game's copy. A recursive
 * walk turns each tree into a sorted list of paths and digests, and by_key turns such lists into
 * maps that can be matched against the recorded state. decide_copy_fate takes lists that were
 * already gathered and touches no files itself, so its answer holds only while both trees stay as
 * they were when listed.
 */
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

// The file every preparation writes into the config folder the game reads.
constexpr std::string_view kSwitchesFile = "native.json";

using FileMap = std::map<std::string, std::string>;

// Appends to `out` as it descends, with `prefix` carrying the "/"-joined path from the root. An
// error can leave `out` partly filled; config_files then drops the list.
Result<void> walk(const stdfs::path& folder, const std::string& prefix, ConfigSide side,
                  std::vector<hash::HashedFile>& out) {
  auto entries = fs::list_dir(folder);
  // Only the root may be missing. A subfolder that vanishes after its parent was listed is an
  // error, since its files would otherwise look deleted.
  if (!entries && entries.error().kind == host::IoKind::NotFound && prefix.empty())
    return {};
  for (const fs::DirEntry& entry :
       QUOL_TRY(util::in_context(std::move(entries), "reading", folder))) {
    // The empty prefix limits the native.json exception to the top level: "sub/native.json" is
    // still listed.
    if (util::is_writer_temporary(entry.name) ||
        (side == ConfigSide::DataFolder && prefix.empty() && entry.name == kSwitchesFile))
      continue;
    const stdfs::path path = folder / entry.name;
    fs::FileType type = entry.type;
    // Some listings do not give an entry's type, so it is looked up without following a link.
    if (type == fs::FileType::Unknown)
      type = QUOL_TRY(util::in_context(fs::lstat(path), "reading", path)).type;
    std::string name = prefix.empty() ? entry.name : prefix + "/" + entry.name;
    if (type == fs::FileType::Directory) {
      QUOL_TRY(walk(path, name, side, out));
      continue;
    }
    if (type == fs::FileType::Symlink && side == ConfigSide::DataFolder) {
      const stdfs::path target = QUOL_TRY(util::in_context(fs::read_link(path), "reading", path));
      // The link's text stands where the digest would, so retargeting the link counts as a change.
      // The "link:" prefix keeps it from equalling the digest of a regular file.
      out.push_back({std::move(name), "link:" + target.native(), 0});
      continue;
    }
    if (type != fs::FileType::Regular) {
      const char* what = type == fs::FileType::Symlink ? "symlinks" : "special files";
      return std::unexpected(util::error_new(
          ErrorCode::Refused, fmt::format("{}: {} are not copied", util::path_display(path), what)));
    }
    // The same file is looked at again after a bring-back and when the copy is made afresh.
    auto digest = hash::file_digest_cached(path);
    if (!digest) {
      Error error = std::move(digest).error();
      error.message = fmt::format("reading {}: {}", util::path_display(path), error.message);
      return std::unexpected(std::move(error));
    }
    out.push_back({std::move(name), std::move(digest->sha256), digest->size});
  }
  return {};
}

// The files of a tree by their keys in the owner record.
FileMap by_key(const std::vector<hash::HashedFile>& files) {
  FileMap out;
  for (const hash::HashedFile& file : files)
    out.emplace(config_file_key(file.path), file.sha256);
  return out;
}

// Whether every change of the config since `then` is a file that now holds the copy's bytes: a
// file changed or added there with the copy's content. A file gone from the config is a change
// of its own (a bring-back never removes one).
bool changed_only_towards_copy(const FileMap& then, const FileMap& config, const FileMap& copy) {
  // The second pass visits only files the config still has, so deletions have to be caught here.
  for (const auto& [key, sha256] : then) {
    if (!config.contains(key))
      return false;
  }
  // With a.ini recorded as 1 and the copy holding 2, a config holding 1 or 2 passes and one
  // holding 3 fails. An unchanged config passes too.
  return std::ranges::all_of(config, [&](const auto& file) {
    const auto& [key, sha256] = file;
    const auto was = then.find(key);
    if (was != then.end() && was->second == sha256)
      return true;
    const auto in_copy = copy.find(key);
    return in_copy != copy.end() && in_copy->second == sha256;
  });
}

}  // namespace

Result<std::vector<hash::HashedFile>> config_files(const stdfs::path& folder, ConfigSide side) {
  std::vector<hash::HashedFile> files;
  QUOL_TRY(walk(folder, "", side, files));
  // The walk yields entries in listing order, so sorting makes the result independent of the file
  // system.
  std::ranges::sort(files, {}, &hash::HashedFile::path);
  return files;
}

std::string config_file_key(std::string_view path) {
  // A name of the bytes 61 ff is not UTF-8 and becomes "hex:61ff". Lookups in the recorded maps
  // must go through this function, or such names would never match.
  if (host::unicode::is_valid_utf8(path))
    return std::string(path);
  return "hex:" + hash::to_lower_hex(std::span(
                      reinterpret_cast<const unsigned char*>(path.data()), path.size()));
}

ConfigCopyDigests in_step_digests(const std::vector<hash::HashedFile>& copy,
                                  const std::vector<hash::HashedFile>& config) {
  return {by_key(copy), by_key(config)};
}

std::set<std::string> changed_in_copy(const std::optional<ConfigCopyDigests>& recorded,
                                      const std::vector<hash::HashedFile>& copy) {
  std::set<std::string> changed;
  for (const hash::HashedFile& file : copy) {
    if (recorded) {
      const auto was = recorded->copy.find(config_file_key(file.path));
      if (was != recorded->copy.end() && was->second == file.sha256)
        continue;
    }
    // The set holds raw paths, not record keys, and decide_copy_fate looks them up the same way.
    changed.insert(file.path);
  }
  return changed;
}

CopyFate decide_copy_fate(const CopyFacts& facts) {
  const std::set<std::string> changed = changed_in_copy(facts.recorded, facts.copy);
  if (facts.recorded) {
    // Tested first, so changes made only in the data folder's config leave the copy and its record
    // alone.
    if (changed.empty())
      return CopyFate::Leave;
    // Must come before the check below: an interrupted bring-back may have copied only some files,
    // and that check would set the copy aside.
    if (changed_only_towards_copy(facts.recorded->config, by_key(facts.config), by_key(facts.copy)))
      return CopyFate::BringBack;
  } else if (facts.bring_back_unrecorded) {
    return CopyFate::BringBack;
  }
  // Reached when the config changed in its own way, or when nothing is recorded and no bring-back
  // is allowed. If the copy changed a.ini to 5, and the config has a.ini at 5 but b.ini altered
  // separately, the result is Record; with a.ini at 6 in the config it is KeepAside.
  const FileMap config = by_key(facts.config);
  const bool held = std::ranges::all_of(facts.copy, [&](const hash::HashedFile& file) {
    // config_files leaves native.json out of the data folder's list, so without this exemption a
    // changed one in the copy could never be found there and would force KeepAside.
    if (!changed.contains(file.path) || file.path == kSwitchesFile)
      return true;
    const auto found = config.find(config_file_key(file.path));
    return found != config.end() && found->second == file.sha256;
  });
  return held ? CopyFate::Record : CopyFate::KeepAside;
}

}  // namespace quol::profile
