/*
 * Checks the rules for entry names and for a whole manifest, without touching a file.
 * check_entry_name judges one path and stops at the first reason to refuse it, while
 * check_manifest_rules goes on after a breach and returns them all in one error. The path refusals
 * of the first come back word for word among the breaches of the second. A format other than 1
 * ends the second check before the other rules are looked at.
 */
#include "manage/bundle/rules.hpp"

#include <gtest/gtest.h>

#include "manage/formats/json_value.hpp"

namespace quol::bundle {
namespace {

TEST(BundleEntryName, PassingNamesComeBackUnchanged) {
  // Byte 0x7f and UTF-8 text pass. `quol-runtime.json` passes too: it is a fine name for an entry,
  // and the manifest rules are what keep it out of the file list.
  for (const char* name :
       {"quol/plugins/quol-core.dll", ".hidden/x", "a b/c d.txt",
        "caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.dll", "del\x7f", "quol-runtime.json"}) {
    auto checked = check_entry_name(name);
    ASSERT_TRUE(checked) << name;
    EXPECT_EQ(*checked, name);
  }
}

TEST(BundleEntryName, RefusalsGiveTheFirstReason) {
  const char* kStream = "drive letter, stream name or control character";
  const char* kComponent = "empty, . or .. component";
  const char* kDotSpace =
      "a name ending in a dot or a space (Windows would turn it into another name)";
  // Several names break more than one rule, which fixes the order of the tests: `/a\b` is absolute
  // before it has a backslash, and `...` is no `..` component but does end in a dot. `quoted` is
  // the name as the message shows it, with backslashes doubled and control characters escaped.
  const struct {
    std::string name;
    std::string quoted;
    std::string reason;
  } cases[] = {
      {"", "\"\"", "empty"},
      {"/etc/passwd", "\"/etc/passwd\"", "absolute"},
      {"/a\\b", "\"/a\\\\b\"", "absolute"},
      {"C:\\x", "\"C:\\\\x\"", "backslash"},  // the backslash test comes before the colon test
      {"quol\\", "\"quol\\\\\"", "backslash"},
      {"C:/x", "\"C:/x\"", kStream},
      {"file.txt:stream", "\"file.txt:stream\"", kStream},
      {"a\nb", "\"a\\nb\"", kStream},
      {std::string("a\0b", 3), "\"a\\0b\"", kStream},
      {"a\x01\t\r", "\"a\\u{1}\\t\\r\"", kStream},
      {"a//b", "\"a//b\"", kComponent},
      {"a/", "\"a/\"", kComponent},
      {"./a", "\"./a\"", kComponent},
      {"a/../b", "\"a/../b\"", kComponent},
      {"a/..", "\"a/..\"", kComponent},
      {"...", "\"...\"", kDotSpace},
      {"dir./x", "\"dir./x\"", kDotSpace},
      {"a/b ", "\"a/b \"", kDotSpace},
      {"q\"/x.", "\"q\\\"/x.\"", kDotSpace},
      {"nb\xc2\xa0/x.", "\"nb\\u{a0}/x.\"", kDotSpace},
  };
  for (const auto& c : cases) {
    auto checked = check_entry_name(c.name);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().code, ErrorCode::Refused);
    EXPECT_EQ(checked.error().message, "unsafe path " + c.quoted + " in the bundle: " + c.reason);
  }
}

}  // namespace
}  // namespace quol::bundle

