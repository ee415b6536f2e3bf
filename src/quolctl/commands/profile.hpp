// The `profile` commands: `create`, which makes a stored profile from a name (optionally as a
// copy of another), `add`, which puts library mods named `kind:id[@version]` into a profile and
// saves it once, and `show`, which prints a profile's mods and what would load from it. Results
// go to standard output only after the library operation succeeded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quolctl/dispatch.hpp"

namespace quol::cli::profile_cmd {

// `profile create`: prints "profile <id> (<name>) in <data>/profiles/<id>".
HandlerResult create(Output& output, const std::string& name,
                     const std::optional<std::string>& copy_from);

// Whether `profile add` adds its mods switched on or off.
enum class AddAs { Enabled, Disabled };

// `profile add`: every reference is resolved against the library first (the newest version when
// none is named), then the profile is saved once; prints "profile <id> saved (generation <n>,
// fingerprint <qms1:...>)". One bad reference leaves the stored profile untouched. The profile's
// lock is held from the load to the save, so adds at once each keep their mods.
HandlerResult add_mod(Output& output, const std::string& profile,
                      const std::vector<std::string>& mods, AddAs as);

// `profile show`: the header line, one line per mod (kind, id and version in columns padded by
// Unicode scalars), then the load order of the side ("server" exactly selects the server side,
// any other text the client's), the mods that do not load, the native mods and the warnings. The
// header and mod lines stay printed when the load order then fails.
HandlerResult show(Output& output, const std::string& profile, const std::string& side);

}  // namespace quol::cli::profile_cmd
