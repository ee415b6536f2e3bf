#include "manage/install/install_lock.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/fs.hpp"
#include "host/lock.hpp"
#include "host/process.hpp"
#include "manage/formats/json_value.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/proc.hpp"
#include "manage/foundation/time_text.hpp"

namespace quol::install {

namespace stdfs = std::filesystem;
namespace fs = host::fs;

namespace {

// A lock older than this many seconds is stale, whoever holds it.
constexpr std::int64_t kStaleAfterSeconds = 3600;

// The owner a lock file names.
struct LockOwner {
  std::uint32_t pid = 0;
  std::int64_t taken = 0;  // signed Unix seconds
};

// A decimal number with an optional sign ("+", and "-" only where `negative_ok`), nothing else.
template <typename T>
std::optional<T> parse_decimal(std::string_view word, bool negative_ok) {
  const bool plus = word.starts_with('+');
  if (plus)
    word.remove_prefix(1);
  if (word.starts_with('-') && (plus || !negative_ok))
    return std::nullopt;
  T value{};
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size())
    return std::nullopt;
  return value;
}

// The owner named by a lock file's text: the first two words, a process id and a time; further
// words are ignored. None when either does not read.
std::optional<LockOwner> parse_owner(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::string_view words[2];
  std::size_t at = 0;
  for (std::string_view& word : words) {
    at = text.find_first_not_of(kSpace, at);
    if (at == std::string_view::npos)
      return std::nullopt;
    const std::size_t end = std::min(text.find_first_of(kSpace, at), text.size());
    word = text.substr(at, end - at);
    at = end;
  }
  auto pid = parse_decimal<std::uint32_t>(words[0], false);
  auto taken = parse_decimal<std::int64_t>(words[1], true);
  if (!pid || !taken)
    return std::nullopt;
  return LockOwner{*pid, *taken};
}

// What is found under the lock's name: nothing (it went away since the name was taken), or a
// file with the owner it names (none when it cannot be read or does not read).
struct FoundLock {
  bool present = true;
  std::optional<LockOwner> owner;
};

FoundLock read_found_lock(const stdfs::path& lock) {
  auto file = fs::open_read(lock, true);
  if (!file)
    return FoundLock{file.error().os_code != ENOENT, std::nullopt};
  std::string text;
  char buffer[256];
  while (text.size() < 4096) {
    auto n = fs::read_some(file->get(), std::as_writable_bytes(std::span(buffer)));
    if (!n)
      return FoundLock{};
    if (*n == 0)
      break;
    text.append(buffer, *n);
  }
  return FoundLock{true, parse_owner(text)};
}

// Whether the lock's owner is still at work: its process runs and the lock is younger than an
// hour (a time in the future counts as recent).
bool honoured(const LockOwner& owner) {
  return proc::is_alive(owner.pid) && owner.taken > util::now_unix_seconds() - kStaleAfterSeconds;
}

Error conflict(const stdfs::path& lock, const LockOwner& owner) {
  Error error = util::error_new(
      ErrorCode::Conflict,
      fmt::format("another install or uninstall is running in this game folder (pid {}); wait for "
                  "it to end, or delete {} if nothing runs",
                  owner.pid, util::path_display(lock)));
  json::Value detail{json::Object{}};
  detail.set("pid", json::Value(std::uint64_t{owner.pid}));
  detail.set("lock", json::Value(util::path_display(lock)));
  error.detail = std::make_shared<const json::Value>(std::move(detail));
  return error;
}

// The quol folder locked (flock) while a lock file is judged and removed, or while its holder
// removes it: nobody removes the lock between another one's look at it and its removal, and a
// lock file appears only where none is (link(2)), so whatever is removed is what was judged.
// Without the folder lock (it cannot be opened) the removal goes on unguarded.
struct RemovalGuard {
  explicit RemovalGuard(const stdfs::path& quol) {
    auto opened = fs::open_read(quol, true);
    if (opened && host::lock::lock(opened->get(), host::lock::Mode::Exclusive))
      folder = std::move(*opened);
  }
  fs::Fd folder;
};

// A temporary file beside the lock holding the complete lock line, removed at scope end.
struct PreparedContent {
  stdfs::path path;
  ~PreparedContent() {
    if (!path.empty())
      (void)fs::remove_file(path);
  }
};

// Whether a failed link(2) says the file system has no hard links (FAT and exFAT drives, which
// hold game libraries too): EPERM where the folder has no link operation, or "not supported".
bool links_unsupported(const host::IoError& error) {
  return error.os_code == EPERM || error.os_code == EOPNOTSUPP || error.os_code == ENOSYS;
}

// Publishes the lock under its name: the open lock file, none when a lock is there already, or
// the error. The temporary file's complete content gets the name through link(2); where the
// file system has no hard links, the lock file is created and written while the folder lock is
// held, which keeps every judge away until its line is complete.
Result<std::optional<fs::Fd>> publish(util::TemporaryFile& temporary, const stdfs::path& lock,
                                      std::string_view line) {
  auto linked = fs::hard_link(temporary.path, lock);
  if (linked)
    return std::optional<fs::Fd>(std::move(temporary.fd));
  if (linked.error().os_code == EEXIST)
    return std::optional<fs::Fd>();
  if (!links_unsupported(linked.error()))
    return std::unexpected(util::io_error("creating", lock, linked.error()));

  RemovalGuard guard(lock.parent_path());
  auto created = fs::open_write(lock, fs::Create::Exclusive);
  if (!created) {
    if (created.error().os_code == EEXIST)
      return std::optional<fs::Fd>();
    return std::unexpected(util::io_error("creating", lock, created.error()));
  }
  if (auto written = fs::write_all(created->get(), line); !written) {
    (void)fs::remove_file(lock);
    return std::unexpected(util::io_error("writing", lock, written.error()));
  }
  return std::optional<fs::Fd>(std::move(*created));
}

}  // namespace

