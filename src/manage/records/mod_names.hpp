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

// The id of a mod whose name may hold letters outside ASCII: the name's slug when it has only
// ASCII letters and digits (at least one); otherwise "<slug>-<first 8 hex digits of the SHA-256
// of the name>", the slug being the name's (or, with no ASCII letter or digit in it, the
// fallback's) cut to 55 characters without trailing "-", "." and "_". Names that differ only in
// letters outside ASCII, or that hold no letter or digit at all, so get ids of their own.
std::string ascii_or_hashed_id(std::string_view name, std::string_view fallback);

// The id of a mod named only by a file or folder name (no manifest gives one):
// `ascii_or_hashed_id` of the name with "mod" as the fallback. A name of ASCII letters and digits
// keeps its slug.
std::string name_mod_id(std::string_view name);

}  // namespace quol::library
