#include "manage/report/redact.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "host/fs.hpp"
#include "host/system_info.hpp"
#include "host/unicode.hpp"
#include "manage/foundation/util.hpp"
#include "manage/formats/vdf.hpp"
#include "manage/report/system.hpp"

namespace quol::report {

namespace {

namespace unicode = host::unicode;

// The words of every placeholder are among them, so that no name rule takes a placeholder's
// word apart ("other" of "<other-user>").
constexpr std::array<std::string_view, 51> kCommonWordList = {
    "quol",      "mod",       "mods",    "game",     "games",    "steam",      "user",
    "users",     "admin",     "root",    "test",     "data",     "log",        "logs",
    "home",      "server",    "client",  "host",     "config",   "state",      "local",
    "share",     "proton",    "wine",    "plugin",   "plugins",  "native",     "emf",
    "eml",       "set",       "flame",   "ember",    "enshrouded", "player",   "default",
    "public",    "guest",     "owner",   "deck",     "steamuser", "desktop",   "windows",
    "linux",     "redacted",  "steamid", "name",     "steam-name", "ip",       "other",
    "other-home", "other-user"};

// Puts the valid UTF-8 text into `out` as scalar values (ASCII bytes, most of any log, taken
// as they are); `out`'s storage is reused, not cleared first.
void decode_valid_into(std::string_view text, std::u32string& out) {
  out.resize_and_overwrite(text.size(), [text](char32_t* data, std::size_t) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const auto byte = static_cast<unsigned char>(text[pos]);
      if (byte < 0x80) {
        data[count++] = byte;
        ++pos;
      } else {
        data[count++] = unicode::decode_next(text, pos);
      }
    }
    return count;
  });
}

// The text as scalar values; invalid bytes become U+FFFD.
std::u32string decode(std::string_view text) {
  std::u32string out;
  decode_valid_into(unicode::is_valid_utf8(text) ? std::string(text) : unicode::lossy_utf8(text),
                    out);
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text)
    unicode::append_utf8(out, c);
  return out;
}

// One character lowered (ASCII without a table look-up).
char32_t lower(char32_t c) {
  if (c < 0x80)
    return (c >= U'A' && c <= U'Z') ? c - U'A' + U'a' : c;
  return unicode::lower_scalar(c);
}

void lower_into(std::u32string_view text, std::u32string& out) {
  out.resize_and_overwrite(text.size(), [text](char32_t* data, std::size_t) {
    for (std::size_t k = 0; k < text.size(); ++k)
      data[k] = lower(text[k]);
    return text.size();
  });
}

std::u32string lowered(std::u32string_view text) {
  std::u32string out;
  lower_into(text, out);
  return out;
}

bool is_ascii_digit(char32_t c) {
  return c >= U'0' && c <= U'9';
}

