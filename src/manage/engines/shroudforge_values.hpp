// A profile's values for a ShroudForge package's settings: the rules a new value must meet, the
// JSON text written for it, and the write itself.
//
// A value is written into `extended.mod.json` by replacing only the span of the setting's
// current value (plus the decimal points of the switch module); the rest of the file keeps its
// bytes. The checks follow the kind of the setting's current value, the text follows its type.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "manage/engines/shroudforge_package.hpp"
#include "manage/engines/shroudforge_settings.hpp"
#include "manage/formats/json_value.hpp"
#include "manage/foundation/error.hpp"

namespace quol::shroudforge {

// Writes `value` as the setting `key` of the package and returns the package validated again.
// Fails with the validation error, NotFound "{id} has no setting {key}", the value's check, the
// reading errors of extended.mod.json or those of `write_settings_file`; on every failure the
// file stays as it was.
Result<ShroudForgePackage> apply_profile_settings(const std::filesystem::path& folder,
                                                  std::string_view key, const json::Value& value);

// Whether `value` may become the setting's value: the kind of the current value, whole numbers
// for whole-number settings, `min`/`max`, keybind form, `minLength`/`maxLength` in characters,
// list rules and the options. Fails with InvalidArgument and the rule's message.
Result<void> check_setting_value(const ShroudForgeSetting& setting, const json::Value& value);

// The JSON text written for a checked value: doubles for number settings ("5.0"), integers for
// whole-number settings given as whole doubles, lists of scalars on one line.
std::string render_setting_value(const ShroudForgeSetting& setting, const json::Value& value);

// Whether the value equals one of the option keys read as the setting's type (numbers compared
// as doubles).
bool option_matches(const ShroudForgeSetting& setting, const json::Value& value);

// The option keys as messages list them: in file order when that order names them all, else in
// key order; none without options.
std::vector<std::string> option_keys_in_order(const ShroudForgeSetting& setting);

// Whether a text is a keyboard and mouse shortcut in ShroudForge's canonical form ("Ctrl+SDL:66",
// "Mouse:4", pieces joined by "|"; the empty text included).
bool is_canonical_sdl_shortcut(std::string_view text);

}  // namespace quol::shroudforge
