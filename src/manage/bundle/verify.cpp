#include "manage/bundle/verify.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/bundle/rules.hpp"
#include "manage/formats/json_value.hpp"
#include "manage/foundation/hash.hpp"

namespace quol::bundle {

namespace {

constexpr std::string_view kManifestName = "quol-runtime.json";
constexpr std::size_t kChunk = 65536;

Error error_of(ErrorCode code, std::string message) {
  return util::error_new(code, std::move(message));
}

// `path` made absolute (from the working folder) and free of "." and ".." elements, so that a
// staging folder given as "." or "sub/.." compares with the targets formed below it.
Result<std::filesystem::path> absolute_normal(const std::filesystem::path& path) {
  if (path.is_absolute())
    return path.lexically_normal();
  auto cwd = host::fs::current_dir();
  if (!cwd)
    return std::unexpected(util::error_from_io(cwd.error()));
  return (*cwd / path).lexically_normal();
}

// Whether `target` lies below `folder`, comparing the elements of two absolute, normal paths.
bool is_inside(const std::filesystem::path& folder, const std::filesystem::path& target) {
  auto b = folder.begin();
  auto f = target.begin();
  for (; b != folder.end(); ++b, ++f) {
    if (b->empty() && std::next(b) == folder.end())
      break;  // trailing separator of the folder
    if (f == target.end() || *b != *f)
      return false;
  }
  return f != target.end();
}

// Whether the way from `staging` down to its entry `path` passes a symbolic link (the target
// itself included): a write there would land wherever the link points. The walk stops at the
// first name that does not exist.
bool passes_link(const std::filesystem::path& staging, std::string_view path) {
  std::filesystem::path at = staging;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    at /= path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    auto meta = host::fs::lstat(at);
    if (!meta)
      return false;
    if (meta->type == host::fs::FileType::Symlink)
      return true;
    if (slash == std::string_view::npos)
      return false;
    start = slash + 1;
  }
}

float fraction(std::uint64_t done, std::uint64_t total) {
  return static_cast<float>(done) / static_cast<float>(total);
}

}  // namespace

ProgressSink silent_progress() {
  return ProgressSink{[](std::optional<float>, std::string_view) {}, [] { return false; }};
}

Result<zip::Reader> open_bundle(const std::filesystem::path& path) {
  return zip::open_file(path);
}

Result<RuntimeManifest> read_manifest_from_zip(zip::Reader& bundle, std::string_view label) {
  auto stream = zip::open_entry(bundle, kManifestName);
  if (!stream) {
    return std::unexpected(
        error_of(ErrorCode::Schema, fmt::format("{}: no {}", label, kManifestName)));
  }
  auto bytes = zip::read_all(*stream, kManifestCap);
  if (!bytes) {
    return std::unexpected(
        error_of(ErrorCode::Io, fmt::format("reading {}: {}", label, bytes.error().message)));
  }
  auto manifest = records::runtime_manifest_from_slice(*bytes);
  if (!manifest) {
    return std::unexpected(
        error_of(ErrorCode::Parse,
                 fmt::format("{}: {}: {}", label, kManifestName, manifest.error().message)));
  }
  QUOL_TRY(check_manifest_rules(*manifest));
  return manifest;
}

Result<RuntimeManifest> read_bundle_manifest_file(const std::filesystem::path& path) {
  auto bundle = QUOL_TRY(open_bundle(path));
  return read_manifest_from_zip(bundle, util::path_display(path));
}

