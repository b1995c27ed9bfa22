// Quorvane: turns a texture into a tile that repeats without visible seams.
//
//   Quorvane Tile textureFile outFile newWidth newHeight numXTiles numYTiles boundarySize
//   Quorvane ToroidalStitch textureFile outFile newWidth newHeight
//
// Every wrong command line ends in an orderly stop (OrderlyStop.h). Errors that
// the tool finds in its input or output (a size it cannot represent, an output
// that cannot be written) write one line "Quorvane: ..." on standard error and end
// with the same exit status; outFile is then neither created nor changed.

#include <MVCImage.h>
#include <OrderlyStop.h>
#include <PngWriter.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QString>
#include <QtGlobal>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const QString& message)
{
    std::cout.flush();
    std::fprintf(stderr, "Quorvane: %s\n", message.toLocal8Bit().constData());
    StopWithoutReport();
}

// Qt's own warnings would add lines of their own to standard error; the tool
// reports every failure it cares about itself.
void QuietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "Quorvane: %s\n", message.toLocal8Bit().constData());
        StopWithoutReport();
    }
}

void PrintUsage(const char* programName)
{
    std::cout << "Usage: " << programName
              << " Tile textureFile outFile newWidth newHeight numXTiles numYTiles boundarySize"
              << std::endl;
    std::cout << "\tor " << programName << " ToroidalStitch textureFile outFile newWidth newHeight"
              << std::endl;
}

// Whole number as atoi reads it, but saturated at the int range instead of
// undefined beyond it.
int ReadWholeNumber(const char* text)
{
    const long long value = std::strtoll(text, nullptr, 10);
    return static_cast<int>(qBound<long long>(INT_MIN, value, INT_MAX));
}

// A size in pixels truncated toward zero; values that are no number, infinite or
// outside the int range cannot name an image size.
int TruncatedSize(double value, const char* what)
{
    if (!(std::trunc(value) >= static_cast<double>(INT_MIN) &&
          std::trunc(value) <= static_cast<double>(INT_MAX)))
        Fail(QString("invalid %1 %2: not a finite number within the int range")
                 .arg(what)
                 .arg(value));
    return static_cast<int>(value);
}

// Every pixel value this tool reads and writes is 32-bit: palette, grey and
// 16-bit images are converted once, right after loading.
QImage LoadTexture(const QString& textureFile)
{
    // libpng writes its own line about a damaged file to standard error before
    // the reader gives up; the orderly stop that follows is the one report.
    std::fflush(stderr);
    const int savedStderr = dup(STDERR_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    if (savedStderr >= 0 && devNull >= 0)
        dup2(devNull, STDERR_FILENO);
    QImageReader reader(textureFile);
    QImage image = reader.read();
    std::fflush(stderr);
    if (savedStderr >= 0 && devNull >= 0)
        dup2(savedStderr, STDERR_FILENO);
    if (devNull >= 0)
        close(devNull);
    if (savedStderr >= 0)
        close(savedStderr);
    if (image.isNull())
        return image;
    const QImage::Format format = image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    return image.format() == format ? image : image.convertToFormat(format);
}

// Scales with the aspect ratio kept and smooth filtering; a positive size that
// cannot be allocated is an error rather than an empty image.
QImage ScaledTo(const QImage& image, int width, int height)
{
    // The image class builds its scaling tables before it allocates the result,
    // which for a size no image can have takes many gigabytes and a minute before
    // it gives up: refuse such a size at once.
    const QSize fitted = image.size().scaled(width, height, Qt::KeepAspectRatio);
    if (fitted.width() > 0 && fitted.height() > 0 && QImage(fitted, image.format()).isNull())
        Fail(QString("cannot scale the texture to %1 x %2 pixels: not enough memory")
                 .arg(fitted.width())
                 .arg(fitted.height()));
    QImage scaled = image.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull() && width > 0 && height > 0)
        Fail(QString("cannot scale the texture to %1 x %2 pixels: not enough memory").arg(width).arg(height));
    return scaled;
}