bool is_ascii_alnum(char32_t c) {
  return is_ascii_digit(c) || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

bool is_word(char32_t c) {
  if (c < 0x80)
    return is_ascii_alnum(c) || c == U'_';
  return unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

bool is_separator(char32_t c) {
  return c == U'/' || c == U'\\';
}

bool is_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}

// One pass's output, built only once the pass replaces something: a pass that changes nothing
// (most passes over most texts) copies nothing.
class Rewriter {
 public:
  explicit Rewriter(std::u32string_view text) : text_(text) {}

  // Replaces text[from, to) with `with`; calls come in text order.
  void replace(std::size_t from, std::size_t to, std::u32string_view with) {
    flush(from);
    out_ += with;
    copied_ = to;
  }

  // The output so far, up to the input position `at`.
  std::u32string_view before(std::size_t at) {
    if (!changed_)
      return text_.substr(0, at);
    flush(at);
    return out_;
  }

  // Moves the output into `current` when the pass changed something; false otherwise.
  bool finish(std::u32string& current) {
    if (!changed_)
      return false;
    flush(text_.size());
    current = std::move(out_);
    return true;
  }

 private:
  void flush(std::size_t at) {
    if (!changed_) {
      out_.reserve(text_.size() + 16);
      changed_ = true;
    }
    out_.append(text_.substr(copied_, at - copied_));
    copied_ = at;
  }

  std::u32string_view text_;
  std::u32string out_;
  std::size_t copied_ = 0;
  bool changed_ = false;
};

bool is_common_word(std::string_view name) {
  const std::string lowered = util::ascii_lower(name);
  for (std::string_view word : kCommonWordList) {
    if (word == lowered)
      return true;
  }
  return false;
}

// Whether the lowered characters of `text` at `at` equal `needle`.
bool matches_at(std::u32string_view text, std::size_t at, std::u32string_view needle) {
  if (text.size() - at < needle.size())
    return false;
  for (std::size_t k = 0; k < needle.size(); ++k) {
    if (lower(text[at + k]) != needle[k])
      return false;
  }
  return true;
}

// The end of a home form's match at `p`, or none.
std::optional<std::size_t> match_home_form(std::u32string_view text, std::size_t p,
                                           const HomeForm& form) {
  std::size_t q = p;
  if (form.rooted) {
    if (q >= text.size() || !is_separator(text[q]))
      return std::nullopt;
    while (q < text.size() && is_separator(text[q]))
      ++q;
  } else if (p > 0 && is_word(text[p - 1])) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < form.components.size(); ++i) {
    if (i > 0) {
      if (q >= text.size() || !is_separator(text[q]))
        return std::nullopt;
      while (q < text.size() && is_separator(text[q]))
        ++q;
    }
    if (!matches_at(text, q, form.components[i]))
      return std::nullopt;
    q += form.components[i].size();
  }
  if (q < text.size() && is_word(text[q]))
    return std::nullopt;
  return q;
}

// `lowered` is the text with each character lowered: a form whose folder names do not all occur
// in it cannot match anywhere, so only the others are tried at each position (most texts name
// none of the other accounts' homes). The forms of one home stand together and end in its own
// folder name, the one that tells homes apart: it is looked for first, once for all of them.
bool replace_home(std::u32string& text, std::u32string_view lowered,
                  const std::vector<HomeForm>& forms) {
  const auto occurs = [lowered](std::u32string_view component) {
    return lowered.find(component) != std::u32string_view::npos;
  };
  std::vector<const HomeForm*> candidates;
  const std::u32string* last_name = nullptr;
  bool last_name_occurs = false;
  for (const HomeForm& form : forms) {
    if (!form.components.empty()) {
      if (last_name == nullptr || *last_name != form.components.back()) {
        last_name = &form.components.back();
        last_name_occurs = occurs(*last_name);
      }
      if (!last_name_occurs ||
          !std::all_of(form.components.begin(), form.components.end() - 1, occurs))
        continue;
    }
    candidates.push_back(&form);
  }
  if (candidates.empty())
    return false;
  Rewriter out(text);
  std::size_t p = 0;
  while (p < text.size()) {
    std::optional<std::size_t> end;
    const HomeForm* matched = nullptr;
    for (const HomeForm* form : candidates) {
      end = match_home_form(text, p, *form);
      if (end) {
        matched = form;
        break;
      }
    }
    if (end) {
      out.replace(p, *end, matched->owner == HomeOwner::User ? U"<home>" : U"<other-home>");
      p = *end;
    } else {
      ++p;
    }
  }
  return out.finish(text);
}

// Whether the characters [start, end) of the text lie inside a placeholder that the blanking or
// a pass writes: a name found there ("team" in "<steam-name>", "acted" in "<redacted>") is the
// placeholder's own text, so a text passed through again stays as it is.
bool inside_placeholder(std::u32string_view text, std::size_t start, std::size_t end) {
  for (const std::u32string_view placeholder :
       {U"<home>", U"<host>", U"<user>", U"<steam-name>", U"<other-home>", U"<other-user>",
        U"<steamid>", U"<ip>", U"<redacted>"}) {
    for (std::size_t offset = 1; offset <= start && offset + (end - start) < placeholder.size();
         ++offset) {
      if (text.substr(start - offset, placeholder.size()) == placeholder)
        return true;
    }
  }
  return false;
}

