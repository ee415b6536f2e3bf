// The record-mapping layer, shown on a worked example: a small install record with a nested
// record, enumerations, optional, defaulted and lenient fields, an untagged field and a record
// with a flattened part.
#include "manage/formats/json_record.hpp"

#include <gtest/gtest.h>

#include "manage/records/enums.hpp"

namespace quol {
namespace {

// Both members are optional, so an empty object is a valid Game, and a Game with nothing set is
// written as {}.
struct Game {
  std::optional<std::string> exe;
  std::optional<std::string> build;
};

// Either every drop-in kind (true/false) or a list of kinds.
struct Dropins {
  // The variant starts as false, which is the value a record gets when its dropins key is missing.
  std::variant<bool, std::vector<ModKind>> value = false;
};

// The initializers supply values for keys that may be missing. They do not make a key optional:
// format, id and platform have initial values here, yet their absence is an error because the
// field table below declares them required.
struct Example {
  std::uint32_t format = 0;
  std::string id;
  Platform platform = Platform::Proton;
  std::optional<std::filesystem::path> library;  // null when absent
  std::optional<Game> game;                      // omitted when absent
  std::vector<std::string> files;                // defaulted: empty
  bool pinned = false;                           // omitted when false
  std::string label;                             // lenient: empty
  Dropins dropins;
  std::map<std::string, std::uint16_t> ports;
  std::optional<json::Value> extra;
};

struct Loader {
  Engine engine = Engine::Quol;
  std::optional<std::string> version;
};

// In JSON the members of loader stand beside note and kept; no key named loader is read or
// written.
struct LoaderNote {
  std::string note;
  Loader loader;
  bool kept = false;
};

struct Rule {
  std::string id;
  std::optional<std::string> when;
};

// The initial value matters on read: a missing kind key leaves it in place, so the record reads as
// Other.
struct Overlap {
  OverlapKind kind = OverlapKind::Other;
};

}  // namespace

// A specialization has to stand in a namespace that encloses its template, so the unnamed
// namespace is closed before this and reopened afterwards. It also has to be declared before the
// first use that would instantiate the template for this type.
template <>
struct json::RecordOf<Game> {
  // The name appears in messages, as in "expected struct Game" when the value is a string.
  static constexpr std::string_view name = "Game";
  static constexpr auto fields = std::tuple{
      json::optional("exe", &Game::exe),
      json::optional("build", &Game::build),
  };
};

namespace {
// Reads and writes the two shapes of Dropins. It is not found through the type: the field table of
// Example names it explicitly as the template argument of its dropins entry.
struct DropinsCodec {
  static bool read(json::Reader& r, Dropins& out) {
    // The attempts run in the order given, each on the buffered value, and returning false moves
    // on to the next. For ["emf", "nope"] the boolean attempt fails on the array, the list attempt
    // fails on the second name, and the error then names only "Dropins", not the cause inside
    // either attempt.
    return json::read_untagged(
        r, out, "Dropins",
        [](json::Reader& sub, Dropins& d) {
          bool all = false;
          if (!json::Codec<bool>::read(sub, all))
            return false;
          // The result is stored only after the whole read succeeded, so a failed attempt leaves
          // the record's earlier value untouched for the next one.
          d.value = all;
          return true;
        },
        [](json::Reader& sub, Dropins& d) {
          std::vector<ModKind> kinds;
          if (!json::Codec<std::vector<ModKind>>::read(sub, kinds))
            return false;
          d.value = std::move(kinds);
          return true;
        });
  }
  static void write(json::Writer& w, const Dropins& d) {
    // The pointer is null when the variant holds the list, which leaves the list as the only
    // alternative for the else branch.
    if (const bool* all = std::get_if<bool>(&d.value)) {
      w.boolean(*all);
    } else {
      json::Codec<std::vector<ModKind>>::write(w, std::get<std::vector<ModKind>>(d.value));
    }
  }
};
}  // namespace

// The order of this tuple is part of the format. It sets the order of members in written text, the
// meaning of each position in the array form, and the count of 11 elements quoted in length
// errors. Adding, removing or moving an entry changes all three, while the order of members in the
// struct itself has no part in them.
template <>
struct json::RecordOf<Example> {
  static constexpr std::string_view name = "Example";
  static constexpr auto fields = std::tuple{
      json::required("format", &Example::format),
      json::required("id", &Example::id),
      json::required("platform", &Example::platform),
      json::optional("library", &Example::library, json::Write::NullWhenAbsent),
      json::optional("game", &Example::game),
      json::defaulted("files", &Example::files),
      json::defaulted("pinned", &Example::pinned, json::Write::OmitWhenFalse),
      json::lenient("label", &Example::label),
      json::defaulted<DropinsCodec>("dropins", &Example::dropins),
      json::defaulted("ports", &Example::ports, json::Write::OmitWhenEmpty),
      json::optional("extra", &Example::extra),
  };
};

template <>
struct json::RecordOf<Loader> {
  static constexpr std::string_view name = "Loader";
  static constexpr auto fields = std::tuple{
      json::required("engine", &Loader::engine),
      json::optional("version", &Loader::version),
  };
};

// The place of the flattened entry decides where its members are written: engine and version come
// between note and kept. A record with such an entry can't be read from an array; ["n"] is refused
// as a sequence.
template <>
struct json::RecordOf<LoaderNote> {
  static constexpr std::string_view name = "LoaderNote";
  static constexpr auto fields = std::tuple{
      json::required("note", &LoaderNote::note),
      json::flatten(&LoaderNote::loader),
      json::defaulted("kept", &LoaderNote::kept),
  };
};

// With deny_unknown set, an undeclared key is an error instead of being skipped, and the message
// lists the declared keys in tuple order.
template <>
struct json::RecordOf<Rule> {
  static constexpr std::string_view name = "Rule";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      json::required("id", &Rule::id),
      json::optional("when", &Rule::when),
  };
};

