// The SHA-256 of a text as tests expect it in receipts, manifests and records.
#pragma once

#include <string>
#include <string_view>

#include "manage/foundation/hash.hpp"

namespace quol::test {

// The lowercase hexadecimal SHA-256 of `bytes`.
inline std::string sha256_of(std::string_view bytes) {
  hash::Sha256 hasher;
  hasher.update(bytes);
  return hasher.hex();
}

}  // namespace quol::test