// Whether the match [start, end) of the text ends in a letter of a script written without
// spaces: its last character, or the one its trailing combining marks (a Thai vowel sign or tone
// mark) belong to.
bool ends_in_unspaced_letter(std::u32string_view text, std::size_t start, std::size_t end) {
  std::size_t last = end;
  while (last > start && unicode::is_mark(text[last - 1]))
    --last;
  return last > start && unicode::is_unspaced_script_letter(text[last - 1]);
}

// Whether a match of the characters [start, end) of the text counts under `bounds`.
bool within_bounds(std::u32string_view text, std::size_t start, std::size_t end, Bounds bounds) {
  if (bounds == Bounds::Anywhere)
    return true;
  const bool beside_unspaced = bounds == Bounds::WholeWordBesideUnspaced;
  // A neighbour that parts the match from the rest of the text.
  const auto parts = [&](char32_t c) {
    return !is_word(c) || (beside_unspaced && unicode::is_unspaced_script_letter(c));
  };
  // A name that begins (ends) with a letter of these scripts has no neighbour on that side: a
  // digit, a Latin word or a full-width form stands against it in running text. The match's
  // characters are the name's, and these scripts have no case.
  if (start > 0 && !parts(text[start - 1]) &&
      !(beside_unspaced && unicode::is_unspaced_script_letter(text[start])))
    return false;
  if (end == text.size())
    return true;
  // A combining mark after the match belongs to its last letter: the name goes on.
  if (beside_unspaced && unicode::is_mark(text[end]))
    return false;
  return parts(text[end]) || (beside_unspaced && ends_in_unspaced_letter(text, start, end));
}

bool replace_rule(std::u32string& text, std::u32string_view lowered, const RedactRule& rule,
                  std::u32string_view placeholder) {
  Rewriter out(text);
  const std::size_t length = rule.needle.size();
  std::size_t i = lowered.find(rule.needle);
  while (i != std::u32string_view::npos) {
    bool hit = within_bounds(text, i, i + length, rule.bounds);
    if (hit && inside_placeholder(text, i, i + length))
      hit = false;
    if (hit) {
      out.replace(i, i + length, placeholder);
      i = lowered.find(rule.needle, i + length);
    } else {
      i = lowered.find(rule.needle, i + 1);
    }
  }
  return out.finish(text);
}

bool steam_id_context(std::u32string_view out, std::u32string_view run) {
  std::size_t k = out.size();
  while (k > 0 && is_separator(out[k - 1]))
    --k;
  if (k < out.size() && ends_with_ignoring_case(out.substr(0, k), U"userdata"))
    return true;
  if (run.size() == 17 && run.starts_with(U"7656119"))
    return true;
  return ends_with_ignoring_case(out, U"[u:1:");
}

bool replace_steam_ids(std::u32string& text) {
  Rewriter out(text);
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_ascii_digit(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && is_ascii_digit(text[j]))
      ++j;
    const std::u32string_view run = std::u32string_view(text).substr(i, j - i);
    if (steam_id_context(out.before(i), run))
      out.replace(i, j, U"<steamid>");
    i = j;
  }
  return out.finish(text);
}

