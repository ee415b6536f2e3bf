// Fuzzes the JSON-with-comments reader: any bytes either fail with a well-placed error or give a
// tree whose spans and delimiters point at the right bytes, whose value survives being written
// in the module's layout and read back, and whose strict check runs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "jsonc_support.hpp"
#include "manage/formats/jsonc.hpp"

namespace {

using quol::fuzz::check;
namespace jsonc = quol::jsonc;

// Checks one node and then its children by recursion. The spans are half-open byte ranges, so text
// must be the very string they were measured in.
void check_node(const jsonc::JsoncNode& node, std::string_view text) {
  // A span is never empty, which also makes the front and back calls below valid.
  check(node.start < node.end && node.end <= text.size(), "span inside the text");
  const std::string_view source = jsonc::node_source_text(node, text);
  switch (node.kind()) {
    case jsonc::NodeKind::Null:
      check(source == "null", "null span");
      break;
    case jsonc::NodeKind::Bool:
      check(source == (*node.as_bool() ? "true" : "false"), "bool span");
      break;
    case jsonc::NodeKind::Number:
      // The number's own spelling is kept: 1.50 must not turn into 1.5.
      check(source == node.as_number()->text, "number keeps its text");
      break;
    case jsonc::NodeKind::String:
      check(source.size() >= 2 && source.front() == '"' && source.back() == '"', "string span");
      break;
    case jsonc::NodeKind::Array:
      check(source.front() == '[' && source.back() == ']', "array span");
      for (const jsonc::JsoncItem& item : *node.as_array()) {
        check_node(item.node, text);
        // The delimiter is the byte that ends the item, a comma or the array's closing bracket. In
        // "[1, 2]" the first item spans 1 to 2 with its comma at 2, the second spans 4 to 5 with
        // the bracket at 5, and the array ends at 6. Space may lie between an item and its
        // delimiter, hence >= and not equality.
        check(item.delimiter >= item.node.end && item.delimiter < node.end, "item delimiter");
        check(text[item.delimiter] == (item.comma ? ',' : ']'), "item delimiter byte");
      }
      break;
    case jsonc::NodeKind::Object:
      check(source.front() == '{' && source.back() == '}', "object span");
      for (const jsonc::JsoncMember& m : *node.as_object()) {
        // The key range includes both quotes and key_end is one past the closing one. In {"a":1}
        // the key runs from 1 to 4, the colon is at 4, the value starts at 5 and the brace that
        // delimits it is at 6.
        check(text[m.key_start] == '"' && text[m.key_end - 1] == '"', "key quotes");
        check(m.key_end <= m.colon && text[m.colon] == ':', "colon");
        check(m.colon < m.node.start, "value after the colon");
        check_node(m.node, text);
        check(m.delimiter >= m.node.end && m.delimiter < node.end, "member delimiter");
        check(text[m.delimiter] == (m.comma ? ',' : '}'), "member delimiter byte");
        // Only asks that some member is found, so a repeated key need not lead back to this one.
        check(jsonc::object_get(node, m.key) != nullptr, "object_get finds every key");
      }
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto doc = jsonc::parse_bytes(bytes);
  if (!doc) {
    const jsonc::JsoncError& e = doc.error();
    // An offset equal to size is allowed, for errors found at the end of the input.
    check(e.offset <= size, "error offset inside the input");
    // The line and column are those of the offset, in the text the error was made for.
    const std::string_view text = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
    check(jsonc::JsoncError::at(text, e.offset, e.message) == e, "error position");
    check(!jsonc::to_string(e).empty(), "error display");
    return 0;
  }
  const std::string& text = doc->text;
  // Spans index the text held by the parsed document, not the raw input, so the input bytes must
  // not be passed here.
  check_node(doc->root, text);
  (void)jsonc::check_strict_json(doc->root, text);
  const quol::json::Value value = jsonc::to_value(doc->root);
  const std::string written = jsonc::format_value(value, "  ");
  const auto reread = jsonc::parse_to_value(written);
  check(reread.has_value(), "written value parses");
  // Plain equality would be too strict: a double 2.0 is written as 2 and comes back as an integer.
  check(quol::fuzz::same_value(*reread, value), "written value reads back equal");
  return 0;
}
