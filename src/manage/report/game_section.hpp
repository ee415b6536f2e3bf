// The support report's first two sections. "Game" describes the game install: its kind and
// platform, the Steam build, the Proton prefix with the compatibility tool and the prefix's
// version, Steam's launch options, whether the game runs, the executable's SHA-256 and whether
// Quol has a record of that build. "Quol in the game" describes the framework's installation:
// the install receipt and a check of its files, the proxy `dinput8.dll` and the other DLLs next
// to the game, and the chain-load list. They raise the installation findings and record the
// facts the later sections read (`ReportFacts`). Nothing here fails or writes.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manage/game/steam.hpp"
#include "manage/records/install_records.hpp"
#include "manage/report/records.hpp"

namespace quol::report {

// The most characters of quol/chain.ini the summary shows.
inline constexpr std::size_t kChainExcerptLimit = 4096;

// The first 12 texts joined by ", ", then " and {n} more" when there are more.
std::string short_list(std::span<const std::string> items);

// The lines of the chain.ini listing, each "  {line}\n": the text's first 4096 characters (with a
// line saying where the whole file is when there are more), carriage returns removed, split at
// line feeds (a final one starts no line).
std::string chain_excerpt(std::string_view text);

// What a build record's bytes say: not verified unless it is a JSON object whose "verified"
// member is true; no record when the bytes are no JSON.
BuildState build_state_of_record(std::string_view bytes);

// The section "Game" (see the module comment); appends its lines to `text`.
void write_game_section(SupportReport& report, const SectionInput& input, ReportFacts& facts,
                        std::string& text);

// The section "Quol in the game" (see the module comment); appends its lines to `text`.
void write_quol_section(SupportReport& report, const SectionInput& input, ReportFacts& facts,
                        std::string& text);

}  // namespace quol::report
