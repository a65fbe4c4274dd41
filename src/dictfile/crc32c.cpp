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

// Product of two polynomials modulo the CRC's polynomial, bit-reflected (x^0 is bit 31). No
// branch on the bits: the hardware way multiplies twice for every 4032 bytes.
constexpr std::uint32_t MultiplyModP(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (int k = 31; k >= 0; --k) {
    product ^= b & (0u - ((a >> k) & 1u));
    b = (b >> 1) ^ (kPolynomial & (0u - (b & 1u)));
  }
  return product;
}

// x^(8n) modulo the polynomial: what multiplies a CRC register to move it past n bytes.
constexpr std::uint32_t PowerOfBytes(std::uint64_t n) {
  std::uint32_t power = 1u << 31;   // x^0
  std::uint32_t square = 1u << 30;  // x^1, then x^2, x^4, ...
  for (int k = 0; k < 3; ++k) square = MultiplyModP(square, square);  // x^8: one byte
  for (; n != 0; n >>= 1) {
    if ((n & 1) != 0) power = MultiplyModP(square, power);
    square = MultiplyModP(square, square);
  }
  return power;
}

#if defined(__x86_64__)
// The instruction takes three cycles and can start one every cycle: three streams of kStream
// bytes are reckoned side by side and joined (the register is linear in the bytes: the CRC of a
// followed by b is a's register moved past b, added to b's from 0). A 4096-byte piece is one
// round and 64 bytes.
constexpr std::size_t kStream = 1344;
constexpr std::uint32_t kPastOne = PowerOfBytes(kStream);
constexpr std::uint32_t kPastTwo = PowerOfBytes(2 * kStream);

[[gnu::target("sse4.2")]] std::uint32_t HardwareRun(std::uint32_t c, const std::uint8_t* p,
                                                      std::size_t n) {
  std::uint64_t c64 = c;
  while (n >= 3 * kStream) {
    std::uint64_t b64 = 0;
    std::uint64_t d64 = 0;
    for (std::size_t i = 0; i < kStream; i += 8) {
      std::uint64_t u;
      std::uint64_t v;
      std::uint64_t w;
      std::memcpy(&u, p + i, 8);
      std::memcpy(&v, p + kStream + i, 8);
      std::memcpy(&w, p + 2 * kStream + i, 8);
      c64 = _mm_crc32_u64(c64, u);
      b64 = _mm_crc32_u64(b64, v);
      d64 = _mm_crc32_u64(d64, w);
    }
    c64 = MultiplyModP(kPastTwo, static_cast<std::uint32_t>(c64)) ^
          MultiplyModP(kPastOne, static_cast<std::uint32_t>(b64)) ^ static_cast<std::uint32_t>(d64);
    p += 3 * kStream;
    n -= 3 * kStream;
  }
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

const bool kHaveHardware = __builtin_cpu_supports("sse4.2");
#else
constexpr bool kHaveHardware = false;
#endif

}  // namespace

std::uint32_t Crc32cPortable(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  return ~TableRun(~crc, bytes.data(), bytes.size());
}

bool Crc32cHardware(std::uint32_t crc, std::span<const std::uint8_t> bytes, std::uint32_t& out) {
#if defined(__x86_64__)
  if (kHaveHardware) {
    out = ~HardwareRun(~crc, bytes.data(), bytes.size());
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
  if (kHaveHardware) return ~HardwareRun(~crc, bytes.data(), bytes.size());
#endif
  return Crc32cPortable(crc, bytes);
}

std::uint32_t Crc32cCombine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b) {
  // crc(a b) = crc_a * x^(8 length_b) + crc_b modulo the polynomial.
  return MultiplyModP(PowerOfBytes(length_b), crc_a) ^ crc_b;
}

}  // namespace kv::dictfile
