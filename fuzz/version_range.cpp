// Fuzzes the version and range readers. The input is read as a range, as a version and, split at
// its first line feed, as two library version texts. Checks: a range either parses or fails
// with a "version range '...': " message; printed versions read back unchanged; orders are
// reflexive and antisymmetric; the range of a version admits its release.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "manage/formats/semver.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::strong_ordering reversed(std::strong_ordering order) { return 0 <=> order; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quol::semver;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto range = parse_range(text);
  if (range) {
    check(!range->text.empty());
    for (const auto& alternative : range->alternatives) {
      for (const auto& comparator : alternative) {
        check(comparator.version.build.empty());
        check(static_cast<std::uint8_t>(comparator.op) <= 4);
        // Exercise matching at every bound and its neighbours.
        range_admits(*range, comparator.version);
        range_admits(*range, with_lowest_prerelease(comparator.version));
      }
    }
  } else {
    check(range.error().starts_with("version range '"));
  }

  if (const auto version = parse_version(text)) {
    const std::string printed = fmt_version(*version);
    check(parse_version(printed) == *version);
    check(cmp_versions(*version, *version) == 0);
    Version release{version->major, version->minor, version->patch, {}, {}};
    check(range_admits(exact_version_range(*version), release));
    check(cmp_versions(with_lowest_prerelease(*version), *version) <= 0);
    std::string exact_text = "=";
    exact_text += fmt_version(release);
    const auto exact = parse_range(exact_text);
    check(exact && range_admits(*exact, release));
  }

  const std::size_t newline = text.find('\n');
  if (newline != std::string_view::npos) {
    const std::string_view a = text.substr(0, newline);
    const std::string_view b = text.substr(newline + 1);
    check(cmp_version_texts(a, b) == reversed(cmp_version_texts(b, a)));
    check(cmp_version_texts(a, a) == 0);
    const auto va = parse_version(a);
    const auto vb = parse_version(b);
    if (va && vb) check(cmp_versions(*va, *vb) == reversed(cmp_versions(*vb, *va)));
  }
  return 0;
}
