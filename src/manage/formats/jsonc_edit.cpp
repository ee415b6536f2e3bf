// In-place edits of JSON-with-comments texts: one value is replaced or inserted by planning a few
// text edits on the parsed tree, so every other byte of the file stays as it was.
#include <algorithm>

#include <fmt/format.h>

#include "manage/formats/jsonc.hpp"
#include "manage/formats/jsonc_internal.hpp"

namespace quol::jsonc {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view kind_name(NodeKind kind) {
  switch (kind) {
    case NodeKind::Null:
      return "null";
    case NodeKind::Bool:
      return "bool";
    case NodeKind::Number:
      return "number";
    case NodeKind::String:
      return "string";
    case NodeKind::Array:
      return "array";
    case NodeKind::Object:
      return "object";
  }
  return "value";
}

// The planner's view of the text: its line ends and the layout helpers.
struct Planner {
  std::string_view text;
  std::string_view eol;
  std::vector<TextEdit> plan;

  std::size_t line_start(std::size_t offset) const {
    const std::size_t lf = text.substr(0, offset).rfind('\n');
    return lf == std::string_view::npos ? 0 : lf + 1;
  }

  // The spaces and tabs that begin the line holding `offset`.
  std::string line_indent(std::size_t offset) const {
    const std::size_t start = line_start(offset);
    std::size_t end = start;
    while (end < text.size() && is_blank(text[end]))
      ++end;
    return std::string(text.substr(start, end - start));
  }

  // The text from the start of the line to `offset` when it is only spaces and tabs.
  std::optional<std::string> indent_before(std::size_t offset) const {
    const std::string_view before = text.substr(line_start(offset), offset - line_start(offset));
    if (!std::all_of(before.begin(), before.end(), is_blank))
      return std::nullopt;
    return std::string(before);
  }

  // `format_value` with the document's line ends.
  std::string render_value(const json::Value& value, std::string_view indent) const {
    std::string formatted = format_value(value, indent);
    if (eol == "\n")
      return formatted;
    std::string out;
    out.reserve(formatted.size() + formatted.size() / 8);
    for (const char c : formatted) {
      if (c == '\n') {
        out += eol;
      } else {
        out += c;
      }
    }
    return out;
  }

  // Where a new last entry goes after `anchor`: after a line comment that ends the line, before
  // the line break; otherwise at the anchor itself.
  std::size_t insertion_point(std::size_t anchor) const {
    std::size_t p = anchor;
    while (p < text.size() && is_blank(text[p]))
      ++p;
    if (text.substr(p, 2) == "//") {
      const std::size_t stop = text.find_first_of("\n\r", p);
      p = stop == std::string_view::npos ? text.size() : stop;
    }
    if (p == text.size() || text[p] == '\n' || text[p] == '\r')
      return p;
    return anchor;
  }

  void insert(std::size_t at, std::string s) { plan.push_back(TextEdit{std::move(s), at, at}); }

  // Adds an entry after the last one of a non-empty container, keeping its comma and line style.
  // `entry_start` is where the last entry begins (its key, or its value in an array), `entry`
  // renders the new entry at a given indentation.
  template <typename Entry, typename Render>
  void append_after(const Entry& last, std::size_t entry_start, Render entry) {
    const std::size_t anchor = last.comma ? last.delimiter + 1 : last.node.end;
    if (auto own_line = indent_before(entry_start)) {
      if (!last.comma)
        insert(last.node.end, ",");
      insert(insertion_point(anchor),
             fmt::format("{}{}{}{}", eol, *own_line, entry(*own_line), last.comma ? "," : ""));
    } else {
      const std::string indent = line_indent(entry_start);
      if (last.comma) {
        insert(anchor, fmt::format(" {},", entry(indent)));
      } else {
        insert(anchor, fmt::format(", {}", entry(indent)));
      }
    }
  }

  bool only_whitespace_between(const JsoncNode& container) const {
    const std::string_view inner =
        text.substr(container.start + 1, container.end - container.start - 2);
    return inner.find_first_not_of(" \t\r\n") == std::string_view::npos;
  }

