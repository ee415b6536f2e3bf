/*
 * Asks the host layer for the digits and turns its failure into the Io error an install can
 * return.
 */
#include "manage/install/random_name.hpp"

#include <fmt/format.h>

#include "host/random.hpp"

namespace quol::install {

Result<std::string> random_hex() {
  auto digits = host::random::hex(12);
  if (!digits) {
    return std::unexpected(util::error_new(
        ErrorCode::Io, fmt::format("getrandom failed ({})", host::describe(digits.error()))));
  }
  return std::move(*digits);
}

}  // namespace quol::install
