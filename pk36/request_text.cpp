#include "pk36/request_text.h"

#include <memory>

#include <json/reader.h>
#include <json/value.h>

namespace pk36 {

// Json::Reader recurses once per level and cannot be bounded: its limit of
// 1,000 levels is compiled into jsoncpp, far past what a small thread stack
// holds. jsoncpp's CharReader is the same recursive reader with a limit of
// its own, and set as below it reads Json::Reader's language but for three
// tokens: it takes `+1` as a number, reads `-I` and `+I` as one token where
// Json::Reader reads two, and throws on a key of 1 GiB or more. At each of these
// Json::Reader fails before it nests any further, so the CharReader nests at
// least as deep as Json::Reader on every text and exactly as deep on every
// text Json::Reader accepts. It thus measures the depth, stopping itself at
// the bound, and Json::Reader still decides, as before, whether a text
// parses. A hand-written scan would have to copy every quirk of the reader's
// grammar (after a member's comment it skips any one token) to be right.
//
// Only a parse that got through says the whole text was measured. One that
// failed may have stopped anywhere: at a syntax error, or where an allocation
// failed without a throw (libstdc++'s `>>` into a double catches bad_alloc
// and fails the stream, which the CharReader reports as a bad number), and
// Json::Reader, reading later with memory available, would go on past that
// point. Every request Json::Reader accepts the CharReader accepts too (the
// three tokens differ only where Json::Reader fails, or at a top-level `-I`,
// which is no request; a key of 1 GiB is refused either way), so refusing a
// failed parse refuses no request.
bool nests_within_bound(const char* text, int len) {
  // Every setting of the CharReader, written out, so that none rests on a
  // default of jsoncpp's; booleans as 0 and 1.
  struct Setting {
    const char* key;
    int value;
  };
  static constexpr Setting kSettings[] = {
      {"collectComments", 0},  // comments change no nesting
      {"allowComments", 1},
      {"allowTrailingCommas", 0},
      {"strictRoot", 0},
      {"allowDroppedNullPlaceholders", 0},
      {"allowNumericKeys", 0},
      {"allowSingleQuotes", 0},
      {"stackLimit", kMaxRequestDepth},
      {"failIfExtra", 0},
      {"rejectDupKeys", 0},
      {"allowSpecialFloats", 0},
      {"skipBom", 0},
  };
  Json::CharReaderBuilder builder;
  for (const Setting& setting : kSettings) builder[setting.key] = setting.value;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  try {
    return reader->parse(text, text + len, &root, nullptr);
  } catch (const Json::RuntimeError&) {
    return false;  // past the bound
  }
}

bool parses_as_request(const char* text, int len) {
  try {
    if (!nests_within_bound(text, len)) return false;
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
