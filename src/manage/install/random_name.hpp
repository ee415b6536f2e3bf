// The random part of the names of an install's work folders: 12 lowercase hexadecimal digits
// from 6 random bytes, so that two installs (or an install and its backups) never pick the same
// staging or backup folder name.
#pragma once

#include <string>

#include "manage/foundation/error.hpp"

namespace quol::install {

// 12 lowercase hexadecimal digits, two per random byte, first byte first. Fails (Io) with
// "getrandom failed (<system message>)" when the kernel gives no random bytes.
Result<std::string> random_hex();

}  // namespace quol::install
