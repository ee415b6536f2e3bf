// The users' native-mod switches: `native.json` in a profile's configuration folder, which
// records for each native mod whether the user has it switched on. Activation reads it, sets the
// switches of the profile's native mods and writes it back; nothing else touches it.
//
// The file is JSON with comments (a byte-order mark, comments and trailing commas are accepted;
// a repeated key keeps its later value). Format 0 reads as 1 and 2 or more is refused; the file
// is always written as format 1, pretty with a final line feed, through the atomic writer.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "manage/formats/json_value.hpp"
#include "manage/foundation/error.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::native_switches {

// The switches of the folder's "native.json"; format 1 and no switches when the file does not
// exist. Fails with the read's own text (its code, the path as the detail), "<path>: not valid
// JSON (<reader's message>)" (Parse), "<path>: format <n> is newer than this version
// understands (1)" (Schema) or "<path>: <record reader's message>" (Schema).
Result<NativeUserState> read_user_state(const std::filesystem::path& config_folder);

// Writes the switches as the folder's "native.json" (format 1), creating the folder when
// missing. Every id must be a mod id, else "'<id>' is not a valid mod id" (InvalidArgument) and
// nothing is written; a failed write leaves the previous file.
Result<void> write_user_state(const std::filesystem::path& config_folder,
                              const std::map<std::string, NativeModSwitch>& switches);

// The file as a generic value; no value when it does not exist. Fails as `read_user_state`'s
// read and parse steps.
Result<std::optional<json::Value>> read_jsonc_file(const std::filesystem::path& path);

}  // namespace quol::native_switches
