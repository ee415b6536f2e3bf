/*
 * Checks how a hook report in hooks.json becomes a HooksState and then a bounded list of overlaps.
 * Text goes through parse_hooks_json, which refuses wrong formats, bad JSON and deep nesting;
 * hooked_symbols then takes overlaps from the state's own list or derives them from its targets.
 * Two loaders add the disk side: util::load_hooks_state_cached takes the file's path and returns
 * errors, while load_hooks_state takes the base folder, finds quol/state/hooks.json under it and
 * turns a failure into null.
 */
#include "manage/compat/hooks.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quol::compat {
namespace {

TEST(HookReport, ParseChecksTheFormat) {
  // A report without the key counts as format 0, so it is refused as unsupported in the same way
  // as format 2, not as a syntax error.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"{}", "hooks.json format 0 (this launcher reads 1)"},
      {R"({"format": 2, "targets": []})", "hooks.json format 2 (this launcher reads 1)"},
  };
  for (const auto& [text, message] : refused) {
    auto state = parse_hooks_json(text);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().code, ErrorCode::Unsupported);
    EXPECT_EQ(state.error().message, message);
  }
  // A null format is a type error, unlike a missing one, so the code here is Parse and not
  // Unsupported.
  auto bad = parse_hooks_json(R"({"format": null})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ErrorCode::Parse);
  EXPECT_TRUE(bad.error().message.starts_with("hooks.json: invalid type: null, expected u32"))
      << bad.error().message;
  // The bytes go to the reader as they are: a byte-order mark is not a JSON value.
  auto bom = parse_hooks_json("\xEF\xBB\xBF{\"format\": 1}");
  ASSERT_FALSE(bom);
  EXPECT_EQ(bom.error().code, ErrorCode::Parse);
  EXPECT_EQ(bom.error().message, "hooks.json: expected value at line 1 column 1");
  auto only_format = parse_hooks_json(R"({"format": 1})");
  ASSERT_TRUE(only_format);
  // An absent list stays an empty optional, which differs from a list that is present and empty:
  // hooked_symbols falls back to the targets in the first case and returns nothing in the second.
  EXPECT_FALSE(only_format->overlaps);
  EXPECT_TRUE(hooked_symbols(*only_format).empty());
}

HookTarget target(std::string rva, std::optional<std::string> symbol, std::string label,
                  std::vector<std::string> owners, std::optional<ForeignDest> before,
                  std::optional<ForeignDest> over) {
  HookTarget t{.rva = std::move(rva), .symbol = std::move(symbol), .label = std::move(label)};
  // Owners are linked as given, duplicates included, which leaves their removal to hooked_symbols.
  for (std::string& owner : owners)
    t.links.push_back(HookLink{.owner = std::move(owner)});
  t.foreign_before = std::move(before);
  t.foreign_over = std::move(over);
  return t;
}

