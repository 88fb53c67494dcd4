/*
 * Holds the process-wide regional settings and the text services built on ICU. The settings live
 * in one store, built on first use from the user's POSIX locale: the time and numeric categories
 * are read with newlocale and nl_langinfo_l, and strftime patterns are translated into the date
 * and time pattern letters. Every getter and setter goes through WithSettings, which holds the
 * store's mutex and hands back copies. Comparison uses per-thread root collators and breaks
 * collation ties by code units. Case mapping and UTF-8/UTF-16 conversion run through GrowingCall,
 * which retries once with the size ICU reports.
 */
#include "platform/os/locale.h"

#include <langinfo.h>
#include <locale.h>
#include <unicode/ucasemap.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <type_traits>

namespace qvn::platform {

namespace {

bool IsPatternLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Returns the first character that is neither a letter nor a blank: "dd.MM.yyyy" gives '.', and
// "yyyy-MM-dd" gives '-'.
char FirstSeparator(const std::string& Format, char Fallback) {
  for (char c : Format) {
    if (!IsPatternLetter(c) && c != ' ') return c;
  }
  return Fallback;
}

// ---------------------------------------------------------------------------
// The process-wide settings.

struct TSettingsStore {
  std::mutex Lock;
  // Filled from the user's locale when Store() first runs.
  TFormatSettings Settings = UserFormatSettings();
};

TSettingsStore& Store() {
  // A function-local static, so it is built once, on first use, and the language makes that
  // initialisation thread-safe.
  static TSettingsStore store;
  return store;
}

template <typename F>
auto WithSettings(F f) {
  TSettingsStore& s = Store();
  // f runs under the lock and its result is returned by value, so callers get copies and never a
  // reference into the store.
  std::lock_guard<std::mutex> guard(s.Lock);
  return f(s.Settings);
}

// ---------------------------------------------------------------------------
// The user's locale.

std::string LocaleNameOf(const char* CategoryVariable) {
  // The precedence is LC_ALL, then the category's own variable, then LANG; unset and empty
  // variables are skipped.
  for (const char* var : {"LC_ALL", CategoryVariable, "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return {};
}

bool GivesNoSettings(const std::string& Name) {
  // rfind with position 0 is a prefix test, so names such as "C.UTF-8" also count as giving no
  // settings.
  return Name.empty() || Name == "C" || Name == "POSIX" || Name.rfind("C.", 0) == 0;
}

class TLocaleHandle {
 public:
  TLocaleHandle(int Mask, const std::string& Name)
      : FLocale(newlocale(Mask, Name.c_str(), locale_t(nullptr))) {}
  ~TLocaleHandle() {
    // newlocale may return null, which operator bool reports and which is never freed.
    if (FLocale) freelocale(FLocale);
  }
  TLocaleHandle(const TLocaleHandle&) = delete;
  TLocaleHandle& operator=(const TLocaleHandle&) = delete;
  explicit operator bool() const { return FLocale != locale_t(nullptr); }
  std::string Info(nl_item Item) const {
    // The text is copied at once into a std::string.
    const char* v = nl_langinfo_l(Item, FLocale);
    return v ? v : "";
  }

 private:
  locale_t FLocale;
};

// Names are taken only when every one of them is present and valid UTF-8, so
// that a locale in another encoding keeps the English names.
template <size_t N>
void TakeNames(const TLocaleHandle& loc, const nl_item (&Items)[N], std::array<std::string, N>& Names) {
  // Names are collected into a local array so that a failed read leaves the caller's names
  // untouched.
  std::array<std::string, N> names;
  for (size_t i = 0; i < N; ++i) {
    names[i] = loc.Info(Items[i]);
    if (names[i].empty() || !IsValidUtf8(names[i])) return;
  }
  Names = names;
}

void ReadTimeSettings(TFormatSettings& s) {
  const std::string name = LocaleNameOf("LC_TIME");
  // Under a C or POSIX locale the defaults stay.
  if (GivesNoSettings(name)) return;
  TLocaleHandle loc(LC_TIME_MASK, name);
  if (!loc) return;
  // A translation comes back empty when the format cannot be expressed; the default format then
  // stays.
  const std::string date = TranslatePosixDateFormat(loc.Info(D_FMT));
  if (!date.empty()) s.ShortDateFormat = date;
  const std::string time = TranslatePosixTimeFormat(loc.Info(T_FMT));
  if (!time.empty()) s.LongTimeFormat = time;
  static const nl_item longMonths[12] = {MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                         MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
  static const nl_item shortMonths[12] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4,  ABMON_5,  ABMON_6,
                                          ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
  // The C library counts days from Sunday; ours from Monday.
  static const nl_item longDays[7] = {DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7, DAY_1};
  static const nl_item shortDays[7] = {ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7, ABDAY_1};
  TakeNames(loc, longMonths, s.LongMonthNames);
  TakeNames(loc, shortMonths, s.ShortMonthNames);
  TakeNames(loc, longDays, s.LongDayNames);
  TakeNames(loc, shortDays, s.ShortDayNames);
}

void ReadNumericSettings(TFormatSettings& s) {
  const std::string name = LocaleNameOf("LC_NUMERIC");
  if (GivesNoSettings(name)) return;
  TLocaleHandle loc(LC_NUMERIC_MASK, name);
  if (!loc) return;
  const std::string radix = loc.Info(RADIXCHAR);
  const std::string thousands = loc.Info(THOUSEP);
  // Only a single-byte radix character can be used.
  if (radix.size() == 1) s.DecimalSeparator = radix[0];
  // A multi-byte separator (a no-break space) has no one-character form.
  if (thousands.size() == 1 && thousands[0] != s.DecimalSeparator) s.ThousandSeparator = thousands[0];
}

// ---------------------------------------------------------------------------
// ICU helpers.

void CheckIcu(UErrorCode Status, const char* What) {
  // A failing ICU call throws std::runtime_error, naming the step and ICU's error name.
  if (U_FAILURE(Status)) throw std::runtime_error(std::string(What) + ": " + u_errorName(Status));
}

struct TCollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using TCollatorPtr = std::unique_ptr<UCollator, TCollatorCloser>;

TCollatorPtr OpenRootCollator(UColAttributeValue Strength) {
  UErrorCode status = U_ZERO_ERROR;
  // An empty locale name opens the root collation.
  TCollatorPtr c(ucol_open("", &status));
  CheckIcu(status, "Opening the root collation");
  // Secondary strength ignores differences of case, which need tertiary strength; this is how
  // IgnoreCase is obtained.
  ucol_setStrength(c.get(), Strength);
  return c;
}

// Each thread keeps its own collators, so that no comparison ever waits for
// another thread or relies on ICU's rules for sharing one.
UCollator* Collator(bool IgnoreCase) {
  // Each thread builds its collator on its first call and destroys it when the thread exits.
  thread_local TCollatorPtr exact = OpenRootCollator(UCOL_TERTIARY);
  thread_local TCollatorPtr ignoringCase = OpenRootCollator(UCOL_SECONDARY);
  return IgnoreCase ? ignoringCase.get() : exact.get();
}

int Sign(UCollationResult r) { return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0); }

// The order of two texts by their code units (bytes of UTF-8 as unsigned),
// which settles what the collation finds equal: texts that differ only in
// characters it ignores (U+00AD, U+200B, control characters), or in ill-formed
// sequences it reads as U+FFFD, are still different texts.
template <typename TChar>
int CodeUnitOrder(std::basic_string_view<TChar> Left, std::basic_string_view<TChar> Right) {
  using TUnit = std::make_unsigned_t<TChar>;
  const size_t n = std::min(Left.size(), Right.size());
  for (size_t i = 0; i < n; ++i) {
    const auto a = static_cast<TUnit>(Left[i]);
    const auto b = static_cast<TUnit>(Right[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  // When one text is a prefix of the other, the shorter one orders first.
  return Left.size() == Right.size() ? 0 : (Left.size() < Right.size() ? -1 : 1);
}

int32_t Length32(size_t n) {
  // ICU takes lengths as int32_t, so longer texts are refused with std::length_error.
  if (n > static_cast<size_t>(INT32_MAX)) throw std::length_error("Text too long for the locale services");
  return static_cast<int32_t>(n);
}

struct TCaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

UCaseMap* RootCaseMap() {
  thread_local std::unique_ptr<UCaseMap, TCaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    // A case map for the root locale with default folding, one per thread, used for all the UTF-8
    // mappings.
    std::unique_ptr<UCaseMap, TCaseMapCloser> m(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
    CheckIcu(status, "Opening the case map");
    return m;
  }();
  return map.get();
}

// Runs an ICU function that writes into a buffer, growing the buffer once when
// ICU reports the length it needs.
template <typename CharT, typename F>
std::basic_string<CharT> GrowingCall(size_t Guess, F Call) {
  std::basic_string<CharT> out(Guess, CharT());
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = Call(out.data(), Length32(out.size()), &status);
  // On overflow ICU reports the exact length needed, so the second call has room.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(needed), CharT());
    status = U_ZERO_ERROR;
    needed = Call(out.data(), Length32(out.size()), &status);
  }
  // This warning means the output filled the buffer exactly without a terminating null, which
  // std::string does not need.
  if (status == U_STRING_NOT_TERMINATED_WARNING) status = U_ZERO_ERROR;
  CheckIcu(status, "Text conversion");
  // Trims the buffer to the length ICU wrote.
  out.resize(static_cast<size_t>(needed));
  return out;
}

std::string MapUtf8(std::string_view Text,
                    int32_t (*Map)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*)) {
  // An empty text maps to an empty text without calling ICU.
  if (Text.empty()) return {};
  return GrowingCall<char>(Text.size() + 8, [&](char* dest, int32_t cap, UErrorCode* st) {
    return Map(RootCaseMap(), dest, cap, Text.data(), Length32(Text.size()), st);
  });
}

}  // namespace

// ---------------------------------------------------------------------------

char TFormatSettings::DateSeparator() const { return FirstSeparator(ShortDateFormat, '/'); }

char TFormatSettings::TimeSeparator() const { return FirstSeparator(LongTimeFormat, ':'); }

// Only the English names are filled in here; every other field keeps the value a
// default-constructed TFormatSettings has.
TFormatSettings DefaultFormatSettings() {
  TFormatSettings s;
  s.LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                      "July",    "August",   "September", "October", "November", "December"};
  s.ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  s.LongDayNames = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  s.ShortDayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  return s;
}

TFormatSettings UserFormatSettings() {
  // Starts from the defaults, and each part the locale supplies replaces them.
  TFormatSettings s = DefaultFormatSettings();
  ReadTimeSettings(s);
  ReadNumericSettings(s);
  return s;
}

TFormatSettings FormatSettings() {
  // Copies the whole settings while holding the lock.
  return WithSettings([](TFormatSettings& s) { return s; });
}

void SetFormatSettings(const TFormatSettings& Settings) {
  WithSettings([&](TFormatSettings& s) { s = Settings; });
}

std::string ShortDateFormat() {
  return WithSettings([](TFormatSettings& s) { return s.ShortDateFormat; });
}

void SetShortDateFormat(std::string_view Format) {
  WithSettings([&](TFormatSettings& s) { s.ShortDateFormat = std::string(Format); });
}

char DateSeparator() {
  return WithSettings([](TFormatSettings& s) { return s.DateSeparator(); });
}

void SetDateSeparator(char Separator) {
  WithSettings([&](TFormatSettings& s) {
    // Every separator character is replaced, not just the first: "dd.MM.yyyy" with '/' becomes
    // "dd/MM/yyyy".
    for (char& c : s.ShortDateFormat) {
      if (!IsPatternLetter(c) && c != ' ') c = Separator;
    }
  });
}

std::string LongTimeFormat() {
  return WithSettings([](TFormatSettings& s) { return s.LongTimeFormat; });
}

void SetLongTimeFormat(std::string_view Format) {
  WithSettings([&](TFormatSettings& s) { s.LongTimeFormat = std::string(Format); });
}

char DecimalSeparator() {
  return WithSettings([](TFormatSettings& s) { return s.DecimalSeparator; });
}

void SetDecimalSeparator(char Separator) {
  WithSettings([&](TFormatSettings& s) { s.DecimalSeparator = Separator; });
}

std::string LongMonthName(int Month) {
  // An out-of-range index returns an empty name without taking the lock.
  if (Month < 1 || Month > 12) return {};
  return WithSettings([&](TFormatSettings& s) { return s.LongMonthNames[Month - 1]; });
}

std::string ShortMonthName(int Month) {
  if (Month < 1 || Month > 12) return {};
  return WithSettings([&](TFormatSettings& s) { return s.ShortMonthNames[Month - 1]; });
}

std::string LongDayName(int Day) {
  if (Day < 1 || Day > 7) return {};
  return WithSettings([&](TFormatSettings& s) { return s.LongDayNames[Day - 1]; });
}

std::string ShortDayName(int Day) {
  if (Day < 1 || Day > 7) return {};
  return WithSettings([&](TFormatSettings& s) { return s.ShortDayNames[Day - 1]; });
}

namespace {

// Translates strftime conversions by a table; glibc's "%-d" style flags drop
// the padding. Any conversion without an equivalent makes the whole format
// unusable.
std::string TranslatePosix(std::string_view Posix, std::string (*Conversion)(char Spec, bool NoPad)) {
  // Example: "%d.%m.%Y" translates to "dd.MM.yyyy", and "%-d/%-m/%y" to "d/M/yy".
  std::string out;
  for (size_t i = 0; i < Posix.size(); ++i) {
    const char c = Posix[i];
    if (c != '%') {
      // A literal letter outside a conversion rejects the whole format.
      if (IsPatternLetter(c)) return {};  // a literal letter would read as a pattern letter
      out += c;
      continue;
    }
    // A trailing '%' with nothing after it rejects the format.
    if (++i >= Posix.size()) return {};
    bool noPad = false;
    if (Posix[i] == '-') {
      noPad = true;
      if (++i >= Posix.size()) return {};
    } else if (Posix[i] == 'E' || Posix[i] == 'O') {
      // The E and O modifiers are passed over, and the conversion that follows is translated as if
      // they were absent.
      if (++i >= Posix.size()) return {};
    }
    const std::string piece = Conversion(Posix[i], noPad);
    // A conversion with no pattern equivalent rejects the whole format.
    if (piece.empty()) return {};
    out += piece;
  }
  return out;
}

std::string DateConversion(char Spec, bool NoPad) {
  switch (Spec) {
    case 'd':
      return NoPad ? "d" : "dd";
    case 'e':
      return "d";
    case 'm':
      return NoPad ? "M" : "MM";
    case 'Y':
      return "yyyy";
    case 'y':
      return "yy";
    case 'D':
      return "MM/dd/yy";
    case 'F':
      return "yyyy-MM-dd";
    case '%':
      return "";  // a literal percent sign cannot be written in a pattern
    default:
      return "";
  }
}

std::string TimeConversion(char Spec, bool NoPad) {
  switch (Spec) {
    case 'H':
      return NoPad ? "h" : "hh";
    case 'k':
      // The blank-padded hour maps to the unpadded h.
      return "h";
    case 'M':
      return NoPad ? "n" : "nn";
    case 'S':
      return NoPad ? "s" : "ss";
    case 'T':
      return "hh:nn:ss";
    case 'R':
      return "hh:nn";
    default:
      return "";  // 12-hour clocks are not offered
  }
}

}  // namespace

std::string TranslatePosixDateFormat(std::string_view PosixFormat) {
  const std::string f = TranslatePosix(PosixFormat, DateConversion);
  // Only a format that names the day, the month and the year can be read back.
  const bool complete = f.find('d') != std::string::npos && f.find('M') != std::string::npos &&
                        f.find('y') != std::string::npos;
  // For example, "%d.%m" lacks a year and yields an empty result.
  return complete ? f : std::string();
}

std::string TranslatePosixTimeFormat(std::string_view PosixFormat) {
  const std::string f = TranslatePosix(PosixFormat, TimeConversion);
  // Hours and minutes are required: "%H:%M:%S" gives "hh:nn:ss", but "%M:%S" gives empty.
  const bool complete = f.find('h') != std::string::npos && f.find('n') != std::string::npos;
  return complete ? f : std::string();
}

TFormatSettingsScope::TFormatSettingsScope() : TFormatSettingsScope(DefaultFormatSettings()) {}

// Saves the current settings and installs the given ones; the destructor puts the saved ones back.
// The default constructor installs the English defaults regardless of the environment.
TFormatSettingsScope::TFormatSettingsScope(const TFormatSettings& Settings) : FSaved(FormatSettings()) {
  SetFormatSettings(Settings);
}

TFormatSettingsScope::~TFormatSettingsScope() { SetFormatSettings(FSaved); }

// ---------------------------------------------------------------------------

int CompareUtf8(std::string_view Left, std::string_view Right, bool IgnoreCase) {
  // The collation decides first. Only texts it finds equal but whose bytes differ go on to the
  // tie-break.
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r = ucol_strcollUTF8(Collator(IgnoreCase), Left.data(), Length32(Left.size()),
                                              Right.data(), Length32(Right.size()), &status);
  CheckIcu(status, "Text comparison");
  if (r != UCOL_EQUAL || Left == Right) return Sign(r);
  // Ignoring case, texts whose folds match, such as "a" and "A", compare equal; otherwise the
  // folded texts are ordered by their bytes.
  if (IgnoreCase)
    return CodeUnitOrder(std::string_view(Utf8FoldCase(Left)), std::string_view(Utf8FoldCase(Right)));
  return CodeUnitOrder(Left, Right);
}

int CompareUtf16(std::u16string_view Left, std::u16string_view Right, bool IgnoreCase) {
  const UCollationResult r = ucol_strcoll(Collator(IgnoreCase), Left.data(), Length32(Left.size()),
                                          Right.data(), Length32(Right.size()));
  // Follows the same tie-breaking as CompareUtf8, here over UTF-16 code units.
  if (r != UCOL_EQUAL || Left == Right) return Sign(r);
  if (IgnoreCase)
    return CodeUnitOrder(std::u16string_view(Utf16FoldCase(Left)), std::u16string_view(Utf16FoldCase(Right)));
  return CodeUnitOrder(Left, Right);
}

std::string Utf8UpperCase(std::string_view Text) { return MapUtf8(Text, ucasemap_utf8ToUpper); }

std::string Utf8LowerCase(std::string_view Text) { return MapUtf8(Text, ucasemap_utf8ToLower); }

std::string Utf8FoldCase(std::string_view Text) {
  // Folding changes no byte of plain ASCII text but its capitals, and names
  // and keywords are nearly always plain ASCII: they skip the case map.
  if (std::all_of(Text.begin(), Text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // ASCII fast path: only A to Z change.
    std::string folded(Text);
    for (char& c : folded)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
  }
  return MapUtf8(Text, ucasemap_utf8FoldCase);
}

std::u16string Utf16UpperCase(std::u16string_view Text) {
  if (Text.empty()) return {};
  // The first guess is the text's length plus a small margin; GrowingCall enlarges it if ICU
  // reports more.
  return GrowingCall<char16_t>(Text.size() + 4, [&](char16_t* dest, int32_t cap, UErrorCode* st) {
    return u_strToUpper(dest, cap, Text.data(), Length32(Text.size()), "", st);
  });
}

std::u16string Utf16LowerCase(std::u16string_view Text) {
  if (Text.empty()) return {};
  return GrowingCall<char16_t>(Text.size() + 4, [&](char16_t* dest, int32_t cap, UErrorCode* st) {
    return u_strToLower(dest, cap, Text.data(), Length32(Text.size()), "", st);
  });
}

std::u16string Utf16FoldCase(std::u16string_view Text) {
  if (Text.empty()) return {};
  return GrowingCall<char16_t>(Text.size() + 4, [&](char16_t* dest, int32_t cap, UErrorCode* st) {
    return u_strFoldCase(dest, cap, Text.data(), Length32(Text.size()), U_FOLD_CASE_DEFAULT, st);
  });
}

bool SameText(std::string_view Left, std::string_view Right) {
  if (Left == Right) return true;
  // Equal folds make equal texts, independent of collation; the byte comparison above saves
  // folding when the texts are identical.
  return Utf8FoldCase(Left) == Utf8FoldCase(Right);
}

std::u16string Utf8ToUtf16(std::string_view Text) {
  if (Text.empty()) return {};
  return GrowingCall<char16_t>(Text.size() + 1, [&](char16_t* dest, int32_t cap, UErrorCode* st) {
    int32_t len = 0;
    // Ill-formed UTF-8 is replaced by U+FFFD instead of failing.
    u_strFromUTF8WithSub(dest, cap, &len, Text.data(), Length32(Text.size()), 0xFFFD, nullptr, st);
    return len;
  });
}

std::string Utf16ToUtf8(std::u16string_view Text) {
  if (Text.empty()) return {};
  // Each UTF-16 unit becomes at most three UTF-8 bytes, and a two-unit surrogate pair becomes
  // four, so the first buffer is always large enough.
  return GrowingCall<char>(Text.size() * 3 + 1, [&](char* dest, int32_t cap, UErrorCode* st) {
    int32_t len = 0;
    u_strToUTF8WithSub(dest, cap, &len, Text.data(), Length32(Text.size()), 0xFFFD, nullptr, st);
    return len;
  });
}

bool TryUtf16ToUtf8(std::u16string_view Text, std::string& Result) {
  if (Text.empty()) {
    Result.clear();
    return true;
  }
  // This function uses no substitution, so ICU's failure on ill-formed UTF-16 makes it return
  // false; Result is changed only on success.
  std::string out(Text.size() * 3 + 1, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = 0;
  u_strToUTF8(out.data(), Length32(out.size()), &len, Text.data(), Length32(Text.size()), &status);
  if (U_FAILURE(status)) return false;
  out.resize(static_cast<size_t>(len));
  Result = std::move(out);
  return true;
}

bool IsValidUtf8(std::string_view Text) {
  if (Text.empty()) return true;
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = 0;
  // A preflight with no buffer: valid non-empty input reports only buffer overflow, while
  // ill-formed input reports a real error.
  u_strFromUTF8(nullptr, 0, &len, Text.data(), Length32(Text.size()), &status);
  return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

std::string_view Utf8Truncate(std::string_view Text, std::size_t MaxBytes) {
  if (Text.size() <= MaxBytes) return Text;
  // The byte at the cut belongs to the next character unless it is a
  // continuation byte; then the cut moves back to that character's lead byte.
  // Ill-formed runs of more than three continuation bytes are cut as they are.
  auto isContinuation = [&](size_t i) { return (static_cast<unsigned char>(Text[i]) & 0xC0) == 0x80; };
  // Example with MaxBytes 5: if bytes 5 and 4 are continuation bytes and byte 3 is a lead byte,
  // end falls to 3 and the cut character is dropped whole.
  size_t end = MaxBytes;
  while (end > 0 && MaxBytes - end < 3 && isContinuation(end)) --end;
  // Still on a continuation byte after three steps back means the run is ill-formed, so the cut
  // stays at MaxBytes.
  if (isContinuation(end)) end = MaxBytes;
  return Text.substr(0, end);
}

std::u16string_view Utf16Truncate(std::u16string_view Text, std::size_t MaxUnits) {
  if (Text.size() <= MaxUnits) return Text;
  size_t end = MaxUnits;
  // A high surrogate (D800 to DBFF) as the last kept unit would be left unpaired, so it is dropped
  // as well.
  if (end > 0 && Text[end - 1] >= 0xD800 && Text[end - 1] <= 0xDBFF) --end;
  return Text.substr(0, end);
}

}  // namespace qvn::platform
