#include "handler/form.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "platform/unicode/unicode.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VINTRALE_FORM_AVX2 1
#include <immintrin.h>
#endif

namespace vintrale::handler {
namespace {

constexpr std::string_view kFormMediaType = "application/x-www-form-urlencoded";

// ---- Content-Type --------------------------------------------------------

// The "tspecials": characters that may not appear in a token, besides
// controls, space and anything beyond ASCII.
constexpr std::string_view kTSpecials = "()<>@,;:\\\"/[]?=";

constexpr bool IsTSpecial(char c) { return kTSpecials.find(c) != std::string_view::npos; }

constexpr bool IsTokenChar(char c) {
  auto b = static_cast<unsigned char>(c);
  return b > 0x20 && b < 0x7F && !IsTSpecial(c);
}

// Length of the run of token characters at the start of `s`.
std::size_t TokenSize(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && IsTokenChar(s[n])) ++n;
  return n;
}

struct CodePoint {
  char32_t value;
  std::size_t size;  // in bytes; 0 when the bytes are not well-formed UTF-8
};

// The multi-byte forms of UTF-8: which lead bytes start each, its length,
// and the smallest code point it may carry (anything below is overlong).
struct SequenceForm {
  unsigned char lead_mask;
  unsigned char lead_bits;
  std::size_t size;
  char32_t smallest;
};
constexpr SequenceForm kSequenceForms[] = {
    {0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};

// The code point that `s` starts with, if `s` starts with well-formed UTF-8
// (shortest form, no surrogate, at most U+10FFFF).
CodePoint DecodeFirst(std::string_view s) {
  if (s.empty()) return {0, 0};
  auto lead = static_cast<unsigned char>(s[0]);
  if (lead < 0x80) return {lead, 1};
  for (const SequenceForm& form : kSequenceForms) {
    if ((lead & form.lead_mask) != form.lead_bits) continue;
    if (s.size() < form.size) return {0, 0};
    char32_t value = lead & ~form.lead_mask & 0xFF;
    for (std::size_t i = 1; i < form.size; ++i) {
      auto b = static_cast<unsigned char>(s[i]);
      if ((b & 0xC0) != 0x80) return {0, 0};
      value = value << 6 | (b & 0x3F);
    }
    bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (value < form.smallest || value > 0x10FFFF || surrogate) return {0, 0};
    return {value, form.size};
  }
  return {0, 0};
}

// The code point that `s` ends with, if its last bytes are well-formed UTF-8.
CodePoint DecodeLast(std::string_view s) {
  // A sequence starts at the nearest byte that is not a continuation byte,
  // at most four bytes back.
  std::size_t start = s.size();
  while (start > 0 && s.size() - start < 4) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  CodePoint last = DecodeFirst(s.substr(start));
  if (last.size != s.size() - start) return {0, 0};
  return last;
}

std::string_view TrimLeadingSpace(std::string_view s) {
  for (CodePoint c = DecodeFirst(s); c.size != 0 && platform::IsWhiteSpace(c.value);
       c = DecodeFirst(s)) {
    s.remove_prefix(c.size);
  }
  return s;
}

std::string_view TrimSpace(std::string_view s) {
  s = TrimLeadingSpace(s);
  for (CodePoint c = DecodeLast(s); c.size != 0 && platform::IsWhiteSpace(c.value);
       c = DecodeLast(s)) {
    s.remove_suffix(c.size);
  }
  return s;
}

char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringASCIICase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  }
  return true;
}

// Length of the quoted string at the start of `s` (which starts with '"'),
// both quotes included; 0 when it has no closing quote or holds a CR or LF.
// A backslash escapes only a tspecial; before anything else it is
// an ordinary character.
std::size_t QuotedStringSize(std::string_view s) {
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') return i + 1;
    if (c == '\\' && i + 1 < s.size() && IsTSpecial(s[i + 1])) {
      ++i;
    } else if (c == '\r' || c == '\n') {
      return 0;
    }
  }
  return 0;
}

struct Parameter {
  std::string name;  // lower-cased
  std::string_view rest;
};

