/*
 * Finds server processes and the holders of UDP ports by walking /proc. Process searches take the
 * list of ids, keep those that pass the identity test and compare a path from the process with the
 * wanted one. Port searches take two steps: the UDP tables turn a port into socket inodes, then an
 * inode is looked up among the open files of the processes. What cannot be read is skipped, so an
 * empty answer may also mean that access was denied.
 */
#include "manage/server/probes.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "host/procfs.hpp"
#include "host/unicode.hpp"
#include "manage/foundation/paths.hpp"
#include "manage/foundation/proc.hpp"
#include "manage/foundation/util.hpp"

namespace quol::proc {

namespace {

// Linux keeps only 15 characters of a process name, so this is the executable's name cut to that
// length.
constexpr std::string_view kServerComm = "enshrouded_serv";
constexpr std::string_view kServerExe = "enshrouded_server.exe";
constexpr std::string_view kPrefixVariable = "WINEPREFIX=";

std::string trimmed_comm(std::uint32_t pid) {
  std::string comm = host::procfs::comm(pid).value_or("");
  return std::string(host::unicode::trim_end(comm));
}

// An unsigned number in the given base, with an optional leading "+"; nothing on overflow or
// any other character.
template <typename T>
std::optional<T> parse_unsigned(std::string_view text, int base) {
  // std::from_chars does not accept a plus sign, so one is removed by hand; a second one makes the
  // parse fail.
  if (text.starts_with('+'))
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Parsing stops at the first foreign character without an error, so the end position must be
  // checked too: "12x" is refused here. A value too large for the type sets the error code.
  if (ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// Runs of blanks count as one separator and give no empty fields. The results are views into the
// line, which must outlive them.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
      ++pos;
    std::size_t end = pos;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t')
      ++end;
    if (end > pos)
      fields.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return fields;
}

}  // namespace

std::vector<std::uint32_t> list_pids() {
  return host::procfs::list_pids().value_or(std::vector<std::uint32_t>{});
}

bool is_server_identity(std::string_view comm, std::string_view argv0) {
  if (host::unicode::trim_end(comm) == kServerComm)
    return true;
  const std::string folded = util::ascii_lower(host::unicode::lossy_utf8(argv0));
  return folded.ends_with(kServerExe);
}

bool is_server_process(std::uint32_t pid) {
  const std::string comm = host::procfs::comm(pid).value_or("");
  if (host::unicode::trim_end(comm) == kServerComm)
    return true;
  // The command line is read only when the name did not settle the question. If neither can be
  // read, both are empty and the process is no server.
  auto args = host::procfs::cmdline(pid);
  const std::string argv0 = args && !args->empty() ? args->front() : std::string();
  return is_server_identity(comm, argv0);
}

std::filesystem::path canonical_or_same(const std::filesystem::path& path) {
  return paths::canonical_or_clean(path);
}

std::optional<std::string> first_wineprefix(std::span<const std::string> environment) {
  for (const std::string& entry : environment) {
    if (entry.starts_with(kPrefixVariable)) {
      // An empty first entry ends the search; later entries of the same name are not consulted.
      if (entry.size() == kPrefixVariable.size())
        return std::nullopt;
      return host::unicode::lossy_utf8(std::string_view(entry).substr(kPrefixVariable.size()));
    }
  }
  return std::nullopt;
}

std::vector<std::uint32_t> server_pids_for_prefix(const std::filesystem::path& prefix) {
  const std::filesystem::path wanted = canonical_or_same(prefix);
  std::vector<std::uint32_t> found;
  for (std::uint32_t pid : list_pids()) {
    if (!is_server_process(pid))
      continue;
    auto environment = host::procfs::environ_entries(pid);
    if (!environment)
      continue;
    auto value = first_wineprefix(*environment);
    if (!value || !util::same_components(canonical_or_same(*value), wanted))
      continue;
    // Asked last, after the slower reads, so a process that ended during them is dropped.
    if (is_alive(pid))
      found.push_back(pid);
  }
  // server_pid_for_prefix takes the front element as the smallest id and relies on this order.
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<std::uint32_t> server_pid_for_prefix(const std::filesystem::path& prefix) {
  auto pids = server_pids_for_prefix(prefix);
  if (pids.empty())
    return std::nullopt;
  return pids.front();
}

std::vector<std::uint32_t> server_pids_in_folder(const std::filesystem::path& folder) {
  const std::filesystem::path wanted = canonical_or_same(folder);
  std::vector<std::uint32_t> found;
  for (std::uint32_t pid : list_pids()) {
    if (!is_server_process(pid) || !is_alive(pid))
      continue;
    auto cwd = host::procfs::cwd(pid);
    // The kernel's link already gives a resolved path, so only the wanted folder was made
    // canonical.
    if (cwd && util::same_components(*cwd, wanted))
      found.push_back(pid);
  }
  return found;
}

std::optional<std::uint64_t> parse_udp_line(std::string_view line, std::uint16_t port) {
  const std::vector<std::string_view> fields = fields_of(line);
  if (fields.size() < 2)
    return std::nullopt;
  const std::string_view local = fields[1];
  const std::size_t colon = local.find(':');
  if (colon == std::string_view::npos)
    return std::nullopt;
  // The port is hexadecimal, the inode decimal. In "12: 0100007F:3D15 ..." the second field gives
  // 3D15, which is 15637, and the tenth field is the inode. The heading line has no colon in its
  // second field and was refused above.
  auto local_port = parse_unsigned<std::uint16_t>(local.substr(colon + 1), 16);
  if (!local_port || fields.size() < 10 || *local_port != port)
    return std::nullopt;
  return parse_unsigned<std::uint64_t>(fields[9], 10);
}

std::vector<std::uint64_t> udp_socket_inodes(std::uint16_t port) {
  std::vector<std::uint64_t> inodes;
  for (const std::string& table : host::procfs::udp_tables()) {
    for (std::string_view line : paths::split_all(table, '\n')) {
      if (line.ends_with('\r'))
        line.remove_suffix(1);
      if (auto inode = parse_udp_line(line, port))
        inodes.push_back(*inode);
    }
  }
  return inodes;
}

std::optional<SocketOwner> socket_owner(std::uint64_t inode) {
  // An open socket appears in /proc as a link with this text, such as "socket:[45678]" for inode
  // 45678.
  const std::string wanted = fmt::format("socket:[{}]", inode);
  for (std::uint32_t pid : list_pids()) {
    auto targets = host::procfs::fd_targets(pid);
    if (targets && std::find(targets->begin(), targets->end(), wanted) != targets->end())
      return SocketOwner{pid, trimmed_comm(pid)};
  }
  return std::nullopt;
}

bool has_ntsync_fd(std::uint32_t pid) {
  auto targets = host::procfs::fd_targets(pid);
  return targets && std::find(targets->begin(), targets->end(), "/dev/ntsync") != targets->end();
}

}  // namespace quol::proc
