// Prints time and file size of the parallel PNG writer against QImage::save for a
// photograph scaled to 2048 x 2048, the same as 2 x 2 tiles of 1024 x 1024 (what
// Tile writes), and scaled to 512 x 512. Run it under taskset to limit the processors.
//
//   PngWriterBench [photo]     (default: the sample texture, which deflates far faster)

#include <PngWriter.h>

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QImage>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// Best of a few runs, in milliseconds; `size` gets the file's size.
double BestMillis(const std::function<QByteArray()>& encode, qint64& size)
{
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const QByteArray bytes = encode();
        best =
            std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        size = bytes.size();
    }
    return best;
}

QImage Repeated2x2(const QImage& tile)
{
    QImage out(tile.width() * 2, tile.height() * 2, tile.format());
    const std::size_t rowBytes = std::size_t(tile.width()) * 4;
    for (int y = 0; y < out.height(); ++y) {
        const uchar* in = tile.constScanLine(y % tile.height());
        std::memcpy(out.scanLine(y), in, rowBytes);
        std::memcpy(out.scanLine(y) + rowBytes, in, rowBytes);
    }
    return out;
}

void Compare(const char* name, const QImage& image)
{
    qint64 qtSize = 0, ownSize = 0;
    const double qtMs = BestMillis(
        [&] {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "png");
            return bytes;
        },
        qtSize);
    const double ownMs = BestMillis(
        [&] {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            pngwrite::Write(image, buffer);
            return bytes;
        },
        ownSize);
    std::printf("%-26s %9.1f %11lld %9.1f %11lld %8.2f %+7.2f%%\n", name, qtMs, static_cast<long long>(qtSize), ownMs,
                static_cast<long long>(ownSize), qtMs / ownMs, 100.0 * double(ownSize - qtSize) / double(qtSize));
}

}  // namespace

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : EXAMPLES_DIR "/brick.png";
    QImage photo(path);
    if (photo.isNull()) {
        std::printf("cannot read %s\n", path);
        return 1;
    }
    // Pixels only: text or a colour space from the file would send every image to Qt's writer.
    if (!photo.textKeys().isEmpty() || photo.colorSpace().isValid())
        std::printf(
            "(the file's text and colour space are left out; the tool's images that keep them go to Qt's writer)\n");
    photo = photo.convertToFormat(QImage::Format_RGB32);
    QImage pixels(photo.size(), QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        std::memcpy(pixels.scanLine(y), photo.constScanLine(y), std::size_t(photo.width()) * 4);
    photo = pixels;
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    std::printf("%s, %d processors\n", path, CPU_COUNT(&set));
    std::printf("%-26s %9s %11s %9s %11s %8s %8s\n", "image", "Qt ms", "Qt bytes", "own ms", "own bytes", "speed-up",
                "size");
    const auto scaled = [&](int side) {
        return photo.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    Compare("2048 x 2048 RGB", scaled(2048));
    Compare("2 x 2 tiles of 1024 RGB", Repeated2x2(scaled(1024)));
    Compare("512 x 512 RGB", scaled(512));
    Compare("2048 x 2048 ARGB", scaled(2048).convertToFormat(QImage::Format_ARGB32));
    return 0;
}
