#pragma once

// Pixel measures on red, green and blue bytes (each 0..255).

constexpr int PeakLevel(int r, int g, int b)
{
    const int rg = r > g ? r : g;
    return rg > b ? rg : b;
}

constexpr int MeanLevel(int r, int g, int b)
{
    return (r + g + b) / 3;
}

// a x b / c rounded to the nearest integer, halves away from zero; -1 when c is 0.
constexpr int MulDiv(int a, int b, int c)
{
    if (c == 0) return -1;
    long long num = static_cast<long long>(a) * b;
    long long den = c;
    if (den < 0) {
        num = -num;
        den = -den;
    }
    const long long q = (num >= 0) ? (2 * num + den) / (2 * den) : -((-2 * num + den) / (2 * den));
    return static_cast<int>(q);
}

struct Hsv {
    int h = 0;
    int s = 0;
    int v = 0;
    friend bool operator==(const Hsv&, const Hsv&) = default;
};

// Hue in whole degrees (0..359), saturation and value on 0..255. Greys have hue 0; when two
// planes share the maximum, red wins over green and green over blue.
constexpr Hsv RgbToHsv(int r, int g, int b)
{
    Hsv out;
    out.v = PeakLevel(r, g, b);
    const int lowRg = r < g ? r : g;
    const int low = lowRg < b ? lowRg : b;
    const int delta = out.v - low;
    out.s = out.v == 0 ? 0 : MulDiv(delta, 255, out.v);
    if (out.s == 0) return out;
    if (r == out.v)
        out.h = MulDiv(g - b, 60, delta);
    else if (g == out.v)
        out.h = MulDiv(b - r, 60, delta) + 120;
    else
        out.h = MulDiv(r - g, 60, delta) + 240;
    if (out.h < 0) out.h += 360;
    return out;
}
