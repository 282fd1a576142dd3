// A photograph-like test image for the benchmarks: smooth shading, textures, edges and
// sensor grain, converted to CMYK with grey component replacement.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench_support {

// A small deterministic generator (splitmix64).
struct Random {
    uint64_t state;
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
};

// Smooth value noise: a lattice of random values, interpolated, summed over octaves.
class ValueNoise {
  public:
    explicit ValueNoise(uint64_t seed) {
        Random random{seed};
        for (auto& v : m_lattice)
            v = random.Unit();
    }
    double At(double x, double y) const {
        double sum = 0;
        double amplitude = 0.5;
        for (int octave = 0; octave < 6; ++octave) {
            sum += amplitude * Smooth(x, y);
            x *= 2.03;
            y *= 2.03;
            amplitude *= 0.5;
        }
        return sum;
    }

  private:
    double Lattice(int x, int y) const { return m_lattice[(x & 255) + 256 * (y & 255)]; }
    double Smooth(double x, double y) const {
        const int x0 = static_cast<int>(std::floor(x));
        const int y0 = static_cast<int>(std::floor(y));
        double fx = x - x0;
        double fy = y - y0;
        fx = fx * fx * (3 - 2 * fx);
        fy = fy * fy * (3 - 2 * fy);
        const double a = Lattice(x0, y0) + fx * (Lattice(x0 + 1, y0) - Lattice(x0, y0));
        const double b = Lattice(x0, y0 + 1) + fx * (Lattice(x0 + 1, y0 + 1) - Lattice(x0, y0 + 1));
        return a + fy * (b - a);
    }
    std::vector<double> m_lattice = std::vector<double>(65536);
};

inline uint8_t Clamp(double v) {
    return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5);
}

// A photograph-like scene in planar CMYK: sky gradient with clouds, hills with texture, a
// few hard-edged objects, and grain; `rows` rows of a 4800 x 3600 scene from row `firstRow`
// on, `width` pixels each. Planes of a row: C, M, Y, K, each `width` bytes.
inline std::vector<uint8_t> PhotoBand(uint32_t width, uint32_t rows, uint32_t firstRow) {
    const ValueNoise clouds(1), terrain(2), texture(3);
    Random grain{4};
    std::vector<uint8_t> band(size_t{width} * 4 * rows);
    for (uint32_t r = 0; r < rows; ++r) {
        const double y = static_cast<double>(firstRow) + r;
        for (uint32_t x = 0; x < width; ++x) {
            const double u = x / 4800.0;
            const double horizon = 1700 + 400 * terrain.At(u * 3, 0.5);
            double red, green, blue;
            if (y < horizon) {
                const double c = clouds.At(u * 6, y / 800.0);
                red = 90 + 120 * c;
                green = 140 + 90 * c;
                blue = 220 + 30 * c;
            } else {
                const double t = texture.At(u * 120, y / 40.0);
                const double shade = 0.6 + 0.4 * terrain.At(u * 9, y / 300.0);
                red = (70 + 90 * t) * shade;
                green = (110 + 80 * t) * shade;
                blue = (40 + 50 * t) * shade;
            }
            // A red roof and a white wall with hard edges.
            if (u > 0.30 && u < 0.42 && y > 1750 && y < 1830 && (u - 0.30) * 4800 > (1830 - y)) {
                red = 180 + 30 * texture.At(u * 300, y / 7.0);
                green = 40;
                blue = 30;
            } else if (u > 0.31 && u < 0.41 && y >= 1830) {
                red = green = blue = 235 + 10 * texture.At(u * 200, y / 10.0);
            }
            const double noise = (grain.Unit() - 0.5) * 6;
            const double c = 255 - std::clamp(red + noise, 0.0, 255.0);
            const double m = 255 - std::clamp(green + noise, 0.0, 255.0);
            const double ye = 255 - std::clamp(blue + noise, 0.0, 255.0);
            const double k = 0.7 * std::min({c, m, ye});
            uint8_t* row = band.data() + size_t{width} * 4 * r;
            row[x] = Clamp(c - k);
            row[width + x] = Clamp(m - k);
            row[2 * width + x] = Clamp(ye - k);
            row[3 * width + x] = Clamp(k);
        }
    }
    return band;
}

// A square photograph-like image of `size` x `size` pixels in planar rows (row r, plane k at
// (4r + k) x size): four bands of `bandRows` rows from different heights of the scene (sky,
// horizon, roofs, hills), repeated down the image.
inline std::vector<uint8_t> PhotoImage(uint32_t size, uint32_t bandRows) {
    std::vector<std::vector<uint8_t>> bands;
    for (const uint32_t y : {600u, 1700u, 1790u, 2400u})
        bands.push_back(PhotoBand(size, bandRows, y));
    std::vector<uint8_t> pixels;
    pixels.reserve(size_t{4} * size * size);
    for (uint32_t b = 0; b < size / bandRows; ++b)
        pixels.insert(pixels.end(), bands[b % bands.size()].begin(), bands[b % bands.size()].end());
    return pixels;
}

}  // namespace bench_support
