#include "pk36/request_text.h"

#include <cstddef>

#include <json/reader.h>
#include <json/value.h>

namespace pk36 {
namespace {

// Json::Reader's tokens, split as it splits them: its tokenizer reads the
// same tokens from a position whatever it is parsing, so a copy of it walks
// the text token by token in step with the reader.
enum class Token {
  kObjectBegin,
  kObjectEnd,
  kArrayBegin,
  kArrayEnd,
  kString,
  kScalar,  // a number, true, false or null
  kComma,
  kColon,
  kComment,
  kEnd,    // the text's end or a zero byte
  kError,  // a token the reader fails on, consumed as far as it reads it
};

// jsoncpp's Value keeps a key's length in 30 bits and cuts a key this long
// or longer; code 310 refuses such a text.
constexpr std::size_t kKeyLengthLimit = std::size_t{1} << 30;

constexpr unsigned kHighSurrogateFirst = 0xD800;
constexpr unsigned kHighSurrogateLast = 0xDBFF;
constexpr unsigned kLastOneByteCodePoint = 0x7F;
constexpr unsigned kLastTwoByteCodePoint = 0x7FF;
constexpr int kEscapeDigits = 4;
constexpr int kUnicodeEscape = 2 + kEscapeDigits;  // `\uXXXX`
constexpr int kSurrogateBytes = 4;                 // the pair's code point in UTF-8

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of the four hex digits at p, or false if they are not that.
bool hex_digits(const char* p, const char* end, unsigned& value) {
  if (end - p < kEscapeDigits) return false;
  value = 0;
  for (int i = 0; i < kEscapeDigits; ++i) {
    const char c = p[i];
    unsigned digit;
    if (is_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    value = value * 16 + digit;
  }
  return true;
}

// The length of a string's content [p, end) once the reader has decoded its
// escapes, for a content that decodes; for one that does not (the reader
// fails on it), some length.
std::size_t decoded_length(const char* p, const char* end) {
  std::size_t length = 0;
  while (p != end) {
    const char c = *p++;
    if (c != '\\' || p == end || *p != 'u') {
      if (c == '\\' && p != end) ++p;
      ++length;
      continue;
    }
    unsigned code;
    if (!hex_digits(++p, end, code)) return length;
    p += kEscapeDigits;
    if (code >= kHighSurrogateFirst && code <= kHighSurrogateLast) {
      // `\uD8xx\uXXXX`: the reader takes any four digits as the second half.
      if (end - p < kUnicodeEscape) return length;
      p += kUnicodeEscape;
      length += kSurrogateBytes;
    } else {
      length += code <= kLastOneByteCodePoint ? 1 : code <= kLastTwoByteCodePoint ? 2 : 3;
    }
  }
  return length;
}

// Json::Reader's tokenizer, character for character.
class Tokens {
 public:
  Tokens(const char* text, int len) : current_(text), end_(text + len) {}

  Token next() {
    skip_spaces();
    start_ = current_;
    const char c = next_char();
    switch (c) {
      case '{':
        return Token::kObjectBegin;
      case '}':
        return Token::kObjectEnd;
      case '[':
        return Token::kArrayBegin;
      case ']':
        return Token::kArrayEnd;
      case ',':
        return Token::kComma;
      case ':':
        return Token::kColon;
      case '"':
        return string() ? Token::kString : Token::kError;
      case '/':
        return comment() ? Token::kComment : Token::kError;
      case 't':
        return match("rue") ? Token::kScalar : Token::kError;
      case 'f':
        return match("alse") ? Token::kScalar : Token::kError;
      case 'n':
        return match("ull") ? Token::kScalar : Token::kError;
      case '\0':
        return Token::kEnd;
      default:
        if (c != '-' && !is_digit(c)) return Token::kError;
        number();
        return Token::kScalar;
    }
  }

  // The next token that is not a comment.
  Token next_value_token() {
    Token token = next();
    while (token == Token::kComment) token = next();
    return token;
  }

  // An array that opened with nothing but spaces before its `]` is empty;
  // a comment there is read as a missing value.
  bool empty_array() {
    skip_spaces();
    if (current_ == end_ || *current_ != ']') return false;
    next();
    return true;
  }

  // The last token read is a string (a key): what the reader makes of it.
  bool key_is_empty() const { return current_ - start_ == 2; }
  bool key_too_long() const {
    const char* content = start_ + 1;
    const char* content_end = current_ - 1;
    return static_cast<std::size_t>(content_end - content) >= kKeyLengthLimit &&
           decoded_length(content, content_end) >= kKeyLengthLimit;
  }

 private:
  char next_char() { return current_ == end_ ? '\0' : *current_++; }

  void skip_spaces() {
    while (current_ != end_ &&
           (*current_ == ' ' || *current_ == '\t' || *current_ == '\r' || *current_ == '\n')) {
      ++current_;
    }
  }

  // The rest of a keyword whose first letter was read; on a mismatch only
  // that letter is consumed.
  template <std::size_t N>
  bool match(const char (&rest)[N]) {
    constexpr std::ptrdiff_t length = N - 1;
    if (end_ - current_ < length) return false;
    for (std::ptrdiff_t i = 0; i < length; ++i) {
      if (current_[i] != rest[i]) return false;
    }
    current_ += length;
    return true;
  }

  bool string() {
    char c = '\0';
    while (current_ != end_) {
      c = next_char();
      if (c == '\\') {
        next_char();
      } else if (c == '"') {
        break;
      }
    }
    return c == '"';
  }

  // After a `/`: the character after it is consumed whatever it is.
  bool comment() {
    const char kind = next_char();
    if (kind == '/') {
      while (current_ != end_) {
        const char c = next_char();
        if (c == '\n') break;
        if (c == '\r') {
          if (current_ != end_ && *current_ == '\n') ++current_;
          break;
        }
      }
      return true;
    }
    if (kind != '*') return false;
    // Unclosed, it still ends well if the text's last character is `/`.
    while (end_ - current_ > 1) {
      const char c = next_char();
      if (c == '*' && *current_ == '/') break;
    }
    return next_char() == '/';
  }

  // Digits, a fraction and an exponent, each part optional; the reader
  // judges the number later, and fails there before it nests any deeper.
  void number() {
    const char* p = current_;
    char c = '0';
    auto advance = [&] { c = (current_ = p) < end_ ? *p++ : '\0'; };
    while (is_digit(c)) advance();
    if (c == '.') {
      advance();
      while (is_digit(c)) advance();
    }
    if (c == 'e' || c == 'E') {
      advance();
      if (c == '+' || c == '-') advance();
      while (is_digit(c)) advance();
    }
  }

  const char* current_;
  const char* const end_;
  const char* start_ = nullptr;
};

// Json::Reader's nesting without its values: a level per array or object
// open, each an explicit entry here rather than a frame of its own, so that
// a text past the bound is refused by a return, never by an unwinding. Each
// step follows the reader's readObject, readArray and readValue; where the
// reader fails on the structure the gauge stops. Where it fails on a value
// (a number it cannot read, a bad escape) the gauge reads on, which can only
// take it deeper than the reader, which then nests no further. The two must
// stay in step: fuzz_request_text compares them on any text, and the suite's
// table of the reader's quirks holds each one. The gauge allocates nothing,
// so no failed allocation can cut its reading short.
class Gauge {
 public:
  Gauge(const char* text, int len) : tokens_(text, len) {}

  bool within() {
    for (;;) {
      if (open_ == kMaxRequestDepth) return false;  // the next value is one level too deep
      Step step = value(tokens_.next_value_token());
      while (step == Step::kComplete) {
        if (open_ == 0) return true;  // what follows the top-level value is not read
        Level& level = levels_[open_ - 1];
        step = level.object ? after_member(level) : after_element();
        if (step == Step::kComplete) --open_;
      }
      if (step == Step::kRefused) return false;
    }
  }

 private:
  // What the reader does next: read a value one level deeper, take the
  // value just read (an array or object closed, or a plain value) as
  // complete, or fail.
  enum class Step { kValue, kComplete, kRefused };

  struct Level {
    bool object;
    bool key_empty;  // the object's last key, which an `}` may follow without a member
  };

  Step value(Token token) {
    switch (token) {
      case Token::kString:
      case Token::kScalar:
        return Step::kComplete;
      case Token::kArrayBegin:
        if (tokens_.empty_array()) return Step::kComplete;
        levels_[open_++] = Level{false, false};
        return Step::kValue;
      case Token::kObjectBegin: {
        levels_[open_++] = Level{true, true};
        const Step step = members(levels_[open_ - 1]);
        if (step == Step::kComplete) --open_;
        return step;
      }
      default:
        return Step::kRefused;
    }
  }

  // At a member's key, or the object's end. A key of 1 GiB or more, which
  // jsoncpp's Value would cut, is refused.
  Step members(Level& level) {
    const Token token = tokens_.next_value_token();
    if (token == Token::kObjectEnd && level.key_empty) return Step::kComplete;
    if (token != Token::kString || tokens_.key_too_long()) return Step::kRefused;
    level.key_empty = tokens_.key_is_empty();
    return tokens_.next() == Token::kColon ? Step::kValue : Step::kRefused;
  }

  // After a member's value: a comment there makes the reader take any one
  // token after it as the separator.
  Step after_member(Level& level) {
    Token token = tokens_.next();
    if (token != Token::kObjectEnd && token != Token::kComma && token != Token::kComment) {
      return Step::kRefused;
    }
    if (token == Token::kComment) token = tokens_.next_value_token();
    return token == Token::kObjectEnd ? Step::kComplete : members(level);
  }

  Step after_element() {
    const Token token = tokens_.next_value_token();
    if (token == Token::kArrayEnd) return Step::kComplete;
    return token == Token::kComma ? Step::kValue : Step::kRefused;
  }

  Tokens tokens_;
  Level levels_[kMaxRequestDepth] = {};
  int open_ = 0;  // arrays and objects open
};

}  // namespace

bool nests_within_bound(const char* text, int len) {
  if (text == nullptr || len < 0) return false;
  return Gauge(text, len).within();
}

bool parses_as_request(const char* text, int len) {
  if (!nests_within_bound(text, len)) return false;
  try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::Reader reader;
#pragma GCC diagnostic pop
    Json::Value root;
    if (!reader.parse(text, text + len, root, true)) return false;
    return root.isObject() || root.isNull();
  } catch (...) {
    return false;
  }
}

}  // namespace pk36
