// CRC-32C (the Castagnoli polynomial, reflected 82F63B78h, initial value and final XOR FFFFFFFFh),
// the check value a dictionary's banner carries over every byte from offset 128 to the end.
// Hardware (SSE4.2's crc32 instruction) where the machine has it, a table otherwise; both give
// the same values, and the tests hold them to that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kv::dictfile {

// The CRC of `bytes` appended to data whose CRC is `crc` (0 for no data): Crc32c(Crc32c(0, a), b)
// is the CRC of a followed by b.
std::uint32_t Crc32c(std::uint32_t crc, std::span<const std::uint8_t> bytes);
// The same with the table alone, and with the instruction alone (false when the machine lacks it).
std::uint32_t Crc32cPortable(std::uint32_t crc, std::span<const std::uint8_t> bytes);
bool Crc32cHardware(std::uint32_t crc, std::span<const std::uint8_t> bytes, std::uint32_t& out);
// The CRC of a followed by b from the CRC of a, the CRC of b and b's length, without b's bytes.
std::uint32_t Crc32cCombine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b);

}  // namespace kv::dictfile
