/*
 * Checks the digest that tells whether a mod's extended.mod.json has changed in substance, leaving
 * out its top-level enabled and settings members. Texts are written to one path in a temporary
 * folder, digested there, and compared with another digest or with a hash of the expected
 * canonical text. The mod kind decides how strict reading is: ShroudForge reports an error for
 * text that Eml hashes as plain bytes, and Emf hashes bytes even for a valid object. The relaxed
 * digest goes further and also drops targets, but only when they equal the default for the
 * launcher.
 */
#include "manage/placement/extension_digest.hpp"

#include <gtest/gtest.h>

#include "manage/formats/jsonc.hpp"
#include "manage/foundation/hash.hpp"
#include "support/temp_dir.hpp"

namespace quol::engine_mods {
namespace {

namespace stdfs = std::filesystem;

// Each call overwrites the same file, so two digests from one directory can differ only through
// text or kind. A failure is recorded by the EXPECT and yields an empty string, which lets the
// caller's comparison still run.
std::string digest_of(const test::TempDir& dir, std::string_view text, ModKind kind) {
  const stdfs::path file = test::write_file(dir / "copy/extended.mod.json", text);
  auto digest = extension_digest(dir / "copy", file, kind);
  EXPECT_TRUE(digest) << digest.error().message;
  return digest.value_or("");
}

TEST(ExtensionDigest, SwitchAndSettingsDoNotCountOtherMembersDo) {
  test::TempDir dir;
  // The base carries both ignored members, so the cases can change them, drop them or repeat them
  // and still have to reach this digest.
  const std::string base =
      digest_of(dir, R"({"id":"a","targets":["client"],"enabled":true,"settings":{"x":1}})",
                ModKind::ShroudForge);
  struct Case {
    const char* what;
    const char* text;
    bool same;
  } cases[] = {
      {"switch and values changed",
       R"({"id":"a","targets":["client"],"enabled":false,"settings":{"x":2,"y":3}})", true},
      {"settings and enabled removed", R"({"id":"a","targets":["client"]})", true},
      {"layout, order, comments, trailing commas",
       "// note\n{ \"targets\" : [ \"client\", ], /* c */ \"id\": \"a\", }", true},
      {"a repeated settings key goes whole",
       R"({"id":"a","settings":{"x":1},"targets":["client"],"settings":{"z":9}})", true},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{\"id\":\"a\",\"targets\":[\"client\"]}",
       true},
      {"targets changed", R"({"id":"a","targets":["server"]})", false},
      {"launcher added", R"({"id":"a","targets":["client"],"launcher":"EML"})", false},
      {"a nested enabled counts", R"({"id":"a","targets":["client"],"x":{"enabled":true}})", false},
  };
  // Comparing the equality with c.same covers both directions: a digest that ignored too much
  // fails the last three cases, one that ignored too little fails the earlier ones.
  for (const Case& c : cases)
    EXPECT_EQ(digest_of(dir, c.text, ModKind::ShroudForge) == base, c.same) << c.what;
}

TEST(ExtensionDigest, CanonicalNumbersAndEscapes) {
  test::TempDir dir;
  // 5 and 5.0 differ; the canonical text is hashed exactly.
  EXPECT_NE(digest_of(dir, R"({"v":5})", ModKind::ShroudForge),
            digest_of(dir, R"({"v":5.0})", ModKind::ShroudForge));
  // The number keeps its fraction in canonical form, so the hash input is the three characters 5.0
  // and not 5.
  EXPECT_EQ(canonical_digest(json::Value(5.0)), [] {
    hash::Sha256 sha;
    sha.update("5.0");
    return sha.hex();
  }());
  const std::pair<const char*, const char*> texts[] = {
      {R"({"b":[1,-2,5.0,1.5],"a":"q\"\\\/\u0001\u007f\t"})",
       "{\"a\":\"q\\\"\\\\/\\u0001\x7f\\t\",\"b\":[1,-2,5.0,1.5]}"},
      {R"({"n":null,"t":true,"f":false,"e":{}})", R"({"e":{},"f":false,"n":null,"t":true})"},
  };
  for (const auto& [text, canonical] : texts) {
    hash::Sha256 sha;
    sha.update(canonical);
    EXPECT_EQ(digest_of(dir, text, ModKind::ShroudForge), sha.hex()) << text;
  }
}