// Writes `image` to `outFile` through a temporary file beside it that is renamed
// into place, so that a failed save leaves no partial file and an existing file
// unchanged. Any failure ends the run with one line naming the file and the reason.
void SaveOutput(const QImage& image, const QString& outFile)
{
    if (image.isNull())
        Fail(QString("cannot save \"%1\": the image has no pixels (%2 x %3)")
                 .arg(outFile)
                 .arg(image.width())
                 .arg(image.height()));

    const QByteArray suffix = QFileInfo(outFile).suffix().toLower().toLatin1();
    if (suffix.isEmpty() || !QImageWriter::supportedImageFormats().contains(suffix))
        Fail(QString("cannot save \"%1\": no image writer for the suffix \"%2\"")
                 .arg(outFile, QFileInfo(outFile).suffix()));

    QSaveFile file(outFile);
    if (!file.open(QIODevice::WriteOnly))
        Fail(QString("cannot save \"%1\": %2").arg(outFile, file.errorString()));
    // PNG goes through the writer that uses every processor; it hands other
    // formats to Qt's own writer.
    QImageWriter writer(&file, suffix);
    QString error;
    const bool written = suffix == "png" ? pngwrite::Write(image, file, &error) : writer.write(image);
    if (!written) {
        file.cancelWriting();
        Fail(QString("cannot save \"%1\": %2").arg(outFile, suffix == "png" ? error : writer.errorString()));
    }
    if (!file.commit())
        Fail(QString("cannot save \"%1\": %2").arg(outFile, file.errorString()));
}

inline QRgb Blend(QRgb own, QRgb other, double t)
{
    return qRgb(static_cast<int>(qRed(own) * t + qRed(other) * (1 - t)),
                static_cast<int>(qGreen(own) * t + qGreen(other) * (1 - t)),
                static_cast<int>(qBlue(own) * t + qBlue(other) * (1 - t)));
}

// The Tile command: cross-fades the tile's first rows and columns with what lies
// below and right of it in a larger scaling, then repeats it.
//
//   largerImage (WB x HB)          tile = top-left W2 x H2 of largerImage
//   +-----------+---+              row y < m:    tile(x, y) blends with larger(x, H2 + y)
//   |   tile    | > |              column x < n: tile(x, y) blends with larger(W2 + x, y)
//   +-----------+---+              t = y / m (or x / n): 0 at the tile's edge, so row 0
//   |    v      |   |              continues the tile's bottom edge and column 0 its right.
//   +-----------+---+
void RunTile(char** argv, const QString& textureFile, const QString& outFile, const QImage& tileableImage,
             double newWidth, double newHeight, QImage& scaledImage)
{
    const int numXTiles = ReadWholeNumber(argv[6]);
    const int numYTiles = ReadWholeNumber(argv[7]);
    int boundarySize = ReadWholeNumber(argv[8]);

    std::cout << "Tiling Texture: " << textureFile.toLocal8Bit().constData() << " Scale=[" << newWidth << ", "
              << newHeight << "], " << "numTiles=[" << numXTiles << ", " << numYTiles
              << "], boundary=" << boundarySize << std::endl;

    // A negative boundary would make the larger copy smaller than the tile cut
    // from it; it is taken as no boundary (the plain scaled texture is repeated).
    boundarySize = qMax(boundarySize, 0);

    const int W2 = scaledImage.width();
    const int H2 = scaledImage.height();
    const qint64 outWidth = qint64(W2) * numXTiles;
    const qint64 outHeight = qint64(H2) * numYTiles;
    if (outWidth <= 0 || outHeight <= 0)
        Fail(QString("cannot save \"%1\": the image would have no pixels (%2 x %3)")
                 .arg(outFile)
                 .arg(qMax<qint64>(outWidth, 0))
                 .arg(qMax<qint64>(outHeight, 0)));
    if (outWidth > INT_MAX || outHeight > INT_MAX)
        Fail(QString("cannot save \"%1\": %2 x %3 tiles of %4 x %5 pixels exceed the largest image size")
                 .arg(outFile)
                 .arg(numXTiles)
                 .arg(numYTiles)
                 .arg(W2)
                 .arg(H2));

    const QImage largerImage = ScaledTo(tileableImage, TruncatedSize(newWidth + boundarySize, "width"),
                                        TruncatedSize(newHeight + boundarySize, "height"));
    const int WB = largerImage.width();
    const int HB = largerImage.height();

    // The tile is written as 32-bit values whatever the scaled format (RGB32 or
    // ARGB32_Premultiplied after smooth scaling, both 32-bit).
    QImage& tile = scaledImage;
    auto larger = [&](int x, int y) { return reinterpret_cast<const QRgb*>(largerImage.constScanLine(y))[x]; };
    for (int y = 0; y < H2; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(tile.scanLine(y));
        std::memcpy(row, largerImage.constScanLine(y), sizeof(QRgb) * size_t(W2));
    }

    // A margin can be wider than the tile itself (a tile of a few pixels with a
    // larger boundary): the blend then reaches only the rows and columns the
    // tile has, with t still running over the whole margin.
    const int m = HB - H2;
    for (int y = 0; y < qMin(m, H2); ++y) {
        const double t = double(y) / m;
        QRgb* row = reinterpret_cast<QRgb*>(tile.scanLine(y));
        for (int x = 0; x < W2; ++x)
            row[x] = Blend(row[x], larger(x, H2 + y), t);
    }

    const int n = WB - W2;
    for (int y = 0; y < H2; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(tile.scanLine(y));
        for (int x = 0; x < qMin(n, W2); ++x)
            row[x] = Blend(row[x], larger(W2 + x, y), double(x) / n);
    }

    QImage tiledImage(int(outWidth), int(outHeight), QImage::Format_RGB32);
    if (tiledImage.isNull())
        Fail(QString("cannot save \"%1\": not enough memory for an image of %2 x %3 pixels")
                 .arg(outFile)
                 .arg(outWidth)
                 .arg(outHeight));
    for (int y = 0; y < int(outHeight); ++y) {
        const QRgb* source = reinterpret_cast<const QRgb*>(tile.constScanLine(y % H2));
        QRgb* row = reinterpret_cast<QRgb*>(tiledImage.scanLine(y));
        if (y < H2) {
            for (int x = 0; x < W2; ++x)
                row[x] = 0xff000000u | source[x]; // RGB32 keeps alpha at 255
            for (int x = W2; x < int(outWidth); x += W2)
                std::memcpy(row + x, row, sizeof(QRgb) * size_t(qMin(W2, int(outWidth) - x)));
        } else {
            std::memcpy(row, tiledImage.constScanLine(y % H2), size_t(tiledImage.bytesPerLine()));
        }
    }

    SaveOutput(tiledImage, outFile);
}

