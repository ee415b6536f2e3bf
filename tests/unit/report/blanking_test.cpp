#include "manage/report/blanking.hpp"

#include <gtest/gtest.h>

#include <string>

#include "manage/formats/json_read.hpp"
#include "manage/formats/json_write.hpp"

namespace quol::report {
namespace {

std::string blanked_value(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  if (!value)
    return {};
  redact_json_value(*value);
  return json::to_compact_text(*value);
}

TEST(Blanking, NamesSecretKeys) {
  for (const char* key : {"password", "AuthToken", "db_PASSWD", "apiKey", "api_key", "ip", "KEY",
                          "host", "hostname", "serverAddress", "address", "url", "IconUrl",
                          "steamID64", "user_steamid", "oauth", "credentials", "privateKey",
                          "Authorization", "pass", "PWD"})
    EXPECT_TRUE(is_secret_key(key)) << key;
  for (const char* key : {"port", "name", "server", "hosts", "keys", "ipv4", "user", "monkey",
                          "passes", "bypass", "authorize"})
    EXPECT_FALSE(is_secret_key(key)) << key;
}

TEST(Blanking, BlanksParsedValues) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  } cases[] = {
      {"members in key order",
       R"({"password":"x","serverAddress":"1.2.3.4","port":27015,"name":"n"})",
       R"({"name":"n","password":"<redacted>","port":27015,"serverAddress":"<redacted>"})"},
      {"nested object under a secret key", R"({"credentials":{"token":"t","user":"u","n":1}})",
       R"({"credentials":{"n":"<redacted>","token":"<redacted>","user":"<redacted>"}})"},
      {"array under a secret key", R"({"password":["a",["b",2]]})",
       R"({"password":["<redacted>",["<redacted>","<redacted>"]]})"},
      {"null and booleans stay", R"({"apikey":null,"token":true,"secret":[false,null]})",
       R"({"apikey":null,"secret":[false,null],"token":true})"},
      {"objects in an array", R"([{"token":"a"},{"token":"b","x":"c"}])",
       R"([{"token":"<redacted>"},{"token":"<redacted>","x":"c"}])"},
      {"nothing secret", R"({"server":{"name":"a","port":1}})",
       R"({"server":{"name":"a","port":1}})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(blanked_value(c.text), c.expected) << c.name;
}

TEST(Blanking, BlanksLineByLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"indented value with comma", "  \"token\": \"abc\",\n", "  \"token\": \"<redacted>\",\n"},
      {"closing brace lost", "{\"url\": \"http://x\"}", "{\"url\": \"<redacted>\""},
      {"later keys on the line lost", "{\"a\": 1, \"password\": \"p\", \"b\": 2,\n",
       "{\"a\": 1, \"password\": \"<redacted>\",\n"},
      {"quoted text that is no key", "\"token\" is a word, \"name\": \"x\"\n",
       "\"token\" is a word, \"name\": \"x\"\n"},
      {"comment lines kept", "// token: x\n\"port\": 1\n", "// token: x\n\"port\": 1\n"},
      {"object closed on its line", "\"auth\": {\"user\": \"u\"},\n\"port\": 1\n",
       "\"auth\": \"<redacted>\",\n\"port\": 1\n"},
      {"object over several lines",
       "{\n  \"credentials\": {\n    \"user\": \"u\",\n    \"note\": \"a } [\"\n  },\n  \"port\": 1\n}\n",
       "{\n  \"credentials\": \"<redacted>\",\n  \"port\": 1\n}\n"},
      {"array over several lines", "\"password\": [\n  \"a\",\n  \"b\"\n]\n\"x\": 2",
       "\"password\": \"<redacted>\"\n\"x\": 2"},
      {"value on the next line", "\"token\":\n   \"abc\",\n\"port\": 1\n",
       "\"token\": \"<redacted>\",\n\"port\": 1\n"},
      {"file cut inside the value", "\"secret\": {\n  \"a\": \"b\",\n  \"c\": [1,",
       "\"secret\": \"<redacted>\"\n"},
      {"file cut after the colon", "\"token\":", "\"token\": \"<redacted>\""},
      {"last line without line feed", "\"ip\": \"10.1.2.3\"", "\"ip\": \"<redacted>\""},
      {"second secret key on the line opens an object",
       "{\n  \"token\": \"a\", \"credentials\": {\n    \"user\": \"u\",\n    \"pass\": \"p\"\n  },\n"
       "  \"port\": 1\n}\n",
       "{\n  \"token\": \"<redacted>\",\n  \"port\": 1\n}\n"},
      {"closing line of a secret block opens another",
       "\"password\": [\n  \"a\"\n], \"auth\": [\n  \"b\"\n]\n\"x\": 2\n",
       "\"password\": \"<redacted>\"\n\"x\": 2\n"},
      {"block opened on the line never closes", "\"token\": \"a\", \"key\": {\n  \"n\": \"v\"\n",
       "\"token\": \"<redacted>\"\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(blank_json_lines(c.text), c.expected) << c.name;
}

// Names in plain text: the credential words only, never the JSON rule's addresses, hosts or keys.
TEST(Blanking, NamesCredentialsInText) {
  for (const char* name : {"token", "X-Api-Key-Token", "db.PASSWORD", "--passwd", "passphrase",
                           "client_secret", "APIKEY", "api_key", "Cookie", "credentials", "pass",
                           "PWD", "auth", "Authorization", "--pass", "-pwd"})
    EXPECT_TRUE(is_credential_name(name)) << name;
  for (const char* name : {"key", "host", "address", "url", "ip", "private", "sid", "passes",
                           "authority", "steamid", "", "--", "--passes", "x-pass"})
    EXPECT_FALSE(is_credential_name(name)) << name;
}

TEST(Blanking, BlanksCredentialValuesInText) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      // name=value anywhere in a line; the value ends before white space, a quote, ",", ";", "&".
      {"query string", "GET /api?access_token=abc123&page=2 200",
       "GET /api?access_token=<redacted>&page=2 200"},
      {"option", "args: --password=hunter2 --port=27015",
       "args: --password=<redacted> --port=27015"},
      {"quoted", "cmd \"secret=s3cr3t\" 'pwd=x1',pass=y2;auth=z3",
       "cmd \"secret=<redacted>\" 'pwd=<redacted>',pass=<redacted>;auth=<redacted>"},
      {"dotted name", "[net] set login.Cookie=abc=def; path=/",
       "[net] set login.Cookie=<redacted>; path=/"},
      {"name after another value", "a=password=p1 b", "a=password=<redacted> b"},
      {"empty value", "x, token= y", "x, token= y"},
      // At a line's start, after blanks and a comment mark: the rest of the line.
      {"ini line", "password=two words here\nport=1\n", "password=<redacted>\nport=1\n"},
      {"ini line with blanks", "Password = two words\nkey = F5\npass =\n",
       "Password = <redacted>\nkey = F5\npass =\n"},
      {"options", "run --pwd=x1 -pass=y2 --passes=3",
       "run --pwd=<redacted> -pass=<redacted> --passes=3"},
      {"yaml line", "  api_key: abc def", "  api_key: <redacted>"},
      {"commented lines", "# token: t1 t2\n;passwd=p p\n// Secret:\tz z\n\t#  pass = q",
       "# token: <redacted>\n;passwd=<redacted>\n// Secret:\t<redacted>\n\t#  pass = <redacted>"},
      {"carriage return kept", "token: abc\r\nx", "token: <redacted>\r\nx"},
      {"colon without blank", "token:abc", "token:abc"},
      // Authorization with its scheme, anywhere and in any case.
      {"header", "> Authorization: Bearer eyJhbGciOi.x.y", "> Authorization: Bearer <redacted>"},
      {"header at the start", "authorization: Basic dXNlcjpwYXNz",
       "authorization: Basic <redacted>"},
      {"proxy header", "Proxy-AUTHORIZATION:  Digest u=\"a\", r=\"b\"",
       "Proxy-AUTHORIZATION:  Digest <redacted>"},
      {"header without a scheme at the start", "Authorization: abc", "Authorization: <redacted>"},
      {"header without a value mid-line", "sent Authorization: Bearer", "sent Authorization: Bearer"},
      // The scheme ends at any white space, which stays: blanking again finds the same scheme.
      {"carriage return after the scheme", "Authorization: Bearer\rabc",
       "Authorization: Bearer\r<redacted>"},
      {"vertical tab after the scheme", "Authorization: Bearer\vabc",
       "Authorization: Bearer\v<redacted>"},
      // A quol.log line's message starts a line of its own.
      {"quol.log name = value", "[E 12:00:01] [net] password = X",
       "[E 12:00:01] [net] password = <redacted>"},
      {"quol.log commented name: value", "[W 12:00:02] [net] # token: X",
       "[W 12:00:02] [net] # token: <redacted>"},
      {"quol.log Authorization", "[E 12:00:03] [net] Authorization: X",
       "[E 12:00:03] [net] Authorization: <redacted>"},
      // In a log line's head a value ends at "]", so the line keeps the form it was read by.
      {"value in a log line's head", "[E token=x] [a] [b] password = y",
       "[E token=<redacted>] [a] [b] password = <redacted>"},
      {"value before \"] \" in a bracketed line", "[E token=x] q [a] [b] password = y",
       "[E token=<redacted>] q [a] [b] password = y"},
      // The head is blanked too when the message starts with a credential, and a value there
      // ends only where its part does: the head's "] " or, past a "]" it holds, the target's "]".
      {"values in the target and the message", "[E 12:00:01] [token=LEAKA1] password: LEAKA2",
       "[E 12:00:01] [token=<redacted>] password: <redacted>"},
      {"values in the level part and the message", "[E token=LEAKB1 x] [net] password = LEAKB2",
       "[E token=<redacted> x] [net] password = <redacted>"},
      {"value holding \"]\" in the target", "[E 12:00:01] [token=LEAKC1]LEAKC2] boom",
       "[E 12:00:01] [token=<redacted>] boom"},
      {"value holding \"]\" in the level part", "[E token=LEAKD1]LEAKD2] [net] boom",
       "[E token=<redacted>] [net] boom"},
      {"message begun after a target value holding \"]\"",
       "[E 1] [token=LEAKE1]LEAKE2]password: LEAKE3",
       "[E 1] [token=<redacted>]password: <redacted>"},
      // A value that opens with a quote runs to its closing quote of the same kind (or the
      // line's end) and is replaced whole, the quotes kept.
      {"double-quoted after name=", "level=info msg=\"login\" token=\"QS80q x\" user=bob",
       "level=info msg=\"login\" token=\"<redacted>\" user=bob"},
      {"single-quoted after name=", "connect password='QS81q a' now",
       "connect password='<redacted>' now"},
      {"quoted after an option's =", "cmdline: game.exe --password=\"QS82q b\" -x",
       "cmdline: game.exe --password=\"<redacted>\" -x"},
      {"quoted in a quol.log message", "[E 12:00:01] [net] connect with token=\"QS120l c\"",
       "[E 12:00:01] [net] connect with token=\"<redacted>\""},
      {"quoted after name: at a line's start, then more values",
       "password: \"QS83 d\" then token=QS84", "password: \"<redacted>\" then token=<redacted>"},
      {"single-quoted after name = at a line's start", "pass = 'QS85 e'", "pass = '<redacted>'"},
      {"the other quote inside", "token='QS86\"f' g", "token='<redacted>' g"},
      {"an escaped quote inside", "token=\"QS85t\\\"QS86t\" tail", "token=\"<redacted>\" tail"},
      {"escaped quotes in a quol.log message",
       "[E 1] [net] msg=\"a \\\"b\\\"\" password=\"QS164 \\\" QS165\" x",
       "[E 1] [net] msg=\"a \\\"b\\\"\" password=\"<redacted>\" x"},
      {"a backslash in single quotes ends nothing", "token='QS88\\' g", "token='<redacted>' g"},
      {"unclosed quote", "x token=\"QS87 to the end\nnext", "x token=\"<redacted>\nnext"},
      {"empty quoted value", "token=\"\" x", "token=\"\" x"},
      // In a line that begins with "[", a quoted value whose closing quote lies past a "] " (or
      // that has none) takes the rest of the line: cut at the "] ", its rest would stay.
      {"quoted value holding \"] \" in a quol.log message",
       "[E 12:00:01] [net] join password=\"blue] QS950secret\" now",
       "[E 12:00:01] [net] join password=\"<redacted>"},
      {"quoted value holding \"] \" in a group", "[x password=\"a] QS951\"] [t] token: c",
       "[x password=\"<redacted>"},
      {"unclosed quoted value before \"] \"", "[E 1] [net] set token=\"QS952 x] [y] z",
       "[E 1] [net] set token=\"<redacted>"},
      {"quoted value closed before \"] \"", "[E 1] [net] token=\"QS953\" x] [y] z",
       "[E 1] [net] token=\"<redacted>\" x] [y] z"},
      // A quoted Authorization value runs to its closing quote and keeps its scheme.
      {"quoted header in a comment", "// Authorization: \"Bearer QS975\" for the test server",
       "// Authorization: \"Bearer <redacted>\" for the test server"},
      {"quoted header with a comma", "  Authorization: \"Bearer QS970\",",
       "  Authorization: \"Bearer <redacted>\","},
      {"quoted header without a scheme", "Authorization: \"QS9\"", "Authorization: \"<redacted>\""},
      {"quoted header mid-line", "sent Authorization: 'Basic QS971 x' then token=QS972",
       "sent Authorization: 'Basic <redacted>' then token=<redacted>"},
      {"quoted scheme alone mid-line", "sent Authorization: \"Bearer\" ok",
       "sent Authorization: \"Bearer\" ok"},
      {"unclosed quoted header", "x Authorization: \"Bearer QS974 y",
       "x Authorization: \"Bearer <redacted>"},
      {"a header inside a scheme", "Authorization:e\"Authorization: QS993 \"",
       "Authorization:e\"Authorization: <redacted>"},
      {"quoted header in a log line", "[E 1] [http] Authorization: \"Bearer QS976\" [retry]",
       "[E 1] [http] Authorization: \"Bearer <redacted>\" [retry]"},
      // A quoted value with no credential of its own form is blanked as any text is.
      {"one-word quoted header mid-line", "sent Authorization: \"token=QS1\"",
       "sent Authorization: \"token=<redacted>\""},
      {"URL in a one-word quoted header", "x Authorization: \"https://bob:QS977@h/\"",
       "x Authorization: \"https://bob:<redacted>@h/\""},
      {"one-word single-quoted header", "x Authorization: 'pwd=QS2' then",
       "x Authorization: 'pwd=<redacted>' then"},
      {"white space after a one-word quoted header", "x Authorization: \"token=\t\r\r\" y",
       "x Authorization: \"token=\t\r\r\" y"},
      {"escapes in a one-word quoted header", "x Authorization: \"a,token=QS3\\\"b\\\\\" y",
       "x Authorization: \"a,token=<redacted>\\\"b\\\\\" y"},
      // A URL's password, up to the last "@" before the authority's end.
      {"URL password", "see https://bob:QS977@proxy.example:3128/",
       "see https://bob:<redacted>@proxy.example:3128/"},
      {"URL password without a user", "ftp://:QS978@h?x=1#y", "ftp://:<redacted>@h?x=1#y"},
      {"URL password holding \"@\" and \":\"", "git+ssh://u:QS979@a:b@host:22 next",
       "git+ssh://u:<redacted>@host:22 next"},
      {"URL password before a quote", "proxy=\"socks5://u:QS980@h\",",
       "proxy=\"socks5://u:<redacted>@h\","},
      {"URL password at the line's end", "http://u:QS981@h\r\nx", "http://u:<redacted>@h\r\nx"},
      {"URLs without a password", "https://bob@h/a:b@c https://h:8080/?u=a:b@c ://u:p@h",
       "https://bob@h/a:b@c https://h:8080/?u=a:b@c ://u:p@h"},
      // After a log line's prefix, a line's start rules hold; a value in a group ends at its "]".
      {"prefix of groups", "[12:00:00] [Info] password: QS982",
       "[12:00:00] [Info] password: <redacted>"},
      {"prefix of a date, a time and a level", "2024-05-01 12:00:00 INFO password: QS983",
       "2024-05-01 12:00:00 INFO password: <redacted>"},
      {"prefix with a T, a fraction and Z", "2024-05-01T12:00:00.250Z error # token = QS984",
       "2024-05-01T12:00:00.250Z error # token = <redacted>"},
      {"prefix of a time with a comma fraction and a level",
       "12:00:00,5 Warning\tsecret: QS985", "12:00:00,5 Warning\tsecret: <redacted>"},
      {"quol.log message beginning with a group", "[E 12:00:01] [net] [auth] password: QS707l",
       "[E 12:00:01] [net] [auth] password: <redacted>"},
      {"group alone", "[net] cookie: QS704s", "[net] cookie: <redacted>"},
      {"values in groups end at their \"]\"", "2024-05-01 [token=QS986] [a b] pwd=QS987 x",
       "2024-05-01 [token=<redacted>] [a b] pwd=<redacted>"},
      {"quoted value in a group", "[x token=\"QS988 y\"] [t] password: QS989",
       "[x token=\"<redacted>\"] [t] password: <redacted>"},
      {"header in a group", "[Authorization: Bearer QS990] DEBUG cookie: QS991",
       "[Authorization: Bearer <redacted>] DEBUG cookie: <redacted>"},
      {"file diagnostic after a prefix", "[12:00:00] [Error] secrets.json: unexpected token: '}'",
       "[12:00:00] [Error] secrets.json: unexpected token: '}'"},
      {"crash address after a prefix", "[12:00:00] [Error] Exception address: 0x7FF6A1B2",
       "[12:00:00] [Error] Exception address: 0x7FF6A1B2"},
      {"name: value after three words after a prefix",
       "2024-05-01 INFO and so the password: QS992 was wrong",
       "2024-05-01 INFO and so the password: QS992 was wrong"},
      {"no prefix",
       "INFOS a b password: x\n12:00 password: y\n2024-05-01Tx password: z\nerrors: token: w\n"
       "INFO:password: v",
       "INFOS a b password: x\n12:00 password: y\n2024-05-01Tx password: z\nerrors: token: w\n"
       "INFO:password: v"},
      // A time may end with a zone offset, a level word with ":".
      {"prefix with a zone offset", "2024-05-01T12:00:00+02:00 INFO password: QS1",
       "2024-05-01T12:00:00+02:00 INFO password: <redacted>"},
      {"prefix with a fraction and a zone offset without a colon",
       "2024-05-01 12:00:00.123-0500 WARN token: QS2",
       "2024-05-01 12:00:00.123-0500 WARN token: <redacted>"},
      {"level word with a colon", "INFO: password: QS3", "INFO: password: <redacted>"},
      {"level word with a colon after a time", "12:00:00-05:00\tError: secret = QS4",
       "12:00:00-05:00\tError: secret = <redacted>"},
      {"file diagnostic after a level word with a colon",
       "ERROR: secrets.json: unexpected token: '}'", "ERROR: secrets.json: unexpected token: '}'"},
      {"crash address after a zone offset",
       "2024-05-01T12:00:00+02:00 ERROR Exception address: 0x7FF6A1B2",
       "2024-05-01T12:00:00+02:00 ERROR Exception address: 0x7FF6A1B2"},
      {"zone offsets that are none",
       "12:00:00+2 password: x\n12:00:00+02: password: y\n12:00:00+0200x password: z\n"
       "12:00:00Z+02:00 password: w",
       "12:00:00+2 password: x\n12:00:00+02: password: y\n12:00:00+0200x password: z\n"
       "12:00:00Z+02:00 password: w"},
      // A quoted value in a quol.log head's target that takes the rest of the line leaves a line
      // that only a prefix's groups read; a head holding "]" and a tab ends a group there, and
      // what follows is blanked as a line's start at once.
      {"quoted target value after a head holding \"]\" and a tab", "[E ]\tpass=] [pass=\"]",
       "[E ]\tpass=<redacted>"},
      {"name and \": \" after a head holding \"]\" and a tab", "[E ]\tpassword: ] [pass=\"]",
       "[E ]\tpassword: <redacted>"},
      {"prefix after a head holding \"]\" and a tab",
       "[E ]\t12:00:00 INFO: token: x] [pass=\"]", "[E ]\t12:00:00 INFO: token: <redacted>"},
      {"quoted header in the target after a head holding \"]\" and a tab",
       "[E ]\tpass=] [Authorization: \"x", "[E ]\tpass=<redacted>"},
      {"quoted target value after a plain head", "[E 12:00:01] [pass=\"x] token: y",
       "[E 12:00:01] [pass=\"<redacted>"},
      // Before ":" at a line's start a dotted name counts by its last part.
      {"dotted credential name", "db.password: x", "db.password: <redacted>"},
      {"dotted credential name before =", "db.password=x y", "db.password=<redacted>"},
      // One or two words of letters may stand before the name of a line's "name: value" or
      // "name = value"; a "name=value" amid words keeps its own rule, an Authorization header
      // amid words too ("sent Authorization: Bearer" above).
      {"two-word name", "Server password: QSV13 x", "Server password: <redacted>"},
      {"two words after a comment mark, and =", "# Server admin password = QSV14 x",
       "# Server admin password = <redacted>"},
      {"two-word name after a prefix", "2024-05-01 INFO Admin token: QSV15",
       "2024-05-01 INFO Admin token: <redacted>"},
      {"word before a quoted value", "new Password: \"QSV16 x\" set",
       "new Password: \"<redacted>\" set"},
      {"name=value amid words", "login password=QSV17 from x", "login password=<redacted> from x"},
      {"three words before the name", "and then the token: x", "and then the token: x"},
      {"a word that is no word of letters", "Server2 password: x", "Server2 password: x"},
      // A quoted credential name before ":" anywhere in a line: its value up to its closing
      // quote, its matching bracket or a ",", "}" or "]".
      {"JSON object", "{\"password\": \"QSP15\", \"port\": 15636, \"name\": \"x\"}",
       "{\"password\": \"<redacted>\", \"port\": 15636, \"name\": \"x\"}"},
      {"JSON object without blanks", "sent {\"serverPassword\":\"QSP20\",\"name\":\"x\"}",
       "sent {\"serverPassword\":\"<redacted>\",\"name\":\"x\"}"},
      {"JSON lines", "{\"level\":\"info\",\"msg\":\"login\",\"token\":\"QSL10\"}",
       "{\"level\":\"info\",\"msg\":\"login\",\"token\":\"<redacted>\"}"},
      {"two pairs on a quol.log line",
       "[E 12:00:01] [net] login failed: {\"user\":\"x\",\"token\":\"QSE1\",\"password\":\"QSE2\"}",
       "[E 12:00:01] [net] login failed: {\"user\":\"x\",\"token\":\"<redacted>\",\"password\":"
       "\"<redacted>\"}"},
      {"single quotes and an Authorization scheme",
       "headers = {'Authorization': 'Bearer QSL12', 'pass' : 'QSL13'}",
       "headers = {'Authorization': 'Bearer <redacted>', 'pass' : '<redacted>'}"},
      {"a quoted Authorization value without a scheme", "{\"Proxy-Authorization\": \"QSL14\"}",
       "{\"Proxy-Authorization\": \"<redacted>\"}"},
      {"an escaped quote in the value", "{\"token\": \"QS\\\"L15\\\\\", \"n\": 1}",
       "{\"token\": \"<redacted>\", \"n\": 1}"},
      {"a backslash in single quotes", "{'secret': 'QS\\'L16', 'n': 1}",
       "{'secret': '<redacted>', 'n': 1}"},
      {"a number and a bare word", "{\"password\": 123456, \"token\": QSL17 x}, \"port\": 1",
       "{\"password\": <redacted>, \"token\": <redacted>}, \"port\": 1"},
      {"an array value", "{\"tokens\": [\"QSL18\", [\"QSL19\"]], \"n\": 1}",
       "{\"tokens\": <redacted>, \"n\": 1}"},
      {"an object value with a bracket in a string",
       "{\"credentials\": {\"user\": \"u\", \"note\": \"} QSL20\"}, \"n\": 1}",
       "{\"credentials\": <redacted>, \"n\": 1}"},
      {"an array with a bracket in single quotes", "{'tokens': ['a]', 'QSL22'], 'n': 1}",
       "{'tokens': <redacted>, 'n': 1}"},
      {"an object with a bracket in single quotes", "{'auth': {'a': '}', 'b': 'QSL23'}, 'n': 1}",
       "{'auth': <redacted>, 'n': 1}"},
      {"an object not closed in the line", "x \"apikey\": {\"a\": [\"QSL21\"",
       "x \"apikey\": <redacted>"},
      {"true, false and null stay", "{\"token\": true, \"password\": false, \"secret\": null}",
       "{\"token\": true, \"password\": false, \"secret\": null}"},
      {"escaped quotes inside a JSON string",
       "{\"msg\":\"sent {\\\"token\\\":\\\"QSJ1\\\",\\\"n\\\":1}\"}",
       "{\"msg\":\"sent {\\\"token\\\":\\\"<redacted>\\\",\\\"n\\\":1}\"}"},
      {"an escaped quote in a string inside a JSON string",
       "{\"msg\":\"{\\\"password\\\":\\\"a\\\\\\\"QSJ2\\\"}\"}",
       "{\"msg\":\"{\\\"password\\\":\\\"<redacted>\\\"}\"}"},
      {"an escaped object inside a JSON string", "{\"msg\":\"{\\\"auth\\\":{\\\"k\\\":\\\"}\\\"}}\"}",
       "{\"msg\":\"{\\\"auth\\\":<redacted>}\"}"},
      {"a quoted name in a sentence", "Can't load 'token': QSC1 x", "Can't load 'token': <redacted>"},
      {"a quoted value closing past \"] \" in a bracketed line",
       "[E 12:00:01] [net] sent {\"password\":\"QS] x\"} y",
       "[E 12:00:01] [net] sent {\"password\":\"<redacted>"},
      {"quoted names that are no credential", "{\"name\": \"x\", \"port\": 15636, \"key\": \"F5\"}",
       "{\"name\": \"x\", \"port\": 15636, \"key\": \"F5\"}"},
      {"a quoted name with no colon after it", "\"token\" is a word, 'pass' too: x",
       "\"token\" is a word, 'pass' too: x"},
      {"quotes that differ", "\"token': x, 'password\": y", "\"token': x, 'password\": y"},
      // Ordinary lines a support person needs come out unchanged.
      {"crash report address", "Exception address: 0x00007FF6A1B2C3D4",
       "Exception address: 0x00007FF6A1B2C3D4"},
      {"key binding", "toggle menu key=F5", "toggle menu key=F5"},
      {"key at a line's start", "key=F5", "key=F5"},
      {"host line", "host: yes", "host: yes"},
      {"parse error", "config.json: unexpected token: '}'", "config.json: unexpected token: '}'"},
      {"file diagnostic", "secrets.json: unexpected token: '}'",
       "secrets.json: unexpected token: '}'"},
      {"DLL diagnostic", "TokenMod.dll: not a 64-bit DLL", "TokenMod.dll: not a 64-bit DLL"},
      {"DLL address", "secret_santa.dll: 0x7FF6A1B2C3D4", "secret_santa.dll: 0x7FF6A1B2C3D4"},
      {"quol.log side", "[12:00:01] [info] side: host", "[12:00:01] [info] side: host"},
      {"address and url", "address=10.0.0.1 url=http://x/", "address=10.0.0.1 url=http://x/"},
      {"empty text", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blank_credentials(c.text), c.expected) << c.name;
    EXPECT_EQ(blank_credentials(c.expected), c.expected) << c.name << ", blanked twice";
  }
}

