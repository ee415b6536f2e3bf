// RAR archives unpacked by an archive program already on the machine: an UnRAR program, a
// 7-Zip program or a tar program (bsdtar), since quolctl has no RAR reader of its own.
//
// The program is looked for afresh for every archive, runs from an empty tool folder of its own
// with no standard streams and is watched while it runs: it is killed when what it has written
// passes 10000 entries or 1 GiB, or when it runs longer than the time limit. Afterwards the tool
// folder must still be empty (nothing was written beside the unpack folder), and the unpack folder
// must pass the import limits and hold no modpack manifest: a modpack must come as a ZIP, whose
// import asks for the user's consent.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "host/env.hpp"
#include "manage/foundation/error.hpp"

namespace quol::library {

enum class RarToolKind : std::uint8_t { Unrar, SevenZip, Tar };

struct RarTool {
  RarToolKind kind = RarToolKind::Unrar;
  std::filesystem::path program;

  bool operator==(const RarTool&) const = default;
};

// The program that unpacks RAR archives with this environment, or nothing. The places searched
// are "unrar", "7z", "7zz" and "bsdtar" in the absolute folders of PATH (the first folder holding
// the name as a regular file, links followed), then "7-Zip/7z.exe" and "WinRAR/UnRAR.exe" under
// ProgramFiles and ProgramFiles(x86) and "System32/tar.exe" under SystemRoot, each of these only
// when its variable holds an absolute path. The first UnRAR program found is chosen, else the
// first 7-Zip program, else the first tar program.
std::optional<RarTool> choose_rar_tool(const host::env::Snapshot& env);

// How long the program may run before it is killed.
inline constexpr std::chrono::milliseconds kRarTimeLimit{600'000};

// Unpacks the RAR archive into `unpack` (an existing empty folder) with the program chosen from
// this process's environment; the tool folder is made in `parent`. The archive and the unpack
// folder are handed to the program by their absolute paths. What the program wrote stays in
// `unpack` on failure too: its owner removes it. Fails with Unsupported when there is no program
// or it cannot be started, Parse when it exits with a code other than 0, Refused when it runs too
// long, writes too much or writes beside the unpack folder, ConsentRequired for a modpack
// manifest in the result, and with the import limits' failure.
Result<void> unpack_rar(const std::filesystem::path& archive, const std::filesystem::path& unpack,
                        const std::filesystem::path& parent);
// The same with the environment and the time limit given.
Result<void> unpack_rar(const std::filesystem::path& archive, const std::filesystem::path& unpack,
                        const std::filesystem::path& parent, const host::env::Snapshot& env,
                        std::chrono::milliseconds time_limit);

}  // namespace quol::library