// Lenient means that null counts as a missing key. It does not excuse a value of the wrong type,
// so a number for kind still fails.
template <>
struct json::RecordOf<Overlap> {
  static constexpr std::string_view name = "Overlap";
  static constexpr auto fields = std::tuple{json::lenient("kind", &Overlap::kind)};
};

namespace {

using json::from_text;
using json::from_value;

// Reads T straight from text, so the messages it returns end with a position. Success gives a
// marker that equals none of the expected messages.
template <typename T>
std::string read_failure(std::string_view text) {
  auto result = from_text<T>(text);
  return result ? std::string("(read)") : result.error().message;
}

// Parses to a generic value first and then reads T from that, so mapping errors carry no position.
// The prefix on a parse failure keeps malformed test input from being taken for an error of the
// mapping step.
template <typename T>
std::string value_failure(std::string_view text) {
  auto value = json::parse(text);
  if (!value)
    return "(not JSON) " + value.error().message;
  auto result = from_value<T>(*value);
  return result ? std::string("(read)") : result.error().message;
}

// The first half leaves optional parts unset to show which keys vanish and which stay: library is
// written as null, files and label stay although empty, and game, pinned and extra are left out.
// The second half reverses those choices.
TEST(JsonRecord, WritesDeclaredOrderWithEachFieldsPresenceRule) {
  Example example;
  example.format = 1;
  example.id = "a\tb\x01\xC3\xA9/";
  example.platform = Platform::Wine;
  // The map sorts its keys, so b is written before game although it is listed second.
  example.ports = {{"game", 15636}, {"b", 1}};
  EXPECT_EQ(*json::to_text(example),
            "{\n  \"format\": 1,\n  \"id\": \"a\\tb\\u0001\xC3\xA9/\",\n  \"platform\": \"wine\",\n"
            "  \"library\": null,\n  \"files\": [],\n  \"label\": \"\",\n  \"dropins\": false,\n"
            "  \"ports\": {\n    \"b\": 1,\n    \"game\": 15636\n  }\n}");

  example.library = "/s/lib";
  example.game = Game{};
  example.pinned = true;
  // An empty ports map is omitted altogether, unlike the empty files list, which is still written
  // as [].
  example.ports.clear();
  example.dropins.value = std::vector<ModKind>{ModKind::Native, ModKind::ShroudForge};
  // Members of a generic object are written in key order, so a comes out before z.
  example.extra = json::Value(json::Object{{"z", 1}, {"a", true}});
  EXPECT_EQ(*json::to_text(example),
            "{\n  \"format\": 1,\n  \"id\": \"a\\tb\\u0001\xC3\xA9/\",\n  \"platform\": \"wine\",\n"
            "  \"library\": \"/s/lib\",\n  \"game\": {},\n  \"files\": [],\n  \"pinned\": true,\n"
            "  \"label\": \"\",\n  \"dropins\": [\n    \"native\",\n    \"shroudforge\"\n  ],\n"
            "  \"extra\": {\n    \"a\": true,\n    \"z\": 1\n  }\n}");

  // Reading the text back gives the same record.
  auto back = from_text<Example>(*json::to_text(example));
  ASSERT_TRUE(back) << back.error().message;
  // Example defines no equality, so the two records are compared through their written text.
  EXPECT_EQ(*json::to_text(*back), *json::to_text(example));
}

// The generic form follows the same presence rules as the text form, so game, pinned, ports and
// extra are missing here and library is null. Only the order differs: keys are sorted, whatever
// the field table says.
TEST(JsonRecord, ValueFormHasTheSameMembersInKeyOrder) {
  Example example;
  example.format = 1;
  example.id = "x";
  auto value = json::to_value(example);
  ASSERT_TRUE(value);
  EXPECT_EQ(json::to_compact_text(*value),
            R"({"dropins":false,"files":[],"format":1,"id":"x","label":"","library":null,)"
            R"("platform":"proton"})");
  auto back = from_value<Example>(*value);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, "x");
}