// Reads one "; name=value" (white space allowed around each part) from the
// start of `s`. The value is a token or a quoted string; it is only
// stepped over, since no caller needs it. std::nullopt when `s` does not
// start with a well-formed parameter.
std::optional<Parameter> ConsumeParameter(std::string_view s) {
  s = TrimLeadingSpace(s);
  if (!s.starts_with(';')) return std::nullopt;
  s = TrimLeadingSpace(s.substr(1));
  std::size_t name_size = TokenSize(s);
  if (name_size == 0) return std::nullopt;
  Parameter parameter;
  parameter.name.reserve(name_size);
  for (char c : s.substr(0, name_size)) parameter.name.push_back(LowerASCII(c));
  s = TrimLeadingSpace(s.substr(name_size));
  if (!s.starts_with('=')) return std::nullopt;
  s = TrimLeadingSpace(s.substr(1));
  // An empty quoted string ("") is a value; an empty token is not.
  std::size_t value_size = s.starts_with('"') ? QuotedStringSize(s) : TokenSize(s);
  if (value_size == 0) return std::nullopt;
  parameter.rest = s.substr(value_size);
  return parameter;
}

// True when a parameter name of `parameters` (the text from the first ';'
// after the media type on) comes twice, names compared after ASCII
// lower-casing and whatever the values. The walk stops at the first
// malformed parameter, and names after it are never seen. A lone trailing
// ';' also ends the walk that way; telling it apart from other malformed
// parameters does not matter here, since the media type stands in both
// cases.
bool HasDuplicateParameter(std::string_view parameters) {
  std::unordered_set<std::string> names;
  while (true) {
    parameters = TrimLeadingSpace(parameters);
    if (parameters.empty()) return false;
    std::optional<Parameter> parameter = ConsumeParameter(parameters);
    if (!parameter) return false;
    if (!names.insert(std::move(parameter->name)).second) return true;
    parameters = parameter->rest;
  }
}

// ---- Body ----------------------------------------------------------------

constexpr std::array<std::uint8_t, 256> kHexValue = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(0xFF);
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 6; ++i) {
    table['a' + i] = static_cast<std::uint8_t>(10 + i);
    table['A' + i] = static_cast<std::uint8_t>(10 + i);
  }
  return table;
}();

// The decoder looks at the input in blocks of 64 bytes and finds the bytes
// it must act on, the special ones, for a whole block at once as a bit mask,
// so that its cost follows the number of escapes rather than the number of
// bytes; the runs between them are copied whole. Special are '%' and '+'
// (escapes), '&' (the end of the piece) and ';' (which drops the piece).
constexpr std::ptrdiff_t kBlockSize = 64;
constexpr std::array<char, 4> kSpecialBytes = {'%', '+', '&', ';'};

constexpr bool IsSpecialByte(char c) {
  return std::ranges::find(kSpecialBytes, c) != kSpecialBytes.end();
}

#if defined(__SSE2__)

// Bit i set when block[i] is special, for the 64 bytes at `block`.
std::uint64_t SpecialBitsOfFullBlock(const char* block) {
  std::uint64_t bits = 0;
  for (int i = 0; i < kBlockSize; i += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
    __m128i hits = _mm_setzero_si128();
    for (char c : kSpecialBytes) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)));
    bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hits))} << i;
  }
  return bits;
}

#else

// 0x80 in every byte of `word` that equals `c`, 0 in the others. Exact: no
// carry crosses from one byte into the next.
constexpr std::uint64_t BytesEqualTo(std::uint64_t word, char c) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
  std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// Bit i set when block[i] is special, for the 64 bytes at `block`, eight
// bytes at a time.
std::uint64_t SpecialBitsOfFullBlock(const char* block) {
  std::uint64_t bits = 0;
  for (int i = 0; i < kBlockSize; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, block + i, 8);
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    std::uint64_t flags = 0;
    for (char c : kSpecialBytes) flags |= BytesEqualTo(word, c);
    // Gathers the flag of byte j (bit 8j + 7) into bit 56 + j.
    bits |= ((flags >> 7) * 0x0102040810204080) >> 56 << i;
  }
  return bits;
}

#endif

