// Small pieces the support report describes things with: folder listings (type, size, time,
// name, at most 2000 lines), the one-line text of an identified DLL, the label of the loader of
// a mod kind, the one-word state of another loader's Quol plugin, and the log-file test. None of
// them fails.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manage/engines/dll_identity.hpp"
#include "manage/formats/json_value.hpp"
#include "manage/records/enums.hpp"

namespace quol::report {

inline constexpr std::size_t kListingLines = 2000;

// Appends the listing of `folder` to `lines`: its entries sorted by name bytes, each as
// "{type}  {size:>10}  {time}  {path}" ("l" link, "d" folder with a trailing "/", "f" file with
// its size; "?  -  -  {path}" when its metadata cannot be read), the path being the name after
// `prefix` and "/". With `levels` 2 a folder's entries follow its line (never a link's). At 2000
// lines in `lines` the cut line "... (cut at 2000 lines)" ends the listing. A folder that cannot
// be opened adds nothing.
void list_folder(const std::filesystem::path& folder, std::string_view prefix, int levels,
                 std::vector<std::string>& lines);

// The text of a listing entry: the lines joined with line feeds and a final line feed.
std::string listing_text(const std::vector<std::string>& lines);

// "missing" for no DLL; else the loader's display name (or "an unknown DLL", "not a 64-bit
// DLL"), the proxy version, ", {size}" and, except for Quol's own proxy, " ({description})".
std::string describe_dll(const pe::DllIdentity& identity);

// The other loader that runs a mod kind (emf to ember, each of the same name); none for quol,
// native, plugin and xhl.
std::optional<Engine> loader_of(ModKind kind);

// The label of the loader that runs a mod kind: "Quol", "native", "plugin" (plugin and xhl), else
// the loader's display name cut before its first " (".
std::string kind_label(ModKind kind);

// A number's decimal text or a non-empty string; none for anything else.
std::optional<std::string> json_scalar_text(const json::Value* value);

// The one-word state of a per-engine state file's value: "status", "phase", "mode" or "state",
// then "stepped aside", "waiting for Ember's ABI", "running" or "idle"; none when nothing fits.
std::optional<std::string> engine_state_word(const json::Value& state);

// Whether the plugin stood aside: "steppedAside" true, or a state word holding "aside" or being
// "self-hosted" (ASCII case ignored).
bool engine_stepped_aside(const json::Value& state);

// Whether the file name's extension is "log" or "status" (ASCII case ignored).
bool is_log_or_status_file(const std::filesystem::path& path);

}  // namespace quol::report
