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
#include "host/writeback.hpp"
#include "manage/bundle/rules.hpp"
#include "manage/formats/json_value.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/shown_text.hpp"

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

namespace {

// Streams the entry of `file` through its size and SHA-256 check, writing each hashed chunk to
// `writer_fd` (the file `target`) when that is not -1. A failed write ends the stream at once
// with "writing <target>: ...", unless `write_failure` is given: then the failure is kept there,
// writing stops and the entry is still proved.
Result<void> stream_entry(zip::Reader& bundle, const RuntimeFile& file, std::string_view label,
                          int writer_fd, const std::filesystem::path& target,
                          std::optional<host::IoError>* write_failure) {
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
        if (write_failure == nullptr)
          return std::unexpected(util::io_error("writing", target, written.error()));
        *write_failure = written.error();
        writer_fd = -1;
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

}  // namespace

Result<void> check_entry_digest(zip::Reader& bundle, const RuntimeFile& file,
                                std::string_view label, int writer_fd,
                                const std::filesystem::path& target) {
  return stream_entry(bundle, file, label, writer_fd, target, nullptr);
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
      // The name has not passed the entry-name rule yet: its control characters are replaced,
      // so that a line feed in it never starts a line of the printed error.
      return std::unexpected(error_of(
          ErrorCode::Refused,
          fmt::format("{}: symlink entry {}", label, util::without_control_characters(name))));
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

Result<CheckedBundle> open_checked_bundle(const std::filesystem::path& path,
                                          std::string_view label) {
  CheckedBundle checked;
  checked.reader = QUOL_TRY(open_bundle(path));
  checked.manifest = QUOL_TRY(read_manifest_from_zip(checked.reader, label));
  QUOL_TRY(check_entries(checked.reader, checked.manifest, label));
  checked.label = std::string(label);
  return checked;
}

namespace {

// How many written files wait for their flush at most. Their data starts going out as each is
// closed; syncing them together lets one journal commit cover many of them, where a sync right
// after each file would wait for a commit of its own.
constexpr std::size_t kFlushBatch = 128;

// Where a chosen file goes below the staging folder: the record must be the bundle's own, the
// path safe and inside the folder, with no link on the way; its folders are created and the file
// opened for writing (truncated).
Result<host::fs::Fd> open_stage_target(const RuntimeManifest& manifest,
                                       const std::filesystem::path& base,
                                       const std::filesystem::path& staging,
                                       const RuntimeFile& file) {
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
  return util::in_context(host::fs::open_write(target, host::fs::Create::Truncate), "writing",
                          target);
}

// Written files waiting for their flush, in the order they were written.
struct FlushBatch {
  struct Waiting {
    std::size_t index;  // in the chosen list
    host::fs::Fd fd;
    std::filesystem::path path;
  };
  std::vector<Waiting> waiting;

  // Takes a written file; flushes the batch when it is full. The first failure is returned with
  // the index of its file.
  std::optional<std::pair<std::size_t, Error>> add(std::size_t index, host::fs::Fd fd,
                                                   std::filesystem::path path) {
    (void)host::fs::start_writeback(fd.get());  // a hint only: the flush below decides
    waiting.push_back({index, std::move(fd), std::move(path)});
    return waiting.size() >= kFlushBatch ? flush() : std::nullopt;
  }

  // Flushes every waiting file in order and closes them; the first failure is returned.
  std::optional<std::pair<std::size_t, Error>> flush() {
    std::optional<std::pair<std::size_t, Error>> failure;
    for (Waiting& file : waiting) {
      if (failure)
        break;
      if (auto flushed = util::flush_with_context(file.fd.get(), file.path); !flushed)
        failure.emplace(file.index, std::move(flushed.error()));
    }
    waiting.clear();
    return failure;
  }
};

}  // namespace

Result<StagedFiles> prove_and_stage(CheckedBundle& bundle, const std::vector<RuntimeFile>& chosen,
                                    const std::filesystem::path& staging,
                                    const ProgressSink& sink) {
  const RuntimeManifest& manifest = bundle.manifest;
  StagedFiles staged;
  staged.written = chosen.size();
  auto fail_at = [&](std::size_t index, Error error) {
    if (!staged.failure || index < staged.written) {
      staged.written = index;
      staged.failure = std::move(error);
    }
  };

  // Each chosen file's place in the manifest. A chosen path the manifest lacks, or one out of
  // the manifest's order, ends what is written there.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> chosen_at(manifest.files.size(), kNone);
  for (std::size_t i = 0, from = 0; i < chosen.size(); ++i) {
    const auto rest = std::ranges::subrange(
        manifest.files.begin() + static_cast<std::ptrdiff_t>(from), manifest.files.end());
    const auto found = std::ranges::lower_bound(rest, chosen[i].path, {}, &RuntimeFile::path);
    if (found == manifest.files.end() || found->path != chosen[i].path) {
      const bool listed = std::ranges::binary_search(manifest.files, chosen[i].path, {},
                                                     &RuntimeFile::path);
      fail_at(i, util::invalid_argument(
                     listed ? fmt::format("{} is out of the bundle's order", chosen[i].path)
                            : fmt::format("{} is not a file of this bundle", chosen[i].path)));
      break;
    }
    from = static_cast<std::size_t>(found - manifest.files.begin());
    chosen_at[from++] = i;
  }
  std::filesystem::path base;
  if (!chosen.empty()) {
    auto absolute = absolute_normal(staging);
    if (!absolute)
      fail_at(0, std::move(absolute.error()));
    else
      base = std::move(*absolute);
  }

  std::uint64_t total = 0;
  for (const RuntimeFile& file : manifest.files)
    total += file.size;
  if (total == 0)
    total = 1;
  std::uint64_t done = 0;
  FlushBatch batch;
  for (std::size_t m = 0; m < manifest.files.size(); ++m) {
    const RuntimeFile& file = manifest.files[m];
    if (sink.canceled())
      return std::unexpected(error_of(ErrorCode::Canceled, "canceled"));
    const std::size_t index = chosen_at[m];
    if (index != kNone && index < staged.written) {
      auto out = open_stage_target(manifest, base, staging, chosen[index]);
      if (!out) {
        fail_at(index, std::move(out.error()));
        QUOL_TRY(stream_entry(bundle.reader, file, bundle.label, -1, {}, nullptr));
      } else {
        const std::filesystem::path target = staging / file.path;
        std::optional<host::IoError> write_failure;
        QUOL_TRY(stream_entry(bundle.reader, file, bundle.label, out->get(), target,
                              &write_failure));
        if (write_failure) {
          fail_at(index, util::io_error("writing", target, *write_failure));
        } else if (auto failed = batch.add(index, std::move(*out), target)) {
          fail_at(failed->first, std::move(failed->second));
        }
      }
    } else {
      QUOL_TRY(stream_entry(bundle.reader, file, bundle.label, -1, {}, nullptr));
    }
    done += file.size;
    sink.report(fraction(done, total), fmt::format("verified {}", file.path));
  }
  if (auto failed = batch.flush())
    fail_at(failed->first, std::move(failed->second));
  return staged;
}

Result<void> report_staged(const StagedFiles& staged, const std::vector<RuntimeFile>& chosen,
                           const ProgressSink& sink) {
  std::uint64_t total = 0;
  for (const RuntimeFile& file : chosen)
    total += file.size;
  if (total == 0)
    total = 1;
  std::uint64_t done = 0;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (sink.canceled())
      return std::unexpected(error_of(ErrorCode::Canceled, "canceled"));
    if (i >= staged.written && staged.failure)
      return std::unexpected(*staged.failure);
    done += chosen[i].size;
    sink.report(fraction(done, total), fmt::format("staged {}", chosen[i].path));
  }
  return {};
}

Result<RuntimeManifest> verify_bundle_as(const std::filesystem::path& path, std::string_view label,
                                         const ProgressSink& sink) {
  CheckedBundle bundle = QUOL_TRY(open_checked_bundle(path, label));
  QUOL_TRY(prove_and_stage(bundle, {}, {}, sink));
  return std::move(bundle.manifest);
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
    auto out = QUOL_TRY(open_stage_target(manifest, base, staging, file));
    const RuntimeFile& listed =
        *std::ranges::lower_bound(manifest.files, file.path, {}, &RuntimeFile::path);
    const std::filesystem::path target = staging / file.path;
    QUOL_TRY(check_entry_digest(bundle, listed, label, out.get(), target));
    QUOL_TRY(util::flush_with_context(out.get(), target));
    done += file.size;
    sink.report(fraction(done, total), fmt::format("staged {}", file.path));
  }
  return {};
}

}  // namespace quol::bundle
