// How visible the wrap-around seams of images are.
//
//   SeamFigure IMAGE...
//
// For an image of H rows and W columns (values 0..255 per channel):
//   seam_x     = mean |I(W-1, y) - I(0, y)|               across the left/right seam
//   interior_x = mean |I(x+1, y) - I(x, y)|, x = 0..W-2    every pair of neighbouring columns
//   rx = seam_x / interior_x, and the same for rows (ry);
//   ratio = (seam_x H + seam_y W) / (interior_x H + interior_y W),
// the mean difference across both seams over the mean difference of interior
// neighbours. About 1: the seam looks like any other pair of neighbours; well
// above 1: a visible seam. pctx / pcty: the share of interior column (row) pairs
// whose own mean difference is smaller than the seam's (about 50 is typical,
// 100 means larger than every interior pair).
//
// Grey images count as one channel, others as red, green and blue; 16-bit
// values are scaled to 0..255. Where an image has alpha below full, colour is
// premultiplied and alpha counts as a channel of its own, so that the colour of
// transparent pixels does not.

#include <QImage>
#include <QRgba64>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// One image as rows of channel values.
class Channels {
public:
    explicit Channels(const QImage& loaded)
    {
        m_Grey = loaded.format() == QImage::Format_Grayscale8 || loaded.format() == QImage::Format_Grayscale16;
        m_Image = loaded.convertToFormat(QImage::Format_RGBA64);
        m_Alpha = false;
        for (int y = 0; y < m_Image.height() && !m_Alpha; ++y) {
            const QRgba64* row = reinterpret_cast<const QRgba64*>(m_Image.constScanLine(y));
            for (int x = 0; x < m_Image.width(); ++x)
                if (row[x].alpha() != 65535) {
                    m_Alpha = true;
                    break;
                }
        }
    }

    int width() const { return m_Image.width(); }
    int height() const { return m_Image.height(); }
    int count() const { return (m_Grey ? 1 : 3) + (m_Alpha ? 1 : 0); }

    // Row y, count() values per pixel.
    void Row(int y, std::vector<double>& into) const
    {
        into.resize(size_t(width()) * size_t(count()));
        const QRgba64* row = reinterpret_cast<const QRgba64*>(m_Image.constScanLine(y));
        constexpr double scale = 255.0 / 65535.0;
        size_t k = 0;
        for (int x = 0; x < width(); ++x) {
            const double a = m_Alpha ? row[x].alpha() / 65535.0 : 1.0;
            if (m_Grey) {
                into[k++] = row[x].red() * scale * a;
            } else {
                into[k++] = row[x].red() * scale * a;
                into[k++] = row[x].green() * scale * a;
                into[k++] = row[x].blue() * scale * a;
            }
            if (m_Alpha)
                into[k++] = row[x].alpha() * scale;
        }
    }

private:
    QImage m_Image;
    bool m_Grey;
    bool m_Alpha;
};

struct Figure {
    double seamX = 0, seamY = 0, interiorX = 0, interiorY = 0, pctX = 0, pctY = 0;
    double rx() const { return seamX / std::max(interiorX, 1e-12); }
    double ry() const { return seamY / std::max(interiorY, 1e-12); }
};

double Percentile(const std::vector<double>& pairs, double seam)
{
    size_t below = 0;
    for (double d : pairs)
        below += d < seam;
    return pairs.empty() ? 0.0 : 100.0 * double(below) / double(pairs.size());
}

// One pass over the rows with the previous and the first row at hand.
Figure Measure(const Channels& image)
{
    const int W = image.width(), H = image.height(), C = image.count();
    std::vector<double> columnPairs(size_t(std::max(W - 1, 0)), 0.0), rowPairs(size_t(std::max(H - 1, 0)), 0.0);
    std::vector<double> first, previous, row;
    double seamX = 0;
    for (int y = 0; y < H; ++y) {
        image.Row(y, row);
        for (int x = 0; x + 1 < W; ++x)
            for (int c = 0; c < C; ++c)
                columnPairs[size_t(x)] += std::abs(row[size_t((x + 1) * C + c)] - row[size_t(x * C + c)]);
        for (int c = 0; c < C; ++c)
            seamX += std::abs(row[size_t((W - 1) * C + c)] - row[size_t(c)]);
        if (y > 0) {
            double sum = 0;
            for (size_t k = 0; k < row.size(); ++k)
                sum += std::abs(row[k] - previous[k]);
            rowPairs[size_t(y - 1)] = sum;
        } else {
            first = row;
        }
        previous.swap(row);
    }
    double seamY = 0;
    for (size_t k = 0; k < previous.size(); ++k)
        seamY += std::abs(previous[k] - first[k]);

    Figure f;
    const double perColumn = double(H) * C, perRow = double(W) * C;
    double sumX = 0, sumY = 0;
    for (double& d : columnPairs) {
        d /= perColumn;
        sumX += d;
    }
    for (double& d : rowPairs) {
        d /= perRow;
        sumY += d;
    }
    f.seamX = seamX / perColumn;
    f.seamY = seamY / perRow;
    f.interiorX = columnPairs.empty() ? 0.0 : sumX / double(columnPairs.size());
    f.interiorY = rowPairs.empty() ? 0.0 : sumY / double(rowPairs.size());
    f.pctX = Percentile(columnPairs, f.seamX);
    f.pctY = Percentile(rowPairs, f.seamY);
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: SeamFigure IMAGE...\n");
        return 2;
    }
    std::printf("%-44s %9s %6s %6s %6s %6s %5s %5s\n", "file", "size", "rx", "ry", "ratio", "int", "pctx", "pcty");
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        const QImage loaded(QString::fromLocal8Bit(argv[i]));
        if (name.size() > 44)
            name = "..." + name.substr(name.size() - 41);
        if (loaded.isNull()) {
            std::printf("%-44s cannot be read\n", name.c_str());
            status = 1;
            continue;
        }
        const Figure f = Measure(Channels(loaded));
        const double W = loaded.width(), H = loaded.height();
        const double ratio = (f.seamX * H + f.seamY * W) / std::max(f.interiorX * H + f.interiorY * W, 1e-12);
        const std::string size = std::to_string(loaded.width()) + "x" + std::to_string(loaded.height());
        std::printf("%-44s %9s %6.2f %6.2f %6.2f %6.2f %5.1f %5.1f\n", name.c_str(), size.c_str(), f.rx(), f.ry(),
                    ratio, (f.interiorX + f.interiorY) / 2, f.pctX, f.pctY);
    }
    return status;
}
