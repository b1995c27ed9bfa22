#include "MVCStitchSteps.h"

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