// While a stitch runs: true, and the outFile it works for.
bool g_Stitching = false;
QByteArray g_StitchingFor;

// The triangulation ends the process itself (status 1, its line on standard
// output) when a tile is too small to mesh; say on standard error what was lost.
void ReportStitchEndedByTriangulation()
{
    if (g_Stitching)
        std::fprintf(stderr, "Quorvane: cannot save \"%s\": the stitch ended in the triangulation "
                             "(a tile needs at least 2 x 2 pixels)\n",
                     g_StitchingFor.constData());
}

// One MVCImage serves the one stitch; it writes "Mesh.png" and "Interpolant.png",
// and outFile comes last. The stitched image goes before the object does.
void RunToroidalStitch(const QString& outFile, const QImage& scaledImage)
{
    g_StitchingFor = outFile.toLocal8Bit();
    g_Stitching = true;
    std::atexit(ReportStitchEndedByTriangulation);
    MVCImage mvcImage;
    const QImage stitchedImage = mvcImage.StitchTileToItself(scaledImage);
    g_Stitching = false;
    SaveOutput(stitchedImage, outFile);
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(QuietQtMessages);

    if (argc == 1)
        PrintUsage(argv[0]);
    Require(argc >= 6, "argc>=6", "main", "Quorvane", 20);

    // A leading dash names a file in the data folder beside the working directory.
    QString textureFile = QFile::decodeName(argv[2]);
    if (textureFile.startsWith("-"))
        textureFile = "../../../data/" + textureFile.mid(1);

    const QImage tileableImage = LoadTexture(textureFile);
    Require(tileableImage.width() > 0 && tileableImage.height() > 0,
            "tileableImage.width()>0 && tileableImage.height()>0", "main", "Quorvane", 25);

    const QString outFile = QFile::decodeName(argv[3]);

    // Values of at most 1 are fractions of the loaded size; a value that is no
    // number compares neither way and is caught when it is truncated.
    double newWidth = std::strtod(argv[4], nullptr);
    if (newWidth <= 1.0)
        newWidth *= tileableImage.width();
    double newHeight = std::strtod(argv[5], nullptr);
    if (newHeight <= 1.0)
        newHeight *= tileableImage.height();

    QImage scaledImage = ScaledTo(tileableImage, TruncatedSize(newWidth, "newWidth"),
                                  TruncatedSize(newHeight, "newHeight"));

    if (std::strcmp(argv[1], "Tile") == 0) {
        Require(argc == 9, "argc==9", "main", "Quorvane", 41);
        RunTile(argv, textureFile, outFile, tileableImage, newWidth, newHeight, scaledImage);
    } else if (std::strcmp(argv[1], "ToroidalStitch") == 0) {
        Require(argc == 6, "argc==6", "main", "Quorvane", 114);
        RunToroidalStitch(outFile, scaledImage);
    } else {
        Require(false, "false", "main", "Quorvane", 120);
    }
    return 0;
}
