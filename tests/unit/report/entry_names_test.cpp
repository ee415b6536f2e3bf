#include "manage/report/entry_names.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "manage/foundation/shown_text.hpp"

namespace quol::report {
namespace {

// The user "anna" on "ws-anna-7" with her home folder, and a computer name that the user rule's
// placeholder word spells out, so that a replaced name can form a new one to replace.
Redactor anna_redactor(std::string_view host = "ws-anna-7") {
  RedactorSources sources;
  sources.env.vars["HOME"] = "/home/anna";
  sources.env.vars["USER"] = "anna";
  sources.env.vars["COMPUTERNAME"] = std::string(host);
  return build_redactor_from(sources, {});
}

TEST(ReportEntryNames, HostileNamesAreStoredSafe) {
  struct Case {
    const char* what;
    std::string name;
    std::string stored;
  } cases[] = {
      {"plain", "game/quol/state/boot.json", "game/quol/state/boot.json"},
      {"\\x01", "game/quol/crash-reports/crash\x01.txt", "game/quol/crash-reports/crash_.txt"},
      {"ESC", "game/quol/state/\x1bx", "game/quol/state/_x"},
      {"TAB", "game/quol/state/a\tb.txt", "game/quol/state/a_b.txt"},
      {"LF", "game/quol/state/a\nb.txt", "game/quol/state/a_b.txt"},
      {"DEL", "game/quol/state/a\x7f.txt", "game/quol/state/a_.txt"},
      {"C1", "game/quol/state/c1\xC2\x85.txt", "game/quol/state/c1_.txt"},
      {"a bidirectional override", "game/quol/state/bidi\xE2\x80\xAE" "evil.txt",
       "game/quol/state/bidi_evil.txt"},
      {"bidirectional isolates", "game/quol/state/\xE2\x81\xA6x\xE2\x81\xA9.txt",
       "game/quol/state/_x_.txt"},
      {"what Windows names cannot hold", "game/quol/state/a:b*c?d\"e|f.txt",
       "game/quol/state/a_b_c_d_e_f.txt"},
      {"user, host and IPv4", "game/quol/crash-reports/crash-anna-ws-anna-7-192.168.1.50.txt",
       "game/quol/crash-reports/crash-user-host-ip.txt"},
      {"user, Steam id and host", "game/quol/state/anna-76561198011112222-ws-anna-7.txt",
       "game/quol/state/user-steamid-host.txt"},
      {"IPv6", "game/quol/state/peer-2001:db8::7.txt", "game/quol/state/peer-ip.txt"},
      {"IPv6 before an underscore", "game/quol/state/peer-2001:db8::7_eu.txt",
       "game/quol/state/peer-ip_eu.txt"},
      {"a credential", "game/quol/state/token=abc.txt", "game/quol/state/token=redacted"},
      {"the user in a Greeneye id", "greeneye-mods/anna_mod/game/x.log",
       "greeneye-mods/user_mod/game/x.log"},
      {"the home folder", "game/home/anna/x.txt", "gamehome/x.txt"},
      {"angle brackets of its own", "game/quol/state/<b>.txt", "game/quol/state/b.txt"},
      {"a backslash", "game/quol/state/..\\..\\x.dll", "game/quol/state/.._.._x.dll"},
      {"a \"..\" component", "greeneye-mods/../game/x.log", "greeneye-mods/__/game/x.log"},
      {"a \".\" component", "greeneye-mods/./game/x.log", "greeneye-mods/_/game/x.log"},
      {"an empty component", "greeneye-mods//game/x.log", "greeneye-mods/_/game/x.log"},
      {"a component of brackets only", "game/quol/state/<>", "game/quol/state/_"},
      {"brackets that leave \"..\"", "game/quol/state/.<>.", "game/quol/state/__"},
      {"not UTF-8", "game/quol/state/caf\xE9.json", "game/quol/state/caf\xEF\xBF\xBD.json"},
  };
  const Redactor redactor = anna_redactor();
  for (const Case& c : cases) {
    const std::string stored = safe_entry_name(c.name, redactor);
    EXPECT_EQ(stored, c.stored) << c.what;
    // The summary is anonymised as a whole after the names are listed: it must list them as
    // they are stored.
    EXPECT_EQ(redact(fmt::format("  {} (0 B)", stored), redactor),
              fmt::format("  {} (0 B)", stored))
        << c.what;
  }
}

// A computer named "userbox": the user rule makes "annabox" into "userbox", which the next round
// replaces, so that the summary's own anonymising finds nothing more in the stored name.
TEST(ReportEntryNames, ReplacedPartsThatFormANewNameAreReplacedToo) {
  const Redactor redactor = anna_redactor("userbox");
  EXPECT_EQ(safe_entry_name("game/quol/state/annabox.txt", redactor), "game/quol/state/host.txt");
}

// Control characters are replaced after the anonymiser ran: a "_" in their place would glue a
// short name (matched as a whole word only) to its neighbours and keep it.
TEST(ReportEntryNames, AShortNameBetweenControlCharactersIsReplaced) {
  RedactorSources sources;
  sources.env.vars["USER"] = "bob";
  const Redactor redactor = build_redactor_from(sources, {});
  EXPECT_EQ(safe_entry_name("game/quol/state/x\x01"
                            "bob\x01.txt",
                            redactor),
            "game/quol/state/x_user_.txt");
}

TEST(ReportEntryNames, PlainComponents) {
  EXPECT_EQ(plain_component(""), "_");
  EXPECT_EQ(plain_component("."), "_");
  EXPECT_EQ(plain_component(".."), "__");
  EXPECT_EQ(plain_component("..."), "...");
  EXPECT_EQ(plain_component(".x"), ".x");
  EXPECT_EQ(util::without_control_characters("a\x01\tb\n\x1f\x7f c\xC2\x80\xC2\x9F\xC2\xA0\xFF"),
            "a__b___ c__\xC2\xA0\xEF\xBF\xBD");
}

TEST(ReportEntryNames, UniqueNamesAreNumberedBeforeTheExtension) {
  TakenNames taken;
  std::vector<std::string> got;
  for (const char* name :
       {"game/a.log", "game/a.log", "game/a-3.log", "game/a.log", "game/a.log", "game/a-2.log",
        "logs/readme", "logs/readme", ".d/x", ".d/x", "a.b/c", "a.b/c"})
    got.push_back(take_unique_name(taken, name));
  EXPECT_EQ(got,
            (std::vector<std::string>{"game/a.log", "game/a-2.log", "game/a-3.log", "game/a-4.log",
                                      "game/a-5.log", "game/a-2-2.log", "logs/readme",
                                      "logs/readme-2", ".d/x", ".d/x-2", "a.b/c", "a.b/c-2"}));
  EXPECT_EQ(taken.names.size(), got.size());
}

}  // namespace
}  // namespace quol::report
