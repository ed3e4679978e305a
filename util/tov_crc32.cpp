// util/tov_crc32.cpp -- the CRC-32 of zlib and PNG, one table lookup a byte (GL-free: the score server links it too)
#include "util/tov_crc32.h"

#include <array>

// ---- constants ---------------------------------------------------------------------------------

constexpr uint32_t crc_polynomial = 0xEDB88320u; // reflected
constexpr uint32_t crc_bits = 8;                 // bits consumed by one table lookup
constexpr uint32_t crc_table_size = 256;
constexpr uint32_t crc_all_ones = 0xFFFFFFFFu;   // start value and final inversion
constexpr uint32_t crc_byte_mask = 0xFFu;

// ---- internal helpers --------------------------------------------------------------------------

static constexpr std::array<uint32_t, crc_table_size> crc_table_make() {
    std::array<uint32_t, crc_table_size> table{};
    for (uint32_t i = 0; i < crc_table_size; i++) {
        uint32_t c = i;
        for (uint32_t bit = 0; bit < crc_bits; bit++) c = (c & 1u) != 0 ? (c >> 1) ^ crc_polynomial : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, crc_table_size> crc_table = crc_table_make();

// ---- public functions --------------------------------------------------------------------------

uint32_t tov_crc32(const uint8_t* data, size_t size) {
    uint32_t crc = crc_all_ones;
    for (size_t i = 0; i < size; i++) crc = crc_table[(crc ^ data[i]) & crc_byte_mask] ^ (crc >> crc_bits);
    return ~crc;
}