// At a line's start, after a comment mark, and before and after each element of a log line's
// prefix, what a reader or terminal does not show (escape sequences, invisible characters) or
// shows as a blank is passed over to find the name, and kept as it is.
TEST(Blanking, LooksPastWhatAReaderDoesNotSee) {
  const std::string_view unseen[] = {
      "\x1b[31m", "\x1b[0;1;38;5;208m", "\x1b", "\x1b(B", "\u00ad", "\u061c",
      "\u200b", "\u200c", "\u200d", "\u200e", "\u200f", "\u2060", "\ufeff",
      "\u202a", "\u202b", "\u202c", "\u202d", "\u202e", "\u2066", "\u2067",
      "\u2068", "\u2069", "\u00a0", "\u2000", "\u2005", "\u200a", "\u202f",
      "\u205f", "\u3000", "\f", "\v", "\x01", "\x1f", "\x7f", "\u0080", "\u009b"};
  // "@" stands for the character; each line blanked and as it comes out.
  const std::pair<std::string_view, std::string_view> places[] = {
      {"@password: QSU1 x", "@password: <redacted>"},
      {"@@token = QSU2", "@@token = <redacted>"},
      {"#@secret: QSU3", "#@secret: <redacted>"},
      {"@// @pwd=QSU4 x", "@// @pwd=<redacted>"},
      {"@2024-05-01 @ERROR @cookie: QSU5", "@2024-05-01 @ERROR @cookie: <redacted>"},
      {"[12:00:00] @INFO @token: QSU6", "[12:00:00] @INFO @token: <redacted>"},
      {"[E 12:00:01] [net] @password: QSU7", "[E 12:00:01] [net] @password: <redacted>"},
      {"@Server @password: QSU8", "@Server @password: <redacted>"},
      {"x @password: QSU9", "x @password: <redacted>"},
      {"a b c @password: QSU14", "a b c @password: QSU14"},  // not after three words
  };
  const auto with = [](std::string_view text, std::string_view c) {
    std::string out;
    for (const char byte : text)
      out += byte == '@' ? std::string(c) : std::string(1, byte);
    return out;
  };
  for (const std::string_view c : unseen) {
    for (const auto& [text, expected] : places) {
      const std::string line = with(text, c);
      EXPECT_EQ(blank_credentials(line), with(expected, c)) << testing::PrintToString(line);
      EXPECT_EQ(blank_credentials(with(expected, c)), with(expected, c))
          << testing::PrintToString(line) << ", blanked twice";
    }
  }
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"a colour escape", "\x1b[31mpassword: QSU10\x1b[0m", "\x1b[31mpassword: <redacted>"},
      {"an escape glued to a level word", "\x1b[32mINFO\x1b[0m password: QSU11",
       "\x1b[32mINFO\x1b[0m password: <redacted>"},
      {"a group, an escape and a blank", "\x1b[90m[12:00:00]\x1b[0m token: QSU12",
       "\x1b[90m[12:00:00]\x1b[0m token: <redacted>"},
      {"a mark in the middle of a text", "a\n\ufeffpassword: QSU13\nb",
       "a\n\ufeffpassword: <redacted>\nb"},
      // An element of a prefix is followed by a blank, whatever else stands there.
      {"no blank after a level word", "\x1b[32mINFO\x1b[0mpassword: x",
       "\x1b[32mINFO\x1b[0mpassword: x"},
      {"no blank after a group", "[12:00:00]\u200bpassword: x", "[12:00:00]\u200bpassword: x"},
      // An escape sequence ends at its final byte: what that takes is no name any more.
      {"a name taken by an escape", "\x1b[1password: x", "\x1b[1password: x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blank_credentials(c.text), c.expected) << c.name;
    EXPECT_EQ(blank_credentials(c.expected), c.expected) << c.name << ", blanked twice";
  }
}

