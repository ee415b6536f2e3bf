// The dedicated server's configuration file `enshrouded_server.json` and what the server leaves
// behind in its folders.
//
// Reads the values quolctl needs from the file (strict JSON; other keys ignored), produces the
// text of a new file with a random password for each of the four user groups, turns the folders
// the file names into host paths, and reads the server's logs: the newest file of a folder, a
// log's text and the last state change it reports. Nothing here writes a file; the commands that
// write a new configuration choose its mode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "manage/foundation/error.hpp"

namespace quol::server_game {

namespace stdfs = std::filesystem;

// The values taken from the configuration file.
struct ServerConfig {
  std::uint16_t query_port = 0;  // 1 to 65535
  std::string name = "Enshrouded Server";
  std::string save_directory = "./savegame";
  std::string log_directory = "./logs";
  std::optional<std::int64_t> slot_count;

  bool operator==(const ServerConfig&) const = default;
};

// Reads and parses the file. Fails with "reading <path>: <system message>" when it cannot be read
// and with "<path>: <message>" (the parse failure's code) when it does not parse.
Result<ServerConfig> read_server_config(const stdfs::path& path);

// Parses the file's bytes. Fails with "invalid JSON: <reader message>" (Parse), "not a JSON
// object", "queryPort missing", "queryPort is not a port number" or "<key> is not a string" for
// name, saveDirectory and logDirectory (Schema). A slotCount that is not a 64-bit integer is
// left out without an error.
Result<ServerConfig> parse_server_config(std::string_view bytes);

// A password of 16 characters from A-Z, a-z and 0-9, each equally likely. Fails (Io) only when
// the system's random generator fails.
Result<std::string> random_password();

// The text of a new configuration file for a server name and query port, with a fresh password
// for each of the groups Admin, Friend, Guest and Visitor (tab-indented, line feeds, ending in a
// line feed). Fails like `random_password`.
Result<std::string> default_server_config_text(std::string_view server_name,
                                               std::uint16_t query_port);

// A folder named in the file as a host path: a drive path or a "\\"/"//" path as written, else
// the server folder joined with the text (leading "./" and ".\" dropped; inner "." components
// dropped, ".." kept). Never fails.
stdfs::path resolve_config_path(const stdfs::path& server_folder, std::string_view text);

// A file found by `newest_file`.
struct NewestFile {
  stdfs::path path;
  std::int64_t mtime_ns = 0;  // modification time, nanoseconds since 1970
  std::uint64_t size = 0;

  bool operator==(const NewestFile&) const = default;
};

// The most recently modified file of a folder (folders and links skipped; of equal times the
// one listed later); nothing for an empty or unreadable folder.
std::optional<NewestFile> newest_file(const stdfs::path& folder);

// A log's text: the file decoded as UTF-8 (invalid sequences replaced) without carriage returns;
// nothing when it cannot be read.
std::optional<std::string> read_log_text(const stdfs::path& path);

// The state named by the last line holding "Switching state from <a> to <b>": the first word
// after " to ", as written; nothing when no line names one.
std::optional<std::string> last_server_state(std::string_view log_text);

}  // namespace quol::server_game
