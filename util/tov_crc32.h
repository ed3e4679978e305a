// util/tov_crc32.h -- the CRC-32 of zlib and PNG, which the game's own files end with
#pragma once
#include <cstddef>
#include <cstdint>

// The checksum of `size` bytes at `data` (reflected polynomial 0xEDB88320, all ones in and out).
uint32_t tov_crc32(const uint8_t* data, size_t size);