// Values read from files, as lines of the summary and the terminal show them: credential values
// blanked while a line feed still starts a line, then every control character replaced.
TEST(Blanking, ShowsValuesOnTheirLines) {
  struct Case {
    const char* name;
    std::string (*show)(std::string_view);
    std::string value;
    std::string shown;
  } cases[] = {
      {"escape sequences", line_value, "evil\x1b]0;TITLE\x07\x1b[31mRED",
       "evil_]0;TITLE__[31mRED"},
      {"a forged line", line_value, "boom\n- [problem] FAKE FINDING",
       "boom_- [problem] FAKE FINDING"},
      {"a credential on its own line", line_value, "boom\npassword = X",
       "boom_password = <redacted>"},
      {"TAB, CR and DEL", line_value, "a\tb\rc\x7f", "a_b_c_"},
      {"C1 controls", line_value, "a\xC2\x85" "b\xC2\x9B[31m\xC2\xA0", "a_b_[31m\xC2\xA0"},
      {"plain", line_value, "1.2.3 ünï", "1.2.3 ünï"},
      {"quoted quol.log error", log_error_value, "[net] password = X",
       "[net] password = <redacted>"},
      {"quoted error with a comment mark", log_error_value, "[net] # token: X",
       "[net] # token: <redacted>"},
      {"quoted error with an escape", log_error_value, "[net] boom \x1b]0;T\x07",
       "[net] boom _]0;T_"},
      {"quoted file diagnostic", log_error_value, "[pe] TokenMod.dll: not a 64-bit DLL",
       "[pe] TokenMod.dll: not a 64-bit DLL"},
      {"option and its value", launch_options_value, "-password X -port 1",
       "-password <redacted> -port 1"},
      {"long option and its value", launch_options_value, "--auth  X %command%",
       "--auth  <redacted> %command%"},
      {"option with =", launch_options_value, "%command% -token=X -nosplash",
       "%command% -token=<redacted> -nosplash"},
      {"quoted value after an option", launch_options_value, "-password \"two QS63lo\" -x",
       "-password \"<redacted>\" -x"},
      {"unclosed single-quoted value", launch_options_value, "--auth 'QS64 lo", "--auth '<redacted>"},
      {"quoted value after an option's =", launch_options_value, "--password=\"QS65 lo\" -x",
       "--password=\"<redacted>\" -x"},
      {"ordinary options", launch_options_value,
       "WINEDLLOVERRIDES=\"dinput8=n,b\" %command% -passes 2",
       "WINEDLLOVERRIDES=\"dinput8=n,b\" %command% -passes 2"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.show(c.value), c.shown) << c.name;
}

// In a JSON copy a value never runs past the JSON string it stands in: each string is blanked as a
// text of its own, an escaped quote is a quote there, and the copy still parses.
TEST(Blanking, BlanksValuesInsideJsonStrings) {
  struct Case {
    const char* name;
    std::string member;    // one member of an object
    std::string expected;  // as it comes out
  } cases[] = {
      {"a header", R"("note": "Authorization: Bearer QS1")",
       R"("note": "Authorization: Bearer <redacted>")"},
      {"an escaped quoted option value", R"("args": "--password=\"QS90j x\" -x")",
       R"("args": "--password=\"<redacted>\" -x")"},
      {"an escaped quote inside a quoted value", R"("t": "token=\"QS97b\\\"QS98b\" y")",
       R"("t": "token=\"<redacted>\" y")"},
      {"a single-quoted value", R"("run": "token='QS2 a' b")", R"("run": "token='<redacted>' b")"},
      {"an unclosed quoted value ends with the string", R"("run": "token=\"QS3 to the end")",
       R"("run": "token=\"<redacted>")"},
      {"an empty value before the closing quote", R"("link": "https://h/?access_token=")",
       R"("link": "https://h/?access_token=")"},
      {"a string begins a line", R"("safeIdle": "cookie: QS4 b")",
       R"("safeIdle": "cookie: <redacted>")"},
      {"an escaped line break begins a line", R"("reason": "boom\npassword = QS5 c")",
       R"("reason": "boom\npassword = <redacted>")"},
      {"escapes in and around the value", R"("u": "caf\u00e9 token=QS6\u00e9\\x\ty")",
       R"("u": "caf\u00e9 token=<redacted>\ty")"},
      {"a surrogate pair in the value", R"("u": "x token=QS7\ud83d\ude00 y")",
       R"("u": "x token=<redacted> y")"},
      {"a quol.log line", R"("e": "[E 12:00:01] [net] password = QS8")",
       R"("e": "[E 12:00:01] [net] password = <redacted>")"},
      {"a key is a string too", R"("token=QS9": "key=F5 \"quoted\"")",
       R"("token=<redacted>": "key=F5 \"quoted\"")"},
      {"a URL's password", R"("proxy": "http://bob:QS804a@h:8080")",
       R"("proxy": "http://bob:<redacted>@h:8080")"},
      {"a quoted header", R"("note": "Authorization: \"Bearer QS805\" x")",
       R"("note": "Authorization: \"Bearer <redacted>\" x")"},
      {"a log prefix", R"("e": "2024-05-01 12:00:00 INFO password: QS806")",
       R"("e": "2024-05-01 12:00:00 INFO password: <redacted>")"},
      {"a one-word quoted header", R"("note": "sent Authorization: \"token=QS807\"")",
       R"("note": "sent Authorization: \"token=<redacted>\"")"},
      {"a URL in a one-word quoted header",
       R"("note": "x Authorization: \"https://bob:QS808@h/\"")",
       R"("note": "x Authorization: \"https://bob:<redacted>@h/\"")"},
      {"a quoted member in a string", R"("line": "sent {\"token\":\"QS809\",\"n\":1}")",
       R"("line": "sent {\"token\":\"<redacted>\",\"n\":1}")"},
      {"a two-word name", R"("status": "Server password: QS810 x")",
       R"("status": "Server password: <redacted>")"},
      {"an escape before a name", R"("line": "\u001b[31mtoken: QS811")",
       R"("line": "\u001b[31mtoken: <redacted>")"},
      // The copy's own members are the JSON blanking's: the text rules leave them as they are.
      {"a credential member's true", R"("token": true)", R"("token": true)"},
      {"a member that is no credential", R"("name": "token")", R"("name": "token")"},
  };
  for (const Case& c : cases) {
    const std::string text = "{\n  " + c.member + ",\n  \"port\": 1\n}\n";
    const std::string expected = "{\n  " + c.expected + ",\n  \"port\": 1\n}\n";
    EXPECT_EQ(blank_json_credentials(text), expected) << c.name;
    EXPECT_EQ(blank_json_credentials(expected), expected) << c.name << ", blanked twice";
    EXPECT_TRUE(json::parse(expected).has_value()) << c.name;
    EXPECT_EQ(expected.find("QS"), std::string::npos) << c.name;
  }
  // Outside strings (a file that does not parse) the text is blanked as any text, and a value
  // that opens with a string takes its content whole.
  EXPECT_EQ(blank_json_credentials("{\n  // password: \"QS10 a\" b\n  # token = QS11\n  \"a\": 1\n}"),
            "{\n  // password: \"<redacted>\" b\n  # token = <redacted>\n  \"a\": 1\n}");
  // A string not closed on its line ends there.
  EXPECT_EQ(blank_json_credentials("\"note\": \"token=QS12\n\"b\": \"password: QS13\""),
            "\"note\": \"token=<redacted>\n\"b\": \"password: <redacted>\"");
}

// Outside the strings of a JSON text (comments, a file that does not parse) an Authorization
// value that opens with a string keeps its scheme: the string is decoded, its content after the
// scheme replaced, its closing quote and the rest of the line kept.
TEST(Blanking, BlanksQuotedHeadersOutsideJsonStrings) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"a comment in an object",
       "{\n  // Authorization: \"Bearer QS975\" for the test server\n  \"server\": \"x\"\n}\n",
       "{\n  // Authorization: \"Bearer <redacted>\" for the test server\n"
       "  \"server\": \"x\"\n}\n"},
      {"a comment before the object", "// Authorization: \"Bearer QS973\"\n{\"a\": 1}",
       "// Authorization: \"Bearer <redacted>\"\n{\"a\": 1}"},
      {"an unquoted member name", "{\n  Authorization: \"Bearer QS970\",\n  b: 1\n}",
       "{\n  Authorization: \"Bearer <redacted>\",\n  b: 1\n}"},
      {"no scheme", "Authorization: \"QS9\"", "Authorization: \"<redacted>\""},
      {"strings in the scheme", "Authorization: B(\"c\":\"url\": \"QS9\"}",
       "Authorization: B(\"c\":\"url\": <redacted>"},
      {"a header in a string in the scheme", "Authorization:e\"Authorization: QS993 \"",
       "Authorization:e\"Authorization: <redacted>\""},
      {"a string in a single-quoted header", "Authorization:'\"QS994\"'\" x",
       "Authorization:'\"QS994\"'\" x"},
      {"strings in a single-quoted header", "Authorization: '\"a b\" \"QS995\"' x",
       "Authorization: '\"a b\" <redacted>' x"},
      {"escapes in the string", "# Authorization: \"Bearer\\tQS9\\u00e9\\\"x\" y",
       "# Authorization: \"Bearer\\t<redacted>\" y"},
      {"a scheme alone amid words", "x Authorization: \"Bearer\" y",
       "x Authorization: \"Bearer\" y"},
      {"a string not closed on its line", "// Authorization: \"Basic QS972\n\"b\": 2",
       "// Authorization: \"Basic <redacted>\n\"b\": 2"},
      {"a URL's password in a comment", "// proxy https://u:QS974@h/\n{}",
       "// proxy https://u:<redacted>@h/\n{}"},
      // A value with no credential of the header's form is blanked as any text is.
      {"a one-word header in a comment", "// sent Authorization: \"token=QS1\"\n{}",
       "// sent Authorization: \"token=<redacted>\"\n{}"},
      {"a URL in a one-word header", "x Authorization: \"https://bob:QS977@h/\"",
       "x Authorization: \"https://bob:<redacted>@h/\""},
      {"a one-word single-quoted header", "x Authorization: 'token=QS976' y",
       "x Authorization: 'token=<redacted>' y"},
      {"white space after a one-word header", "// x Authorization: \"token=\t\r\r\" y\n{}",
       "// x Authorization: \"token=\t\r\r\" y\n{}"},
      {"a scheme alone in a comment", "// sent Authorization: \"Bearer\"\n{}",
       "// sent Authorization: \"Bearer\"\n{}"},
      // A string in a single-quoted word that is not closed on its line runs to the line's end.
      {"an unclosed string in a one-word single-quoted header", "x Authorization: 'pwd=:\"QS3",
       "x Authorization: 'pwd=<redacted>"},
      {"an unclosed string after a one-word single-quoted header",
       "// x Authorization: 'token=\"QS1\n{}", "// x Authorization: 'token=\"<redacted>\n{}"},
      // A quol.log head whose target loses its rest to a quoted value is no head any more: the
      // header after its "]" and tab begins a line, where a lone word goes.
      {"a header in a head that a taken target ends", "[E ]\tAuthorization: \"QS996\"] [pwd=']",
       "[E ]\tAuthorization: \"<redacted>\"] [pwd='<redacted>"},
      // A carriage return before the line feed stays when the string is not closed.
      {"a string not closed before a carriage return",
       "// Authorization: \"Basic QS971\r\n\"b\": 2",
       "// Authorization: \"Basic <redacted>\r\n\"b\": 2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blank_json_credentials(c.text), c.expected) << c.name;
    EXPECT_EQ(blank_json_credentials(c.expected), c.expected) << c.name << ", blanked twice";
  }
}