TEST(JsonRecord, PresenceRulesOnRead) {
  const std::string base = R"("format": 1, "id": "x", "platform": "proton")";
  // The argument is appended to the required members, so it has to be empty or begin with a comma.
  // The base is 44 bytes long, which with the opening brace puts that comma at column 46.
  auto read = [&](std::string more) { return from_text<Example>("{" + base + more + "}"); };

  auto minimal = read("");
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->library);
  EXPECT_FALSE(minimal->game);
  EXPECT_TRUE(minimal->files.empty());
  EXPECT_FALSE(minimal->pinned);

  // Null is accepted for optional fields and for the lenient label. Defaulted fields accept a
  // missing key but not null, as the cases for files and pinned in the failure table show.
  auto nulls = read(R"(, "library": null, "game": null, "label": null, "extra": null)");
  ASSERT_TRUE(nulls) << nulls.error().message;
  EXPECT_FALSE(nulls->library);
  EXPECT_FALSE(nulls->extra);
  EXPECT_EQ(nulls->label, "");

  // Undeclared members, whatever they hold, are skipped; a repeated undeclared key too. Their
  // numbers may have any magnitude and their strings any bytes and lone surrogates.
  auto extra = read(R"(, "other": {"deep": [1, {"x": null}]}, "other": null, "label": "l")"
                    R"(, "huge": [1e400, -1e999, "\ud800", "\udc00x", {"\ud800": 0}])"
                    ", \"bytes\": \"\xff\xfe\"");
  ASSERT_TRUE(extra) << extra.error().message;
  EXPECT_EQ(extra->label, "l");
  // A map keeps the later of two equal keys.
  auto ports = read(R"(, "ports": {"a": 1, "b": 2, "a": 3})");
  ASSERT_TRUE(ports);
  EXPECT_EQ(ports->ports, (std::map<std::string, std::uint16_t>{{"a", 3}, {"b", 2}}));

  // A scalar of the wrong type is reported at its last byte, a missing field at the closing brace.
  // An array or object of the wrong type is reported just before its opening bracket, because it
  // has not been consumed: the ports case gives column 56 for a bracket at 57. A repeated key is
  // reported just before its colon, so a space in front of the colon moves the column from 22 to
  // 23.
  const struct {
    std::string text;
    std::string message;
  } failures[] = {
      {R"({"id": "x", "platform": "proton"})", "missing field `format` at line 1 column 33"},
      {R"({"format": 1, "format": 1, "id": "x", "platform": "wine"})",
       "duplicate field `format` at line 1 column 22"},
      {R"({"format": 1, "format" : 1})", "duplicate field `format` at line 1 column 23"},
      {"{" + base + R"(, "files": null})",
       "invalid type: null, expected a sequence at line 1 column 60"},
      {"{" + base + R"(, "pinned": null})",
       "invalid type: null, expected a boolean at line 1 column 61"},
      {"{" + base + R"(, "label": 5})",
       "invalid type: integer `5`, expected a string at line 1 column 57"},
      {"{" + base + R"(, "library": 5})",
       "invalid type: integer `5`, expected path string at line 1 column 59"},
      {"{" + base + R"(, "game": {"exe": 1}})",
       "invalid type: integer `1`, expected a string at line 1 column 64"},
      {"{" + base + R"(, "game": "x"})",
       "invalid type: string \"x\", expected struct Game at line 1 column 58"},
      {"{" + base + R"(, "ports": []})",
       "invalid type: sequence, expected a map at line 1 column 56"},
      {"{" + base + R"(, "ports": {"a": 65536}})",
       "invalid value: integer `65536`, expected u16 at line 1 column 67"},
      {R"({"format": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"format": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"format": 1.5})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 14"},
      {R"({"format": 1e3})",
       "invalid type: floating point `1000.0`, expected u32 at line 1 column 14"},
      {R"({"format": 1.0})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
      {R"({"format": "1"})", "invalid type: string \"1\", expected u32 at line 1 column 14"},
      {"[1]", "invalid length 1, expected struct Example with 11 elements at line 1 column 3"},
      {"5", "invalid type: integer `5`, expected struct Example at line 1 column 1"},
      {"{" + base + "} {}", "trailing characters at line 1 column 48"},
  };
  for (const auto& f : failures)
    EXPECT_EQ(read_failure<Example>(f.text), f.message) << f.text;
}

