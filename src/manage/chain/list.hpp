// The chain-load list: the text format of `quol/chain.ini` and `quol/chain/once.ini`, through which
// the framework's proxy loads further DLLs, and the rules every reader and writer of them shares.
//
// Bytes are decoded leniently (UTF-8 with or without a byte-order mark, UTF-16LE with one, else
// code page 1252); a line ends at LF, at CR LF or at a CR that no LF follows, loses its spaces and
// tabs, and '#', ';' and "//" lines are comments. `[chain]`, `[profile]` and `[late]` list
// entries; other sections are kept by the writers but hold no entries. Entries are ".dll" values
// ("key = value" or a bare value) in the path form with backslashes. Also here: the two comment
// forms the writers produce (a line a compatibility rule switched off, and the annotation above an
// entry a rule moved), the split of a text into blocks, and the check that keeps an entry on its
// own line.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manage/foundation/error.hpp"

namespace quol::chain {

// The header written on the first line of every `quol/chain.ini` (280 bytes).
inline constexpr std::string_view kListHeader =
    "; Quol chain-load list (docs/quol/launcher/contracts.md 5.3): [chain] = proxies the installer "
    "moved aside (quol/chain/), [profile] = native mods with phase dllmain of the active profile, "
    "[late] = entries quol-core loads after Quol and ShroudForge. A leading ; switches a line off.";
// The header of older lists (219 bytes), replaced by `kListHeader` whenever a list is rewritten.
inline constexpr std::string_view kOldListHeader =
    "; Quol chain-load list (docs/quol/launcher/contracts.md 5.3): [chain] = proxies the installer "
    "moved aside (quol/chain/), [profile] = native mods with phase dllmain of the active profile. "
    "A leading ; switches a line off.";
// The 12 bytes that begin a switched-off line and a rule annotation.
inline constexpr std::string_view kRulePrefix = "; quol rule ";
// A section loads at most this many entries; later ones are kept and marked.
inline constexpr std::size_t kSectionEntryLimit = 256;

// One meaningful line of a list: a section header, or an entry line under the section above it.
struct ListLine {
  enum class Kind { Section, Entry };
  Kind kind = Kind::Entry;
  std::string name;                    // Section: the name between the brackets
  std::optional<std::string> section;  // Entry: the last header above it (none before the first)
  std::string text;                    // Entry: the trimmed line
  bool operator==(const ListLine&) const = default;
};

// One entry of a section.
struct ChainEntry {
  std::string path;                   // the value with every '/' turned into '\'
  bool relative = true;               // relative to the game folder's `quol/` folder
  std::optional<std::string> detail;  // "too-many" past the section's 256th entry
  bool over_limit = false;            // exactly when `detail` is "too-many"
  bool operator==(const ChainEntry&) const = default;
};

// The entries of the three sections, each in file order (several blocks of a section add up).
struct ChainList {
  std::vector<ChainEntry> chain;
  std::vector<ChainEntry> profile;
  std::vector<ChainEntry> late;
  bool operator==(const ChainList&) const = default;
};

// A list line a compatibility rule acts on: the rule's id and the entry's path (backslashes).
struct RuleEntry {
  std::string rule_id;
  std::string entry;
  bool operator==(const RuleEntry&) const = default;
};

// One block of a list text: the head block (no name: the lines before the first header), or a
// header line and the lines under it. Lines are raw, each with its own line end ("\r\n", "\n" or
// a lone "\r"); only the last line of a whole text can lack one.
struct ListBlock {
  std::optional<std::string> name;
  std::vector<std::string> lines;
  bool operator==(const ListBlock&) const = default;
};

// The text of list bytes: UTF-8 after EF BB BF (invalid sequences as U+FFFD), UTF-16LE after FF FE
// (an odd last byte is a unit of its own, unpaired surrogates become U+FFFD), valid UTF-8 as it
// is, else code page 1252 (its five undefined bytes as U+FFFD). Never fails.
std::string decode_list_bytes(std::string_view bytes);
// The bytes of a list file, undecoded; a missing file is no bytes. Fails as `read_list_text`
// does.
Result<std::string> read_list_bytes(const std::filesystem::path& path);
// The decoded text of a list file; a missing file is the empty text. Fails with "reading {path}:
// {system message}" (a folder, a FIFO, a file over 64 MiB too).
Result<std::string> read_list_text(const std::filesystem::path& path);

// The meaningful lines of a list text (also used on other loaders' ini files).
std::vector<ListLine> parse_list_lines(std::string_view text);
// The value of an entry line's text (`ListLine::text`): what follows its first '=' trimmed of
// spaces and tabs, or the whole text when it has none.
std::string_view entry_line_value(std::string_view text);
// The entries of the named sections of list bytes, one list per name in the order asked; entry
// lines before the first header count as `default_section`. Values not ending in ".dll" are left
// out; entries past a section's 256th are kept with `over_limit`.
std::vector<std::vector<ChainEntry>> parse_sections(std::string_view bytes,
                                                    const std::vector<std::string_view>& names,
                                                    std::string_view default_section);
// The three sections of list bytes (lines before any header are `chain`).
ChainList parse_chain_list(std::string_view bytes);
// The list `quol/chain.ini` of a game folder; three empty lists when it is missing. Takes no lock.
// Fails as `read_list_text` does.
Result<ChainList> read_chain_list(const std::filesystem::path& game_folder);

// The value of a raw list line as an entry path: the text after its first '=' (the whole line
// without one), trimmed of spaces, tabs, CR and LF, with backslashes.
std::string entry_value(std::string_view line);
// Whether a raw line names an entry path: its value and the path (with '/' as '\', otherwise
// untouched) have the same bytes, ASCII letters compared without case.
bool entries_equal(std::string_view line, std::string_view path);
// The path form of an entry text (every '/' as '\') and whether it is relative: it is not when it
// begins with "\\" or with a letter, ':' and '\'.
std::pair<std::string, bool> to_backslash_path(std::string_view text);

// A raw line trimmed of spaces, tabs, CR and LF.
std::string_view trim_line(std::string_view line);
// Whether a raw line is blank or a comment ('#', ';' or "//" first, after trimming).
bool is_blank_or_comment(std::string_view line);
// Whether a raw line is an entry line: neither blank nor a comment.
bool is_entry_line(std::string_view line);
// The parts of a switched-off line ("; quol rule {id} off: {entry line}", found on the trimmed
// line): the rule id and the entry line that was switched off; nothing for any other line.
std::optional<std::pair<std::string_view, std::string_view>> switched_off_parts(
    std::string_view line);
// Whether a raw line opens a block: without the CRs and LFs at its end and trimmed of spaces and
// tabs, it is at least two bytes long, begins with '[' and ends with ']'.
bool is_section_header(std::string_view line);
// Whether a raw line is a rule annotation: "; quol rule " with no " off: " after it.
bool is_rule_annotation(std::string_view line);
// A rule id as the writers put it into a line: control characters (U+0000-U+001F, U+007F-U+009F)
// become spaces and " off: " becomes one space, until the id can no longer end early or late the
// " off: " that follows it.
std::string clean_rule_id(std::string_view rule_id);
// The line "; quol rule {clean id} off: {line trimmed}".
std::string switched_off_line(std::string_view rule_id, std::string_view line);
// The line "; quol rule {clean id}" ("-" standing for a blank id).
std::string rule_annotation(std::string_view rule_id);

// Whether an entry path can stand on a line of its own and read back as itself: fails
// (InvalidArgument) for an empty text, one that is not UTF-8, holds a control character (which
// could end the line or begin another) or begins or ends with a space (which the line loses).
Result<void> check_entry_text(std::string_view path);
// The line that lists an entry path: the path with backslashes, preceded by "= " when the bare
// value would read back as something else (it holds '=', begins with '#', ';' or "//", or has the
// form of a section header).
std::string entry_line(std::string_view path);

// The blocks of a list text: the head block first (always there, possibly empty), then one block
// per header line. Lines end where the reader's lines end (LF, CR LF, a lone CR).
std::vector<ListBlock> split_blocks(std::string_view text);
// The entries of `[chain]` (and of the head block) that rules switched off, in file order.
std::vector<RuleEntry> read_switched_off_entries(std::string_view text);

}  // namespace quol::chain
