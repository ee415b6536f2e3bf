// Launch records and boot freshness: the two pieces of evidence that the framework came up in a
// game start. The desktop launcher leaves `installs/<installId>.launch.json` in the data folder
// for each start it makes (`LastLaunch`; read here, never written); the framework's runtime writes
// its boot report `quol/state/boot.json` into the game folder. A boot report is current when the
// game runs from the install's folder, the report's process id is the game's id in one of the pid
// namespaces it lives in (a sandbox such as the flatpak's gives it one of its own), and the report
// file was written no more than 2 seconds before that process started.
#pragma once

#include <filesystem>
#include <string_view>

#include "manage/foundation/error.hpp"
#include "manage/records/boot_report.hpp"
#include "manage/records/install_records.hpp"

namespace quol::launch {

// <data folder>/installs/<id>.launch.json. Fails (InvalidArgument) with "not an install id: "
// and the id in double quotes when the id is not one, so no outside text leaves that folder.
Result<std::filesystem::path> last_launch_path(const std::filesystem::path& data_folder,
                                               std::string_view install_id);

// A launch record from the bytes of its file; fails (Parse) with the JSON reader's message and
// position. Files are read with `util::read_json<LastLaunch>` (a missing file: no record).
Result<LastLaunch> parse_last_launch(std::string_view bytes);

// Whether the boot report belongs to the game process running now from the install's folder:
// its process id one of that process's ids (in any pid namespace it lives in, ours included),
// and the report file modified at most 2 seconds before that process started (true when the
// start time cannot be told). Every other failure gives false.
bool boot_report_is_current(const GameInstall& install, const BootJson& boot);

}  // namespace quol::launch
