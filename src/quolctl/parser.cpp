/*
 * Turns the argument words into matches for one command, or into a `ParserExit` with the text to
 * print. `parse_args` walks down the groups by name, answering help requests and unknown words on
 * the way, until it reaches a command without nested ones. A `LeafParser` then reads the remaining
 * tokens against that command's table: it records and converts the values, checks the rules and
 * fills in defaults, an order that keeps a default from counting as a given argument. The first
 * problem ends the parse.
 */
#include "quolctl/parser.hpp"

#include <algorithm>
#include <cstdlib>
#include <expected>
#include <limits>

#include <fmt/format.h>

#include "host/unicode.hpp"
#include "manage/foundation/shown_text.hpp"
#include "quolctl/help.hpp"
#include "quolctl/version.hpp"

namespace quol::cli {

namespace {

// Why a value did not fit its type, for the usage error.
struct ValueProblem {
  std::string why;
};

// Reads decimal digits with an optional leading sign into a magnitude; nothing when the text is
// empty, holds another character or exceeds `limit`.
std::optional<std::uint64_t> read_magnitude(std::string_view digits, std::uint64_t limit) {
  // A lone sign ends here as well, because the callers have already removed it from the text.
  if (digits.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The test comes before the multiplication, so the value cannot wrap. With a limit of 65535,
    // "65536" reaches value 6553 and digit 6; (65535 - 6) / 10 is 6552, so it is refused, while a
    // last digit of 5 gives 6553 and passes.
    if (value > (limit - digit) / 10)
      return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Only "+" is removed, so a "-" reaches the digit loop and is refused, even in "-0".
std::expected<std::uint64_t, ValueProblem> read_unsigned(std::string_view text, std::uint64_t max) {
  std::string_view digits = text;
  if (digits.starts_with('+'))
    digits.remove_prefix(1);
  if (auto value = read_magnitude(digits, max))
    return *value;
  return std::unexpected(ValueProblem{fmt::format("expected a whole number from 0 to {}", max)});
}

std::expected<std::int64_t, ValueProblem> read_signed(std::string_view text) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::string_view digits = text;
  bool negative = false;
  if (digits.starts_with('+') || digits.starts_with('-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // The negative side reaches one further than the positive, hence the larger limit of 2^63 after
  // a minus sign.
  if (auto value = read_magnitude(digits, negative ? kMax + 1 : kMax)) {
    // The negation stays unsigned because 2^63 has no positive signed form: 0 - 2^63 wraps to
    // 2^63, and the cast turns that into the smallest signed 64-bit value.
    if (negative)
      return static_cast<std::int64_t>(0 - *value);
    return static_cast<std::int64_t>(*value);
  }
  return std::unexpected(ValueProblem{fmt::format("expected a whole number from {} to {}",
                                                  std::numeric_limits<std::int64_t>::min(), kMax)});
}

template <typename T>
std::expected<Value, ValueProblem> as_value(std::expected<T, ValueProblem>&& read) {
  if (!read)
    return std::unexpected(std::move(read).error());
  return Value{*read};
}

// Given values and the table's defaults both come through here, so they follow the same rules. An
// empty text is accepted as `Text` and refused for the other types.
std::expected<Value, ValueProblem> read_value(ValueType type, const std::string& text) {
  switch (type) {
    case ValueType::Text:
      if (!host::unicode::is_valid_utf8(text)) {
        return std::unexpected(ValueProblem{"the text is not valid UTF-8"});
      }
      return Value{text};
    case ValueType::Path:
      // Any bytes make a path, but an empty text names no file at all.
      if (text.empty())
        return std::unexpected(ValueProblem{"a path cannot be empty"});
      return Value{std::filesystem::path(text)};
    case ValueType::Port:
      return as_value(read_unsigned(text, 65535));
    case ValueType::Seconds:
    case ValueType::Count:
      return as_value(read_unsigned(text, std::numeric_limits<std::uint64_t>::max()));
    case ValueType::Signed:
      return as_value(read_signed(text));
    case ValueType::Policy:
      for (const PolicyValue& value : kPolicyValues) {
        if (text == value.name)
          return Value{value.policy};
      }
      // The message names the two table entries by index, so a further policy value would have to
      // be added here as well.
      return std::unexpected(ValueProblem{
          fmt::format("possible values: {}, {}", kPolicyValues[0].name, kPolicyValues[1].name)});
  }
  return std::unexpected(ValueProblem{"unknown value type"});
}

// Optimal string alignment distance (edits, with adjacent swaps counted once).
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // `d[i][j]` is the distance between the first i bytes of `a` and the first j bytes of `b`; the
  // extra row and column stand for an empty prefix, which costs one edit per byte of the other
  // text.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i)
    d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j)
    d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      // The three candidates are dropping a byte of `a`, inserting one of `b`, and replacing one,
      // which costs nothing when the bytes are equal.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two swapped neighbours count as one edit: for "isntall" and "install", i = 3 and j = 3
      // find "sn" against "ns", so the result is d[1][1] + 1 = 1 where plain replacements would
      // give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// What the user sees of a token: valid UTF-8, invalid bytes replaced, and no control character
// that would act on the terminal (the parser's texts are written past the output's gate).
std::string shown(std::string_view token) {
  return util::without_control_characters(token);
}

// A usage error of a command: the message, an optional tip, the command's usage and where to
// find more.
ParserExit command_error(const CommandDef& command, std::string_view path, std::string_view message,
                         std::string_view tip = {}) {
  std::string text = fmt::format("{}: error: {}\n", kProgramName, message);
  if (!tip.empty())
    text += fmt::format("\n  tip: {}\n", tip);
  // `message` and `tip` enter the text unchanged, so a caller must pass raw tokens through `shown`
  // first.
  text += fmt::format("\nUsage: {}\n\nFor more information, try '{} --help'.\n",
                      render_usage(command, path), path);
  return ParserExit{2, true, std::move(text)};
}

// Reads the tokens of one command in a single pass. `matches_` holds one slot per table entry, in
// table order. The command and the tokens are referred to and not copied, so both must outlive the
// parser, and an object serves for one `run`, which moves the matches out.
class LeafParser {
 public:
  LeafParser(const CommandDef& command, std::string path, std::span<const std::string> tokens,
             HelpColours colours)
      : command_(command),
        path_(std::move(path)),
        tokens_(tokens),
        colours_(colours),
        matches_(command.args.size()) {}

  // The matches of the command line, or the parser's answer.
  std::variant<std::vector<ArgMatch>, ParserExit> run();

 private:
  ParserExit usage_error(std::string message, std::string tip = {}) const;
  ParserExit help() const {
    return ParserExit{0, false, render_help(command_, path_, false, colours_.out)};
  }
  std::optional<ParserExit> long_option(std::string_view token, std::size_t& i);
  std::optional<ParserExit> short_options(std::string_view token, std::size_t& i);
  std::optional<ParserExit> positional(const std::string& token);
  // Takes the value of an option from the next token; the token must not look like an option.
  std::optional<ParserExit> next_value(const ArgDef& arg, std::string_view spelled, std::size_t& i,
                                       std::string& value) const;
  std::optional<ParserExit> record(const ArgDef& arg, const std::string* value);
  std::optional<ParserExit> check_rules() const;
  std::optional<ParserExit> fill_defaults();

  // The subtraction works only for a reference to an element of `command_.args` itself; a copied
  // `ArgDef` would give a meaningless index.
  std::size_t index_of(const ArgDef& arg) const {
    return static_cast<std::size_t>(&arg - command_.args.data());
  }
  // This looks at occurrences and not at values, because a flag has no value and a default fills
  // in a value without being given.
  bool given(std::string_view id) const {
    const ArgDef* arg = command_.find_arg(id);
    return arg && matches_[index_of(*arg)].occurrences > 0;
  }
  // Passes over as many positionals as are already filled: with A and B declared and an index of
  // 1, the answer is B. A list never raises the index, so it stays the answer for each further
  // token, and a positional declared after it would not be reached.
  const ArgDef* next_positional() const {
    std::size_t seen = 0;
    for (const ArgDef& arg : command_.args) {
      if (!arg.is_positional())
        continue;
      if (seen++ < positional_index_)
        continue;
      return &arg;
    }
    return nullptr;
  }
  // Whether the next positional token starts the trailing line, so that unknown option-like
  // tokens belong to it.
  bool line_is_next() const {
    const ArgDef* arg = next_positional();
    return arg && arg->kind == ArgKind::TrailingLine;
  }

  const CommandDef& command_;
  std::string path_;
  std::span<const std::string> tokens_;
  HelpColours colours_;
  std::vector<ArgMatch> matches_;
  std::size_t positional_index_ = 0;  // positionals filled so far (a list stays open)
  bool only_positionals_ = false;     // after "--"
  bool in_line_ = false;              // the trailing line has begun
};

ParserExit LeafParser::usage_error(std::string message, std::string tip) const {
  return command_error(command_, path_, std::move(message), std::move(tip));
}

std::variant<std::vector<ArgMatch>, ParserExit> LeafParser::run() {
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    const std::string& token = tokens_[i];
    std::optional<ParserExit> stop;
    // This test comes first so that after "--", or inside the trailing line, even "--help" is
    // taken as a plain value.
    if (in_line_ || only_positionals_) {
      stop = positional(token);
    } else if (token == "--") {
      // The first "--" is only a switch and is not recorded; a second one is then an ordinary
      // positional.
      only_positionals_ = true;
    } else if (token.starts_with("--")) {
      stop = long_option(token, i);
    } else if (token.size() > 1 && token.front() == '-') {
      stop = short_options(token, i);
    } else {
      // An empty token and a lone "-" also land here, since neither counts as an option.
      stop = positional(token);
    }
    if (stop)
      return std::move(*stop);
  }
  if (auto stop = check_rules())
    return std::move(*stop);
  if (auto stop = fill_defaults())
    return std::move(*stop);
  return std::move(matches_);
}

std::optional<ParserExit> LeafParser::long_option(std::string_view token, std::size_t& i) {
  const std::size_t eq = token.find('=');
  // The name ends at the first "=": in "--dir=a=b" it stands at index 5, so three characters from
  // index 2 give "dir" and the value is "a=b". Without one, the count `npos` takes the rest of the
  // token.
  const std::string_view name = token.substr(2, eq == std::string_view::npos ? eq : eq - 2);
  const ArgDef* found = nullptr;
  for (const ArgDef& arg : command_.args) {
    if (!arg.is_positional() && arg.long_name == name)
      found = &arg;
  }
  // Help is answered before the lookup result is used, so it wins over a table entry of that name.
  // "--help=x" does not count as help and goes on like another name.
  if (name == "help" && eq == std::string_view::npos)
    return help();
  if (!found) {
    // An unknown option begins the trailing line with its whole token, "=" part included. Options
    // the table knows are still read as options until the line has begun.
    if (line_is_next())
      return positional(std::string(token));
    std::vector<std::string_view> names;
    for (const ArgDef& arg : command_.args) {
      if (!arg.is_positional())
        names.push_back(arg.long_name);
    }
    names.push_back("help");
    std::string tip;
    if (auto near = closest_match(name, names)) {
      tip = fmt::format("a similar argument exists: '--{}'", *near);
    }
    return usage_error(fmt::format("unexpected argument '--{}' found", shown(name)), tip);
  }
  if (!found->takes_value()) {
    if (eq != std::string_view::npos) {
      return usage_error(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                     shown(token.substr(eq + 1)), arg_display(*found)));
    }
    return record(*found, nullptr);
  }
  std::string value;
  // An attached value is taken as it is, so it may start with a hyphen, and "--dir=" means an
  // empty value and does not reach for the next token.
  if (eq != std::string_view::npos) {
    value = std::string(token.substr(eq + 1));
  } else if (auto stop = next_value(*found, fmt::format("--{}", name), i, value)) {
    return stop;
  }
  return record(*found, &value);
}

std::optional<ParserExit> LeafParser::short_options(std::string_view token, std::size_t& i) {
  // Letters may be joined. If "a" is a flag and "n" takes a value, "-an5" records the flag and
  // then "5" for "n"; "-n=5" gives the same value. An option with a value uses up the rest of the
  // token, so the loop ends there.
  for (std::size_t k = 1; k < token.size(); ++k) {
    const char letter = token[k];
    if (letter == 'h')
      return help();
    const ArgDef* found = nullptr;
    for (const ArgDef& arg : command_.args) {
      if (arg.short_name != 0 && arg.short_name == letter)
        found = &arg;
    }
    if (!found) {
      // Only the first letter may hand the token to the trailing line. Further in, flags from the
      // same token are already recorded, and passing it on would use them twice.
      if (k == 1 && line_is_next())
        return positional(std::string(token));
      return usage_error(fmt::format("unexpected argument '-{}' found", shown(token.substr(k, 1))));
    }
    if (!found->takes_value()) {
      if (auto stop = record(*found, nullptr))
        return stop;
      continue;
    }
    std::string_view rest = token.substr(k + 1);
    if (rest.starts_with('='))
      rest.remove_prefix(1);
    std::string value(rest);
    // The length test tells "-n" from "-n=": both leave `rest` empty, but only the first takes its
    // value from the next token.
    if (rest.empty() && k + 1 == token.size()) {
      if (auto stop = next_value(*found, fmt::format("-{}", letter), i, value))
        return stop;
    }
    return record(*found, &value);
  }
  return std::nullopt;
}

std::optional<ParserExit> LeafParser::next_value(const ArgDef& arg, std::string_view spelled,
                                                 std::size_t& i, std::string& value) const {
  const std::string message =
      fmt::format("a value is required for '{}' but none was supplied", arg_display(arg));
  if (i + 1 >= tokens_.size())
    return usage_error(message);
  const std::string& next = tokens_[i + 1];
  // A negative number such as "-5" is refused as a separate token too and has to be attached with
  // "="; a lone "-" is accepted.
  if (next.size() > 1 && next.front() == '-') {
    return usage_error(message, fmt::format("to pass '{}' as a value, use '{}={}'", shown(next),
                                            spelled, shown(next)));
  }
  value = next;
  // `i` is the loop index of `run`, so raising it keeps the value from being read again as a token
  // of its own.
  ++i;
  return std::nullopt;
}

std::optional<ParserExit> LeafParser::positional(const std::string& token) {
  const ArgDef* arg = next_positional();
  if (!arg)
    return usage_error(fmt::format("unexpected argument '{}' found", shown(token)));
  if (arg->kind == ArgKind::Positional)
    ++positional_index_;
  // From here on `run` sends each token straight to this method, without looking for options.
  if (arg->kind == ArgKind::TrailingLine)
    in_line_ = true;
  return record(*arg, &token);
}

std::optional<ParserExit> LeafParser::record(const ArgDef& arg, const std::string* value) {
  ArgMatch& match = matches_[index_of(arg)];
  const bool repeats = arg.kind == ArgKind::CommaList || arg.kind == ArgKind::PositionalList ||
                       arg.kind == ArgKind::TrailingLine;
  if (match.occurrences > 0 && !repeats) {
    return usage_error(
        fmt::format("the argument '{}' cannot be used multiple times", arg_display(arg)));
  }
  // The count goes up before the value is looked at, because for a flag, which comes with a null
  // `value`, it is the whole result.
  ++match.occurrences;
  if (!value)
    return std::nullopt;
  // A comma list has its whole text checked once here, and its pieces are then stored as plain
  // strings. Splitting cannot break valid UTF-8, as a comma byte does not occur inside a longer
  // character.
  auto parsed = read_value(arg.type, *value);
  if (!parsed) {
    return usage_error(fmt::format("invalid value '{}' for '{}': {}", shown(*value),
                                   arg_display(arg), parsed.error().why));
  }
  if (arg.kind != ArgKind::CommaList) {
    match.values.push_back(std::move(*parsed));
    return std::nullopt;
  }
  // Every piece between commas is kept, empty pieces included.
  std::string_view rest = *value;
  // "a,,b" gives "a", "" and "b", and an empty text gives one empty piece. `gate_settings` depends
  // on that single piece to recognise an empty test list.
  while (true) {
    const std::size_t comma = rest.find(',');
    match.values.push_back(Value{std::string(rest.substr(0, comma))});
    if (comma == std::string_view::npos)
      break;
    rest.remove_prefix(comma + 1);
  }
  return std::nullopt;
}

// Conflicts and needs are checked in table order and stop at the first broken one, while missing
// required arguments are collected so that one message lists them together.
std::optional<ParserExit> LeafParser::check_rules() const {
  for (const ArgDef& arg : command_.args) {
    if (!given(arg.id))
      continue;
    // Declaring a conflict on one of the two arguments is enough, since both are given when it
    // matters and each given argument has its list checked.
    for (const std::string& other : arg.conflicts) {
      if (given(other)) {
        return usage_error(fmt::format("the argument '{}' cannot be used with '{}'",
                                       arg_display(arg), arg_display(*command_.find_arg(other))));
      }
    }
    // A need holds in one direction only. The id must belong to this same command, because the
    // result of `find_arg` is dereferenced for the message.
    for (const std::string& needed : arg.needs) {
      if (!given(needed)) {
        return usage_error(fmt::format("the argument '{}' requires '{}'", arg_display(arg),
                                       arg_display(*command_.find_arg(needed))));
      }
    }
  }
  std::string missing;
  for (const ArgDef& arg : command_.args) {
    // A required argument that also had a default would still be reported here, as defaults are
    // filled in later.
    if (arg.required && !given(arg.id))
      missing += fmt::format("\n  {}", arg_display(arg));
  }
  if (!missing.empty()) {
    return usage_error("the following required arguments were not provided:" + missing);
  }
  return std::nullopt;
}

std::optional<ParserExit> LeafParser::fill_defaults() {
  for (const ArgDef& arg : command_.args) {
    ArgMatch& match = matches_[index_of(arg)];
    if (match.occurrences > 0 || !arg.parser_default)
      continue;
    auto parsed = read_value(arg.type, *arg.parser_default);
    if (!parsed) {
      // The table's own defaults always parse; a failure here is a fault in the table.
      return usage_error(fmt::format("the default '{}' of '{}' does not parse", *arg.parser_default,
                                     arg_display(arg)));
    }
    // `occurrences` stays 0, so a default can still be told apart from the same value given by the
    // user.
    match.values.push_back(std::move(*parsed));
  }
  return std::nullopt;
}

std::string unknown_command_tip(const CommandDef& group, std::string_view word) {
  std::vector<std::string_view> names;
  for (const CommandDef& command : group.commands)
    names.push_back(command.name);
  // `help` is a valid word in every group without being in the table, so it joins the candidates
  // by hand.
  names.push_back("help");
  if (auto near = closest_match(word, names)) {
    return fmt::format("a similar subcommand exists: '{}'", *near);
  }
  return {};
}

bool is_help_flag(std::string_view token) {
  return token == "-h" || token == "--help";
}

// `help [COMMAND]...` below `group`: the help of the command the words lead to, or the help of
// `help` itself when -h or --help stands among the words.
ParserExit help_command(const CommandDef& root, const CommandDef& group, std::string path,
                        std::span<const std::string> words, bool colour) {
  // A help flag anywhere among the words wins, even when another word names no command.
  if (std::ranges::any_of(words, [](const std::string& word) { return is_help_flag(word); }))
    return {0, false, render_help_command_help(path, colour)};
  const CommandDef* node = &group;
  for (const std::string& word : words) {
    if (node->is_group() && word == "help")
      return {0, false, render_help_command_help(path, colour)};
    // For "help bundle create" the walk goes from the root to `bundle` and on to `create`, with
    // the path growing alongside. A command without nested ones leads nowhere, so a further word
    // after it is an error, and there is no tip to offer.
    const CommandDef* next = node->is_group() ? node->find_command(word) : nullptr;
    if (!next) {
      return command_error(*node, path, fmt::format("unrecognized subcommand '{}'", shown(word)),
                           node->is_group() ? unknown_command_tip(*node, word) : std::string());
    }
    node = next;
    path += " " + word;
  }
  // The root is recognised by address, so `root` and `group` must come from the same table.
  return {0, false, render_help(*node, path, node == &root, colour)};
}

}  // namespace

const ArgMatch& Matches::arg(std::string_view id) const {
  // Slot i of `args` belongs to entry i of the command's table, so the position found in one is
  // used for the other.
  for (std::size_t i = 0; i < command->args.size(); ++i) {
    if (command->args[i].id == id)
      return args[i];
  }
  // The conversion asks only for ids of its own command; anything else is a programming fault.
  fmt::print(stderr, "internal fault: command '{}' has no argument '{}'\n", command->name, id);
  std::abort();
}

std::optional<std::string_view> closest_match(std::string_view word,
                                              std::span<const std::string_view> candidates) {
  std::optional<std::string_view> best;
  std::size_t best_distance = 0;
  for (std::string_view candidate : candidates) {
    const std::size_t distance = edit_distance(word, candidate);
    // Close enough: at most a third of the longer word differs, and never more than three edits.
    const std::size_t longer = std::max(word.size(), candidate.size());
    // An exact match is skipped because a tip repeating the user's own word would not help.
    // "deply" for "deploy" has distance 1, and 1 * 3 <= 6 passes; a six-letter pair allows two
    // edits, and three need a length of nine.
    if (distance == 0 || distance > 3 || distance * 3 > longer)
      continue;
    // Only a strictly smaller distance replaces the best, so the earlier candidate wins a tie.
    if (!best || distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

std::variant<Matches, ParserExit> parse_args(const CommandDef& root,
                                             std::span<const std::string> args,
                                             HelpColours colours) {
  // A bare call gets the full help, but with code 2 and the colour setting of standard error,
  // unlike help that was asked for, which has code 0 and the setting of standard output.
  if (args.empty())
    return ParserExit{2, true, render_help(root, root.name, true, colours.err)};
  const CommandDef* node = &root;
  std::string path = root.name;
  Matches matches;
  std::size_t i = 0;
  while (node->is_group()) {
    const bool is_root = node == &root;
    // The words ended at a group, so there is no command to run; this is answered like a bare
    // call, with the help of the group reached.
    if (i == args.size()) {
      return ParserExit{2, true, render_help(*node, path, is_root, colours.err)};
    }
    const std::string& token = args[i];
    if (is_help_flag(token)) {
      return ParserExit{0, false, render_help(*node, path, is_root, colours.out)};
    }
    // The word is tested before the table lookup, so a nested command called "help" would never be
    // found.
    if (token == "help")
      return help_command(root, *node, path, args.subspan(i + 1), colours.out);
    if (token.size() > 1 && token.front() == '-') {
      std::vector<std::string_view> names = {"help"};
      if (is_root)
        names.push_back("version");
      std::string tip;
      if (token.starts_with("--")) {
        if (auto near = closest_match(std::string_view(token).substr(2), names)) {
          tip = fmt::format("a similar argument exists: '--{}'", *near);
        }
      }
      return command_error(*node, path, fmt::format("unexpected argument '{}' found", shown(token)),
                           tip);
    }
    const CommandDef* next = node->find_command(token);
    if (!next) {
      return command_error(*node, path, fmt::format("unrecognized subcommand '{}'", shown(token)),
                           unknown_command_tip(*node, token));
    }
    node = next;
    path += " " + token;
    matches.names.push_back(token);
    ++i;
  }
  // `i` counts the command names used up, so the leaf sees only the tokens after them.
  LeafParser leaf(*node, path, args.subspan(i), colours);
  auto parsed = leaf.run();
  if (auto* stop = std::get_if<ParserExit>(&parsed))
    return std::move(*stop);
  // This points into the definition table and does not copy the command, so the table must outlive
  // the matches; `Matches::arg` looks ids up through it.
  matches.command = node;
  matches.args = std::get<std::vector<ArgMatch>>(std::move(parsed));
  return matches;
}

}  // namespace quol::cli