namespace quol::bundle {
namespace {

// Has the form of a digest, 64 lowercase hex digits; the rules look at the form alone, so no data
// needs to match it.
const std::string kSha(64, 'a');

RuntimeManifest manifest_of(std::vector<RuntimeFile> files) {
  RuntimeManifest m;
  m.format = 1;
  m.components["core"] = RuntimeComponent{.sides = {InstallSide::Client}};
  // `tools` requires itself, which the rules accept, as the name is known.
  m.components["tools"] = RuntimeComponent{.sides = {InstallSide::Server}, .requires_ = {"tools"}};
  m.files = std::move(files);
  return m;
}

RuntimeFile file(std::string path, std::string sha = kSha, std::string component = "core") {
  return RuntimeFile{.path = std::move(path),
                     .size = 1,
                     .sha256 = std::move(sha),
                     .component = std::move(component)};
}

TEST(BundleManifestRules, BreachesInRuleOrder) {
  // Breaches come file by file in list order, an unknown component before a bad digest, and then
  // component by component. In b, a, c the file a alone is out of order.
  const struct {
    const char* what;
    RuntimeManifest manifest;
    std::vector<std::string> breaches;  // empty: the manifest passes
  } cases[] = {
      {"no files", manifest_of({}), {}},
      {"sorted files", manifest_of({file("a"), file("b/c", kSha, "tools")}), {}},
      {"descending",
       manifest_of({file("b"), file("a"), file("c")}),
       {"a: files are not sorted or not unique"}},
      {"repeated", manifest_of({file("a"), file("a")}), {"a: files are not sorted or not unique"}},
      {"uppercase digest", manifest_of({file("a", std::string(64, 'A'))}), {"a: bad sha256"}},
      {"short digest", manifest_of({file("a", std::string(63, 'a'))}), {"a: bad sha256"}},
      {"manifest name",
       manifest_of({file("quol-runtime.json")}),
       {"quol-runtime.json cannot be a runtime file"}},
      {"unsafe path",
       manifest_of({file("../x")}),
       {"unsafe path \"../x\" in the bundle: empty, . or .. component"}},
      {"two faults and a component",
       [] {
         auto m = manifest_of({file("a", "x", "nope")});
         m.components["core"].sides.clear();
         return m;
       }(),
       {"a: unknown component nope", "a: bad sha256", "component core has no sides"}},
      {"unknown requirement",
       [] {
         // Unknown names are reported in the order listed, zz before yy, and the known `tools` is
         // passed over.
         auto m = manifest_of({});
         m.components["core"].requires_ = {"zz", "tools", "yy"};
         return m;
       }(),
       {"component core requires unknown component zz",
        "component core requires unknown component yy"}},
      {"no components",
       [] {
         // An empty component map is no breach by itself; it shows through the files that name
         // `core`.
         auto m = manifest_of({file("a"), file("b")});
         m.components.clear();
         return m;
       }(),
       {"a: unknown component core", "b: unknown component core"}},
      // A line feed in a path or a name never starts a line of the printed error.
      {"line feeds in paths and names",
       [] {
         auto m = manifest_of({file("a\nb", "x", "c\nd"), file("a\nb")});
         m.components["core"].requires_ = {"r\ns"};
         m.components["e\nf"] = RuntimeComponent{};
         return m;
       }(),
       {"unsafe path \"a\\nb\" in the bundle: drive letter, stream name or control character",
        "a_b: unknown component c_d", "a_b: bad sha256",
        "unsafe path \"a\\nb\" in the bundle: drive letter, stream name or control character",
        "a_b: files are not sorted or not unique", "component core requires unknown component r_s",
        "component e_f has no sides"}},
  };
  for (const auto& c : cases) {
    auto checked = check_manifest_rules(c.manifest);
    if (c.breaches.empty()) {
      // The message is evaluated when the expectation fails, so error() is not read from a
      // success.
      EXPECT_TRUE(checked) << c.what << ": " << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked) << c.what;
    EXPECT_EQ(checked.error().code, ErrorCode::Schema) << c.what;
    // The same breaches must appear twice: joined with "; " in the message and as an array of
    // strings in `detail`.
    std::string joined;
    json::Array detail;
    for (const auto& b : c.breaches) {
      joined += (joined.empty() ? "" : "; ") + b;
      detail.emplace_back(b);
    }
    EXPECT_EQ(checked.error().message, "quol-runtime.json breaks the format's rules: " + joined);
    ASSERT_TRUE(checked.error().detail) << c.what;
    EXPECT_EQ(*checked.error().detail, json::Value(detail)) << c.what;
  }
}

TEST(BundleManifestRules, OtherFormatsAreRefusedFirst) {
  // This manifest is also unsorted and has a bad digest and an unknown component; none of that is
  // reported, because the format is tested first.
  auto m = manifest_of({file("b", "x", "nope"), file("a")});
  m.format = 2;
  auto checked = check_manifest_rules(m);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().code, ErrorCode::Unsupported);
  EXPECT_EQ(checked.error().message, "quol-runtime.json format 2 (this Quol reads format 1)");
  EXPECT_FALSE(checked.error().detail);
}

}  // namespace
}  // namespace quol::bundle
