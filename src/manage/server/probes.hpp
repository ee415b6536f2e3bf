// Probes of a dedicated server running under Wine on this machine, read from /proc without any
// help from the server: the server processes of a Wine prefix or of a server folder, the sockets
// on a UDP port and the process that holds one, and whether a process holds /dev/ntsync open.
//
// A server is a process whose kernel name is "enshrouded_serv" or whose first argument ends in
// "enshrouded_server.exe" (any ASCII case). The probes never fail: whatever cannot be listed,
// read or parsed counts as absent, so a process that ends during a scan drops out. Nothing is
// cached; each call reads /proc again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quol::proc {

// The process ids of /proc, ascending; none when /proc cannot be listed.
std::vector<std::uint32_t> list_pids();

// Whether a kernel name and a first argument are those of the dedicated server: the name (trailing
// white space removed) is "enshrouded_serv", or the argument, ASCII letters folded, ends in
// "enshrouded_server.exe".
bool is_server_identity(std::string_view comm, std::string_view argv0);

// Whether the process is the dedicated server (`is_server_identity` of its comm and argv[0]).
bool is_server_process(std::uint32_t pid);

// The path's canonical form, or its cleaned form when it cannot be canonicalised.
std::filesystem::path canonical_or_same(const std::filesystem::path& path);

// The value of the first "WINEPREFIX=" entry of an environment; nothing when there is none or its
// value is empty (an empty prefix names no folder).
std::optional<std::string> first_wineprefix(std::span<const std::string> environment);

// The live server processes whose WINEPREFIX names the prefix (canonical forms compared),
// ascending.
std::vector<std::uint32_t> server_pids_for_prefix(const std::filesystem::path& prefix);
// The smallest of `server_pids_for_prefix`, or nothing.
std::optional<std::uint32_t> server_pid_for_prefix(const std::filesystem::path& prefix);

// The live server processes whose working folder is the folder (canonical form), ascending.
std::vector<std::uint32_t> server_pids_in_folder(const std::filesystem::path& folder);

// The socket inode of one line of a kernel UDP table when its local port is `port` (whatever its
// address and state); nothing for the heading line and for lines that do not parse.
std::optional<std::uint64_t> parse_udp_line(std::string_view line, std::uint16_t port);

// The inodes of every UDP socket on the local port, the IPv4 table first; duplicates kept.
std::vector<std::uint64_t> udp_socket_inodes(std::uint16_t port);

struct SocketOwner {
  std::uint32_t pid = 0;
  std::string comm;  // the kernel name, trailing white space removed

  bool operator==(const SocketOwner&) const = default;
};

// The first process (by id) that has the socket open, or nothing.
std::optional<SocketOwner> socket_owner(std::uint64_t inode);

// Whether one of the process's open files is /dev/ntsync.
bool has_ntsync_fd(std::uint32_t pid);

}  // namespace quol::proc
