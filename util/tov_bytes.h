// util/tov_bytes.h -- little-endian integers and floats in byte buffers, for file and wire formats
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

inline void tov_bytes_store_u32(uint8_t* out, uint32_t value) {
    for (size_t i = 0; i < sizeof value; i++) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

inline void tov_bytes_store_u64(uint8_t* out, uint64_t value) {
    for (size_t i = 0; i < sizeof value; i++) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

inline uint32_t tov_bytes_load_u32(const uint8_t* in) {
    uint32_t value = 0;
    for (size_t i = 0; i < sizeof value; i++) {
        value |= static_cast<uint32_t>(in[i]) << (8 * i);
    }
    return value;
}

inline uint64_t tov_bytes_load_u64(const uint8_t* in) {
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof value; i++) {
        value |= static_cast<uint64_t>(in[i]) << (8 * i);
    }
    return value;
}

// IEEE 754 single precision, its bits stored as a little-endian 32-bit integer.
inline void tov_bytes_store_f32(uint8_t* out, float value) { tov_bytes_store_u32(out, std::bit_cast<uint32_t>(value)); }

inline float tov_bytes_load_f32(const uint8_t* in) { return std::bit_cast<float>(tov_bytes_load_u32(in)); }
