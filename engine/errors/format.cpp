/*
 * Formats engine message patterns against typed arguments without handing either to printf.
 * TFormatter walks the pattern once, copying plain characters and reading each placeholder into a
 * TPlaceholder; Convert then turns the next argument into text (integers through Digits,
 * floating-point numbers through Float) and Pad aligns it to the width. Arguments are taken in
 * order through FNextArg, which an index prefix such as "%1:" resets. Any mismatch, missing
 * argument or malformed placeholder throws EQVNFormatError through Fail, so no partial text is
 * returned.
 */
#include "engine/errors/format.h"

#include <cinttypes>
#include <cstdio>

namespace qvn {
namespace {

struct TPlaceholder {
  bool LeftAlign = false;
  int Width = -1;
  int Precision = -1;
  char Type = 0;
};

[[noreturn]] void Fail(const char* why) { throw EQVNFormatError(why); }

class TFormatter {
 public:
  TFormatter(std::string_view pattern, std::span<const TQVNFormatArg> args)
      : FPattern(pattern), FArgs(args) {}

  std::string Run() {
    while (FPos < FPattern.size()) {
      char c = FPattern[FPos++];
      if (c != '%') {
        FOut += c;
        continue;
      }
      // "%%" is consumed whole and yields one percent sign; a lone '%' at the end reaches
      // Placeholder and fails for lack of a type.
      if (FPos < FPattern.size() && FPattern[FPos] == '%') {
        FOut += '%';
        ++FPos;
        continue;
      }
      Placeholder();
    }
    return std::move(FOut);
  }

 private:
  std::string_view FPattern;
  std::span<const TQVNFormatArg> FArgs;
  size_t FPos = 0;
  size_t FNextArg = 0;
  std::string FOut;

  const TQVNFormatArg& NextArg() {
    if (FNextArg >= FArgs.size()) Fail("more placeholders than arguments");
    return FArgs[FNextArg++];
  }

  // Reads digits or '*' (taken from the arguments); -1 when neither is there.
  int Number() {
    if (FPos < FPattern.size() && FPattern[FPos] == '*') {
      ++FPos;
      const auto* v = std::get_if<int64_t>(&NextArg().Get());
      if (!v) Fail("'*' needs an integer argument");
      // A width or precision from '*' is clamped to 0..4096, so an argument of -3 gives 0 and
      // 10000 gives 4096; digits written in the pattern throw instead once past 4096.
      return static_cast<int>(*v < 0 ? 0 : (*v > 4096 ? 4096 : *v));
    }
    if (FPos >= FPattern.size() || FPattern[FPos] < '0' || FPattern[FPos] > '9') return -1;
    int n = 0;
    while (FPos < FPattern.size() && FPattern[FPos] >= '0' && FPattern[FPos] <= '9') {
      n = n * 10 + (FPattern[FPos++] - '0');
      if (n > 4096) Fail("width or precision too large");
    }
    return n;
  }

  void Placeholder() {
    TPlaceholder p;
    size_t start = FPos;
    // A leading number is read tentatively: "%1:s" makes it an argument index, from which later
    // placeholders continue; in "%10s" there is no ':' so the digits are reread as a width.
    int first = (FPos < FPattern.size() && FPattern[FPos] == '*') ? -1 : Number();
    if (first >= 0 && FPos < FPattern.size() && FPattern[FPos] == ':') {
      ++FPos;
      FNextArg = static_cast<size_t>(first);
    } else {
      FPos = start;  // not an index: read it again as width
    }
    if (FPos < FPattern.size() && FPattern[FPos] == '-') {
      p.LeftAlign = true;
      ++FPos;
    }
    p.Width = Number();
    if (FPos < FPattern.size() && FPattern[FPos] == '.') {
      ++FPos;
      p.Precision = Number();
      // A bare '.' with no number counts as precision 0.
      if (p.Precision < 0) p.Precision = 0;
    }
    if (FPos >= FPattern.size()) Fail("placeholder without a type");
    // OR-ing 0x20 lowercases letters, so "%D" works as "%d"; non-letters change too and end in the
    // unknown-type failure.
    p.Type = static_cast<char>(FPattern[FPos++] | 0x20);  // types are case-insensitive
    Pad(p, Convert(p, NextArg()));
  }

  void Pad(const TPlaceholder& p, const std::string& text) {
    size_t width = p.Width < 0 ? 0 : static_cast<size_t>(p.Width);
    // Text longer than the width is never truncated; only shorter text is padded with blanks.
    if (text.size() >= width) {
      FOut += text;
    } else if (p.LeftAlign) {
      FOut += text;
      FOut.append(width - text.size(), ' ');
    } else {
      FOut.append(width - text.size(), ' ');
      FOut += text;
    }
  }

