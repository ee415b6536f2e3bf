/*
 * Turns the bytes of a KeyValues text into a tree of VdfValue and looks texts up in that tree. The
 * Tokenizer cuts the input into tokens and counts lines; the Parser pulls them through a one-token
 * look-ahead slot and builds blocks on a stack of frames, appending a block to its parent when its
 * brace closes. The first problem ends the parse with an error that carries its line. Lookups walk
 * the finished tree, which owns its strings and no longer needs the input.
 */
#include "manage/formats/vdf.hpp"

#include <fmt/format.h>

#include <utility>

#include "host/unicode.hpp"

namespace quol::vdf {
namespace {

// Quoted strings and bare words both become Text, so the parser cannot tell them apart. End is an
// ordinary token, returned again on each further call.
enum class TokenKind { End, Text, Open, Close, Conditional };

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;  // decoded text of a quoted string or bare word
  // The line the token starts on; a string running over several lines keeps the line of its
  // opening quote.
  std::size_t line = 0;
};

Error vdf_error(std::size_t line, std::string_view problem) {
  return util::error_from_parse(fmt::format("VDF line {}: {}", line, problem));
}

// Text that is not valid UTF-8 goes through lossy_utf8 instead of failing, so one odd byte does
// not cost the whole file.
std::string decoded(std::string&& bytes) {
  if (host::unicode::is_valid_utf8(bytes))
    return std::move(bytes);
  return host::unicode::lossy_utf8(bytes);
}

// "[" is not in the set, so a word such as a[b] stays whole. "//" also ends a word but takes two
// bytes to see, so bare_word tests for it.
bool ends_bare_word(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '{' || c == '}';
}

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text) {}

  Result<Token> next() {
    skip_space_and_comments();
    Token token;
    token.line = line_;
    if (pos_ >= text_.size())
      return token;
    const char c = text_[pos_];
    switch (c) {
      case '{':
        ++pos_;
        token.kind = TokenKind::Open;
        return token;
      case '}':
        ++pos_;
        token.kind = TokenKind::Close;
        return token;
      case '[': {
        // A platform conditional: dropped up to its "]", which must be on the same line.
        const std::size_t end = text_.find_first_of("]\n", pos_);
        // The search stops at whichever comes first, "]" or the end of the line. With "[$WIN32]"
        // at offset 10 it finds 17, and reading goes on at 18.
        if (end == std::string_view::npos || text_[end] == '\n') {
          return std::unexpected(vdf_error(line_, "unclosed conditional '['"));
        }
        pos_ = end + 1;
        token.kind = TokenKind::Conditional;
        return token;
      }
      case '"':
        return quoted(std::move(token));
      default:
        // At least one byte is consumed here: white space and "//" were skipped above, and quotes
        // and braces have their own cases, so no empty word comes back.
        return bare_word(std::move(token));
    }
  }

 private:
  void skip_space_and_comments() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        // Stops on the newline, not after it, so that the next turn of the loop counts the line.
        const std::size_t eol = text_.find('\n', pos_);
        pos_ = eol == std::string_view::npos ? text_.size() : eol;
      } else {
        return;
      }
    }
  }

  Result<Token> quoted(Token token) {
    std::string bytes;
    ++pos_;  // the opening quote
    while (true) {
      const std::size_t stop = text_.find_first_of("\"\\\n", pos_);
      if (stop == std::string_view::npos)
        break;
      bytes.append(text_.substr(pos_, stop - pos_));
      pos_ = stop + 1;
      const char c = text_[stop];
      if (c == '"') {
        token.kind = TokenKind::Text;
        token.text = decoded(std::move(bytes));
        return token;
      }
      if (c == '\n') {
        bytes += '\n';
        ++line_;
        continue;
      }
      // A backslash and the byte after it.
      if (pos_ >= text_.size())
        break;
      // Stepping over the escaped byte here keeps the quote in \" from ending the string.
      const char e = text_[pos_++];
      switch (e) {
        case '"':
          bytes += '"';
          break;
        case '\\':
          bytes += '\\';
          break;
        case 'n':
          bytes += '\n';
          break;
        case 'r':
          bytes += '\r';
          break;
        case 't':
          bytes += '\t';
          break;
        // An unknown escape keeps its backslash: C:\Games reads as written, while the \n in C:\new
        // becomes a newline.
        default:
          bytes += '\\';
          bytes += e;
          // This newline is already consumed, so the search above will not see it and count it.
          if (e == '\n')
            ++line_;
          break;
      }
    }
    return std::unexpected(vdf_error(token.line, "unterminated string"));
  }

  Token bare_word(Token token) {
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (ends_bare_word(c))
        break;
      if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/')
        break;
      ++pos_;
    }
    token.kind = TokenKind::Text;
    token.text = decoded(std::string(text_.substr(start, pos_ - start)));
    return token;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

