// The `library` commands: `import`, which brings folders, archives and DLLs into the mod library
// and prints what it stored, found already there and skipped, and `list`, which prints the items
// the library holds, one line each. Everything goes to standard output.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/records/enums.hpp"
#include "quolctl/dispatch.hpp"

namespace quol::cli::library_cmd {

// The kind whose name equals the text byte for byte, or the error "kind <quoted text>: quol,
// native, ..." listing the 14 kind names in order.
Result<ModKind> parse_mod_kind(std::string_view text);

// `library import`: imports the paths in order with a progress line per archive, found mod and
// the final summary, then prints one line per imported, already present and skipped thing.
// Exit code 1 when anything was skipped, else 0.
HandlerResult import(Output& output, const std::vector<std::filesystem::path>& paths);

// `library list`: one line per stored version ("<kind:7> <id:24> <version:14> <hash>  <folder>"),
// kinds in order, ids in byte order, versions newest first; nothing for an empty library.
HandlerResult list(Output& output, const std::optional<std::string>& kind);

}  // namespace quol::cli::library_cmd
