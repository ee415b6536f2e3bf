// Where an install puts a mod loader it finds in the proxy slot, so that the proxy loads it:
// the chain file's name (quol/chain/<engine id>-dinput8.dll, then -dinput8-2.dll and upwards,
// a name taken in any letter case counting as taken), the entry text that lists it in
// quol/chain.ini, and when that list is too full to take another loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "manage/chain/list.hpp"
#include "manage/foundation/error.hpp"

namespace quol::install {

// The largest chain.ini the proxy reads, in bytes.
inline constexpr std::uint64_t kChainListMaxBytes = 262'144;
// The most entries of `[chain]` after which one more loader can still be chained.
inline constexpr std::size_t kChainSectionMaxBefore = 255;

// Whether the folder holding `path` has an entry whose name equals the path's last component,
// ASCII letters compared without case. A missing folder answers false. Fails with
// "reading <folder>: ..." when the folder cannot be listed, and with "path has no parent" or
// "path has no name" (InvalidArgument) for a path without either.
Result<bool> file_exists_nocase(const std::filesystem::path& path);

// The first free chain file of a loader, game-relative: "quol/chain/<engine id>-dinput8.dll",
// else "quol/chain/<engine id>-dinput8-<n>.dll" for n = 2, 3, ... Fails as `file_exists_nocase`.
Result<std::string> free_chain_name(const std::filesystem::path& game_folder,
                                    std::string_view engine_id);

// The chain-list entry of a game-relative path: relative to the `quol` folder with backslashes
// ("quol/chain/emf-dinput8.dll" gives "chain\emf-dinput8.dll", "xinput9_1_0.dll" gives
// "..\xinput9_1_0.dll").
std::string chain_entry_text(std::string_view game_relative);

// Whether a list of `size` bytes is over the size the proxy reads.
constexpr bool chain_list_too_large(std::uint64_t size) {
  return size > kChainListMaxBytes;
}
// Whether `[chain]` holds too many entries to take one more loader.
inline bool chain_section_full(const chain::ChainList& list) {
  return list.chain.size() > kChainSectionMaxBefore;
}

}  // namespace quol::install