Result<void> check_entry_digest(zip::Reader& bundle, const RuntimeFile& file,
                                std::string_view label, int writer_fd) {
  auto stream = zip::open_entry(bundle, file.path);
  if (!stream) {
    return std::unexpected(
        error_of(ErrorCode::Parse, fmt::format("{}: {}", label, stream.error().message)));
  }
  hash::Sha256 sha;
  std::uint64_t count = 0;
  std::vector<std::byte> buffer(kChunk);
  for (;;) {
    auto n = zip::read(*stream, buffer);
    if (!n) {
      return std::unexpected(error_of(
          ErrorCode::Parse, fmt::format("{}: {}: {}", label, file.path, n.error().message)));
    }
    if (*n == 0)
      break;
    count += *n;
    if (count > file.size)
      break;  // longer than listed: this chunk is neither hashed nor written
    const std::span chunk(buffer.data(), *n);
    sha.update(chunk.data(), chunk.size());
    if (writer_fd >= 0) {
      if (auto written = host::fs::write_all(writer_fd, chunk); !written) {
        return std::unexpected(util::error_from_io(written.error()));
      }
    }
  }
  const std::string digest = sha.hex();
  if (count == file.size && digest == file.sha256)
    return {};
  Error error = error_of(ErrorCode::HashMismatch,
                         fmt::format("{}: {} does not match {} (size {}, sha256 {})", label,
                                     file.path, kManifestName, count, digest));
  error.detail = std::make_shared<const json::Value>(json::Object{
      {"path", file.path},
      {"expectedSha256", file.sha256},
      {"expectedSize", file.size},
  });
  return std::unexpected(std::move(error));
}

namespace {

// Checks the archive's entries against the manifest: no link, every name passes the entry-name
// rule, every listed file and the manifest there once, nothing else but folder entries.
Result<void> check_entries(const zip::Reader& bundle, const RuntimeManifest& manifest,
                           std::string_view label) {
  std::map<std::string_view, const RuntimeFile*> listed;
  for (const RuntimeFile& file : manifest.files)
    listed.emplace(file.path, &file);
  std::set<std::string_view> seen;
  for (const zip::Entry& entry : bundle.entries) {
    const std::string& name = entry.name;
    if (zip::is_symlink(entry)) {
      return std::unexpected(
          error_of(ErrorCode::Refused, fmt::format("{}: symlink entry {}", label, name)));
    }
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) {
      std::string_view folder = name;
      while (!folder.empty() && folder.back() == '/')
        folder.remove_suffix(1);
      QUOL_TRY(check_entry_name(folder));
      continue;
    }
    QUOL_TRY(check_entry_name(name));
    if (name == kManifestName || listed.contains(name)) {
      if (!seen.insert(name).second) {
        return std::unexpected(
            error_of(ErrorCode::Schema, fmt::format("{}: entry {} is there twice", label, name)));
      }
      continue;
    }
    return std::unexpected(error_of(
        ErrorCode::Schema, fmt::format("{}: entry {} is not in {}", label, name, kManifestName)));
  }
  for (const auto& [file_path, file] : listed) {
    if (!seen.contains(file_path)) {
      return std::unexpected(error_of(
          ErrorCode::Schema, fmt::format("{}: {} is listed but not in the zip", label, file_path)));
    }
  }
  return {};
}

}  // namespace

Result<RuntimeManifest> verify_bundle_as(const std::filesystem::path& path, std::string_view label,
                                         const ProgressSink& sink) {
  auto bundle = QUOL_TRY(open_bundle(path));
  RuntimeManifest manifest = QUOL_TRY(read_manifest_from_zip(bundle, label));
  QUOL_TRY(check_entries(bundle, manifest, label));

  std::uint64_t total = 0;
  for (const RuntimeFile& file : manifest.files)
    total += file.size;
  if (total == 0)
    total = 1;
  std::uint64_t done = 0;
  for (const RuntimeFile& file : manifest.files) {
    if (sink.canceled())
      return std::unexpected(error_of(ErrorCode::Canceled, "canceled"));
    QUOL_TRY(check_entry_digest(bundle, file, label));
    done += file.size;
    sink.report(fraction(done, total), fmt::format("verified {}", file.path));
  }
  return manifest;
}

