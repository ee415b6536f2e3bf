/*
 * Answers questions about processes by reading the kernel's text files and links under /proc
 * afresh on each call. The text readers build a path, load the file whole, cut it at separators
 * and parse the numbers strictly; a failure at a step turns into an empty optional. Nothing is
 * kept between calls, so they need no order, but a pid can end or be reused between two of them,
 * and their answers may then describe different processes.
 */
#include "host/procfs.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>

#include <fmt/core.h>

#include "host/fs.hpp"

namespace quol::host::procfs {

namespace {

std::string proc_file(std::uint32_t pid, std::string_view name) {
  return fmt::format("/proc/{}/{}", pid, name);
}

// The error's reason is lost here, which is why `read_environ` calls `fs::read_file` itself.
std::optional<std::string> read_small(const std::string& path, std::size_t limit) {
  auto text = fs::read_file(path, limit);
  if (!text)
    return std::nullopt;
  return std::move(*text);
}

// The pieces of a text between separators; a final separator ends the last piece.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
  // The pieces are views, so `text` must outlive them. Empty pieces between separators are kept:
  // "a,,b," cut at commas gives "a", "" and "b", and an empty text gives none.
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(separator, pos);
    if (end == std::string_view::npos)
      end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

template <typename T>
std::optional<T> parse_number(std::string_view text) {
  // from_chars stops at the first character that does not fit, so the end check is what rejects
  // "12a"; empty and overflowing texts fail through `ec`.
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// The fields of /proc/<pid>/stat after the name in parentheses (the name may hold ")" and
// spaces, so the last ")" ends it): field 3 (state) is element 0.
std::optional<std::vector<std::string_view>> stat_fields(const std::string& text) {
  // The result views into `text`, which the caller must keep alive. "7 (a) b) S 1" gives "S" and
  // "1".
  std::size_t close = text.rfind(')');
  if (close == std::string::npos)
    return std::nullopt;
  std::vector<std::string_view> fields;
  std::string_view rest = std::string_view(text).substr(close + 1);
  std::size_t pos = 0;
  while (pos < rest.size()) {
    while (pos < rest.size() && (rest[pos] == ' ' || rest[pos] == '\n'))
      ++pos;
    std::size_t end = pos;
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '\n')
      ++end;
    // The newline that ends the file leaves an empty stretch here, which must not count as a
    // field.
    if (end > pos)
      fields.push_back(rest.substr(pos, end - pos));
    pos = end;
  }
  return fields;
}

std::optional<std::int64_t> boot_time() {
  auto text = read_small("/proc/stat", 16u * 1024 * 1024);
  if (!text)
    return std::nullopt;
  for (std::string_view line : pieces(*text, '\n')) {
    // The value is the moment of boot in whole seconds since the Unix epoch.
    if (line.starts_with("btime "))
      return parse_number<std::int64_t>(line.substr(6));
  }
  return std::nullopt;
}

}  // namespace

IoResult<std::vector<std::uint32_t>> list_pids() {
  auto entries = fs::list_dir("/proc");
  if (!entries)
    return std::unexpected(entries.error());
  std::vector<std::uint32_t> pids;
  for (const fs::DirEntry& entry : *entries) {
    // Parsing doubles as the filter: entries such as "self" or "meminfo" are not numbers and drop
    // out.
    if (auto pid = parse_number<std::uint32_t>(entry.name); pid && *pid != 0)
      pids.push_back(*pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::optional<std::string> comm(std::uint32_t pid) {
  auto text = read_small(proc_file(pid, "comm"), 4096);
  if (!text)
    return std::nullopt;
  // Only the one newline the kernel adds is removed; a newline within the name itself stays.
  if (!text->empty() && text->back() == '\n')
    text->pop_back();
  return text;
}

std::optional<std::vector<std::string>> cmdline(std::uint32_t pid) {
  auto text = read_small(proc_file(pid, "cmdline"), 16u * 1024 * 1024);
  if (!text)
    return std::nullopt;
  std::vector<std::string> args;
  // Empty arguments survive as empty strings, so positions match the process's own argv.
  for (std::string_view arg : pieces(*text, '\0'))
    args.emplace_back(arg);
  return args;
}

Environ read_environ(std::uint32_t pid) {
  auto text = fs::read_file(proc_file(pid, "environ"), 16u * 1024 * 1024);
  if (!text) {
    // Any other error becomes `gone`, so that answer alone does not prove that the process ended.
    const int code = text.error().os_code;
    return Environ{code == EACCES || code == EPERM ? EnvironAccess::refused : EnvironAccess::gone,
                   {}};
  }
  Environ environment{EnvironAccess::read, {}};
  for (std::string_view entry : pieces(*text, '\0'))
    environment.entries.emplace_back(entry);
  return environment;
}

std::optional<std::string> environ_value(const std::vector<std::string>& entries,
                                         std::string_view name) {
  for (std::string_view entry : entries) {
    // The size test comes first so that the index stays in range. The "=" test keeps "PATH" from
    // matching "PATHEXT=x"; "PATH=" gives an empty string, and the first of several duplicates
    // wins.
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return std::string(entry.substr(name.size() + 1));
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> environ_entries(std::uint32_t pid) {
  Environ environment = read_environ(pid);
  if (environment.access != EnvironAccess::read)
    return std::nullopt;
  return std::move(environment.entries);
}

// Unlike in `exe`, a " (deleted)" that the kernel adds for a removed folder stays in the path.
std::optional<std::filesystem::path> cwd(std::uint32_t pid) {
  auto target = fs::read_link(proc_file(pid, "cwd"));
  if (!target)
    return std::nullopt;
  return std::move(*target);
}

std::optional<std::vector<std::string>> fd_targets(std::uint32_t pid) {
  const std::string folder = proc_file(pid, "fd");
  auto entries = fs::list_dir(folder);
  if (!entries)
    return std::nullopt;
  std::vector<std::string> targets;
  for (const fs::DirEntry& entry : *entries) {
    if (auto target = fs::read_link(folder + "/" + entry.name))
      targets.push_back(target->native());
  }
  return targets;
}

std::vector<std::string> udp_tables() {
  std::vector<std::string> tables;
  // A skipped table shifts the next one forward, so a position in the result does not tell which
  // table it is. Both show only the sockets of our own network namespace.
  for (const char* path : {"/proc/net/udp", "/proc/net/udp6"}) {
    if (auto text = read_small(path, 64u * 1024 * 1024))
      tables.push_back(std::move(*text));
  }
  return tables;
}

std::optional<std::filesystem::path> exe(std::uint32_t pid) {
  auto target = fs::read_link(proc_file(pid, "exe"));
  if (!target)
    return std::nullopt;
  // A program whose file was removed or replaced while it runs (an update) shows its path
  // followed by " (deleted)"; it still runs from that path.
  constexpr std::string_view kDeleted = " (deleted)";
  const std::string& text = target->native();
  // The existence check spares a program whose file name really ends in " (deleted)"; only when no
  // such file exists is the ending cut off.
  if (text.ends_with(kDeleted) && !fs::exists_nofollow(text))
    return std::filesystem::path(text.substr(0, text.size() - kDeleted.size()));
  return std::move(*target);
}

std::optional<bool> shares_our_view(std::uint32_t pid) {
  auto same_file = [&](std::string_view name) -> std::optional<bool> {
    auto theirs = fs::stat(proc_file(pid, name));
    auto ours = fs::stat(fmt::format("/proc/self/{}", name));
    if (!theirs || !ours)
      return std::nullopt;
    // Inode numbers are unique only within one device, so both must match.
    return theirs->device == ours->device && theirs->inode == ours->inode;
  };
  const std::optional<bool> namespace_shared = same_file("ns/mnt");
  const std::optional<bool> root_shared = same_file("root");
  // One unknown half makes the whole answer unknown, even if the other half already differs.
  if (!namespace_shared || !root_shared)
    return std::nullopt;
  return *namespace_shared && *root_shared;
}

std::optional<fs::Metadata> stat_in_own_view(std::uint32_t pid, const std::filesystem::path& path) {
  auto metadata = fs::stat_in_root(proc_file(pid, "root"), path);
  if (!metadata)
    return std::nullopt;
  return *metadata;
}

std::optional<fs::Metadata> exe_metadata(std::uint32_t pid) {
  // The kernel's link leads to the running file itself, so after a replacement this can differ
  // from the metadata of the path `exe` returns.
  auto metadata = fs::stat(proc_file(pid, "exe"));
  if (!metadata)
    return std::nullopt;
  return *metadata;
}

std::optional<clock::Instant> start_time(std::uint32_t pid) {
  if (pid == 0)
    return std::nullopt;
  auto text = read_small(proc_file(pid, "stat"), 65536);
  if (!text)
    return std::nullopt;
  auto fields = stat_fields(*text);
  // starttime is field 22 of the file, element 19 after the name.
  if (!fields || fields->size() < 20)
    return std::nullopt;
  auto ticks = parse_number<std::uint64_t>((*fields)[19]);
  auto boot = boot_time();
  long hz = ::sysconf(_SC_CLK_TCK);
  if (!ticks || !boot || hz <= 0)
    return std::nullopt;
  // With 100 ticks per second and a boot time of 1000, 12345 ticks give second 1123 and 45 *
  // 10,000,000 = 450,000,000 nanoseconds. The remainder stays below `per_second`, so `nanos` stays
  // below one second.
  const auto per_second = static_cast<std::uint64_t>(hz);
  clock::Instant at;
  at.seconds = *boot + static_cast<std::int64_t>(*ticks / per_second);
  at.nanos = static_cast<std::uint32_t>((*ticks % per_second) * (1'000'000'000 / per_second));
  return at;
}

std::optional<std::vector<std::uint32_t>> namespace_pids_in_status(std::string_view status) {
  for (std::string_view line : pieces(status, '\n')) {
    if (!line.starts_with("NSpid:"))
      continue;
    std::vector<std::uint32_t> pids;
    // "NSpid:", tab, "4210", tab, "17" yields 4210 and 17; the tab after the colon makes an empty
    // first piece, which is skipped.
    for (std::string_view field : pieces(line.substr(6), '\t')) {
      while (!field.empty() && field.front() == ' ')
        field.remove_prefix(1);
      if (field.empty())
        continue;
      auto id = parse_number<std::uint32_t>(field);
      // One bad field discards the list, since a gap would shift which id counts as first or last.
      if (!id)
        return std::nullopt;
      pids.push_back(*id);
    }
    // A returned list therefore holds at least one id.
    if (pids.empty())
      return std::nullopt;
    return pids;
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint32_t>> namespace_pids(std::uint32_t pid) {
  if (pid == 0)
    return std::nullopt;
  auto text = read_small(proc_file(pid, "status"), 65536);
  if (!text)
    return std::nullopt;
  return namespace_pids_in_status(*text);
}

bool is_alive(std::uint32_t pid) {
  // kill() would take 0 as our own process group, and an id above INT_MAX would turn negative and
  // address a group too.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX))
    return false;
  // Signal 0 delivers nothing and only tests the id; EPERM proves that the process exists.
  if (::kill(static_cast<pid_t>(pid), 0) != 0)
    return errno == EPERM;
  // A zombie still accepts signal 0, so only its state letter tells it from a running process.
  auto text = read_small(proc_file(pid, "stat"), 65536);
  if (!text)
    return true;  // signalled a moment ago; it still counts as running
  auto fields = stat_fields(*text);
  // Without a readable state the successful signal decides.
  if (!fields || fields->empty())
    return true;
  return (*fields)[0] != "Z" && (*fields)[0] != "X";
}

}  // namespace quol::host::procfs