// The end of an IPv4 address starting at `i` and whether it is one to keep (loopback or
// 0.0.0.0), or none.
std::optional<std::pair<std::size_t, bool>> match_ipv4(std::u32string_view text, std::size_t i) {
  std::size_t q = i;
  std::array<unsigned, 4> groups{};
  for (std::size_t g = 0; g < 4; ++g) {
    if (g > 0) {
      if (q >= text.size() || text[q] != U'.')
        return std::nullopt;
      ++q;
    }
    std::size_t digits = 0;
    unsigned value = 0;
    while (q < text.size() && is_ascii_digit(text[q])) {
      if (++digits > 3)
        return std::nullopt;
      value = value * 10 + static_cast<unsigned>(text[q] - U'0');
      ++q;
    }
    if (digits == 0 || value > 255)
      return std::nullopt;
    groups[g] = value;
  }
  if (q + 1 < text.size() && text[q] == U'.' && is_ascii_digit(text[q + 1]))
    return std::nullopt;
  const bool keep = groups[0] == 127 || (groups[0] | groups[1] | groups[2] | groups[3]) == 0;
  return std::pair{q, keep};
}

bool replace_ipv4(std::u32string& text) {
  Rewriter out(text);
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = text[i];
    const bool may_start =
        is_ascii_digit(c) &&
        (i == 0 || (text[i - 1] != U'.' && (!is_word(text[i - 1]) || text[i - 1] == U'_')));
    if (may_start) {
      if (auto found = match_ipv4(text, i)) {
        if (!found->second)
          out.replace(i, found->first, U"<ip>");
        i = found->first;
        continue;
      }
    }
    ++i;
  }
  return out.finish(text);
}

bool hex_groups(std::u32string_view text, std::size_t& count) {
  if (text.empty())
    return true;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(U':', start);
    if (end == std::u32string_view::npos)
      end = text.size();
    const std::size_t length = end - start;
    if (length == 0 || length > 4)
      return false;
    for (std::size_t k = start; k < end; ++k) {
      if (!is_hex(text[k]))
        return false;
    }
    ++count;
    if (end == text.size())
      return true;
    start = end + 1;
  }
}

}  // namespace

bool is_ipv6_address(std::u32string_view text) {
  const std::size_t gap = text.find(U"::");
  std::size_t count = 0;
  if (gap == std::u32string_view::npos)
    return hex_groups(text, count) && count == 8;
  if (text.find(U"::", gap + 1) != std::u32string_view::npos)
    return false;
  return hex_groups(text.substr(0, gap), count) && hex_groups(text.substr(gap + 2), count) &&
         count <= 7;
}