InstallLock& InstallLock::operator=(InstallLock&& other) noexcept {
  if (this != &other) {
    release();
    path = std::exchange(other.path, {});
    file = std::move(other.file);
  }
  return *this;
}

void InstallLock::release() {
  if (path.empty())
    return;
  {
    // A lock taken over as stale by another process (after an hour) is that process's now; the
    // open file keeps this holder's inode from being reused while it compares.
    RemovalGuard guard(path.parent_path());
    auto there = fs::lstat(path);
    auto mine = fs::fstat(file.get());
    if (there && mine && there->inode == mine->inode && there->device == mine->device)
      (void)fs::remove_file(path);
  }
  path.clear();
  file = fs::Fd();
}

Result<InstallLock> take_install_lock(const stdfs::path& game_folder) {
  const stdfs::path quol = game_folder / "quol";
  const stdfs::path lock = game_folder / kInstallLockPath;
  // A run ending as this one starts removes the `quol` folder when it is empty (a rolled-back
  // first install made it): the folder is made again while it is gone before the temporary
  // could be made in it.
  Result<util::TemporaryFile> made = std::unexpected(Error{});
  for (int attempt = 0; attempt < 3; ++attempt) {
    QUOL_TRY(util::in_context(fs::create_dirs(quol), "creating", quol));
    made = util::create_temporary_beside(lock);
    if (made || fs::exists_nofollow(quol))
      break;
  }
  // The line is complete on disk before the lock's name points at it.
  util::TemporaryFile temporary = QUOL_TRY(std::move(made));
  PreparedContent content{temporary.path};
  const std::string line =
      fmt::format("{} {}\n", host::process::current_pid(), util::now_unix_seconds());
  QUOL_TRY(util::in_context(fs::write_all(temporary.fd.get(), line), "writing", temporary.path));

  for (int attempt = 0; attempt < 2; ++attempt) {
    auto published = publish(temporary, lock, line);
    if (!published)
      return std::unexpected(std::move(published.error()));
    if (*published) {
      InstallLock held;
      held.path = lock;
      held.file = std::move(**published);
      return held;
    }
    RemovalGuard guard(quol);
    // Under the folder lock nobody else removes the name, and nobody can publish over it, so the
    // lock judged here is the one removed. A lock that went away meanwhile is left to whoever
    // publishes next: this attempt ends without removing anything.
    const FoundLock found = read_found_lock(lock);
    if (found.owner && honoured(*found.owner))
      return std::unexpected(conflict(lock, *found.owner));
    if (found.present)
      (void)fs::remove_file(lock);
  }
  return std::unexpected(util::error_new(
      ErrorCode::Conflict, fmt::format("{} is held by another install", util::path_display(lock))));
}

}  // namespace quol::install