// Bit i set when block[i] is special, for the bytes of the block that lie
// before `end`.
std::uint64_t SpecialBitsOfBlock(const char* block, const char* end) {
  if (end - block >= kBlockSize) return SpecialBitsOfFullBlock(block);
  std::uint64_t bits = 0;
  for (int i = 0; block + i < end; ++i) {
    if (IsSpecialByte(block[i])) bits |= std::uint64_t{1} << i;
  }
  return bits;
}

struct Decoded {
  std::string text;
  std::size_t read = 0;  // input bytes taken, up to the stop
  bool well_formed = true;
};

#if defined(VINTRALE_FORM_AVX2)

// Link lists hold an escape every few bytes ("https%3A%2F%2F", "%0D%0A"),
// so the block decoder below spends most of its time on one escape after
// another. Where the processor has AVX2, this runs first: it decodes
// groups of 32 bytes at once, escapes, plus signs and the bytes between
// alike, and hands over to the block decoder at the first group that holds
// a stop ('&' or ';') or a '%' that does not start an escape, which then
// finds that stop itself.

bool ProcessorHasAVX2() {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}

// For each 8-bit mask, the positions of its set bits in order and then
// 0x80, which pshufb turns into zero: the shuffle that packs the bytes a
// mask keeps to the front of an 8-byte piece; and how many it keeps.
struct Pack {
  std::array<std::uint8_t, 8> shuffle;
  std::uint8_t kept;
};
constexpr auto kPacks = [] {
  std::array<Pack, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned n = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if (mask >> i & 1) table[mask].shuffle[n++] = static_cast<std::uint8_t>(i);
    }
    table[mask].kept = static_cast<std::uint8_t>(n);
    while (n < 8) table[mask].shuffle[n++] = 0x80;
  }
  return table;
}();

// The value of each byte of `c` as a hexadecimal digit (0 for a byte that
// is none), and in `valid` 0xFF where it is one.
__attribute__((target("avx2"))) inline __m256i HexDigitValues(__m256i c, __m256i& valid) {
  const __m256i digit = _mm256_sub_epi8(c, _mm256_set1_epi8('0'));
  const __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(digit, _mm256_set1_epi8(9)), digit);
  // Setting bit 5 maps exactly 'A'..'F' and 'a'..'f' onto 'a'..'f'.
  const __m256i letter =
      _mm256_sub_epi8(_mm256_or_si256(c, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
  const __m256i is_letter =
      _mm256_cmpeq_epi8(_mm256_min_epu8(letter, _mm256_set1_epi8(5)), letter);
  valid = _mm256_or_si256(is_digit, is_letter);
  const __m256i letter_value = _mm256_add_epi8(letter, _mm256_set1_epi8(10));
  return _mm256_or_si256(_mm256_and_si256(is_digit, digit),
                         _mm256_and_si256(is_letter, letter_value));
}

// Writes the bytes of the 8-byte piece `bytes` that `keep` (8 bits) marks,
// packed, at `out`; returns how many. Writes 8 bytes in any case.
__attribute__((target("avx2"))) inline std::size_t PackPiece(__m128i bytes, unsigned keep,
                                                             char* out) {
  const Pack& pack = kPacks[keep];
  const __m128i shuffle = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pack.shuffle.data()));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, shuffle));
  return pack.kept;
}

struct GroupProgress {
  std::size_t read = 0;     // input bytes decoded, never inside an escape
  std::size_t written = 0;  // output bytes
};