TEST(ExtensionDigest, KindsAndFailures) {
  test::TempDir dir;
  const stdfs::path root = dir / "copy";
  const stdfs::path file = root / "extended.mod.json";
  // The file is read again at each call, so plain() follows whatever text was written last.
  auto plain = [&] { return hash::sha256_file(file).value().sha256; };
  // eml: not JSON, or not an object, is hashed as bytes; an object canonically.
  for (const char* text : {"{not json", "[1]"}) {
    test::write_file(file, text);
    EXPECT_EQ(extension_digest(root, file, ModKind::Eml).value(), plain()) << text;
  }
  test::write_file(file, R"({"a":1,"enabled":true})");
  // The same object shows both rules: Eml hashes its canonical form, so the result differs from
  // the byte hash, while Emf gives the byte hash itself.
  EXPECT_NE(extension_digest(root, file, ModKind::Eml).value(), plain());
  EXPECT_EQ(extension_digest(root, file, ModKind::Emf).value(), plain());
  // shroudforge refuses what eml falls back on.
  test::write_file(file, "[1]");
  EXPECT_EQ(extension_digest(root, file, ModKind::ShroudForge).error().message,
            "SF extension must be an object");
  test::write_file(file, "{not json");
  EXPECT_EQ(extension_digest(root, file, ModKind::ShroudForge).error().code, ErrorCode::Parse);
  stdfs::remove(file);
  EXPECT_EQ(extension_digest(root, file, ModKind::ShroudForge).error().message,
            "missing SF extension");
  EXPECT_FALSE(extension_digest(root, file, ModKind::Eml));
  // A missing file is a success without a value here; turning that into an error is left to
  // extension_digest, as the two checks before show.
  EXPECT_EQ(read_jsonc_file(root, file).value(), std::nullopt);
  // A file up to the cap is read; one byte more is refused before it is parsed.
  test::write_file(file, "{}" + std::string(kMaxJsoncFileBytes - 2, ' '));
  // The two braces and the padding add up to exactly kMaxJsoncFileBytes, and spaces are valid
  // between JSON tokens, so size is the only thing that separates this file from the refused one.
  EXPECT_TRUE(read_jsonc_file(root, file).value());
  test::write_file(file, "{}" + std::string(kMaxJsoncFileBytes - 1, ' '));
  EXPECT_EQ(read_jsonc_file(root, file).error().message,
            "reading " + file.string() + ": file is too large");
  stdfs::remove(file);
  // A link on the way is refused by the path guard.
  stdfs::create_directories(dir / "elsewhere");
  stdfs::create_directory_symlink(dir / "elsewhere", root / "sub");
  // x.json does not exist behind the link, so without the guard this would look like an ordinary
  // missing file and return no value instead of Refused.
  EXPECT_EQ(read_jsonc_file(root, root / "sub/x.json").error().code, ErrorCode::Refused);
}

TEST(ExtensionDigest, RelaxedDigestForgivesOnlyTheDefaultTargets) {
  test::TempDir dir;
  const stdfs::path root = dir / "copy";
  auto relaxed = [&](const char* text) {
    test::write_file(root / "extended.mod.json", text);
    return relaxed_extension_digest(root);
  };
  // The expected texts are written without enabled and targets, so they spell out what must remain
  // after the relaxed digest has dropped them.
  auto canonical = [](const char* text) {
    return canonical_digest(jsonc::parse_to_value(text).value());
  };
  EXPECT_EQ(relaxed(R"({"launcher":"EML","targets":["client","server"],"enabled":true})"),
            canonical(R"({"launcher":"EML"})"));
  // Order counts: the EML default is client then server, and the reversed list gives no relaxed
  // digest.
  EXPECT_EQ(relaxed(R"({"launcher":"EML","targets":["server","client"]})"), std::nullopt);
  EXPECT_EQ(relaxed(R"({"launcher":"SF","targets":["client"]})"),
            canonical(R"({"launcher":"SF"})"));
  // Without a launcher the default is client alone, as for SF, so the client and server pair on
  // the next line is not forgiven.
  EXPECT_EQ(relaxed(R"({"id":"a","targets":["client"]})"), canonical(R"({"id":"a"})"));
  EXPECT_EQ(relaxed(R"({"id":"a","targets":["client","server"]})"), std::nullopt);
  // Targets must be present to be forgiven; an object without them, or a text that is no object,
  // gives no relaxed digest.
  EXPECT_EQ(relaxed(R"({"id":"a"})"), std::nullopt);
  EXPECT_EQ(relaxed("[]"), std::nullopt);
}

}  // namespace
}  // namespace quol::engine_mods
