#include "MVCStitchSteps.h"

#include <algorithm>
#include <cmath>

namespace mvcsteps {

bool FindWrapPair(double x, double y, int width, int height, WrapPair& pair)
{
    // A coordinate on the far edge (W or H) reads the last column or row.
    const int row = static_cast<int>(y) < height ? static_cast<int>(y) : static_cast<int>(y - 1);
    const int column = static_cast<int>(x) < width ? static_cast<int>(x) : static_cast<int>(x - 1);
    if (x == 0)
        pair = {0, row, width - 1, row};
    else if (y == 0)
        pair = {column, 0, column, height - 1};
    else if (x == width)
        pair = {width - 1, row, 0, row};
    else if (y == height)
        pair = {column, height - 1, column, 0};
    else
        return false;
    return true;
}

// The address space a stitch needs, in bytes: its weights (each
// interior vertex's list in the allocator's next size class) and what was
// measured beside them: the smallest `ulimit -v` that the stitch and its save
// survive, with and without the renderer's drawing threads, on 1 to 8
// processors and tiles of 64 to 4096 pixels (a noise photograph), fitted as
//   296 MB (code, driver, heap) + 68 bytes per tile pixel (the 4-sample and the
//   single-sample framebuffer, the read-back, the images and the saved file's
//   buffers) + with drawing threads: 12 MB + per thread 12 MB and 1/70 of the
//   weights (its stack and its pool twin's, its share of the weights' heap),
// and 2% over that, for outcomes vary by about as much near the need. Measured
// (MB, 1 MB = 2^20 bytes; smallest survived -> this estimate):
//   tile   1 processor  2 processors  4 processors  8 processors
//     64    298 ->  318   321 ->  355   355 ->  380     (see below)
//    256    801 ->  804   827 ->  855   862 ->  894   934 ->  972
//    512    801 ->  817   839 ->  868   873 ->  907   942 ->  985
//   1024    846 ->  869   900 ->  920   926 ->  959   991 -> 1037
//   2048   1060 -> 1077  1109 -> 1128  1140 -> 1167  1216 -> 1245
//   4096   1806 -> 1910  1856 -> 1961  1890 -> 1999  1955 -> 2077
// (64 on 8 processors survives from 313 MB, where the renderer draws on the
// stitch's thread.) A host that finds its limit between the need with drawing
// threads and the need without may have the renderer draw without them.
double StitchAddressSpace(int W, int H, int gridResolution, int boundaryResolution, std::size_t drawingThreads)
{
    const double boundary = 2.0 * (std::max(0, std::min(boundaryResolution, W - 1)) +
                                   std::max(0, std::min(boundaryResolution, H - 1)));
    const double interior =
        double(std::max(0, std::min(gridResolution, W - 1))) * std::max(0, std::min(gridResolution, H - 1));
    const double weights = interior * std::ceil(boundary * sizeof(double) / 4096) * 4096;
    constexpr double kMB = 1024.0 * 1024.0;
    const double threads = static_cast<double>(drawingThreads);
    const double drawing = threads > 0 ? 12 * kMB + threads * (12 * kMB + weights / 70) : 0.0;
    return 1.02 * (weights + 296 * kMB + 68.0 * W * H + drawing);
}

QImage PixelWords(const QImage& image)
{
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return image;
    default:
        break;
    }
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_RGB32);
    // QImage::pixel hands out palette entries and non-premultiplied RGBA as they
    // are, every other format premultiplied.
    switch (image.format()) {
    case QImage::Format_Indexed8:
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_RGBA8888:
        return image.convertToFormat(QImage::Format_ARGB32);
    default:
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
}

}  // namespace mvcsteps