  void insert_member(const JsoncNode& object, const std::string& key, const json::Value& value) {
    const auto member = [&](std::string_view indent) {
      return fmt::format("{}: {}", json_string(key), render_value(value, indent));
    };
    const auto& members = *object.as_object();
    if (!members.empty()) {
      append_after(members.back(), members.back().key_start, member);
      return;
    }
    const std::string base = line_indent(object.start);
    const std::string indent = base + "  ";
    const std::size_t close = object.end - 1;
    const std::string block = fmt::format("{}{}{}{}{}", eol, indent, member(indent), eol, base);
    if (only_whitespace_between(object)) {
      plan.push_back(TextEdit{block, object.start + 1, close});
    } else if (indent_before(close)) {
      insert(line_start(close), fmt::format("{}{}{}", indent, member(indent), eol));
    } else {
      insert(close, block);
    }
  }

  void append_element(const JsoncNode& array, const json::Value& value) {
    const auto element = [&](std::string_view indent) { return render_value(value, indent); };
    const auto& items = *array.as_array();
    if (!items.empty()) {
      append_after(items.back(), items.back().node.start, element);
      return;
    }
    const std::string rendered = render_value(value, line_indent(array.start));
    if (only_whitespace_between(array)) {
      plan.push_back(TextEdit{rendered, array.start + 1, array.end - 1});
    } else {
      insert(array.end - 1, rendered);
    }
  }
};

// The value to insert where the path goes on beyond what exists: `value` wrapped, from the last
// remaining step back to the first, in one-member objects and one-element lists.
Result<json::Value> wrap_for_path(std::span<const JsonPathStep> remaining, json::Value value) {
  for (auto it = remaining.rbegin(); it != remaining.rend(); ++it) {
    if (it->kind == JsonPathStep::Kind::Key) {
      value = json::Value(json::Object{json::Member{it->key, std::move(value)}});
    } else if (it->index == 0) {
      value = json::Value(json::Array{std::move(value)});
    } else {
      return std::unexpected(util::invalid_argument(
          fmt::format("index [{}] is past the end of a new list", it->index)));
    }
  }
  return value;
}

Result<void> plan_set(Planner& planner, const JsoncNode& root, std::span<const JsonPathStep> steps,
                      const json::Value& value) {
  const JsoncNode* node = &root;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const JsonPathStep& step = steps[i];
    const auto rest = steps.subspan(i + 1);
    if (step.kind == JsonPathStep::Kind::Key) {
      if (node->kind() != NodeKind::Object) {
        return std::unexpected(
            util::error_new(ErrorCode::Schema,
                            fmt::format("cannot set '{}': the value there is a {}, not an object",
                                        step.key, kind_name(node->kind()))));
      }
      if (const JsoncNode* next = object_get(*node, step.key)) {
        node = next;
        continue;
      }
      planner.insert_member(*node, step.key, QUOL_TRY(wrap_for_path(rest, value)));
      return {};
    }
    const auto* items = node->as_array();
    if (items == nullptr) {
      return std::unexpected(util::error_new(
          ErrorCode::Schema, fmt::format("cannot set [{}]: the value there is a {}, not a list",
                                         step.index, kind_name(node->kind()))));
    }
    if (step.index < items->size()) {
      node = &(*items)[step.index].node;
    } else if (step.index == items->size()) {
      planner.append_element(*node, QUOL_TRY(wrap_for_path(rest, value)));
      return {};
    } else {
      return std::unexpected(util::invalid_argument(
          fmt::format("index [{}] is past the end of a list of {}", step.index, items->size())));
    }
  }
  planner.plan.push_back(TextEdit{planner.render_value(value, planner.line_indent(node->start)),
                                  node->start, node->end});
  return {};
}

}  // namespace

std::string apply_edits(std::string_view text, std::span<const TextEdit> plan) {
  std::vector<std::size_t> order(plan.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (plan[a].start != plan[b].start)
      return plan[a].start > plan[b].start;
    return a > b;
  });
  std::string out(text);
  for (const std::size_t i : order) {
    const TextEdit& edit = plan[i];
    out.replace(edit.start, edit.end - edit.start, edit.text);
  }
  return out;
}

Result<std::string> set_value_at_path(std::string_view text, std::span<const JsonPathStep> steps,
                                      const json::Value& value) {
  auto root = parse_text(text);
  if (!root) {
    return std::unexpected(not_valid_json(root.error()));
  }
  Planner planner{text, text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n", {}};
  QUOL_TRY(plan_set(planner, *root, steps, value));
  return apply_edits(text, planner.plan);
}

}  // namespace quol::jsonc