// The block parser with one token of look-ahead. Nested blocks are kept on an explicit stack
// rather than the call stack, and their depth is bounded.
class Parser {
 public:
  explicit Parser(std::string_view text) : tokens_(text) {}

  Result<VdfValue> parse() {
    // frames_[0] is the top level, which no brace opened; each further frame is a braced block
    // waiting to be appended to the one below it under `key`.
    frames_.push_back(Frame{});
    while (true) {
      Token token = QUOL_TRY(take());
      switch (token.kind) {
        case TokenKind::End:
          // A frame above the top level is a brace still open; the error names the line of the
          // innermost one.
          if (frames_.size() > 1) {
            return std::unexpected(vdf_error(frames_.back().open_line, "'{' is never closed"));
          }
          return VdfValue{std::move(frames_.front().block)};
        case TokenKind::Conditional:
          break;
        case TokenKind::Open:
          return std::unexpected(vdf_error(token.line, "'{' without a key"));
        case TokenKind::Close: {
          if (frames_.size() == 1)
            return std::unexpected(vdf_error(token.line, "unexpected '}'"));
          Frame done = std::move(frames_.back());
          frames_.pop_back();
          // The parent gains its entry only now, yet file order holds, since nothing is added to a
          // parent while a child block is open.
          frames_.back().block.entries.push_back(
              VdfEntry{std::move(done.key), VdfValue{std::move(done.block)}});
          QUOL_TRY(skip_conditionals());
          break;
        }
        case TokenKind::Text:
          QUOL_TRY(read_entry(std::move(token)));
          break;
      }
    }
  }

 private:
  struct Frame {
    VdfBlock block;
    std::string key;
    std::size_t open_line = 0;
  };

  Result<Token> take() {
    if (ahead_) {
      Token token = std::move(*ahead_);
      ahead_.reset();
      return token;
    }
    return tokens_.next();
  }

  // Fills the look-ahead slot and drops conditionals from it.
  Result<void> skip_conditionals() {
    // On success the slot holds a token that is not a conditional, possibly End, and the next
    // take() returns it.
    while (true) {
      if (!ahead_)
        ahead_ = QUOL_TRY(tokens_.next());
      if (ahead_->kind != TokenKind::Conditional)
        return {};
      ahead_.reset();
    }
  }

  // The key has been read; reads its value, or opens a nested block for it.
  Result<void> read_entry(Token key) {
    QUOL_TRY(skip_conditionals());
    Token value = QUOL_TRY(take());
    switch (value.kind) {
      case TokenKind::End:
        return std::unexpected(
            vdf_error(key.line, fmt::format("key \"{}\" has no value", key.text)));
      case TokenKind::Close:
        return std::unexpected(
            vdf_error(value.line, fmt::format("key \"{}\" has no value", key.text)));
      case TokenKind::Text:
        frames_.back().block.entries.push_back(
            VdfEntry{std::move(key.text), VdfValue{std::move(value.text)}});
        return skip_conditionals();
      case TokenKind::Open:
        // frames_ also counts the top level: with 255 blocks open its size is 256 and one more
        // fits; with 256 open it is 257 and the brace is refused.
        if (frames_.size() > kMaxVdfDepth) {
          return std::unexpected(vdf_error(
              value.line, fmt::format("blocks nested more than {} levels deep", kMaxVdfDepth)));
        }
        frames_.push_back(Frame{{}, std::move(key.text), value.line});
        return {};
      case TokenKind::Conditional:
        break;  // skip_conditionals leaves none waiting
    }
    return {};
  }

  Tokenizer tokens_;
  std::optional<Token> ahead_;
  std::vector<Frame> frames_;
};

// Folds only A to Z, whatever the locale; other bytes, accented letters included, must match
// exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

}  // namespace

Result<VdfValue> parse(std::string_view bytes) {
  // Left in place, the mark would be read as a bare word and become the first key, with the real
  // key as its value.
  if (bytes.size() >= 3 && bytes.starts_with("\xEF\xBB\xBF"))
    bytes.remove_prefix(3);
  return Parser(bytes).parse();
}

// The pointer returned leads into `value`, so it lasts only as long as that tree stays unchanged.
const VdfValue* block_get(const VdfValue& value, std::string_view key) {
  const VdfBlock* block = value.as_block();
  if (block == nullptr)
    return nullptr;
  for (const VdfEntry& entry : block->entries) {
    if (equal_ignoring_ascii_case(entry.key, key))
      return &entry.value;
  }
  return nullptr;
}

std::optional<std::string> string_at_path(const VdfValue& value,
                                          std::span<const std::string_view> keys) {
  const VdfValue* at = &value;
  for (std::string_view key : keys) {
    // Only the first match is followed: when it lacks the next key, a later duplicate that has it
    // is not tried.
    at = block_get(*at, key);
    if (at == nullptr)
      return std::nullopt;
  }
  if (const std::string* text = at->as_text())
    return *text;
  return std::nullopt;
}

}  // namespace quol::vdf
