// The rules every runtime bundle keeps: the entry-name rule for relative paths taken from a
// bundle, a manifest, an archive or a folder walk, and the manifest rules that decide whether a
// runtime manifest is one this system creates, verifies or installs.
//
// Both checks are pure: they read their argument only.
#pragma once

#include <string>
#include <string_view>

#include "manage/bundle/manifest.hpp"
#include "manage/foundation/error.hpp"

namespace quol::bundle {

// Returns the name unchanged when it may be used as a file path below a target folder on
// Windows; otherwise fails with "unsafe path <quoted name> in the bundle: <reason>" (Refused).
Result<std::string> check_entry_name(std::string_view name);

// Succeeds when the manifest keeps every rule. A format other than 1 fails at once with
// "quol-runtime.json format <n> (this Quol reads format 1)" (Unsupported); otherwise every breach
// is listed in "quol-runtime.json breaks the format's rules: <breaches joined by "; ">" (Schema),
// whose detail is the JSON array of the breach texts.
Result<void> check_manifest_rules(const RuntimeManifest& manifest);

}  // namespace quol::bundle