namespace {

bool replace_ipv6(std::u32string& text_in) {
  auto in_run = [](char32_t c) { return is_hex(c) || c == U':'; };
  const std::u32string_view text = text_in;
  Rewriter out(text);
  std::size_t i = 0;
  while (i < text.size()) {
    if (!in_run(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    std::size_t colons = 0;
    while (j < text.size() && in_run(text[j])) {
      colons += text[j] == U':' ? 1 : 0;
      ++j;
    }
    const std::u32string_view run = text.substr(i, j - i);
    // As for IPv4, "_" glues an address to no word, neither after it ("2001:db8::7_log") nor
    // before it ("ip_2001:db8::1").
    const bool word_after =
        j < text.size() &&
        ((is_word(text[j]) && text[j] != U'_') ||
         (text[j] == U'.' && j + 1 < text.size() && is_ascii_digit(text[j + 1])));
    std::size_t start = i;
    bool whole = colons < 2 || word_after;
    if (!whole && i > 0 && is_word(text[i - 1]) && text[i - 1] != U'_') {
      // Glued to a word: only a single ":" may part them, and it stays as text.
      if (run.size() >= 2 && run[0] == U':' && run[1] != U':')
        start = i + 1;
      else
        whole = true;
    }
    if (whole) {
      i = j;
      continue;
    }
    std::size_t end = j;
    if (end - start >= 2 && text[end - 1] == U':' && text[end - 2] != U':')
      --end;
    const std::u32string_view candidate = text.substr(start, end - start);
    if (candidate != U"::" && candidate != U"::1" && is_ipv6_address(candidate))
      out.replace(start, end, U"<ip>");
    i = j;
  }
  return out.finish(text_in);
}

std::optional<std::string> usable_name(const std::optional<std::string>& value) {
  if (!value || !unicode::is_valid_utf8(*value))
    return std::nullopt;
  const std::string_view trimmed = unicode::trim(*value);
  if (trimmed.empty())
    return std::nullopt;
  return std::string(trimmed);
}

// The home text's last folder name: none for a root, a bare drive, or a last ".." name.
std::optional<std::string> home_name(std::string_view home) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t k = 0; k <= home.size(); ++k) {
    if (k == home.size() || home[k] == '/' || home[k] == '\\') {
      const std::string_view piece = home.substr(start, k - start);
      if (!piece.empty() && piece != ".")
        pieces.push_back(piece);
      start = k + 1;
    }
  }
  if (pieces.empty())
    return std::nullopt;
  const std::string_view last = pieces.back();
  if (last == ".." || (pieces.size() == 1 && last.size() == 2 && last[1] == ':'))
    return std::nullopt;
  return std::string(last);
}

// A home folder strictly below /home/ or /var/home/: which of the two, and its folder names
// after it.
struct BelowHomeRoot {
  bool var_home = false;
  std::vector<std::string_view> pieces;
};

// None for a path that is relative, is one of the two roots itself, lies elsewhere or leaves its
// root through "..".
std::optional<BelowHomeRoot> below_home_root(std::string_view home) {
  if (!home.starts_with('/'))
    return std::nullopt;
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t k = 0; k <= home.size(); ++k) {
    if (k == home.size() || home[k] == '/') {
      const std::string_view piece = home.substr(start, k - start);
      if (piece == "..")
        return std::nullopt;
      if (!piece.empty() && piece != ".")
        pieces.push_back(piece);
      start = k + 1;
    }
  }
  if (pieces.size() >= 2 && pieces[0] == "home")
    return BelowHomeRoot{false, {pieces.begin() + 1, pieces.end()}};
  if (pieces.size() >= 3 && pieces[0] == "var" && pieces[1] == "home")
    return BelowHomeRoot{true, {pieces.begin() + 2, pieces.end()}};
  return std::nullopt;
}

std::size_t scalar_length(std::string_view text) {
  return unicode::scalar_count(text);
}

// Whether `word` is one of the pieces of `text` between runs of Unicode white space.
bool is_word_of(std::string_view text, std::string_view word) {
  std::size_t start = 0;
  std::size_t pos = 0;
  while (true) {
    const std::size_t before = pos;
    const bool at_end = pos == text.size();
    if (at_end || unicode::is_white_space(unicode::decode_next(text, pos))) {
      if (before > start && text.substr(start, before - start) == word)
        return true;
      if (at_end)
        return false;
      start = pos;
    }
  }
}

// Whether the computer name, ASCII letters lowered, names the system rather than the computer:
// "steamdeck", the release id, or one of the words of the release name.
bool names_the_system(std::string_view name, const OsRelease& release) {
  const std::string lowered_name = util::ascii_lower(name);
  if (lowered_name == "steamdeck" || lowered_name == release.id)
    return true;
  return release.name &&
         is_word_of(unicode::lossy_utf8(util::ascii_lower(*release.name)), lowered_name);
}

// The names the computer is known by: the whole name and, as Windows programs give it (the
// NetBIOS name), its first label (before the first ".") when it has more than one, and that
// label's first 15 characters when it is longer. A short form of ASCII digits only is left out (a
// host name that is an address would cut every address of its network apart). None at all when
// the first label is "localhost", which names no computer but the one a text is read on.
std::vector<std::string> computer_names(std::string_view name) {
  constexpr std::size_t kShortLength = 15;
  const std::string_view label = name.substr(0, name.find('.'));
  if (util::ascii_lower(label) == "localhost")
    return {};
  std::vector<std::string> names = {std::string(name)};
  const auto add_short = [&names](std::string_view form) {
    form = unicode::trim(form);
    if (!std::ranges::all_of(form, [](char c) { return c >= '0' && c <= '9'; }))
      names.emplace_back(form);
  };
  if (label.size() < name.size())
    add_short(label);
  std::size_t end = 0;
  for (std::size_t count = 0; end < label.size() && count < kShortLength; ++count)
    unicode::decode_next(label, end);
  if (end < label.size())
    add_short(label.substr(0, end));
  return names;
}

