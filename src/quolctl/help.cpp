/*
 * Builds help and usage texts from command definitions. `render_help` sorts a command's arguments
 * into sections of rows, and `render_sections` lays the rows out in two columns with one shared
 * width. Styles are added only while a row is printed, after the widths have been measured on
 * plain text. `render_usage` and `arg_display` also serve the parser's error messages, so a change
 * in them shows there too.
 */
#include "quolctl/help.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "host/unicode.hpp"

namespace quol::cli {

namespace {

constexpr std::string_view kHeading = "\x1b[1m\x1b[4m";
constexpr std::string_view kLiteral = "\x1b[1m";
constexpr std::string_view kReset = "\x1b[0m";

std::string styled(std::string_view text, std::string_view style, bool colour) {
  if (!colour)
    return std::string(text);
  return fmt::format("{}{}{}", style, text, kReset);
}

// One line of a help section: the name column (plain text, styled on output) and its help.
struct Row {
  std::string name;
  std::string help;
  std::vector<std::string> more;  // further lines under the help (possible values)
};

struct Section {
  std::string_view title;
  std::vector<Row> rows;
};

// Both list kinds get angle brackets without a look at `required`; a single positional shows as
// "<NAME>" when required and "[NAME]" when optional.
std::string positional_display(const ArgDef& arg) {
  switch (arg.kind) {
    case ArgKind::PositionalList:
    case ArgKind::TrailingLine:
      return fmt::format("<{}>...", arg.value_name);
    default:
      return arg.required ? fmt::format("<{}>", arg.value_name)
                          : fmt::format("[{}]", arg.value_name);
  }
}

// Four spaces replace a missing short form, as wide as "-x, ", so the long names line up either
// way.
std::string option_column(const ArgDef& arg) {
  std::string text = arg.short_name ? fmt::format("-{}, ", arg.short_name) : std::string("    ");
  text += "--" + arg.long_name;
  if (arg.takes_value())
    text += fmt::format(" <{}>", arg.value_name);
  return text;
}

Row option_row(const ArgDef& arg) {
  Row row{option_column(arg), arg.help, {}};
  if (arg.parser_default) {
    if (!row.help.empty())
      row.help += ' ';
    row.help += fmt::format("[default: {}]", *arg.parser_default);
  }
  if (arg.type == ValueType::Policy) {
    // The width includes the colon: "verified-only:" takes 14 columns, so "any:" is padded with
    // ten spaces to put both help texts in one column.
    std::size_t width = 0;
    for (const PolicyValue& value : kPolicyValues)
      width = std::max(width, value.name.size() + 1);
    row.more.emplace_back("Possible values:");
    for (const PolicyValue& value : kPolicyValues) {
      row.more.push_back(fmt::format(
          "- {} {}", host::unicode::pad_right(std::string(value.name) + ":", width), value.help));
    }
  }
  return row;
}

std::string render_sections(const std::vector<Section>& sections, bool colour) {
  // The widest name of all sections sets the column, counted in Unicode scalars and not bytes.
  // With a widest name of 10, further lines are indented by 2 + 10 + 2 = 14 spaces, and a name of
  // 4 is followed by 8.
  std::size_t width = 0;
  for (const Section& section : sections) {
    for (const Row& row : section.rows) {
      width = std::max(width, host::unicode::scalar_count(row.name));
    }
  }
  const std::string indent(2 + width + 2, ' ');
  std::string out;
  for (const Section& section : sections) {
    // A command without positionals still brings an empty "Arguments" section, which would
    // otherwise print as a bare heading.
    if (section.rows.empty())
      continue;
    out += fmt::format("\n{}\n", styled(fmt::format("{}:", section.title), kHeading, colour));
    for (const Row& row : section.rows) {
      // A row with nothing beside its name skips the padding, which would only leave spaces at the
      // end of the line.
      if (row.help.empty() && row.more.empty()) {
        out += fmt::format("  {}\n", styled(row.name, kLiteral, colour));
        continue;
      }
      const std::string padding(width - host::unicode::scalar_count(row.name) + 2, ' ');
      out += fmt::format("  {}{}{}\n", styled(row.name, kLiteral, colour), padding, row.help);
      for (const std::string& line : row.more)
        out += indent + line + "\n";
    }
  }
  return out;
}

}  // namespace

std::string arg_display(const ArgDef& arg) {
  if (arg.is_positional())
    return positional_display(arg);
  std::string text = "--" + arg.long_name;
  if (arg.takes_value())
    text += fmt::format(" <{}>", arg.value_name);
  return text;
}

std::string render_usage(const CommandDef& command, std::string_view path) {
  std::string usage(path);
  if (command.is_group())
    return usage + " <COMMAND>";
  usage += " [OPTIONS]";
  // Two passes put required options before positionals whatever their order in the table, as in
  // "[OPTIONS] --dir <DIR> [NAME]". Optional options are covered by "[OPTIONS]", which stands even
  // for a command that declares none, because -h is accepted too.
  for (const ArgDef& arg : command.args) {
    if (!arg.is_positional() && arg.required)
      usage.append(" ").append(arg_display(arg));
  }
  for (const ArgDef& arg : command.args) {
    if (arg.is_positional())
      usage.append(" ").append(arg_display(arg));
  }
  return usage;
}

std::string render_help(const CommandDef& command, std::string_view path, bool is_root,
                        bool colour) {
  std::string out = command.about + "\n\n";
  out += fmt::format("{} {}\n", styled("Usage:", kHeading, colour), render_usage(command, path));
  std::vector<Section> sections;
  if (command.is_group()) {
    Section commands{"Commands", {}};
    for (const CommandDef& nested : command.commands) {
      commands.rows.push_back({nested.name, nested.about, {}});
    }
    // `help` is not an entry of the table; the parser recognises the word itself, so its row is
    // added by hand.
    commands.rows.push_back({"help", std::string(kHelpCommandAbout), {}});
    sections.push_back(std::move(commands));
  }
  Section arguments{"Arguments", {}};
  Section options{"Options", {}};
  for (const ArgDef& arg : command.args) {
    if (arg.is_positional()) {
      arguments.rows.push_back({positional_display(arg), arg.help, {}});
    } else {
      options.rows.push_back(option_row(arg));
    }
  }
  options.rows.push_back({"-h, --help", "Print help", {}});
  if (is_root)
    options.rows.push_back({"-V, --version", "Print version", {}});
  sections.push_back(std::move(arguments));
  sections.push_back(std::move(options));
  return out + render_sections(sections, colour);
}

std::string render_help_command_help(std::string_view parent_path, bool colour) {
  std::string out = std::string(kHelpCommandAbout) + "\n\n";
  out += fmt::format("{} {} help [COMMAND]...\n", styled("Usage:", kHeading, colour), parent_path);
  return out +
         render_sections({{"Arguments", {{"[COMMAND]...", "Print help for the subcommand(s)", {}}}},
                          {"Options", {{"-h, --help", "Print help", {}}}}},
                         colour);
}

}  // namespace quol::cli
