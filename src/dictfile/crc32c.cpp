// CRC-32C, by the instruction or by a table of 8 x 256 entries (eight bytes a step).
#include "dictfile/crc32c.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace kv::dictfile {
namespace {

constexpr std::uint32_t kPolynomial = 0x82F63B78u;

constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeTables() {
  std::array<std::array<std::uint32_t, 256>, 8> t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ kPolynomial : c >> 1;
    t[0][n] = c;
  }
  for (std::uint32_t n = 0; n < 256; ++n) {
    for (int k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  }
  return t;
}

constexpr auto kTables = MakeTables();

// The raw register (no initial or final XOR) over `bytes`.
std::uint32_t TableRun(std::uint32_t c, const std::uint8_t* p, std::size_t n) {
  while (n >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    v ^= c;
    c = kTables[7][v & 0xFF] ^ kTables[6][(v >> 8) & 0xFF] ^ kTables[5][(v >> 16) & 0xFF] ^
        kTables[4][(v >> 24) & 0xFF] ^ kTables[3][(v >> 32) & 0xFF] ^
        kTables[2][(v >> 40) & 0xFF] ^ kTables[1][(v >> 48) & 0xFF] ^ kTables[0][v >> 56];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFF];
  return c;
}

#if defined(__x86_64__)
[[gnu::target("sse4.2")]] std::uint32_t HardwareRun(std::uint32_t c, const std::uint8_t* p,
                                                      std::size_t n) {
  std::uint64_t c64 = c;
  while (n >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    c64 = _mm_crc32_u64(c64, v);
    p += 8;
    n -= 8;
  }
  auto c32 = static_cast<std::uint32_t>(c64);
  while (n-- > 0) c32 = _mm_crc32_u8(c32, *p++);
  return c32;
}

// Three streams at once for a long run: the instruction takes three cycles, and a new one can
// start every cycle, so three independent CRCs over three parts of the bytes go about three
// times as fast as one; the parts' registers are then joined as Crc32cCombine joins CRCs.
constexpr std::size_t kThreeWayFrom = 3 * 4096;

std::uint32_t MultiplyModP(std::uint32_t a, std::uint32_t b);
std::uint32_t XToThe8n(std::uint64_t n);

[[gnu::target("sse4.2")]] std::uint32_t HardwareRun3(std::uint32_t c, const std::uint8_t* p,
                                                       std::size_t n) {
  if (n < kThreeWayFrom) return HardwareRun(c, p, n);
  const std::size_t part = n / 3 / 8 * 8;
  const std::uint8_t* q = p + part;
  const std::uint8_t* r = q + part;
  std::uint64_t a = c;
  std::uint64_t b = 0;
  std::uint64_t d = 0;
  for (std::size_t i = 0; i < part; i += 8) {
    std::uint64_t x, y, z;
    std::memcpy(&x, p + i, 8);
    std::memcpy(&y, q + i, 8);
    std::memcpy(&z, r + i, 8);
    a = _mm_crc32_u64(a, x);
    b = _mm_crc32_u64(b, y);
    d = _mm_crc32_u64(d, z);
  }
  // The register after a part is the one before it shifted over the part's bits, plus the
  // part's own register from 0.
  const std::uint32_t shift = XToThe8n(part);
  std::uint32_t joined =
      MultiplyModP(shift, static_cast<std::uint32_t>(a)) ^ static_cast<std::uint32_t>(b);
  joined = MultiplyModP(shift, joined) ^ static_cast<std::uint32_t>(d);
  return HardwareRun(joined, r + part, n - 3 * part);
}

const bool kHaveHardware = __builtin_cpu_supports("sse4.2");
#else
constexpr bool kHaveHardware = false;
#endif

// Product of two polynomials modulo the CRC's polynomial, bit-reflected (x^0 is bit 31).
std::uint32_t MultiplyModP(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if ((a & m) != 0) product ^= b;
    b = b & 1 ? (b >> 1) ^ kPolynomial : b >> 1;
  }
  return product;
}

// x^(8n) modulo the polynomial: shifting a register over n bytes multiplies it by this. The
// last one is kept: the three-way run asks for the same length again and again.
std::uint32_t XToThe8n(std::uint64_t n) {
  static std::uint64_t kept_n = 0;
  static std::uint32_t kept = 1u << 31;  // x^0
  if (n == kept_n) return kept;
  std::uint32_t power = 1u << 31;   // x^0
  std::uint32_t square = 1u << 30;  // x^1, then x^2, x^4, ...
  for (int k = 0; k < 3; ++k) square = MultiplyModP(square, square);  // x^8: one byte
  for (std::uint64_t m = n; m != 0; m >>= 1) {
    if ((m & 1) != 0) power = MultiplyModP(square, power);
    square = MultiplyModP(square, square);
  }
  kept_n = n;
  kept = power;
  return power;
}

}  // namespace

std::uint32_t Crc32cPortable(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  return ~TableRun(~crc, bytes.data(), bytes.size());
}

bool Crc32cHardware(std::uint32_t crc, std::span<const std::uint8_t> bytes, std::uint32_t& out) {
#if defined(__x86_64__)
  if (kHaveHardware) {
    out = ~HardwareRun3(~crc, bytes.data(), bytes.size());
    return true;
  }
#endif
  (void)crc;
  (void)bytes;
  (void)out;
  return false;
}

std::uint32_t Crc32c(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
#if defined(__x86_64__)
  if (kHaveHardware) return ~HardwareRun3(~crc, bytes.data(), bytes.size());
#endif
  return Crc32cPortable(crc, bytes);
}

std::uint32_t Crc32cCombine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b) {
  // crc(a b) = crc_a * x^(8 length_b) + crc_b modulo the polynomial.
  return MultiplyModP(XToThe8n(length_b), crc_a) ^ crc_b;
}

}  // namespace kv::dictfile