  static std::string Digits(uint64_t v, bool hex, int precision) {
    char buf[32];
    std::snprintf(buf, sizeof buf, hex ? "%" PRIX64 : "%" PRIu64, v);
    std::string s(buf);
    // Precision zero-pads the digits, so 42 with precision 5 gives "00042"; hex digits come out in
    // upper case.
    if (precision > 0 && static_cast<size_t>(precision) > s.size())
      s.insert(0, static_cast<size_t>(precision) - s.size(), '0');
    return s;
  }

  static std::string Float(long double v, char type, int precision) {
    char buf[128];
    std::string out;
    switch (type) {
      case 'f':
      case 'm':
        std::snprintf(buf, sizeof buf, "%.*Lf", precision < 0 ? 2 : (precision > 18 ? 18 : precision), v);
        return buf;
      case 'n': {
        std::snprintf(buf, sizeof buf, "%.*Lf", precision < 0 ? 2 : (precision > 18 ? 18 : precision), v);
        std::string s(buf);
        // Grouping inserts a comma before each digit whose distance to the point is a multiple of
        // three, skipping the first: 1234567.891 with no precision prints as "1234567.89" and
        // becomes "1,234,567.89".
        size_t sign = (s[0] == '-') ? 1 : 0;
        size_t dot = s.find('.');
        if (dot == std::string::npos) dot = s.size();
        std::string grouped(s, 0, sign);
        for (size_t i = sign; i < dot; ++i) {
          if (i > sign && (dot - i) % 3 == 0) grouped += ',';
          grouped += s[i];
        }
        grouped.append(s, dot, std::string::npos);
        return grouped;
      }
      case 'e': {
        // Precision here counts significant digits (default 15, 0 treated as 1); 1234.5 prints as
        // "1.23450000000000E+03", then the exponent is widened to "E+003".
        int digits = precision < 0 || precision > 18 ? 15 : (precision == 0 ? 1 : precision);
        std::snprintf(buf, sizeof buf, "%.*LE", digits - 1, v);
        // The platform writes at least three exponent digits.
        std::string s(buf);
        size_t e = s.find('E');
        if (e != std::string::npos && s.size() - e - 2 < 3) s.insert(e + 2, 3 - (s.size() - e - 2), '0');
        return s;
      }
      default:  // 'g'
        std::snprintf(buf, sizeof buf, "%.*LG", precision <= 0 || precision > 18 ? 15 : precision, v);
        return buf;
    }
  }

  static std::string Convert(const TPlaceholder& p, const TQVNFormatArg& arg) {
    const auto& v = arg.Get();
    switch (p.Type) {
      case 'd':
      case 'u':
      case 'x': {
        bool negative = false;
        uint64_t magnitude;
        if (const auto* i = std::get_if<int64_t>(&v)) {
          if (p.Type == 'd' && *i < 0) {
            negative = true;
            // Computing -(i+1)+1 avoids overflowing on the most negative int64; -5 becomes
            // magnitude 5.
            magnitude = static_cast<uint64_t>(-(*i + 1)) + 1;
          } else if (p.Type != 'd' && *i < 0) {
            // For 'u' and 'x' a negative signed value keeps only its low 32 bits, so -1 prints as
            // "FFFFFFFF" under 'x'.
            magnitude = static_cast<uint32_t>(*i);  // the platform reads it as a 32-bit pattern
          } else {
            magnitude = static_cast<uint64_t>(*i);
          }
        } else if (const auto* u = std::get_if<uint64_t>(&v)) {
          magnitude = *u;
        } else {
          Fail("integer placeholder with a non-integer argument");
        }
        std::string s = Digits(magnitude, p.Type == 'x', p.Precision);
        return negative ? "-" + s : s;
      }
      case 'e':
      case 'f':
      case 'g':
      case 'n':
      case 'm': {
        const auto* f = std::get_if<long double>(&v);
        if (!f) Fail("floating-point placeholder with a non-float argument");
        return Float(*f, p.Type, p.Precision);
      }
      case 's': {
        const auto* s = std::get_if<std::string>(&v);
        if (!s) Fail("text placeholder with a non-text argument");
        if (p.Precision >= 0 && static_cast<size_t>(p.Precision) < s->size())
          return s->substr(0, p.Precision);
        return *s;
      }
      case 'p': {
        const auto* ptr = std::get_if<const void*>(&v);
        if (!ptr) Fail("pointer placeholder with a non-pointer argument");
        // Pointers print as upper-case hex zero-padded to two digits per byte, sixteen digits on a
        // 64-bit platform.
        return Digits(reinterpret_cast<uintptr_t>(*ptr), true, static_cast<int>(sizeof(void*) * 2));
      }
      default:
        Fail("unknown placeholder type");
    }
  }
};

}  // namespace

std::string FormatText(std::string_view Pattern, std::span<const TQVNFormatArg> Args) {
  return TFormatter(Pattern, Args).Run();
}

}  // namespace qvn
