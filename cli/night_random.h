#pragma once

#include <cstdint>

// The demo night's random numbers (and the test nights' made like it): a xorshift generator,
// the same sequence on every machine.
struct NightRandom {
    std::uint64_t s;
    std::uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return std::uint32_t(s >> 16);
    }
    double unit() { return (next() & 0xffffff) / double(0x1000000); }
};