// Text with a fraction or exponent is a floating point number to every integer type, even when its
// value is whole, as 1e2 is. An integer too large for 64 bits is still called an integer and
// quoted digit for digit when an integer or a string is wanted, while a double accepts it. Minus
// zero fits the unsigned types.
TEST(JsonRecord, IntegersMustFitTheirWidth) {
  // These lambdas capture nothing, so they convert to plain function pointers, which lets one
  // table hold readers for different types.
  auto u16 = [](std::string_view t) { return read_failure<std::uint16_t>(t); };
  auto u64 = [](std::string_view t) { return read_failure<std::uint64_t>(t); };
  auto i64 = [](std::string_view t) { return read_failure<std::int64_t>(t); };
  auto f64 = [](std::string_view t) { return read_failure<double>(t); };
  auto text = [](std::string_view t) { return read_failure<std::string>(t); };
  const struct {
    std::string (*read)(std::string_view);
    std::string text;
    std::string result;
  } cases[] = {
      {u16, "65535", "(read)"},
      {u16, "65536", "invalid value: integer `65536`, expected u16 at line 1 column 5"},
      {u64, "18446744073709551615", "(read)"},
      {u64, "18446744073709551616",
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 20"},
      {u64, "-9223372036854775809",
       "invalid value: integer `-9223372036854775809`, expected u64 at line 1 column 20"},
      {u16, "-99999999999999999999999",
       "invalid value: integer `-99999999999999999999999`, expected u16 at line 1 column 24"},
      {u64, "-0", "(read)"},
      {u64, "-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {i64, "-9223372036854775808", "(read)"},
      {i64, "9223372036854775808",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {i64, "-9223372036854775809",
       "invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 20"},
      {i64, "18446744073709551616",
       "invalid value: integer `18446744073709551616`, expected i64 at line 1 column 20"},
      {i64, "-0", "(read)"},
      {i64, "-0.0", "invalid type: floating point `-0.0`, expected i64 at line 1 column 4"},
      {i64, "1844674407370955161600e-2",
       "invalid type: floating point `18446744073709551616.0`, expected i64 at line 1 column 25"},
      {i64, "1e2", "invalid type: floating point `100.0`, expected i64 at line 1 column 3"},
      {f64, "-7", "(read)"},
      {f64, "18446744073709551616", "(read)"},
      {f64, "\"1\"", "invalid type: string \"1\", expected f64 at line 1 column 3"},
      {text, "18446744073709551616",
       "invalid type: integer `18446744073709551616`, expected a string at line 1 column 20"},
      {text, "-0", "invalid type: integer `0`, expected a string at line 1 column 2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.read(c.text), c.result) << c.text;
}

TEST(JsonRecord, EnumerationsReadFromTheStringAndTheSingleKeyObjectForm) {
  // An enumeration value may be its name or an object with that name as its single key and null as
  // its value.
  auto platform = [](std::string_view text) { return from_text<Platform>(text); };
  EXPECT_EQ(*platform(R"("wine")"), Platform::Wine);
  EXPECT_EQ(*platform(R"({"wine":null})"), Platform::Wine);
  EXPECT_EQ(*platform(R"( { "windows" : null } )"), Platform::Windows);

  // Read from text, a value that is neither a string nor an object gives the plain "expected
  // value", and so does an object with no key or with a second one. In the two-key case the error
  // is at column 14, right after the first null, where only the closing brace could follow.
  const struct {
    std::string text;
    std::string message;
  } text_failures[] = {
      {R"("Wine")",
       "unknown variant `Wine`, expected one of `proton`, `wine`, `windows` at line 1 column 6"},
      {R"({"Wine":null})",
       "unknown variant `Wine`, expected one of `proton`, `wine`, `windows` at line 1 column 7"},
      // A name is shown escaped: a line feed in it would start a line of the printed message.
      {R"("W\nquolctl: error: forged")",
       "unknown variant `W\\nquolctl: error: forged`, expected one of `proton`, `wine`, `windows` "
       "at line 1 column 27"},
      {R"({"wine":1})", "invalid type: integer `1`, expected unit at line 1 column 9"},
      {R"({"proton":null,"wine":null})", "expected value at line 1 column 14"},
      {"{}", "expected value at line 1 column 2"},
      {"null", "expected value at line 1 column 1"},
      {"1", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& f : text_failures)
    EXPECT_EQ(read_failure<Platform>(f.text), f.message) << f.text;

  // The same inputs read from a generic value give more specific messages, because the whole value
  // is known by then: the number of keys can be checked first, and the kind of the value can be
  // named.
  const struct {
    std::string text;
    std::string message;
  } value_failures[] = {
      {R"("Wine")", "unknown variant `Wine`, expected one of `proton`, `wine`, `windows`"},
      {R"({"W\nquolctl: error: forged":null})",
       "unknown variant `W\\nquolctl: error: forged`, expected one of `proton`, `wine`, `windows`"},
      {R"({"wine":1})", "invalid type: integer `1`, expected unit"},
      {R"({"wine":{}})", "invalid type: map, expected unit"},
      {R"({"proton":null,"wine":null})", "invalid value: map, expected map with a single key"},
      {"{}", "invalid value: map, expected map with a single key"},
      {"null", "invalid type: null, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
  };
  for (const auto& f : value_failures)
    EXPECT_EQ(value_failure<Platform>(f.text), f.message) << f.text;

  // Two names are joined with "or", while three or more are listed after "one of". InstallSide has
  // no both, although Side does.
  EXPECT_EQ(read_failure<InstallSide>(R"("both")"),
            "unknown variant `both`, expected `server` or `client` at line 1 column 6");
  EXPECT_EQ(*from_text<Side>(R"("both")"), Side::Both);

  // OverlapKind reads every unknown name as Other.
  EXPECT_EQ(*from_text<OverlapKind>(R"("refused")"), OverlapKind::Refused);
  EXPECT_EQ(*from_text<OverlapKind>(R"("later")"), OverlapKind::Other);
  EXPECT_EQ(*from_text<OverlapKind>(R"({"later":null})"), OverlapKind::Other);
  // And null, wherever an OverlapKind stands.
  EXPECT_EQ(*from_text<OverlapKind>("null"), OverlapKind::Other);
  EXPECT_EQ(*from_value<OverlapKind>(json::Value()), OverlapKind::Other);
  EXPECT_EQ(*from_text<std::vector<OverlapKind>>(R"([null, "refused"])"),
            (std::vector<OverlapKind>{OverlapKind::Other, OverlapKind::Refused}));

  // As a lenient field, null and a missing key read as Other too; other kinds of value fail.
  for (std::string_view text :
       {R"({"kind": null})", "{}", R"({"kind": "later"})", R"({"kind": {"later": null}})"}) {
    auto overlap = from_text<Overlap>(text);
    ASSERT_TRUE(overlap) << text;
    EXPECT_EQ(overlap->kind, OverlapKind::Other) << text;
  }
  // The fallback covers unknown names and null only. A number is no form of an enumeration, so it
  // fails at column 10, where the 1 stands.
  EXPECT_EQ(read_failure<Overlap>(R"({"kind": 1})"), "expected value at line 1 column 10");

  EXPECT_EQ(json::enum_name(Engine::UltimateAsiLoader), "ultimate-asi-loader");
  EXPECT_EQ(json::enum_name(EngineKind::NotDll), "notdll");
  EXPECT_EQ(*json::enum_from_name<ChainEntryDetail>("not-dll"), ChainEntryDetail::NotDll);
  // The error here is the message text itself, without a position, since a bare name has no place
  // in a document. Names are matched with regard to case.
  EXPECT_EQ(json::enum_from_name<GameKind>("Client").error(),
            "unknown variant `Client`, expected `client` or `server`");
  EXPECT_EQ(json::enum_from_name<GameKind>("Client\rquolctl: error: forged").error(),
            "unknown variant `Client\\rquolctl: error: forged`, expected `client` or `server`");
  // The display name is spelled like the enumerator, unlike the lower-case names used in JSON.
  EXPECT_EQ(display_name(ChainEntryDetail::SelfProxy), "SelfProxy");
  EXPECT_EQ(display_name(DllLoadStatus::Duplicate), "Duplicate");
}

TEST(JsonRecord, EveryEnumerationHasItsNamesInIndexOrder) {
  // Each row sets the expected count, first name and last name beside those taken from the name
  // table. The macro is needed because every row asks a different type, and the results are copied
  // out so that one loop can compare them all.
  const struct {
    std::size_t count;
    std::string_view first;
    std::string_view last;
    std::size_t actual_count;
    std::string_view actual_first;
    std::string_view actual_last;
  } cases[] = {
#define QUOL_ENUM_CASE(E, n, a, b)    \
  {n,                                 \
   a,                                 \
   b,                                 \
   json::EnumNames<E>::names.size(),  \
   json::EnumNames<E>::names.front(), \
   json::EnumNames<E>::names.back()}
      QUOL_ENUM_CASE(Side, 3, "server", "both"),
      QUOL_ENUM_CASE(InstallSide, 2, "server", "client"),
      QUOL_ENUM_CASE(Clients, 3, "none", "mod"),
      QUOL_ENUM_CASE(NativePhase, 4, "dllmain", "world"),
      QUOL_ENUM_CASE(Platform, 3, "proton", "windows"),
      QUOL_ENUM_CASE(SteamFlavor, 4, "native", "windows"),
      QUOL_ENUM_CASE(PathMode, 3, "z", "copy"),
      QUOL_ENUM_CASE(GameKind, 2, "client", "server"),
      QUOL_ENUM_CASE(LaunchMode, 4, "profile", "once"),
      QUOL_ENUM_CASE(Via, 4, "proxy", "hosted-shroud-forge"),
      QUOL_ENUM_CASE(Delivery, 3, "placed", "none"),
      QUOL_ENUM_CASE(ReplaceAction, 4, "chained", "adopted"),
      QUOL_ENUM_CASE(ReplacedClass, 5, "quol", "file"),
      QUOL_ENUM_CASE(DataDirMode, 2, "shared", "profile"),
      QUOL_ENUM_CASE(OverlapKind, 3, "foreign-before", "refused"),
      QUOL_ENUM_CASE(NativeModState, 7, "pending", "unsupported"),
      QUOL_ENUM_CASE(DllLoadStatus, 6, "loaded", "skipped"),
      QUOL_ENUM_CASE(ChainEntryDetail, 7, "self", "too-many"),
      QUOL_ENUM_CASE(ChainEntrySource, 3, "chain", "profile"),
      QUOL_ENUM_CASE(ManagedModState, 6, "pending", "unloaded"),
      QUOL_ENUM_CASE(ModSource, 2, "profile", "dropin"),
      QUOL_ENUM_CASE(FindingLevel, 3, "problem", "info"),
      QUOL_ENUM_CASE(ModKind, 14, "quol", "ember"),
      QUOL_ENUM_CASE(Engine, 18, "quol", "chain-loader"),
      QUOL_ENUM_CASE(EngineKind, 21, "none", "notdll"),
#undef QUOL_ENUM_CASE
  };
  // The loop can't notice a row that has been dropped, so the number of rows is checked
  // separately. A new enumeration needs a row here and a higher count.
  EXPECT_EQ(std::size(cases), 25u);
  for (const auto& c : cases) {
    EXPECT_EQ(c.actual_count, c.count) << c.first;
    EXPECT_EQ(c.actual_first, c.first);
    EXPECT_EQ(c.actual_last, c.last);
  }
  // Other has the value 3 while its name table holds three entries, at indexes 0 to 2, so it lies
  // one past the end and has no name of its own. The two checks after it tie the last enumerator
  // to the last index: 17 for 18 names and 20 for 21 names.
  EXPECT_EQ(static_cast<int>(OverlapKind::Other), 3);
  EXPECT_EQ(static_cast<int>(Engine::ChainLoader), 17);
  EXPECT_EQ(static_cast<int>(EngineKind::NotDll), 20);
}

TEST(JsonRecord, PositionalArrayForm) {
  auto full = from_text<Example>(
      R"([1, "x", "snap" , null, {"exe": "g.exe"}, ["a"], true, "l", [], {}, null])");
  ASSERT_FALSE(full);  // "snap" is not a Platform
  // Elements are matched to fields by position. The array may stop early once the required fields
  // are filled: here it ends after pinned, the seventh, and label, dropins, ports and extra keep
  // their initial values.
  auto record = from_text<Example>(R"([1, "x", "wine", null, {"exe": "g.exe"}, ["a"], true])");
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->platform, Platform::Wine);
  EXPECT_EQ(record->game->exe, "g.exe");
  EXPECT_TRUE(record->pinned);
  EXPECT_EQ(record->label, "");

  // Two elements are too few because platform, the third field, is required. With twelve, the
  // reader has filled its eleven fields and expects the closing bracket, so the error is at column
  // 62, where the twelfth element begins.
  const struct {
    std::string text;
    std::string message;
  } failures[] = {
      {R"([1, "x"])",
       "invalid length 2, expected struct Example with 11 elements at line 1 column 8"},
      {R"([1, "x", "wine", null, null, [], false, "", false, {}, null, 12])",
       "trailing characters at line 1 column 62"},
      {R"([1, "x", "wine",])", "trailing comma at line 1 column 17"},
  };
  for (const auto& f : failures)
    EXPECT_EQ(read_failure<Example>(f.text), f.message) << f.text;
  // A generic array has a known length, so the same surplus is reported as a length error instead
  // of trailing characters.
  EXPECT_EQ(
      value_failure<Example>(R"([1, "x", "wine", null, null, [], false, "", false, {}, null, 12])"),
      "invalid length 12, expected fewer elements in array");
  EXPECT_EQ(value_failure<Example>(R"([1])"),
            "invalid length 1, expected struct Example with 11 elements");
}

TEST(JsonRecord, UntaggedFieldTriesEachShapeInOrder) {
  // The base is 58 bytes long, so the dropins value begins at column 59 and a closing brace right
  // after a one-digit value is at column 60.
  const std::string base = R"({"format": 1, "id": "x", "platform": "proton", "dropins": )";
  auto all = from_text<Example>(base + "true}");
  ASSERT_TRUE(all);
  EXPECT_EQ(std::get<bool>(all->dropins.value), true);
  auto kinds = from_text<Example>(base + R"(["emf", {"set": null}]})");
  ASSERT_TRUE(kinds) << kinds.error().message;
  EXPECT_EQ(std::get<std::vector<ModKind>>(kinds->dropins.value),
            (std::vector<ModKind>{ModKind::Emf, ModKind::Set}));
  // In a buffered value an empty object stands for the unit value as null does; read from the
  // text it does not.
  auto buffered_unit = from_text<Example>(base + R"([{"set": {}}]})");
  ASSERT_TRUE(buffered_unit) << buffered_unit.error().message;
  EXPECT_EQ(read_failure<ModKind>(R"({"set": {}})"),
            "invalid type: map, expected unit at line 1 column 8");
  // A mismatch is reported at the end of the object or array that encloses the value (its
  // closing bracket), wherever the value stands in it.
  const std::string mismatch = "data did not match any variant of untagged enum Dropins";
  // The mismatch takes precedence over later trouble in the same object. The inputs that begin
  // with dropins lack required fields, yet the message is still the mismatch, and in the last case
  // even a syntax error after the value changes only the position.
  const struct {
    std::string text;
    std::string position;
  } mismatches[] = {
      {base + "5}", "line 1 column 60"},
      {base + R"(["emf", "nope"] })", "line 1 column 75"},
      {base + R"(5 , "label": "l"})", "line 1 column 75"},
      {R"({"dropins":5,"id":"p"})", "line 1 column 22"},
      {R"({"dropins": {"a": [1, {"b": null}]}, "ports": {"x": 1}, "id": "p"})", "line 1 column 66"},
      {"{\"dropins\": 5,\n  \"id\": \"p\"\n}", "line 3 column 1"},
      // The positional form: the end of its array.
      {R"([1, "x", "proton", null, null, [], false, "", 5, {}])", "line 1 column 52"},
      // A rest that does not parse: where its syntax error is.
      {R"({"dropins": 5, "id": })", "line 1 column 22"},
  };
  for (const auto& m : mismatches)
    EXPECT_EQ(read_failure<Example>(m.text), mismatch + " at " + m.position) << m.text;
  // A syntax error inside the buffered value fails at once with its own message.
  EXPECT_EQ(read_failure<Example>(base + "[1,]}"), "trailing comma at line 1 column 62");
  EXPECT_EQ(value_failure<Example>(base + "5}"),
            "data did not match any variant of untagged enum Dropins");
}

TEST(JsonRecord, FlattenedRecordReadsItsKeysFromTheOuterLevel) {
  // Keys of the inner and outer record may be mixed in any order, and an undeclared key such as
  // other is still skipped.
  auto note = from_text<LoaderNote>(
      R"({"engine": "emf", "note": "n", "other": 1, "version": "1.2", "kept": true})");
  ASSERT_TRUE(note) << note.error().message;
  EXPECT_EQ(note->loader.engine, Engine::Emf);
  EXPECT_EQ(note->loader.version, "1.2");
  EXPECT_TRUE(note->kept);
  EXPECT_EQ(*json::to_text(*note),
            "{\n  \"note\": \"n\",\n  \"engine\": \"emf\",\n  \"version\": \"1.2\",\n"
            "  \"kept\": true\n}");

  // Errors of the flattened part are reported at the closing brace of the whole object: the
  // repeated engine gives column 47 and the unknown name column 30. A repeated note belongs to the
  // outer record and is reported at the key itself, column 20. The array is refused before
  // anything is consumed, hence column 0.
  const struct {
    std::string text;
    std::string message;
  } failures[] = {
      {R"({"note": "n"})", "missing field `engine` at line 1 column 13"},
      {R"({"note": "n", "engine": "emf", "engine": "set"})",
       "duplicate field `engine` at line 1 column 47"},
      {R"({"note": "n", "engine": "Emf"})",
       "unknown variant `Emf`, expected one of `quol`, `emf`, "
       "`shroudforge`, `eml`, `set`, `enshwick`, `greeneye`, `shroudtopia`, `flame`, `shroudlink`, "
       "`ember`, `mod-loader-proxy`, `ultimate-asi-loader`, `aldrich`, `live-map`, `shared-xp`, "
       "`reshade`, `chain-loader` at line 1 column 30"},
      {R"({"note": "n", "note": "m"})", "duplicate field `note` at line 1 column 20"},
      {R"(["n"])", "invalid type: sequence, expected struct LoaderNote at line 1 column 0"},
  };
  for (const auto& f : failures)
    EXPECT_EQ(read_failure<LoaderNote>(f.text), f.message) << f.text;
}

// In text the error is placed at the end of the offending key, column 21 for subject, whatever its
// value holds.
TEST(JsonRecord, RecordThatRefusesUndeclaredKeys) {
  EXPECT_EQ(read_failure<Rule>(R"({"id": "a", "subject": 1})"),
            "unknown field `subject`, expected `id` or `when` at line 1 column 21");
  EXPECT_EQ(value_failure<Rule>(R"({"id": "a", "subject": 1})"),
            "unknown field `subject`, expected `id` or `when`");
  // An undeclared key is shown escaped.
  EXPECT_EQ(read_failure<Rule>(R"({"id": "a", "s\nquolctl: error: forged": 1})"),
            "unknown field `s\\nquolctl: error: forged`, expected `id` or `when` at line 1 "
            "column 39");
  EXPECT_EQ(value_failure<Rule>(R"({"id": "a", "s\nquolctl: error: forged": 1})"),
            "unknown field `s\\nquolctl: error: forged`, expected `id` or `when`");
  // Null for a declared optional key is accepted; the strictness concerns key names only.
  EXPECT_TRUE(from_text<Rule>(R"({"id": "a", "when": null})"));
}

// The wording matches that of the text reader, without the trailing line and column, because a
// generic value does not record where it came from.
TEST(JsonRecord, ReadsFromGenericValuesWithoutPositions) {
  const struct {
    std::string text;
    std::string message;
  } failures[] = {
      {R"({"id": "x", "platform": "proton"})", "missing field `format`"},
      {R"({"format": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"format": 1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"format": 1, "id": "x", "platform": "proton", "files": null})",
       "invalid type: null, expected a sequence"},
  };
  for (const auto& f : failures)
    EXPECT_EQ(value_failure<Example>(f.text), f.message) << f.text;
}

TEST(JsonRecord, WriteFailsForAPathThatIsNotUtf8) {
  Example example;
  // The byte 0xff can't occur in UTF-8, so this path has no JSON string form. The whole write
  // fails, with the Parse code although nothing is being read, and no partial text is returned.
  example.library = std::filesystem::path("/lib\xff");
  auto text = json::to_text(example);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().code, ErrorCode::Parse);
  EXPECT_EQ(text.error().message, "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace quol