TEST(HookReport, SymbolsFromTargets) {
  const ForeignDest other{.module = "other.dll"};
  const ForeignDest own{.module = "quol.dll", .own = true};
  HooksState state{.format = 1};
  state.targets = {
      target("0x1", "Both", "l1", {"a", "b", "a"}, other, ForeignDest{.module = "over.dll"}),
      target("0x2", std::nullopt, "LabelOnly", {}, own, other),
      target("0x3", "NoForeign", "l3", {"a"}, std::nullopt, std::nullopt),
  };
  const std::vector<Overlap> got = hooked_symbols(state);
  // The first target gives two overlaps, its foreign side before and then the one over. The second
  // gives only the side over, because the module before it is marked own. The third has no foreign
  // side and gives none.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].symbol, "Both");
  EXPECT_EQ(got[0].kind, OverlapKind::ForeignBefore);
  EXPECT_EQ(got[0].owners, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(got[0].foreign->module, "other.dll");
  EXPECT_FALSE(got[0].hook);
  EXPECT_EQ(got[1].symbol, "Both");
  EXPECT_EQ(got[1].kind, OverlapKind::ForeignOver);
  // This target has no symbol, so its label stands in as the name.
  EXPECT_EQ(got[2].symbol, "LabelOnly");
  EXPECT_EQ(got[2].rva, "0x2");
  EXPECT_EQ(got[2].kind, OverlapKind::ForeignOver);
}

TEST(HookReport, SymbolLimits) {
  HooksState state{.format = 1};
  std::vector<std::string> owners;
  for (int i = 0; i < 20; ++i)
    owners.push_back(fmt::format("o{}", i));
  for (int i = 0; i < 300; ++i)
    state.targets.push_back(
        target("r", fmt::format("s{}", i), "", owners, ForeignDest{}, ForeignDest{}));
  std::vector<Overlap> from_targets = hooked_symbols(state);
  // 300 targets with two foreign sides each would make 600 overlaps, cut here to 512. A target
  // takes two places, so the last one kept belongs to index 512 / 2 - 1 = 255.
  ASSERT_EQ(from_targets.size(), 512u);
  EXPECT_EQ(from_targets.back().symbol, "s255");
  EXPECT_EQ(from_targets[0].owners.size(), 16u);
  EXPECT_EQ(from_targets[0].owners.back(), "o15");

  // A report's own overlaps win, even an empty list; the framework's own are left out.
  state.overlaps = std::vector<Overlap>{};
  EXPECT_TRUE(hooked_symbols(state).empty());
  for (int i = 0; i < 600; ++i)
    state.overlaps->push_back(Overlap{
        .symbol = fmt::format("v{}", i), .foreign = ForeignDest{.own = i == 0}, .owners = owners});
  std::vector<Overlap> listed = hooked_symbols(state);
  // v0 is marked own and uses up none of the limit, so the 512 places run from v1 to v512.
  ASSERT_EQ(listed.size(), 512u);
  EXPECT_EQ(listed.front().symbol, "v1");
  EXPECT_EQ(listed.back().symbol, "v512");
  EXPECT_EQ(listed.front().owners.size(), 16u);
}

TEST(HookReport, CacheReadsAFileOncePerStamp) {
  test::TempDir dir;
  const auto path = dir / "quol" / "state" / "hooks.json";
  EXPECT_EQ(load_hooks_state(dir.path()), nullptr);
  auto missing = util::load_hooks_state_cached(path);
  // A missing file is a success that holds null, so the result and the pointer inside it need
  // separate checks.
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, nullptr);

  test::write_file(path, R"({"format": 1, "foreign": [{"module": "a.dll"}]})");
  auto first = load_hooks_state(dir.path());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->foreign[0].dest.module, "a.dll");
  EXPECT_EQ(load_hooks_state(dir.path()), first);  // the same parsed record, shared

  // The module name is one character longer than before, so the file's size changes even if both
  // writes get the same time.
  test::write_file(path, R"({"format": 1, "foreign": [{"module": "bb.dll"}]})");
  auto second = load_hooks_state(dir.path());
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->foreign[0].dest.module, "bb.dll");

  // Errors are returned and never kept: the file is read again.
  test::write_file(path, R"({"format": 3})");
  auto refused = util::load_hooks_state_cached(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "hooks.json format 3 (this launcher reads 1)");
  EXPECT_EQ(load_hooks_state(dir.path()), nullptr);
  test::write_file(path, R"({"format": 1})");
  EXPECT_NE(load_hooks_state(dir.path()), nullptr);
}

TEST(HookReport, ReadsAtMost8MiB) {
  test::TempDir dir;
  const auto path = dir / "hooks.json";
  const std::string report = R"({"format": 1})";
  // The report is 13 bytes long and the padding brings it to exactly the cap. JSON allows newlines
  // after a value, so the single extra one written below changes the size and nothing else.
  std::string padded = report + std::string(kHookReportCap - report.size(), '\n');
  test::write_file(path, padded);
  auto at_cap = util::load_hooks_state_cached(path);
  ASSERT_TRUE(at_cap) << at_cap.error().message;
  EXPECT_NE(*at_cap, nullptr);
  test::write_file(path, padded + "\n");
  auto over = util::load_hooks_state_cached(path);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "reading " + path.string() + ": larger than 8388608 bytes");
  EXPECT_EQ(over.error().code, ErrorCode::Io);
  // A sparse file of a tebibyte is refused after the cap's bytes: nothing reads or allocates
  // its size.
  std::filesystem::resize_file(path, std::uintmax_t{1} << 40);
  auto huge = util::load_hooks_state_cached(path);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message, "reading " + path.string() + ": larger than 8388608 bytes");
}

std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

// The reader takes 127 levels of nesting and refuses the 128th, wherever the deep value stands:
// under a key the report does not declare, and under one a foreign symbol holds aside for its
// flattened destination.
TEST(HookReport, NestingStopsAtThe128thLevel) {
  const struct {
    const char* where;
    std::string (*text)(int depth);  // a report whose deepest value is `depth` levels down
  } places[] = {
      {"top level",
       [](int depth) { return R"({"format": 1, "extra": )" + nested_arrays(depth - 1) + "}"; }},
      {"foreign symbol", [](int depth) {
         // Three levels are already taken by the report object, the foreign array and the symbol
         // object, so a depth of 127 leaves 124 arrays. At the top level only the report object is
         // taken, which leaves 126.
         return R"({"format": 1, "foreign": [{"symbol": "S", "module": "m.dll", "extra": )" +
                nested_arrays(depth - 3) + "}]}";
       }}};
  for (const auto& place : places) {
    SCOPED_TRACE(place.where);
    auto deepest = parse_hooks_json(place.text(127));
    ASSERT_TRUE(deepest) << deepest.error().message;
    auto over = parse_hooks_json(place.text(128));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().code, ErrorCode::Parse);
    EXPECT_TRUE(over.error().message.starts_with("hooks.json: recursion limit exceeded"))
        << over.error().message;
  }
}

}  // namespace
}  // namespace quol::compat
