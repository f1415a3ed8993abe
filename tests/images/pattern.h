// Deterministic test data: n bytes from a seed, the same on every run and machine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vt {

inline std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = (uint8_t)x;
    }
    return bytes;
}

}  // namespace vt