Result<RuntimeManifest> verify_bundle_on_threads(const std::filesystem::path& path,
                                                 std::string_view label, unsigned threads) {
  auto bundle = QUOL_TRY(open_bundle(path));
  RuntimeManifest manifest = QUOL_TRY(read_manifest_from_zip(bundle, label));
  QUOL_TRY(check_entries(bundle, manifest, label));

  const std::size_t count = manifest.files.size();
  std::vector<std::optional<Error>> failures(count);
  std::atomic<std::size_t> next = 0;
  std::atomic<std::size_t> first_failure = count;  // no file at or after it needs checking
  auto note_failure = [&](std::size_t index, Error error) {
    failures[index] = std::move(error);
    std::size_t seen = first_failure.load();
    while (index < seen && !first_failure.compare_exchange_weak(seen, index)) {
    }
  };
  // Each worker reads through its own reader; files are taken in the manifest's order, so every
  // file before the first failing one is checked and that failure is the one a single pass meets.
  auto work = [&](zip::Reader& reader) {
    for (std::size_t i = next++; i < count && i < first_failure.load(); i = next++) {
      if (auto checked = check_entry_digest(reader, manifest.files[i], label); !checked)
        note_failure(i, std::move(checked.error()));
    }
  };
  {
    std::vector<std::jthread> workers;
    for (unsigned t = 1; t < std::max(threads, 1u) && t < count; ++t) {
      try {
        workers.emplace_back([&] {
          // A worker that cannot open the bundle leaves its share to the others.
          if (auto own = open_bundle(path))
            work(*own);
        });
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the ones running (and this one) do the rest
      }
    }
    work(bundle);
  }
  for (auto& failure : failures) {
    if (failure)
      return std::unexpected(std::move(*failure));
  }
  return manifest;
}

Result<RuntimeManifest> verify_bundle(const std::filesystem::path& path, const ProgressSink& sink) {
  return verify_bundle_as(path, util::path_display(path), sink);
}

Result<RuntimeManifest> verify_bundle_entry(const std::filesystem::path& path,
                                            const ProgressSink& sink) {
  return verify_bundle(path, sink);
}

Result<void> extract_bundle_files(const std::filesystem::path& path,
                                  const std::vector<RuntimeFile>& files,
                                  const std::filesystem::path& staging, const ProgressSink& sink) {
  const std::string label = util::path_display(path);
  auto bundle = QUOL_TRY(open_bundle(path));
  const RuntimeManifest manifest = QUOL_TRY(read_manifest_from_zip(bundle, label));

  std::uint64_t total = 0;
  for (const RuntimeFile& file : files)
    total += file.size;
  if (total == 0)
    total = 1;
  const std::filesystem::path base = QUOL_TRY(absolute_normal(staging));
  std::uint64_t done = 0;
  for (const RuntimeFile& file : files) {
    if (sink.canceled())
      return std::unexpected(error_of(ErrorCode::Canceled, "canceled"));
    // The manifest's files are sorted by path and unique (the manifest rules hold).
    const auto found = std::ranges::lower_bound(manifest.files, file.path, {}, &RuntimeFile::path);
    const RuntimeFile* listed =
        found != manifest.files.end() && found->path == file.path ? &*found : nullptr;
    if (listed == nullptr || listed->size != file.size || listed->config != file.config ||
        listed->sha256 != file.sha256 || listed->component != file.component) {
      return std::unexpected(
          util::invalid_argument(fmt::format("{} is not a file of this bundle", file.path)));
    }
    QUOL_TRY(check_entry_name(file.path));
    const std::filesystem::path target = staging / file.path;
    if (!is_inside(base, (base / file.path).lexically_normal()) ||
        passes_link(staging, file.path)) {
      return std::unexpected(
          error_of(ErrorCode::Refused, fmt::format("{} escapes the staging folder", file.path)));
    }
    const std::filesystem::path parent = target.parent_path();
    QUOL_TRY(util::in_context(host::fs::create_dirs(parent), "creating", parent));
    auto out = QUOL_TRY(util::in_context(host::fs::open_write(target, host::fs::Create::Truncate),
                                         "writing", target));
    QUOL_TRY(check_entry_digest(bundle, *listed, label, out.get()));
    QUOL_TRY(util::flush_with_context(out.get(), target));
    done += file.size;
    sink.report(fraction(done, total), fmt::format("staged {}", file.path));
  }
  return {};
}

}  // namespace quol::bundle
