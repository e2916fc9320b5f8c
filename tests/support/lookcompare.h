#pragma once

// Two renderings of the same look compared as an eye sees them: each channel
// averaged over 3 × 3 pixels first, so a line drawn a pixel-fraction apart
// does not count, a different shape or shade does.

#include <QImage>

#include <algorithm>
#include <cmath>

namespace LookCompare {

struct Difference
{
    double largest = 0; // largest difference of one channel, 0..255
    double mean = 0;    // mean over every channel of every pixel
};

// Both images of the same size, 32 bits a pixel.
inline Difference compare(const QImage &a, const QImage &b)
{
    auto averaged = [](const QImage &image, int x, int y, int shift) {
        int sum = 0, count = 0;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int px = x + dx, py = y + dy;
                if (px < 0 || py < 0 || px >= image.width() || py >= image.height())
                    continue;
                sum += int((reinterpret_cast<const QRgb *>(image.constScanLine(py))[px] >> shift) & 0xff);
                ++count;
            }
        }
        return double(sum) / count;
    };
    Difference d;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            for (int shift : {0, 8, 16, 24}) {
                const double delta = std::abs(averaged(a, x, y, shift) - averaged(b, x, y, shift));
                d.largest = std::max(d.largest, delta);
                sum += delta;
            }
        }
    }
    d.mean = sum / (4.0 * a.width() * a.height());
    return d;
}

} // namespace LookCompare
