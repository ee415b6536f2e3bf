/*
 * Reads the hook report of a game folder into shared read-only state and derives from it the
 * symbols that a foreign loader hooks too. The cached loader drives the work: it takes the file's
 * stamp, reuses a report stored under that stamp, or else reads the file, parses it and checks its
 * format. Callers that can do without a report get a null pointer instead of an error. The symbol
 * listing works on the parsed state alone and touches no file.
 */
#include "manage/compat/hooks.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "manage/compat/rules.hpp"

namespace quol::compat {

Result<HooksState> parse_hooks_json(std::string_view bytes) {
  auto state = records::hooks_state_from_slice(bytes);
  // A report the reader rejects is a Parse error whatever its format number, because the number is
  // looked at only after the whole report was read.
  if (!state)
    return std::unexpected(
        util::error_new(ErrorCode::Parse, "hooks.json: " + state.error().message));
  if (state->format != 1)
    return std::unexpected(util::error_new(
        ErrorCode::Unsupported,
        fmt::format("hooks.json format {} (this launcher reads 1)", state->format)));
  return state;
}

std::shared_ptr<const HooksState> load_hooks_state(const std::filesystem::path& game_folder) {
  auto loaded = util::load_hooks_state_cached(game_folder / "quol" / "state" / "hooks.json");
  // A missing file arrives as a success that holds a null pointer, a failure as an error; both
  // leave here as null, so callers have one case to test.
  return loaded ? *loaded : nullptr;
}

namespace {

// The owners of a target's links, in order, each once, at most 16.
std::vector<std::string> link_owners(const HookTarget& target) {
  std::vector<std::string> owners;
  for (const HookLink& link : target.links) {
    // The limit counts distinct owners: 20 links of one owner use one place, and a 17th different
    // owner ends the scan.
    if (owners.size() == kOverlapOwnersMax)
      break;
    if (std::ranges::find(owners, link.owner) == owners.end())
      owners.push_back(link.owner);
  }
  return owners;
}

}  // namespace

std::vector<Overlap> hooked_symbols(const HooksState& state) {
  std::vector<Overlap> out;
  // A list that is present but empty counts as an answer: the result is empty and the targets are
  // not consulted.
  if (state.overlaps) {
    for (const Overlap& overlap : *state.overlaps) {
      // The limit is tested against what was kept, so skipped entries use none of the 512 places.
      if (out.size() == kHookedSymbolsMax)
        break;
      if (overlap.foreign && overlap.foreign->own)
        continue;
      Overlap copy = overlap;
      if (copy.owners.size() > kOverlapOwnersMax)
        copy.owners.resize(kOverlapOwnersMax);
      out.push_back(std::move(copy));
    }
    return out;
  }
  for (const HookTarget& target : state.targets) {
    if (out.size() == kHookedSymbolsMax)
      break;
    const std::vector<std::string> owners = link_owners(target);
    const std::pair<const std::optional<ForeignDest>*, OverlapKind> dests[] = {
        {&target.foreign_before, OverlapKind::ForeignBefore},
        {&target.foreign_over, OverlapKind::ForeignOver}};
    for (const auto& [dest, kind] : dests) {
      // One target can add two overlaps, so the outer test is not enough: with 511 collected, the
      // first destination fills the list and the second must be stopped here.
      if (out.size() == kHookedSymbolsMax)
        break;
      if (!*dest || (*dest)->own)
        continue;
      out.push_back(Overlap{.symbol = target.symbol ? *target.symbol : target.label,
                            .rva = target.rva,
                            .kind = kind,
                            .foreign = **dest,
                            .owners = owners,
                            .hook = std::nullopt});
    }
  }
  return out;
}

}  // namespace quol::compat

namespace quol::util {

FileStampCache<std::shared_ptr<const HooksState>>& hooks_state_cache() {
  static FileStampCache<std::shared_ptr<const HooksState>> cache(kHookReportCacheLimit);
  return cache;
}

Result<std::shared_ptr<const HooksState>> load_hooks_state_cached(
    const std::filesystem::path& path) {
  auto& cache = hooks_state_cache();
  // The stamp is taken before the read so that it can be compared with a second one afterwards.
  // Without a first stamp the file is still read and parsed, but not stored.
  const std::optional<FileStamp> before = file_stamp(path);
  if (before) {
    if (auto hit = cache.find(path, *before))
      return *hit;
  }
  auto bytes = compat::read_capped_file(path, compat::kHookReportCap);
  if (!bytes) {
    if (bytes.error().kind == host::IoKind::NotFound)
      return std::shared_ptr<const HooksState>();
    return std::unexpected(util::io_error("reading", path, bytes.error()));
  }
  auto state = compat::parse_hooks_json(*bytes);
  if (!state)
    return std::unexpected(std::move(state.error()));
  auto shared = std::make_shared<const HooksState>(std::move(*state));
  if (before) {
    // Had the file been replaced during the read, storing would tie the bytes of one version to
    // the stamp of another, and later calls would get the wrong report.
    const std::optional<FileStamp> after = file_stamp(path);
    if (after && *after == *before)
      cache.store(path, *before, shared);
  }
  return shared;
}

}  // namespace quol::util
