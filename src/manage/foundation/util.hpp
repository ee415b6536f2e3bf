// File-system and host helpers shared by several subsystems: a recursive folder copy that
// refuses links, randomly named work folders and their removal, folder-listing filters, a
// one-character text replacement, the program search on PATH, the registry read (absent on this
// host) and running an external command to completion.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/process.hpp"
#include "manage/foundation/error.hpp"

namespace quol::util {

// Copies the folder `source` into `target` (created with missing parents; files of the same
// name are replaced, others kept) and returns the number of files copied. Fails at the first
// symbolic link ("<path>: symlinks are not copied", Refused) or special file, or I/O failure;
// what was copied before stays. A link found at a destination name is replaced, never written
// through. Each copy is a new file's (0666 and its source's execute bits, narrowed by the umask or
// the folder's default ACL); a file it replaces keeps its mode. Neither a file nor a folder of
// the copy gives a class any right where its source denies that class read
// (`host::fs::rights_withheld`); a source that cannot be read makes no target.
Result<std::uint64_t> copy_dir_recursive(const std::filesystem::path& source,
                                         const std::filesystem::path& target);

// `digits` random lower-case hexadecimal digits (an even count). Fails with "getrandom failed
// (...)" (Io) when the kernel gives no random bytes.
Result<std::string> random_hex(std::size_t digits);

// Creates a new folder ".<prefix>-<12 hex digits>" in `parent` (created when missing) and
// returns its path. The name is random and the folder is created exclusively, so an existing
// folder or planted link is never taken over.
Result<std::filesystem::path> create_random_folder(const std::filesystem::path& parent,
                                                   std::string_view prefix);

// Listing filters over the entries of `folder` (as `host::fs::list_dir` gave them).
// The full paths of the entries that are files, links followed (dangling links left out).
std::vector<std::filesystem::path> list_dir_files(const std::filesystem::path& folder,
                                                  std::span<const host::fs::DirEntry> entries);
// The full paths of the entries whose name has the extension "json" (exactly; ".json" alone has
// none), whatever their type.
std::vector<std::filesystem::path> list_dir_json_files(const std::filesystem::path& folder,
                                                       std::span<const host::fs::DirEntry> entries);

struct UnlinkedEntry {
  std::string name;  // as UTF-8, invalid sequences replaced by U+FFFD
  host::fs::Metadata metadata;
};
// The entries that are files or folders themselves: links and special files (FIFOs, sockets,
// devices) are left out, as are entries whose status cannot be read.
std::vector<UnlinkedEntry> list_dir_entries_unlinked(const std::filesystem::path& folder,
                                                     std::span<const host::fs::DirEntry> entries);

// Whether two texts have the same bytes once ASCII letters A-Z are read as a-z (no other folding).
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

// The last component of a path as lossy UTF-8 text, looking through trailing "/" and "." (so
// "a/Mods/" and "a/Mods/." name "Mods"); nothing for an empty path, a root or a path ending in "..".
std::optional<std::string> file_name_text(const std::filesystem::path& path);

// The names of a path text split at every "/" and "\\", without empty names and ".".
std::vector<std::string_view> split_path_components(std::string_view text);

// Whether two paths have the same components: "/" and "\\" both separate, repeated separators
// and "." components do not count, every other component is compared exactly, and both or neither
// must be absolute. No file-system access.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether a folder stands at `path` (links followed; a failing query counts as none).
bool is_folder(const std::filesystem::path& path);

// True when `candidate` is an existing folder (links followed; a failing query counts as none)
// other than `folder` (compared with `same_components`). Never fails.
bool is_other_existing_dir(const std::filesystem::path& folder,
                           const std::filesystem::path& candidate);

// The text as messages show a value read or given: '"' and '\' escaped, tab, carriage return,
// line feed and NUL as \t \r \n \0, every other control or unprintable character as \u{hex};
// bytes that are not UTF-8 are replaced first. The result holds no control character.
std::string escaped(std::string_view text);

// The text escaped (`escaped`) between double quotes, as messages show a value the user gave.
std::string quoted(std::string_view text);

// The text with ASCII capitals made small; every other byte kept.
std::string ascii_lower(std::string_view text);

// Every byte equal to `ch` replaced by `replacement`, or removed when there is none.
std::string replace_byte_char(std::string_view text, char ch, std::optional<char> replacement);

// The first file named `name` in the ":"-separated PATH (an empty entry is the current folder),
// links followed; no extension is added. Nothing when PATH is unset or nothing matches.
std::optional<std::filesystem::path> find_on_path(std::string_view name);
std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  const host::env::Snapshot& env);
// Which folders of PATH a search looks in: all of them, or only the absolute ones (an empty or
// relative entry would name a folder that depends on the current folder).
enum class PathFolders { All, AbsoluteOnly };
// The first regular file named `name` (links followed) in the PATH folders chosen.
std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  const host::env::Snapshot& env,
                                                  PathFolders folders);

enum class RegistryRoot { CurrentUser, LocalMachine };
// A string value of the Windows registry. This host has no registry: always nothing.
std::optional<std::string> read_registry_string(RegistryRoot root, std::string_view subkey,
                                                std::string_view value_name);

// Runs the command with the standard streams inherited and waits for it. Fails (Io) with
// "starting <label>: <system message>" when it cannot be started and "<label> failed (exit
// code: N)" or "(signal: N)" when it does not end with exit code 0.
Result<void> run_status(host::process::Command command, std::string_view label);

}  // namespace quol::util