// The largest login file read. Steam writes a few hundred bytes an account; a larger file (one
// found in a copied or shared Wine prefix, say) would give tens of thousands of rules, each a
// pass over every collected text, and is skipped as an unreadable one is.
constexpr std::size_t kLoginUsersLimit = std::size_t{1} << 20;

// Adds the names of the Steam accounts that signed in through the Steam installed in `folder`.
void add_login_users(Redactor& redactor, const std::filesystem::path& folder) {
  auto bytes = host::fs::read_file(folder / "config" / "loginusers.vdf", kLoginUsersLimit);
  if (!bytes)
    return;
  auto parsed = vdf::parse(unicode::lossy_utf8(*bytes));
  if (!parsed)
    return;
  const vdf::VdfValue* users = vdf::block_get(*parsed, "users");
  if (users == nullptr || users->as_block() == nullptr)
    return;
  for (const vdf::VdfEntry& entry : users->as_block()->entries) {
    const vdf::VdfBlock* account = entry.value.as_block();
    if (account == nullptr)
      continue;
    if (const vdf::VdfValue* name = vdf::block_get(entry.value, "AccountName");
        name != nullptr && name->as_text() != nullptr) {
      const std::string_view trimmed = unicode::trim(*name->as_text());
      const std::size_t length = scalar_length(trimmed);
      if (length >= 2 && !is_common_word(trimmed))
        push_rule(redactor, trimmed, "<user>", length < 4 ? Bounds::WholeWord : Bounds::Anywhere);
    }
    if (const vdf::VdfValue* persona = vdf::block_get(entry.value, "PersonaName");
        persona != nullptr && persona->as_text() != nullptr)
      add_persona_rule(redactor, *persona->as_text());
  }
}

// Whether `folder` is the folder of one of the roots, as the same folder on disk (a link or
// another spelling of a root is that root): its login file was read already, and reading it
// again would only give the rules it gave.
bool is_root_folder(const std::filesystem::path& folder, std::span<const steam::SteamRoot> roots) {
  const auto seen = host::fs::stat(folder);
  if (!seen)
    return false;
  return std::ranges::any_of(roots, [&seen](const steam::SteamRoot& root) {
    const auto root_seen = host::fs::stat(root.path);
    return root_seen && host::fs::same_file(*seen, *root_seen);
  });
}

}  // namespace

const std::span<const std::string_view> kCommonWords(kCommonWordList);

RedactorSources gather_redactor_sources() {
  RedactorSources sources;
  sources.env = host::env::capture();
  if (auto text = host::fs::read_file("/etc/os-release");
      text && unicode::is_valid_utf8(*text)) {
    sources.os_release = std::move(*text);
  }
  if (auto name = host::system_info::hostname())
    sources.hostname = std::move(*name);
  sources.accounts = host::env::local_accounts();
  sources.real_uid = host::env::real_uid();
  sources.home_link = host::env::home_leads_to_var_home() ? HomeLink::VarHome : HomeLink::Separate;
  return sources;
}

std::optional<std::string> computer_name(const host::env::Snapshot& env,
                                         const std::optional<std::string>& hostname) {
  // A blank or undecodable COMPUTERNAME names nothing: the host name stands in for it.
  if (auto name = usable_name(env.get("COMPUTERNAME")))
    return name;
  return usable_name(hostname);
}

