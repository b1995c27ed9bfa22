// Writes a benchmark input of an exact size.
//
//   PhotoTexture OUT WIDTH HEIGHT [SOURCE]
//
// With SOURCE: that image, scaled smoothly to cover WIDTH x HEIGHT and cut to it
// around its centre (a grey source stays grey). Without: a generated texture that
// stands in for a photograph: colour noise with structure at every scale (octaves
// of smooth noise, larger ones stronger), uneven light across the frame (so its
// edges do not match), objects with sharp outlines, and a fine grain. Like a
// photograph, and unlike a flat synthetic pattern, it deflates to about half of
// its raw size as PNG, and its seams are plainly visible. The same size always
// gives the same pixels.

#include <QColorSpace>
#include <QImage>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// Smooth noise in 0..1 on a lattice of `cell` pixels, the lattice values
// hashed from their coordinates and a seed.
class SmoothNoise {
public:
    SmoothNoise(double cell, uint32_t seed) : m_Cell(cell), m_Seed(seed) {}

    double At(double x, double y) const
    {
        const double u = x / m_Cell, v = y / m_Cell;
        const double fu = std::floor(u), fv = std::floor(v);
        const int i = int(fu), j = int(fv);
        const double s = Fade(u - fu), t = Fade(v - fv);
        const double top = Lattice(i, j) + (Lattice(i + 1, j) - Lattice(i, j)) * s;
        const double bottom = Lattice(i, j + 1) + (Lattice(i + 1, j + 1) - Lattice(i, j + 1)) * s;
        return top + (bottom - top) * t;
    }

private:
    static double Fade(double t) { return t * t * (3 - 2 * t); }
    double Lattice(int i, int j) const
    {
        uint32_t h = uint32_t(i) * 0x8da6b343u ^ uint32_t(j) * 0xd8163841u ^ m_Seed * 0xcb1ab31fu;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        return (h & 0xffffff) / double(0xffffff);
    }

    double m_Cell;
    uint32_t m_Seed;
};

// Octaves from a cell of `largest` pixels down to two pixels, each 0.6 times as strong.
class Octaves {
public:
    Octaves(double largest, uint32_t seed)
    {
        double amplitude = 1;
        for (double cell = largest; cell >= 2; cell /= 2, amplitude *= 0.6) {
            m_Layers.emplace_back(cell, seed++);
            m_Amplitudes.push_back(amplitude);
            m_Total += amplitude;
        }
    }
    // -0.5 .. 0.5
    double At(double x, double y) const
    {
        double sum = 0;
        for (size_t k = 0; k < m_Layers.size(); ++k)
            sum += m_Amplitudes[k] * m_Layers[k].At(x, y);
        return sum / m_Total - 0.5;
    }

private:
    std::vector<SmoothNoise> m_Layers;
    std::vector<double> m_Amplitudes;
    double m_Total = 0;
};

struct Blob {
    double cx, cy, rx, ry, cosA, sinA;
    double r, g, b;
};

QImage Generated(int width, int height)
{
    const double extent = std::max(width, height);
    const Octaves light(extent / 3, 11), tint(extent / 2, 41), detail(extent / 12, 71);
    std::mt19937 random(20261216u);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Blob> blobs(60);
    for (Blob& b : blobs) {
        const double cx = unit(random) * width, cy = unit(random) * height;
        const double rx = (0.02 + 0.1 * unit(random)) * extent, ry = (0.02 + 0.1 * unit(random)) * extent;
        const double angle = unit(random) * 3.14159265;
        b = {cx,
             cy,
             rx,
             ry,
             std::cos(angle),
             std::sin(angle),
             40 + 180 * unit(random),
             40 + 180 * unit(random),
             40 + 180 * unit(random)};
    }
    std::normal_distribution<double> grain(0, 2.5);

    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Light falls off from the upper left: opposite edges differ.
            const double lit = 0.55 + 0.35 * (1.0 - 0.6 * x / width - 0.4 * y / height);
            double r = 150 + 260 * light.At(x, y), g = 140 + 240 * light.At(x + 977, y), b = 120 + 200 * tint.At(x, y);
            for (const Blob& o : blobs) {
                const double dx = x - o.cx, dy = y - o.cy, reach = 1.1 * std::max(o.rx, o.ry);
                if (std::abs(dx) > reach || std::abs(dy) > reach)
                    continue;
                const double u = (dx * o.cosA + dy * o.sinA) / o.rx;
                const double v = (-dx * o.sinA + dy * o.cosA) / o.ry;
                const double d = u * u + v * v;
                if (d < 1.2) {
                    // A sharp outline about a pixel wide, textured inside.
                    const double edge = std::clamp((1.0 - std::sqrt(d)) * std::min(o.rx, o.ry), 0.0, 1.0);
                    const double texture = 1 + 0.8 * detail.At(x + o.cx, y + o.cy);
                    r += (o.r * texture - r) * edge;
                    g += (o.g * texture - g) * edge;
                    b += (o.b * texture - b) * edge;
                }
            }
            auto channel = [&](double value) {
                return std::clamp(int(std::lround(value * lit + grain(random))), 0, 255);
            };
            row[x] = qRgb(channel(r), channel(g), channel(b));
        }
    }
    return image;
}

QImage FromSource(const QImage& source, int width, int height)
{
    const bool grey = source.isGrayscale();
    const QImage rgb = source.convertToFormat(QImage::Format_RGB32);
    const QImage covering = rgb.scaled(width, height, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QImage cut = covering.copy((covering.width() - width) / 2, (covering.height() - height) / 2, width, height);
    // The pixels as they are, without the source's colour profile: a damaged
    // profile would make every reader of the input warn.
    cut.setColorSpace(QColorSpace());
    return grey ? cut.convertToFormat(QImage::Format_Grayscale8) : cut;
}

}  // namespace

int main(int argc, char** argv)
{
    const int width = argc > 3 ? std::atoi(argv[2]) : 0, height = argc > 3 ? std::atoi(argv[3]) : 0;
    if (argc < 4 || argc > 5 || width <= 0 || height <= 0) {
        std::fprintf(stderr, "usage: PhotoTexture OUT WIDTH HEIGHT [SOURCE]\n");
        return 2;
    }
    QImage image;
    if (argc == 5) {
        const QImage source(QString::fromLocal8Bit(argv[4]));
        if (source.isNull()) {
            std::fprintf(stderr, "PhotoTexture: cannot read %s\n", argv[4]);
            return 2;
        }
        image = FromSource(source, width, height);
    } else {
        image = Generated(width, height);
    }
    if (!image.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "PhotoTexture: cannot write %s\n", argv[1]);
        return 2;
    }
    return 0;
}
