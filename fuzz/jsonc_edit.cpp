// Fuzzes in-place edits: the first bytes choose a path and a value, the rest is the document.
// When the edit succeeds, the edited text must parse and hold the new value at the path, and
// setting the same value again must leave the document's value unchanged; when it fails, the
// failure must be one of the editor's own (unparsable text, wrong kind, index past the end).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "jsonc_support.hpp"
#include "manage/formats/jsonc.hpp"

namespace {

using quol::fuzz::check;
using quol::json::Value;
namespace jsonc = quol::jsonc;

// Reads bytes from the front of the input; past the end it gives zeros.
struct Input {
  std::string_view bytes;
  std::uint8_t byte() {
    if (bytes.empty())
      return 0;
    const auto b = static_cast<std::uint8_t>(bytes.front());
    bytes.remove_prefix(1);
    return b;
  }
  std::string text(std::size_t max) {
    const std::size_t n = std::min<std::size_t>(byte() % (max + 1), bytes.size());
    std::string s(bytes.substr(0, n));
    bytes.remove_prefix(n);
    return s;
  }
};

// A value at most three levels deep, so that edits stay far below the reader's depth limit.
Value make_value(Input& in, int depth) {
  const std::uint8_t kind = in.byte();
  switch (kind % (depth >= 3 ? 6 : 8)) {
    case 0:
      return Value();
    case 1:
      return Value((kind & 0x80) != 0);
    case 2:
      return Value(static_cast<std::int64_t>(in.byte()) - 128);
    case 3: {
      std::uint64_t bits = 0;
      for (int i = 0; i < 8; ++i)
        bits = bits << 8 | in.byte();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return Value(std::isfinite(d) ? d : 0.5);
    }
    case 4:
      return Value(std::uint64_t{0xFFFFFFFFFFFFFFFF} - in.byte());
    case 5:
      return Value(in.text(6));
    case 6: {
      quol::json::Array items;
      for (int n = in.byte() % 4; n > 0; --n)
        items.push_back(make_value(in, depth + 1));
      return Value(std::move(items));
    }
    default: {
      // Distinct keys in order, like every object read from a document.
      quol::json::Object members;
      for (int n = in.byte() % 4; n > 0; --n) {
        std::string key = in.text(3);
        bool taken = false;
        for (const auto& m : members)
          taken = taken || m.key == key;
        if (!taken)
          members.push_back({std::move(key), make_value(in, depth + 1)});
      }
      std::sort(members.begin(), members.end(),
                [](const auto& a, const auto& b) { return a.key < b.key; });
      return Value(std::move(members));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{std::string_view(reinterpret_cast<const char*>(data), size)};
  std::vector<jsonc::JsonPathStep> path;
  for (int n = in.byte() % 5; n > 0; --n) {
    const std::uint8_t b = in.byte();
    if (b & 1) {
      path.push_back(jsonc::JsonPathStep::of_index((b >> 1) % 4));
    } else {
      path.push_back(jsonc::JsonPathStep::of_key(in.text(3)));
    }
  }
  const Value value = make_value(in, 0);
  const std::string_view text = in.bytes;

  const auto before = jsonc::parse_text(text);
  const auto edited = jsonc::set_value_at_path(text, path, value);
  if (!edited) {
    const quol::ErrorCode code = edited.error().code;
    check(before.has_value() == (code != quol::ErrorCode::Parse), "Parse exactly when unparsable");
    check(code == quol::ErrorCode::Parse || code == quol::ErrorCode::Schema ||
              code == quol::ErrorCode::InvalidArgument,
          "error code");
    return 0;
  }
  check(before.has_value(), "an unparsable text is never edited");
  const auto after = jsonc::parse_text(*edited);
  if (!after) {
    std::fprintf(stderr, "edited text: %s\nerror: %s\n", edited->c_str(),
                 jsonc::to_string(after.error()).c_str());
    quol::fuzz::violation("edited text parses");
  }
  const jsonc::JsoncNode* node = jsonc::lookup_path(*after, path);
  check(node != nullptr, "the path exists after the edit");
  check(quol::fuzz::same_value(jsonc::to_value(*node), value), "the path holds the new value");

  // Setting it again replaces the value with itself.
  const auto again = jsonc::set_value_at_path(*edited, path, value);
  check(again.has_value(), "a second edit succeeds");
  const auto again_root = jsonc::parse_text(*again);
  check(again_root.has_value(), "the second edit parses");
  check(quol::fuzz::same_value(jsonc::to_value(*again_root), jsonc::to_value(*after)),
        "a second edit changes nothing");
  return 0;
}