std::vector<HomeForm> home_forms(std::string_view home, HomeOwner owner) {
  std::vector<std::u32string> pieces;
  std::u32string current;
  std::size_t total = 0;
  for (char32_t c : decode(home)) {
    if (!is_separator(c)) {
      current.push_back(lower(c));
      continue;
    }
    total += current.size();
    if (!current.empty())
      pieces.push_back(std::move(current));
    current.clear();
  }
  total += current.size();
  if (!current.empty())
    pieces.push_back(std::move(current));
  if (total <= 2)
    return {};
  if (pieces.front().size() == 2 && pieces.front()[1] == U':') {
    if (pieces.size() == 1)
      return {};
    return {HomeForm{std::move(pieces), false, owner}};
  }
  HomeForm drive{{U"z:"}, false, owner};
  drive.components.insert(drive.components.end(), pieces.begin(), pieces.end());
  return {std::move(drive), HomeForm{std::move(pieces), true, owner}};
}

void push_rule(Redactor& redactor, std::string_view name, std::string_view placeholder,
               Bounds bounds) {
  std::u32string needle = lowered(decode(name));
  // An empty needle matches everywhere and a one-character one almost everywhere.
  if (needle.size() < 2)
    return;
  for (const RedactRule& rule : redactor.rules) {
    if (rule.needle == needle)
      return;
  }
  // Longer names first, equal lengths in the order added: a name that holds another one (a
  // persona holding the user's first name) is replaced whole before the shorter rule could take
  // part of it and leave the rest.
  const auto after = std::ranges::upper_bound(
      redactor.rules, needle.size(), std::ranges::greater{},
      [](const RedactRule& rule) { return rule.needle.size(); });
  redactor.rules.insert(after, RedactRule{std::move(needle), std::string(placeholder), bounds});
}

void add_name_rule(Redactor& redactor, std::string_view name, std::string_view placeholder,
                   NameBounds bounds) {
  const std::string_view trimmed = unicode::trim(name);
  const std::size_t length = scalar_length(trimmed);
  if (length < 2 || is_common_word(trimmed))
    return;
  const bool whole_word = bounds == NameBounds::WholeWords || length < 4;
  push_rule(redactor, trimmed, placeholder, whole_word ? Bounds::WholeWord : Bounds::Anywhere);
}

void add_other_accounts(Redactor& redactor, std::span<const host::env::Account> accounts,
                        std::uint32_t real_uid, HomeLink home_link) {
  bool running_user_seen = false;
  for (const host::env::Account& account : accounts) {
    if (account.uid == real_uid && !running_user_seen) {
      running_user_seen = true;
      continue;
    }
    if (account.uid < 1000)
      continue;
    const std::optional<BelowHomeRoot> below = below_home_root(account.home);
    if (!below)
      continue;
    std::vector<std::string> spellings = {account.home};
    if (home_link == HomeLink::VarHome) {
      // Where /home is /var/home, a path into this home is written either way.
      std::string other = below->var_home ? "/home" : "/var/home";
      for (std::string_view piece : below->pieces)
        (other += '/') += piece;
      spellings.push_back(std::move(other));
    }
    for (const std::string& spelling : spellings) {
      for (HomeForm& form : home_forms(spelling, HomeOwner::OtherAccount))
        redactor.home_forms.push_back(std::move(form));
    }
    for (const std::string& name :
         {unicode::lossy_utf8(below->pieces.back()), unicode::lossy_utf8(account.login)})
      add_name_rule(redactor, name, "<other-user>", NameBounds::WholeWords);
  }
}

void add_persona_rule(Redactor& redactor, std::string_view name) {
  const std::string_view trimmed = unicode::trim(name);
  if (is_common_word(trimmed))
    return;
  const std::u32string characters = decode(trimmed);
  if (characters.size() >= 3) {
    push_rule(redactor, trimmed, "<steam-name>", Bounds::WholeWordBesideUnspaced);
  } else if (characters.size() == 2 &&
             std::ranges::all_of(characters, unicode::is_unspaced_script_letter)) {
    // Two letters of these scripts make a full name (张伟), but also everyday words (开始):
    // found only where something other than a letter parts them from the text.
    push_rule(redactor, trimmed, "<steam-name>", Bounds::WholeWord);
  }
}

