#pragma once

#include <cstdint>

// Transparent pixels drawn over black, with the rounding of Qt's premultiplied 32-bit form, so
// pictures read by our own decoders match those read through QImage byte for byte.

// A channel of 8 bits times its alpha of 8 bits, divided by 255 and rounded.
inline std::uint8_t OverBlack8(unsigned channel, unsigned alpha)
{
    const unsigned t = channel * alpha;
    return std::uint8_t((t + (t >> 8) + 0x80u) >> 8);
}

// A 16-bit channel reduced to 8 bits: times 255 / 65535, rounded to nearest.
inline std::uint8_t Reduce16(unsigned channel)
{
    return std::uint8_t((channel + 128u) / 257u);
}

// A channel of 16 bits times its alpha of 16 bits, divided by 65535 and rounded, then reduced.
inline std::uint8_t OverBlack16(unsigned channel, unsigned alpha)
{
    const std::uint32_t t = std::uint32_t(channel) * alpha;
    return Reduce16((t + (t >> 16) + 0x8000u) >> 16);
}