// The blanking runs over every entry of a 6 MiB report: one pass, each name looked at once, also
// in a single long line made of what it looks for ("=", names, "Authorization" begun or with a
// scheme running to the line's end, quoted members, "]" and invisible characters), and in many lines that each begin a group (a search past
// its line's end for the group's "]" would read the rest of the text for each: a fast scan,
// so its text is larger).
TEST(Blanking, BlanksLongLinesInOnePass) {
  const struct {
    std::string_view unit;
    std::string_view blanked;
    std::size_t size = 1u << 20;
  } cases[] = {{"=", "="},
               {"a", "a"},
               {"a=", "a="},
               {"authorizatio", "authorizatio"},
               {"x token=y ", "x token=<redacted> "},
               {"authorization:x", "authorization:x"},
               {"authorization:x\"\"", "authorization:x\"\""},
               {"'pwd': x, ", "'pwd': <redacted>, "},
               {"\"a\":\"", "\"a\":\""},
               {"]\u200b", "]\u200b"},
               {"[\n", "[\n", 1u << 24}};
  for (const auto& c : cases) {
    std::string text;
    std::string expected;
    while (text.size() < c.size) {
      text += c.unit;
      expected += c.blanked;
    }
    EXPECT_TRUE(blank_credentials(text) == expected) << c.unit;
    EXPECT_TRUE(blank_json_credentials(text) == expected) << c.unit << ", as JSON";
  }
  // Headers whose schemes all run into a quote that no other closes.
  std::string headers;
  while (headers.size() < (1u << 19))
    headers += "authorization:";
  const std::string text = headers + "\"" + std::string(1u << 19, 'x');
  EXPECT_TRUE(blank_credentials(text) == text);
  EXPECT_TRUE(blank_json_credentials(text) == text);
}

