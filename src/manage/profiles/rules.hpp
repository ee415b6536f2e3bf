// The stored profile's rules: what every operation checks before it trusts a `Profile`.
//
// The rules only judge the record itself (never the library, the disk or a game). The id, the
// format, the name and the generation stop the check at the first failure; every problem of the
// mod lists and `late` is then collected into one Schema error whose detail is the JSON array of
// the problems. Values read from a file or given by a user are shown quoted (`util::quoted`).
#pragma once

#include <cstdint>
#include <string_view>

#include "manage/foundation/error.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::profile {

// The largest generation the rules admit: the largest signed 64-bit value.
inline constexpr std::uint64_t kMaxGeneration = 9223372036854775807ULL;
// The most entries a kind's list or `late` may hold.
inline constexpr std::size_t kMaxListEntries = 4096;

// The id rule: 1 to 48 of a-z, 0-9 and "-", the first not "-". Fails (InvalidArgument) with
// "not a profile id: <quoted id> (a-z, 0-9, -; at most 48)".
Result<void> check_profile_id(std::string_view id);

// The name rule: not empty once Unicode white space is trimmed from both ends, and at most 128
// Unicode scalars untrimmed. Fails (InvalidArgument) with "a profile needs a name of at most 128
// characters".
Result<void> check_profile_name(std::string_view name);

// The mod id rule of profile entries and `late`: 1 to 64 of a-z, 0-9, ".", "_", "-", the first
// a-z or 0-9.
bool is_profile_mod_id(std::string_view id);

// All the rules in order: id, format ("profile format <n> (this Quol reads format 1)",
// Unsupported), name, generation (Schema), then the collected problems of the lists ("the
// profile breaks the format's rules: <problems joined by "; ">", Schema, the detail listing
// them).
Result<void> check_profile_rules(const Profile& profile);

}  // namespace quol::profile
