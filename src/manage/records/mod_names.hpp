// Names of mods the library and the engine modules share: the mod id made from a file or folder
// name. It lives here, below both, because the engine modules name the mods they recognise the way
// the library will store them.
#pragma once

#include <string>
#include <string_view>

namespace quol::library {

// The mod id of a name: lower-cased (full Unicode), every character other than an ASCII letter or
// digit, '.', '_' or '-' turned into '-', runs of '-' made one, '-' trimmed at both ends, cut to 64
// characters; "mod" when nothing is left.
std::string slugify_mod_id(std::string_view name);

}  // namespace quol::library