// Decodes `in` group by group into `out` (room for in.size() bytes) until
// a group needs the block decoder or fewer than 34 bytes are left (a group
// and the two digits of an escape at its end).
__attribute__((target("avx2"))) GroupProgress DecodeGroups(std::string_view in, char* out) {
  const char* const data = in.data();
  std::size_t read = 0;
  std::size_t written = 0;
  // The digits of an escape at the end of the last group that lie at the
  // start of this one (bit 0, and bit 1 too for an escape in its last
  // byte). Every group starts 32 bytes after the last, so that the next
  // load need not wait for this group's escapes to be counted.
  std::uint64_t carried = 0;
  // The output never runs ahead of the input, so each store stays within
  // the room: it ends at most 32 bytes past `written` <= `read`.
  while (in.size() - read >= 34) {
    const char* p = data + read;
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i stops = _mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('&')),
                                          _mm256_cmpeq_epi8(x, _mm256_set1_epi8(';')));
    if (_mm256_movemask_epi8(stops) != 0) break;
    const __m256i is_plus = _mm256_cmpeq_epi8(x, _mm256_set1_epi8('+'));
    __m256i y = _mm256_blendv_epi8(x, _mm256_set1_epi8(' '), is_plus);
    const __m256i is_percent = _mm256_cmpeq_epi8(x, _mm256_set1_epi8('%'));
    const auto escapes = static_cast<std::uint32_t>(_mm256_movemask_epi8(is_percent));
    if ((escapes | carried) == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + written), y);
      read += 32;
      written += 32;
      continue;
    }
    if (escapes != 0) {
      // The digits of the escape at i are the bytes at i + 1 and i + 2.
      __m256i valid_high;
      __m256i valid_low;
      const __m256i high = HexDigitValues(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)), valid_high);
      const __m256i low = HexDigitValues(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2)), valid_low);
      const auto valid = static_cast<std::uint32_t>(
          _mm256_movemask_epi8(_mm256_and_si256(valid_high, valid_low)));
      // A digit that is itself a '%' or a '+' is no digit, so escapes found
      // valid never overlap.
      if ((escapes & ~valid) != 0) break;
      // Digits are below 16: shifting 16-bit lanes moves no bit across bytes.
      const __m256i decoded = _mm256_or_si256(_mm256_slli_epi16(high, 4), low);
      y = _mm256_blendv_epi8(y, decoded, is_percent);
    }
    // Bits 32 and 33 are digits in the next group (of an escape at 30 or 31).
    const std::uint64_t digits =
        std::uint64_t{escapes} << 1 | std::uint64_t{escapes} << 2 | carried;
    const auto keep = static_cast<std::uint32_t>(~digits);
    const __m128i first = _mm256_castsi256_si128(y);
    const __m128i second = _mm256_extracti128_si256(y, 1);
    written += PackPiece(first, keep & 0xFF, out + written);
    written += PackPiece(_mm_srli_si128(first, 8), keep >> 8 & 0xFF, out + written);
    written += PackPiece(second, keep >> 16 & 0xFF, out + written);
    written += PackPiece(_mm_srli_si128(second, 8), keep >> 24, out + written);
    carried = digits >> 32;
    read += 32;
  }
  // Never stop inside an escape: its digits were decoded with it.
  return {read + (carried & 1) + (carried >> 1), written};
}

#endif  // VINTRALE_FORM_AVX2

