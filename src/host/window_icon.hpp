// The default window icon, drawn in code: 32 by 32 pixels, 8-bit RGBA, 4096 bytes.
#pragma once

#include <array>
#include <cstdint>

namespace corvane {

inline constexpr int kIconSize = 32;

// A rounded square in the product's teal with an open white ring, four-by-four
// supersampled so that its edges are smooth.
constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> draw_window_icon() {
    std::array<std::uint8_t, kIconSize * kIconSize * 4> px{};
    constexpr int S = 4, N = kIconSize * S, R = 7 * S;  // sample grid and corner radius
    auto in_square = [](int x, int y) {
        int cx = x < R ? R : (x >= N - R ? N - R - 1 : x);
        int cy = y < R ? R : (y >= N - R ? N - R - 1 : y);
        int dx = x - cx, dy = y - cy;
        return dx * dx + dy * dy <= R * R;
    };
    auto in_ring = [](int x, int y) {
        int dx = 2 * x + 1 - N, dy = 2 * y + 1 - N;  // doubled, relative to the centre
        int d2 = dx * dx + dy * dy;
        int outer = 2 * 10 * S, inner = 2 * 6 * S;
        bool opening = dx > 0 && (dy < 0 ? -dy : dy) * 5 < dx * 4;
        return d2 <= outer * outer && d2 >= inner * inner && !opening;
    };
    for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
            int square = 0, ring = 0;
            for (int sy = 0; sy < S; ++sy)
                for (int sx = 0; sx < S; ++sx) {
                    int X = x * S + sx, Y = y * S + sy;
                    if (in_square(X, Y)) {
                        ++square;
                        if (in_ring(X, Y)) ++ring;
                    }
                }
            // Vertical gradient from (11,180,198) at the top to (10,110,138) at the bottom.
            int r = 11 - y / 31, g = 180 - 70 * y / 31, b = 198 - 60 * y / 31;
            int k = (y * kIconSize + x) * 4;
            if (square == 0) continue;
            px[k + 0] = static_cast<std::uint8_t>(r + (255 - r) * ring / square);
            px[k + 1] = static_cast<std::uint8_t>(g + (255 - g) * ring / square);
            px[k + 2] = static_cast<std::uint8_t>(b + (255 - b) * ring / square);
            px[k + 3] = static_cast<std::uint8_t>(255 * square / (S * S));
        }
    }
    return px;
}

inline constexpr auto kWindowIcon = draw_window_icon();
static_assert(kWindowIcon.size() == 4096);

}  // namespace corvane
