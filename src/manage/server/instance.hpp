// Dedicated-server instances: one TOML file per instance in the configuration folder's
// "instances" folder, saying where a server lives (server folder, Wine prefix, backups), how it
// runs (Wine build, UDP query port, stop time-out, ntsync), where the framework's sources and build
// output are, the deployment policy and extra Wine environment.
//
// Reading a file goes through toml++ (TOML 1.0) and our own field mapping, whose messages name the
// field and, when the position is known, show the offending line with a caret mark. Resolving
// fills the defaults and checks every value; the `Instance` it returns holds only absolute,
// cleaned paths. Nothing is cached: each command reads its file again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/game/wine.hpp"
#include "manage/game/wine_env.hpp"

namespace quol::instance {

namespace stdfs = std::filesystem;

// The deployment policy: the framework's hooks run only on server builds with a verified symbol
// record (the default), or on any build (labs).
enum class Policy { VerifiedOnly, Any };

// "verified-only" or "any": the file's, the command line's and quol/quol.json's spelling.
std::string_view policy_name(Policy policy);
// The policy of a spelling, exactly; nothing for any other text.
std::optional<Policy> policy_from_name(std::string_view text);

inline constexpr std::uint16_t kDefaultQueryPort = 15637;
inline constexpr std::uint64_t kDefaultStopTimeout = 90;

// A loaded and checked instance. Paths are absolute and cleaned; `source` and `build` are empty
// when unset.
struct Instance {
  std::string name;
  stdfs::path file;        // the instance file that was read
  stdfs::path dir;         // the server folder (holds enshrouded_server.exe)
  stdfs::path prefix;      // the Wine prefix
  stdfs::path backup_dir;  // savegame archives
  stdfs::path source;      // the framework's source tree
  stdfs::path build;       // the framework's build output
  Policy policy = Policy::VerifiedOnly;
  bool samples = false;
  wine::WineSpec wine;
  std::uint64_t stop_timeout = kDefaultStopTimeout;  // seconds, 10 to 900
  std::map<std::string, std::string> env;            // [env], WINEDLLOVERRIDES not defaulted
  std::uint16_t query_port = kDefaultQueryPort;      // 1024 or above
  bool require_ntsync = true;

  bool operator==(const Instance&) const = default;
};

// What `render_template` writes into a new instance file.
struct TemplateValues {
  std::string name;
  stdfs::path dir;
  stdfs::path prefix;
  stdfs::path backup_dir;
  stdfs::path source;  // may be empty
  stdfs::path build;   // may be empty
  wine::WineSpec wine;
  std::uint16_t query_port = kDefaultQueryPort;
  Policy policy = Policy::VerifiedOnly;
  bool samples = false;
};

// Succeeds for a name of 1 to 48 bytes of a-z, 0-9, "_" and "-" that starts with a letter or a
// digit; otherwise fails (InvalidArgument) with "instance name "<name>": use 1-48 of [a-z0-9_-],
// starting with a letter or digit".
Result<void> check_name(std::string_view name);

// The folder of the instance files: "instances" in the configuration folder.
stdfs::path instances_dir();
// `<instances folder>/<name>.toml`; the name is not checked.
stdfs::path instance_path(std::string_view name);

// The instance names of the folder's entries "<name>.toml" whose name passes `check_name`, in
// byte order; an unreadable folder gives none. Never fails.
std::vector<std::string> list_names_in(const stdfs::path& folder);
// `list_names_in` of the instances folder.
std::vector<std::string> list_names();

// Reads and resolves the instance file of a name, with the home folder of this process for "~".
// An unreadable file fails with "no instance "<name>": cannot read <file> (create it with quolctl
// init <name> --dir <dir>): <system message>", keeping the I/O failure's code.
Result<Instance> load(std::string_view name);

// Parses the text of an instance file and checks every value (the `Instance` of `load`). A text
// that is no valid instance file fails (Parse) with "parsing <file>: <reader's error>"; a value
// that breaks a rule fails (InvalidArgument) with the rule's message.
Result<Instance> resolve(std::string_view name, const stdfs::path& file, std::string_view text,
                         const stdfs::path& home);

// The commented text of a new instance file, ending with an empty "[env]" table.
std::string render_template(const TemplateValues& values);

// A text as a TOML basic string, quoted and escaped so that it reads back unchanged.
std::string toml_string(std::string_view text);

// The reader's error text for a failure at a known place: five lines (the position, the line
// with a caret mark under `length` bytes from the 1-based character `column`, the reason).
std::string caret_error(std::string_view text, std::uint32_t line, std::uint32_t column,
                        std::size_t length, std::string_view reason);

stdfs::path server_config_path(const Instance& instance);  // <dir>/enshrouded_server.json
stdfs::path server_exe_path(const Instance& instance);     // <dir>/enshrouded_server.exe
std::string unit_name(const Instance& instance);           // "quol@<name>.service"
stdfs::path run_log_path(const Instance& instance);        // <state folder>/<name>.run.log

// What the Wine environment of the instance's programs needs of it.
wine::InstanceEnv wine_env_of(const Instance& instance);

}  // namespace quol::instance
