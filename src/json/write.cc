// Writing JSON text: escaping, numbers, sorted members and records.
#include "json/write.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <vector>

#include "base/hex.h"
#include "base/utf8.h"

namespace pw::json {
namespace {

// 0: copied as is; 1: needs an escape; 2: first byte of a multi-byte sequence.
constexpr unsigned char kClass[256] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x00
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x10
    0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x20 " &
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0,  // 0x30 < >
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x40
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,  // 0x50 backslash
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x60
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x70
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 0x80..0xff
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
};

void AppendUnicodeEscape(std::string& out, unsigned code) {
  char buf[6] = {'\\',
                 'u',
                 kHexDigits[(code >> 12) & 0xf],
                 kHexDigits[(code >> 8) & 0xf],
                 kHexDigits[(code >> 4) & 0xf],
                 kHexDigits[code & 0xf]};
  out.append(buf, 6);
}

bool AppendSorted(std::string& out, const Object& members);

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  size_t run = 0;  // start of the pending run of bytes copied unchanged
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const unsigned char cls = kClass[c];
    if (cls == 0) {
      ++i;
      continue;
    }
    if (cls == 2) {
      char32_t cp = 0;
      const size_t len = utf8::DecodeSequence(s, i, &cp);
      // Valid sequences join the run, except U+2028 and U+2029, which older JavaScript treats as
      // line ends inside string literals.
      if (len != 0 && cp != 0x2028 && cp != 0x2029) {
        i += len;
        continue;
      }
      out.append(s.data() + run, i - run);
      AppendUnicodeEscape(out, len == 0 ? 0xfffd : cp);
      i += len == 0 ? 1 : len;
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: AppendUnicodeEscape(out, c); break;
    }
    run = ++i;
  }
  // Flushes what follows the last escape, or the whole text when nothing needed one.
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

// JSON has no form for NaN or the infinities, so these return false with nothing appended, and a
// caller can still write something in their place.
bool AppendNumber(std::string& out, double d) {
  if (!std::isfinite(d)) return false;
  if (d == 0) {
    out.push_back('0');  // -0 too
    return true;
  }
  // The shortest digits that read back as the same double, from the
  // scientific form "d.ddde+XX"; then laid out in fixed notation for
  // magnitudes in [1e-6, 1e21) and in scientific notation otherwise.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  // to_chars writes no terminating zero, so the length has to come from res.ptr.
  std::string_view text(buf, res.ptr - buf);
  const bool negative = text[0] == '-';
  if (negative) text.remove_prefix(1);
  const size_t e = text.find('e');
  std::string digits;
  // Collects the digits without the point: 150 arrives as "1.5e+02" and gives digits "15" and
  // exponent 2.
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus, so a plus is stepped over first.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  if (negative) out.push_back('-');
  if (exponent < -6 || exponent >= 21) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    // Going through an int drops the zero padding of to_chars: "1e-07" is written as 1e-7, and
    // 1e21 as 1e+21.
    out.append(std::to_string(exponent < 0 ? -exponent : exponent));
  } else if (exponent >= 0) {
    // The count of digits before the point. For 150 it is 3, so "15" is padded with one zero; for
    // 1.5 it is 1, so the point falls after the "1".
    const size_t int_len = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= int_len) {
      out.append(digits);
      out.append(int_len - digits.size(), '0');
    } else {
      out.append(digits, 0, int_len);
      out.push_back('.');
      out.append(digits, int_len);
    }
  } else {
    out.append("0.");
    // 0.00015 has digits "15" and exponent -4, so three zeros go between the point and the digits.
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits);
  }
  return true;
}

namespace {

bool AppendSorted(std::string& out, const Object& members) {
  std::vector<size_t> order(members.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return members[a].first < members[b].first; });
  out.push_back('{');
  bool first = true;
  for (size_t k = 0; k < order.size(); ++k) {
    // Of equal keys the stable sort keeps arrival order: the last one wins.
    if (k + 1 < order.size() && members[order[k]].first == members[order[k + 1]].first) continue;
    if (!first) out.push_back(',');
    first = false;
    const Member& m = members[order[k]];
    AppendString(out, m.first);
    out.push_back(':');
    if (!AppendValue(out, m.second)) return false;
  }
  out.push_back('}');
  return true;
}

}  // namespace

// Arrays and objects recurse through here, so stack use grows with nesting depth. False comes from
// a number that is NaN or infinite at any depth, and out then keeps the part already written; a
// caller must discard it or cut it back.
bool AppendValue(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::kNull: out.append("null"); return true;
    case Kind::kBool: out.append(v.as_bool() ? "true" : "false"); return true;
    case Kind::kNumber:
      if (v.is_number_beyond_double()) {
        out.append(v.number_text());  // as it came: no double can hold it
        return true;
      }
      return AppendNumber(out, v.as_number());
    case Kind::kString: AppendString(out, v.as_string()); return true;
    case Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        if (!AppendValue(out, item)) return false;
      }
      out.push_back(']');
      return true;
    }
    case Kind::kObject: return AppendSorted(out, v.as_object());
  }
  return false;
}

// An empty result means failure and cannot be mistaken for output, since even an empty string
// value is written as two quotes.
std::string Marshal(const Value& v) {
  std::string out;
  if (!AppendValue(out, v)) return std::string();
  return out;
}

// Starts every member, so the comma goes before each key but the first. Keys appear in call order,
// neither sorted nor checked for repeats, unlike those of AppendSorted.
void ObjectWriter::Key(std::string_view key) {
  if (!first_) out_.push_back(',');
  first_ = false;
  AppendString(out_, key);
  out_.push_back(':');
}

ObjectWriter& ObjectWriter::String(std::string_view key, std::string_view value) {
  Key(key);
  AppendString(out_, value);
  return *this;
}

ObjectWriter& ObjectWriter::Bool(std::string_view key, bool value) {
  Key(key);
  out_.append(value ? "true" : "false");
  return *this;
}

ObjectWriter& ObjectWriter::Number(std::string_view key, double value) {
  Key(key);
  // A failed AppendNumber has added nothing, so null fits right after the colon and the object
  // stays valid JSON.
  if (!AppendNumber(out_, value)) out_.append("null");
  return *this;
}

ObjectWriter& ObjectWriter::Value(std::string_view key, const json::Value& value) {
  Key(key);
  AppendValue(out_, value);
  return *this;
}

// Skips the scan of AppendString, so the value must hold no quote, backslash or control byte and
// must already be valid UTF-8. The key is still escaped.
ObjectWriter& ObjectWriter::PlainString(std::string_view key, std::string_view value) {
  Key(key);
  out_.reserve(out_.size() + value.size() + 2);
  out_.push_back('"');
  out_.append(value);
  out_.push_back('"');
  return *this;
}

// The text goes in unchecked and must be exactly one complete JSON value; an empty one would leave
// the key without a value.
ObjectWriter& ObjectWriter::Raw(std::string_view key, std::string_view json_text) {
  Key(key);
  out_.append(json_text);
  return *this;
}

}  // namespace pw::json