// Decodes `in` up to its first '&', or its end. Not well-formed when a ';'
// or a '%' without two hex digits after it comes first; `read` then points
// at it, and `text` is to be ignored.
Decoded DecodeUpToAmpersand(std::string_view in) {
  Decoded result;
  if (in.empty()) return result;  // its data() may be null, which memcpy does not take
  // The output never runs ahead of the input (escapes only shrink), so
  // in.size() bytes are enough: one allocation, no zero-fill.
  result.text.resize_and_overwrite(in.size(), [&](char* out, std::size_t) {
    const char* const begin = in.data();
    const char* const end = begin + in.size();
    const char* from = begin;  // the first input byte not yet copied
    char* to = out;
    // Copies the run [from, stop), which holds no special byte. Short runs
    // are copied as a fixed 32 bytes, cheaper than an exact copy; the bytes
    // past the run are written again later, and stay within `out` since `to`
    // never runs ahead of `from`.
    auto copy_run = [&](const char* stop) {
      std::ptrdiff_t n = stop - from;
      if (n <= 32 && end - from >= 32) {
        std::memcpy(to, from, 32);
      } else {
        std::memcpy(to, from, static_cast<std::size_t>(n));
      }
      to += n;
    };
    auto stop = [&](const char* at, bool well_formed) {
      result.read = static_cast<std::size_t>(at - begin);
      result.well_formed = well_formed;
      return static_cast<std::size_t>(to - out);
    };
    const char* first_block = begin;
#if defined(VINTRALE_FORM_AVX2)
    if (ProcessorHasAVX2()) {
      const GroupProgress groups = DecodeGroups(in, out);
      from = first_block = begin + groups.read;
      to = out + groups.written;
    }
#endif
    for (const char* block = first_block; block < end; block += kBlockSize) {
      for (std::uint64_t bits = SpecialBitsOfBlock(block, end); bits != 0; bits &= bits - 1) {
        // The two digits of an escape are never special, so no bit points
        // into an escape already decoded, even one that reached into this
        // block from the one before.
        const char* special = block + std::countr_zero(bits);
        copy_run(special);
        if (*special == '%') {
          if (end - special < 3) return stop(special, false);
          std::uint8_t high = kHexValue[static_cast<unsigned char>(special[1])];
          std::uint8_t low = kHexValue[static_cast<unsigned char>(special[2])];
          if ((high | low) > 0xF) return stop(special, false);
          *to++ = static_cast<char>(high << 4 | low);
          from = special + 3;
        } else if (*special == '+') {
          *to++ = ' ';
          from = special + 1;
        } else {
          return stop(special, *special == '&');
        }
      }
    }
    copy_run(end);
    return stop(end, true);
  });
  // A short value taken from a long body need not keep the room for all of
  // it.
  if (result.text.size() < result.text.capacity() / 2) result.text.shrink_to_fit();
  return result;
}

// Whether the raw (still encoded) field name `raw`, which holds no '&',
// decodes to `name` and keeps its piece (holds no ';').
bool NameMatches(std::string_view raw, std::string_view name) {
  // Decoding never lengthens a name and shortens it at most threefold ("%XX"
  // to one byte), so most names are told apart by their length alone.
  if (raw.size() < name.size() || raw.size() > 3 * name.size()) return false;
  if (raw.find_first_of("%+;") == std::string_view::npos) return raw == name;
  Decoded decoded = DecodeUpToAmpersand(raw);
  return decoded.well_formed && decoded.text == name;
}

}  // namespace

bool IsFormURLEncoded(std::optional<std::string_view> content_type) {
  // An absent or empty value stands for application/octet-stream.
  if (!content_type || content_type->empty()) return false;
  std::string_view value = *content_type;
  // What browsers send: the bare type, in lower case, which needs no
  // trimming and no folding.
  if (value == kFormMediaType) return true;
  std::size_t semicolon = value.find(';');
  std::string_view media_type = TrimSpace(value.substr(0, semicolon));
  // The form type is itself a well-formed type "/" subtype, so a media type
  // equal to it needs no further check of its syntax.
  if (!EqualsIgnoringASCIICase(media_type, kFormMediaType)) return false;
  if (semicolon == std::string_view::npos) return true;
  return !HasDuplicateParameter(value.substr(semicolon));
}

std::string FormValue(std::string_view body, std::string_view name) {
  // A raw name longer than this cannot decode to `name` (see NameMatches),
  // so the search for the end of a name never goes further.
  const std::size_t longest_raw_name = 3 * name.size();
  while (!body.empty()) {
    if (body.front() == '&') {  // an empty piece
      body.remove_prefix(1);
      continue;
    }
    std::size_t limit = std::min(body.size(), longest_raw_name + 1);
    std::size_t name_end = 0;
    while (name_end < limit && body[name_end] != '=' && body[name_end] != '&') ++name_end;

    std::size_t resume = name_end;  // this piece's '&' lies at or after it
    if (name_end <= longest_raw_name && NameMatches(body.substr(0, name_end), name)) {
      if (name_end == body.size() || body[name_end] == '&') return {};  // no '=': empty value
      Decoded value = DecodeUpToAmpersand(body.substr(name_end + 1));
      if (value.well_formed) return std::move(value.text);
      resume = name_end + 1 + value.read;
    }
    std::size_t ampersand = body.find('&', resume);
    body.remove_prefix(ampersand == std::string_view::npos ? body.size() : ampersand + 1);
  }
  return {};
}

}  // namespace vintrale::handler
