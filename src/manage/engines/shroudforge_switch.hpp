// The switch of a ShroudForge package: ShroudForge runs a package only while `enabled` in its
// `extended.mod.json` is true, and only on the sides its `targets` name.
//
// The switch is written as an in-place edit of the file's own text: only the value that changes
// (and the ".0" that whole-number literals of decimal-number settings need) is rewritten, every
// other byte is kept. A package without the file gets a new one that states the launcher,
// targets and empty settings validation assumes for it. Every new text is checked the way
// ShroudForge reads it, and the whole package is validated with it, before it replaces the file
// in one rename: a refused edit leaves the package as it was. The settings editor shares the
// text to edit, the decimal points and the tested write. Calls for one package must not overlap.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manage/engines/shroudforge_package.hpp"
#include "manage/foundation/error.hpp"

namespace quol::shroudforge {

// The address written as `$schema` into a new extended.mod.json.
inline constexpr std::string_view kExtendedModSchemaUrl =
    "https://shroudforge.dev/shroudforge/schemas/extended.mod.schema.json";

// Why a package stays off on a side, with the sentence that says so.
struct PackageOffReason {
  enum class Case { SwitchedOff, OtherSideOnly, Refused };
  Case reason = Case::SwitchedOff;
  std::string text;
  bool operator==(const PackageOffReason&) const = default;
};

// Which side a package is asked about.
enum class Side { Client, Server };

// Switches the package on or off and returns it validated again; a package already switched as
// wanted with nothing to widen is returned without touching its file. Fails with the validation
// error (nothing written), the reading errors of extended.mod.json, or those of
// `write_settings_file`.
Result<ShroudForgePackage> set_package_enabled(const std::filesystem::path& folder, bool enabled);

// The text `set_package_enabled` writes as the package's extended.mod.json, worked out without
// writing it; none when it writes nothing. Fails as `set_package_enabled` does before it writes.
Result<std::optional<std::string>> package_switch_text(const std::filesystem::path& folder,
                                                       bool enabled);

// Why the package does not run on `side`, or nothing when it does. Never fails: a package that
// does not validate is `Refused` with the validation message.
std::optional<PackageOffReason> why_package_off(const std::filesystem::path& folder, Side side);

// Whether an id is 1 to 80 bytes of ASCII letters, digits, '.', '_' and '-'.
bool is_valid_package_id(std::string_view id);

// The extended.mod.json a switch gives a package that has none, with `enabled` as given.
std::string created_extended_mod_json(bool enabled);

// The text of the package's extended.mod.json to edit (read in strict mode), or of a new one
// with the package's current switch.
Result<std::string> extended_mod_json_text(const ShroudForgePackage& package);

// The text with ".0" after the integer literals of number settings (the values validation
// widened); a list is changed only when its first element is such a literal. Fails with Parse
// "not valid JSON ({...})" when the text does not parse.
Result<std::string> append_decimal_points(std::string_view text,
                                          const std::vector<ShroudForgeSetting>& settings);

// Writes `text` as the package's extended.mod.json after checking it: strict JSON ("ShroudForge
// would refuse the edit: strict JSON is required: {...}"), at most 2 MiB ("the settings file would
// be larger than 2 MiB") and a package that validates with it (that validation error). The file
// is replaced in one rename; on any failure it stays as it was.
Result<void> write_settings_file(const std::filesystem::path& folder, std::string_view text);

}  // namespace quol::shroudforge
