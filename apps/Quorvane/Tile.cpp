#include "Tile.h"

#include "CommandLine.h"
#include "Failure.h"
#include "Scaling.h"

#include <QImage>
#include <QString>
#include <QtGlobal>

#include <climits>
#include <cstring>
#include <iostream>

//   largerImage (WB x HB)          tile = top-left W2 x H2 of largerImage
//   +-----------+---+              row y < m:    tile(x, y) blends with larger(x, H2 + y)
//   |   tile    | > |              column x < n: tile(x, y) blends with larger(W2 + x, y)
//   +-----------+---+              t = y / m (or x / n): 0 at the tile's edge, so row 0
//   |    v      |   |              continues the tile's bottom edge and column 0 its right.
//   +-----------+---+
//
// The tile is written as 32-bit values whatever its format and that of the larger
// scaling (RGB32, ARGB32 or ARGB32_Premultiplied, all 32-bit); the repetition
// makes them opaque.

namespace {

void PrintParameterLine(const Command& command)
{
    std::cout << "Tiling Texture: " << ArgumentBytes(command.textureFile).constData() << " Scale=[" << command.newWidth
              << ", " << command.newHeight << "], "
              << "numTiles=[" << command.numXTiles << ", " << command.numYTiles
              << "], boundary=" << command.boundarySize << std::endl;
}

inline QRgb Blend(QRgb own, QRgb other, double t)
{
    return qRgb(static_cast<int>(qRed(own) * t + qRed(other) * (1 - t)),
                static_cast<int>(qGreen(own) * t + qGreen(other) * (1 - t)),
                static_cast<int>(qBlue(own) * t + qBlue(other) * (1 - t)));
}

inline QRgb LargerPixel(const QImage& largerImage, int x, int y)
{
    return reinterpret_cast<const QRgb*>(largerImage.constScanLine(y))[x];
}

// The tile is the top-left part of the larger scaling, which is never smaller.
void CutTile(QImage& tile, const QImage& largerImage)
{
    for (int y = 0; y < tile.height(); ++y)
        std::memcpy(tile.scanLine(y), largerImage.constScanLine(y), sizeof(QRgb) * size_t(tile.width()));
}

// Rows first, then columns over the faded rows. A margin can be wider than the
// tile itself (a tile of a few pixels with a larger boundary): the blend then
// reaches only the rows and columns the tile has, with t still running over the
// whole margin.
void CrossFade(QImage& tile, const QImage& largerImage)
{
    const int W2 = tile.width();
    const int H2 = tile.height();

    const int m = largerImage.height() - H2;
    for (int y = 0; y < qMin(m, H2); ++y) {
        const double t = double(y) / m;
        QRgb* row = reinterpret_cast<QRgb*>(tile.scanLine(y));
        for (int x = 0; x < W2; ++x)
            row[x] = Blend(row[x], LargerPixel(largerImage, x, H2 + y), t);
    }

    const int n = largerImage.width() - W2;
    for (int y = 0; y < H2; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(tile.scanLine(y));
        for (int x = 0; x < qMin(n, W2); ++x)
            row[x] = Blend(row[x], LargerPixel(largerImage, W2 + x, y), double(x) / n);
    }
}

// The tile repeated over an opaque image of `width` x `height`; null when that
// image cannot be allocated.
QImage Repeat(const QImage& tile, int width, int height)
{
    const int W2 = tile.width();
    const int H2 = tile.height();
    QImage tiledImage = NewImage(QSize(width, height), QImage::Format_RGB32);
    if (tiledImage.isNull())
        return tiledImage;
    for (int y = 0; y < height; ++y) {
        const QRgb* source = reinterpret_cast<const QRgb*>(tile.constScanLine(y % H2));
        QRgb* row = reinterpret_cast<QRgb*>(tiledImage.scanLine(y));
        if (y < H2) {
            for (int x = 0; x < W2; ++x)
                row[x] = 0xff000000u | source[x];  // RGB32 keeps alpha at 255
            for (int x = W2; x < width; x += W2)
                std::memcpy(row + x, row, sizeof(QRgb) * size_t(qMin(W2, width - x)));
        } else {
            std::memcpy(row, tiledImage.constScanLine(y % H2), size_t(tiledImage.bytesPerLine()));
        }
    }
    return tiledImage;
}

}  // namespace

QImage RunTile(const Command& command, const QImage& tileableImage, QImage& scaledImage)
{
    PrintParameterLine(command);

    // A negative boundary would make the larger copy smaller than the tile cut
    // from it; it is taken as no boundary (the plain scaled texture is repeated).
    const int boundarySize = qMax(command.boundarySize, 0);

    const int W2 = scaledImage.width();
    const int H2 = scaledImage.height();
    const qint64 outWidth = qint64(W2) * command.numXTiles;
    const qint64 outHeight = qint64(H2) * command.numYTiles;
    if (outWidth <= 0 || outHeight <= 0)
        FailSave(command.outFile, QString("the image would have no pixels (%1 x %2)")
                                      .arg(qMax<qint64>(outWidth, 0))
                                      .arg(qMax<qint64>(outHeight, 0)));
    if (outWidth > INT_MAX || outHeight > INT_MAX)
        FailSave(command.outFile, QString("%1 x %2 tiles of %3 x %4 pixels exceed the largest image size")
                                      .arg(command.numXTiles)
                                      .arg(command.numYTiles)
                                      .arg(W2)
                                      .arg(H2));

    const QSize largerSize =
        TargetSize(command.newWidth + boundarySize, command.newHeight + boundarySize, "width", "height");
    const QImage largerImage = ScaledTo(tileableImage, largerSize.width(), largerSize.height());

    QImage& tile = scaledImage;
    CutTile(tile, largerImage);
    CrossFade(tile, largerImage);

    const QImage tiledImage = Repeat(tile, int(outWidth), int(outHeight));
    if (tiledImage.isNull())
        FailSave(command.outFile,
                 QString("not enough memory for an image of %1 x %2 pixels").arg(outWidth).arg(outHeight));
    return tiledImage;
}
