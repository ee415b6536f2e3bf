// Path texts from outside (records, launch files, command lines) through the parsers and orders
// that compare them: no crash, and the properties every caller relies on hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "manage/foundation/paths.hpp"

namespace {

void require(bool condition) {
  if (!condition)
    std::abort();
}

// Parses one text under the rules chosen by unix. The target calls it with both values, so every
// input is tried in either form.
void check_parsed(std::string_view text, bool unix) {
  using quol::paths::PrefixKind;
  const quol::paths::ParsedPath parsed = quol::paths::parse_path_text(text, unix);
  require(parsed.unix == unix);
  require(quol::paths::path_starts_with(parsed, parsed));
  if (parsed.prefix.kind == PrefixKind::Opaque)
    require(parsed.components.empty());
  // Empty and single-dot segments must be gone after parsing, but a double dot may remain.
  for (const std::string& component : parsed.components) {
    require(!component.empty() && component != ".");
  }
  if (!unix && text.starts_with("\\\\?\\"))
    return;
  // A path lies below its parent folder.
  if (!parsed.components.empty() && parsed.prefix.kind != PrefixKind::Opaque) {
    // Dropping the last component of a/b leaves a. With a single component the parent is the bare
    // prefix, which must still match.
    quol::paths::ParsedPath parent = parsed;
    parent.components.pop_back();
    require(quol::paths::path_starts_with(parsed, parent));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_parsed(text, true);
  check_parsed(text, false);

  const std::filesystem::path path{std::string(text)};
  const std::filesystem::path clean = quol::util::clean_path(path);
  // Cleaning must be idempotent, so cleaning an already clean path changes nothing.
  require(quol::util::clean_path(clean) == clean);
  require(quol::paths::same_path(path, path));
  require(quol::paths::same_path(path, clean));

  // One input supplies both operands: five bytes split into two and three.
  const std::size_t half = size / 2;
  const std::string_view a = text.substr(0, half);
  const std::string_view b = text.substr(half);
  using quol::util::cmp_ge_proton_newest_first;
  // A sort needs a strict order: no text comes before itself, and two texts never each come before
  // the other. Breaking this makes std::sort undefined.
  require(!cmp_ge_proton_newest_first(a, a));
  require(!(cmp_ge_proton_newest_first(a, b) && cmp_ge_proton_newest_first(b, a)));
  require(!(quol::util::cmp_lowercase(a, b) && quol::util::cmp_lowercase(b, a)));
  return 0;
}