// An error message quoting a value of the wrong type, or naming an unknown variant or field
// (escaped as the readers write them), has that value blanked as a finding's value is: an escaped
// line break starts a line.
TEST(Blanking, BlanksValuesQuotedInMessages) {
  struct Case {
    const char* name;
    std::string message;
    std::string expected;
  } cases[] = {
      {"a credential after a line break",
       R"(invalid type: string "x\u{1b}[31m\npassword: QS960", expected u32 at line 1 col 9)",
       R"(invalid type: string "x\u{1b}[31m\npassword: <redacted>", expected u32 at line 1 col 9)"},
      {"a value and its escapes", R"(invalid type: string "\"a\"\t\\token=QS961", expected a map)",
       R"(invalid type: string "\"a\"\t\\token=<redacted>", expected a map)"},
      {"nothing to blank", R"(invalid type: string "a\"\u{7}\0 b\\", expected u32)",
       R"(invalid type: string "a\"\u{7}\0 b\\", expected u32)"},
      {"no quoted value", "expected value at line 1 column 2", "expected value at line 1 column 2"},
      {"an unknown variant",
       R"(a.json: unknown variant `x\npassword: QS962`, expected `client` or `server` at line 1)",
       R"(a.json: unknown variant `x\npassword: <redacted>`, expected `client` or `server` at )"
       R"(line 1)"},
      {"an unknown field", R"(unknown field `a\u{1b}[2J\ntoken=QS963`, expected `id` or `when`)",
       R"(unknown field `a\u{1b}[2J\ntoken=<redacted>`, expected `id` or `when`)"},
      {"a name holding the end of a name",
       R"(unknown variant `a`, expected \npassword: QS964`, expected `client` or `server`)",
       R"(unknown variant `a`, expected \npassword: <redacted>`, expected `client` or `server`)"},
      {"a name and its escapes", R"(unknown field `\"k\"\\\nsecret: QS965`, expected `id`)",
       R"(unknown field `\"k\"\\\nsecret: <redacted>`, expected `id`)"},
      {"a name with nothing to blank", R"(unknown variant `a\u{7}\\n\"`, expected `client`)",
       R"(unknown variant `a\u{7}\\n\"`, expected `client`)"},
      {"a name not escaped", "unknown field `\"k\"\npassword: QS966`, expected `id`",
       "unknown field `\"k\"\npassword: <redacted>`, expected `id`"},
      {"a name without its end", "unknown variant `abc", "unknown variant `abc"},
      {"a string holding a name before a credential",
       R"(invalid type: string "password: QS967 unknown variant `a`, expected z", expected u32)",
       R"(invalid type: string "password: <redacted>", expected u32)"},
      {"a string holding a name and a credential after it",
       R"(invalid type: string "unknown variant `a`, expected \npassword: QS968", expected u32)",
       R"(invalid type: string "unknown variant `a`, expected \npassword: <redacted>", )"
       R"(expected u32)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(quoted_values_blanked(c.message), c.expected) << c.name;
}

TEST(Blanking, TellsJsonNames) {
  EXPECT_TRUE(is_json_name("game/quol/quol.json"));
  EXPECT_TRUE(is_json_name("settings.JSON"));
  EXPECT_FALSE(is_json_name("a.jsonc"));
  EXPECT_FALSE(is_json_name("json"));
}

}  // namespace
}  // namespace quol::report
