#include "core/base64.hpp"

#include <array>
#include <bit>
#include <cassert>
#include <cstring>

#include "core/base64_internal.hpp"
#include "core/base64_kernels.hpp"
#include "platform/cpu/cpu.hpp"

namespace vintrale::core {

namespace {

// The decoder works in three layers. A block decoder (AVX2: 32 symbols a
// step, scalar: 8) consumes whole runs of alphabet symbols and stops in
// front of the first block that holds anything else. The exact decoder then
// takes one group of four symbols with every rule about CR, LF, padding and
// the end of the input, and hands back to the block decoders. A block of
// pure alphabet symbols at a group boundary decodes the same either way, so
// the fast layers never change a result, only how soon it is reached.

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotSymbol = 0xFF;

// In the pre-shifted tables a non-symbol sets this bit, above the 24 bits
// that three decoded bytes fill, so a block needs one test for validity.
constexpr std::uint32_t kBadSymbol = 0x01000000;

struct Tables {
  std::array<std::uint8_t, 256> value{};
  // shifted[k][c]: the bits symbol c contributes when it stands in place k
  // of a group, already laid out as the three output bytes in memory order
  // of a little-endian 32-bit word.
  std::array<std::array<std::uint32_t, 256>, 4> shifted{};
};

constexpr Tables makeTables() {
  Tables t;
  t.value.fill(kNotSymbol);
  for (auto& table : t.shifted) table.fill(kBadSymbol);
  for (std::uint32_t v = 0; v < kAlphabet.size(); ++v) {
    auto c = static_cast<std::uint8_t>(kAlphabet[v]);
    t.value[c] = static_cast<std::uint8_t>(v);
    t.shifted[0][c] = v << 2;                            // byte 0, bits 7..2
    t.shifted[1][c] = (v >> 4) | (v & 0x0F) << 12;       // byte 0 bits 1..0, byte 1 bits 7..4
    t.shifted[2][c] = (v >> 2) << 8 | (v & 0x03) << 22;  // byte 1 bits 3..0, byte 2 bits 7..6
    t.shifted[3][c] = v << 16;                           // byte 2, bits 5..0
  }
  return t;
}

constexpr Tables kTables = makeTables();

inline void storeLittleEndian32(std::uint8_t* p, std::uint32_t x) {
  if constexpr (std::endian::native == std::endian::big) x = std::byteswap(x);
  std::memcpy(p, &x, sizeof x);
}

constexpr bool isLineBreak(std::uint8_t c) { return c == '\r' || c == '\n'; }

// Eight symbols a step, while a block holds nothing but alphabet symbols.
// Writes eight bytes for six decoded, so it stops eight bytes before the
// end of `out`.
void decodeScalarBlocks(Base64Cursor& c) {
  const auto& t = kTables.shifted;
  const std::uint8_t* in = c.in;
  std::uint8_t* out = c.out;
  std::size_t si = c.si;
  std::size_t di = c.di;
  while (c.in_size - si >= 8 && c.out_size - di >= 8) {
    const std::uint8_t* s = in + si;
    std::uint32_t a = t[0][s[0]] | t[1][s[1]] | t[2][s[2]] | t[3][s[3]];
    std::uint32_t b = t[0][s[4]] | t[1][s[5]] | t[2][s[6]] | t[3][s[7]];
    if ((a | b) & kBadSymbol) break;
    storeLittleEndian32(out + di, a);
    storeLittleEndian32(out + di + 3, b);
    si += 8;
    di += 6;
  }
  c.si = si;
  c.di = di;
}

struct GroupOutcome {
  enum Kind { kGroup, kEnd, kIllegal } kind;
  std::size_t offset = 0;  // of the offending byte, for kIllegal
};

void skipLineBreaks(Base64Cursor& c) {
  while (c.si < c.in_size && isLineBreak(c.in[c.si])) ++c.si;
}

// Decodes the next group, applying every rule: CR/LF skipped, padding
// mandatory and final, nothing but CR/LF after it. kEnd means the input is
// used up with nothing pending (also after a padded last group).
GroupOutcome decodeExactGroup(Base64Cursor& c) {
  std::uint8_t symbols[4] = {0, 0, 0, 0};
  std::size_t j = 0;  // symbols read in this group
  while (j < 4) {
    if (c.si == c.in_size) {
      if (j == 0) return {GroupOutcome::kEnd};
      return {GroupOutcome::kIllegal, c.si - j};
    }
    const std::uint8_t b = c.in[c.si++];
    const std::uint8_t v = kTables.value[b];
    if (v != kNotSymbol) {
      symbols[j++] = v;
      continue;
    }
    if (isLineBreak(b)) continue;
    if (b != '=' || j < 2) return {GroupOutcome::kIllegal, c.si - 1};
    if (j == 2) {  // a second '=' must follow, line breaks aside
      skipLineBreaks(c);
      if (c.si == c.in_size) return {GroupOutcome::kIllegal, c.in_size};
      if (c.in[c.si] != '=') return {GroupOutcome::kIllegal, c.si - 1};
      ++c.si;
    }
    break;
  }
  const std::uint32_t bits = std::uint32_t{symbols[0]} << 18 | std::uint32_t{symbols[1]} << 12 |
                             std::uint32_t{symbols[2]} << 6 | std::uint32_t{symbols[3]};
  const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(bits >> 16),
                                 static_cast<std::uint8_t>(bits >> 8),
                                 static_cast<std::uint8_t>(bits)};
  if (j == 4) {
    std::memcpy(c.out + c.di, bytes, 3);
    c.di += 3;
    return {GroupOutcome::kGroup};
  }
  // Padded: two or three symbols give one or two bytes, and the text ends.
  std::memcpy(c.out + c.di, bytes, j - 1);
  c.di += j - 1;
  skipLineBreaks(c);
  if (c.si < c.in_size) return {GroupOutcome::kIllegal, c.si};
  return {GroupOutcome::kEnd};
}

std::unexpected<Error> illegalAt(std::size_t offset) {
  return fail("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

Result<std::size_t> decodeBase64(std::string_view in, std::span<std::uint8_t> out,
                                 Base64Kernel kernel) {
  assert(out.size() >= base64DecodedMaxSize(in.size()));
  Base64Cursor c{
      reinterpret_cast<const std::uint8_t*>(in.data()), in.size(), 0, out.data(), out.size(), 0};
  const bool scalar = kernel != Base64Kernel::kBytewise;
#if defined(VINTRALE_AVX2_KERNELS)
  const bool avx2 = kernel == Base64Kernel::kFastest && platform::HasAVX2();
#endif
  while (true) {
#if defined(VINTRALE_AVX2_KERNELS)
    if (avx2) decodeBase64BlocksAVX2(c);
#endif
    if (scalar) decodeScalarBlocks(c);
    const GroupOutcome g = decodeExactGroup(c);
    if (g.kind == GroupOutcome::kEnd) return c.di;
    if (g.kind == GroupOutcome::kIllegal) return illegalAt(g.offset);
  }
}

Result<std::size_t> decodeBase64(std::string_view in, std::span<std::uint8_t> out) {
  return decodeBase64(in, out, Base64Kernel::kFastest);
}

Result<std::string> decodeBase64(std::string_view in, Base64Kernel kernel) {
  std::string out(base64DecodedMaxSize(in.size()), '\0');
  auto n =
      decodeBase64(in, std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()), kernel);
  if (!n) return std::unexpected(std::move(n.error()));
  out.resize(*n);
  return out;
}

}  // namespace vintrale::core