bool ends_with_ignoring_case(std::u32string_view text, std::u32string_view literal) {
  if (text.size() < literal.size())
    return false;
  return matches_at(text, text.size() - literal.size(), literal);
}

Redactor build_redactor_from(const RedactorSources& sources,
                             std::span<const steam::SteamRoot> roots,
                             const std::optional<std::filesystem::path>& game_steam) {
  const host::env::Snapshot& env = sources.env;
  // An empty USERPROFILE names no home: HOME stands in for it.
  std::string home = "/";
  if (auto profile = env.get("USERPROFILE"); profile && !unicode::trim(*profile).empty())
    home = unicode::lossy_utf8(*profile);
  else if (auto value = env.get("HOME"))
    home = unicode::lossy_utf8(*value);

  std::optional<std::string> user;
  for (std::string_view variable : {"USER", "USERNAME", "LOGNAME"}) {
    auto value = env.get(variable);
    if (value && unicode::is_valid_utf8(*value) && !unicode::trim(*value).empty()) {
      user = std::move(*value);
      break;
    }
  }

  OsRelease release;
  if (sources.os_release)
    release = parse_os_release(*sources.os_release);

  std::vector<std::string> hosts;
  if (const std::optional<std::string> host = computer_name(env, sources.hostname))
    hosts = computer_names(*host);

  Redactor redactor;
  redactor.home_forms = home_forms(home);
  for (const std::string& host : hosts) {
    if (!names_the_system(host, release))
      add_name_rule(redactor, host, "<host>");
  }
  if (user)
    add_name_rule(redactor, *user, "<user>");
  if (auto name = home_name(home))
    add_name_rule(redactor, *name, "<user>");
  for (const steam::SteamRoot& root : roots)
    add_login_users(redactor, root.path);
  if (game_steam && !is_root_folder(*game_steam, roots))
    add_login_users(redactor, *game_steam);
  add_other_accounts(redactor, sources.accounts, sources.real_uid, sources.home_link);
  return redactor;
}

Redactor build_redactor(std::span<const steam::SteamRoot> roots,
                        const std::optional<std::filesystem::path>& game_steam) {
  return build_redactor_from(gather_redactor_sources(), roots, game_steam);
}

std::string redact(std::string_view text, const Redactor& redactor) {
  // The passes work on one decoded copy and on its lowered twin, which is lowered again only
  // after a pass changed the text; a text no pass changes is returned as it came (made valid).
  std::string made_valid;
  if (!unicode::is_valid_utf8(text)) {
    made_valid = unicode::lossy_utf8(text);
    text = made_valid;
  }
  // Scratch storage kept between calls: a report anonymises many texts of up to a few MiB, and
  // fresh storage for each would be mapped and faulted in anew every time.
  thread_local std::u32string current;
  thread_local std::u32string lower_text;
  decode_valid_into(text, current);
  bool changed = false;
  if (!redactor.home_forms.empty() || !redactor.rules.empty()) {
    lower_into(current, lower_text);
    if (!redactor.home_forms.empty() && replace_home(current, lower_text, redactor.home_forms)) {
      changed = true;
      lower_into(current, lower_text);
    }
    for (const RedactRule& rule : redactor.rules) {
      if (replace_rule(current, lower_text, rule, decode(rule.placeholder))) {
        changed = true;
        lower_into(current, lower_text);
      }
    }
  }
  changed = replace_steam_ids(current) || changed;
  changed = replace_ipv4(current) || changed;
  changed = replace_ipv6(current) || changed;
  if (!changed)
    return made_valid.empty() ? std::string(text) : std::move(made_valid);
  return encode(current);
}

}  // namespace quol::report
