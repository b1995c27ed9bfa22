// The parallel PNG writer: its files decode to the pixels Qt's own writer gives,
// carry the same header and metadata chunks, filter every row as libpng does, stay
// as small as Qt's, and do not depend on the number of threads. Other images go to
// Qt's writer untouched, and the tool and the stitch write their PNGs with it.

#include <PngWriter.h>

#include "ChildProcess.h"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QFile>
#include <QIODevice>
#include <QImage>
#include <QImageWriter>
#include <QString>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct Chunk {
    std::string type;
    QByteArray data;
};

std::uint32_t U32(const QByteArray& b, int at)
{
    return std::uint32_t(uchar(b[at])) << 24 | std::uint32_t(uchar(b[at + 1])) << 16 |
           std::uint32_t(uchar(b[at + 2])) << 8 | std::uint32_t(uchar(b[at + 3]));
}

// The chunks of a PNG file, each checked against its CRC; empty when the file is malformed.
std::vector<Chunk> Chunks(const QByteArray& png)
{
    std::vector<Chunk> chunks;
    if (!png.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)))
        return {};
    for (int at = 8; at < png.size();) {
        if (at + 12 > png.size())
            return {};
        const std::uint32_t size = U32(png, at);
        if (size > std::uint32_t(png.size() - at - 12))
            return {};
        const QByteArray typeAndData = png.mid(at + 4, int(size) + 4);
        if (crc32(0L, reinterpret_cast<const Bytef*>(typeAndData.constData()), uInt(typeAndData.size())) !=
            U32(png, at + 8 + int(size)))
            return {};
        chunks.push_back({typeAndData.left(4).toStdString(), typeAndData.mid(4)});
        at += 12 + int(size);
    }
    return chunks;
}

// Chunks other than IDAT, and the inflated image data (filter bytes and filtered rows).
std::pair<std::vector<Chunk>, QByteArray> Split(const QByteArray& png)
{
    std::vector<Chunk> other;
    QByteArray stream;
    for (const Chunk& c : Chunks(png)) {
        if (c.type == "IDAT")
            stream += c.data;
        else
            other.push_back(c);
    }
    QByteArray inflated;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return {other, inflated};
    zs.next_in = reinterpret_cast<Bytef*>(stream.data());
    zs.avail_in = uInt(stream.size());
    char buffer[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof(buffer);
        rc = inflate(&zs, Z_NO_FLUSH);
        inflated.append(buffer, int(sizeof(buffer) - zs.avail_out));
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END || zs.avail_in != 0)
        inflated = "(bad zlib stream)";
    return {other, inflated};
}

QByteArray QtPng(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

QByteArray OwnPng(const QImage& image, int threads = 0)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QString error;
    EXPECT_TRUE(pngwrite::Write(image, buffer, &error, threads)) << error.toStdString();
    return bytes;
}

// Photo-like: a smooth field with grain, so that the filters and deflate have work
// of the kind photographs give. With `alpha`, the alpha channel varies too.
QImage Photo(int width, int height, QImage::Format format, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> grain(-24, 24);
    QImage image(width, height, format);
    const auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int base = (x * 3 + y * 2) % 200;
            image.setPixel(x, y,
                           qRgba(clamp(base + grain(rng)), clamp(255 - base + grain(rng)),
                                 clamp((x ^ y) % 256 / 2 + grain(rng)), clamp(200 + grain(rng) * 2)));
        }
    return image;
}

QImage Gradient(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, (x + y) * 255 / (width + height)));
    return image;
}

// One row of values that halve from pixel to pixel: Average would win, but libpng
// tries only None and Sub on a single row.
QImage HalvingRow(int width)
{
    QImage image(width, 1, QImage::Format_RGB32);
    for (int x = 0; x < width; ++x) {
        const int v = 255 >> (x % 8);
        image.setPixel(x, 0, qRgb(v, v, v));
    }
    return image;
}

QImage WithMetadata(QImage image)
{
    image.setDotsPerMeterX(5000);
    image.setDotsPerMeterY(-3);  // Qt keeps and writes it as it stands
    image.setOffset(QPoint(7, -2));
    return image;
}

// Text and a colour space, as a loaded photograph carries them: Qt writes text,
// gamma, chromaticities or an ICC profile, and so must the writer.
QImage WithTextAndColourSpace(QImage image, QColorSpace::NamedColorSpace space)
{
    image.setText("Comment", "kept");
    image.setText("Title", QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                             "e, long enough to be compressed by Qt's writer"));
    image.setColorSpace(space);
    return image;
}

// `image` repeated `times` times down the page, as Tile writes it: the writer
// deflates the repeated bands once.
QImage TiledDown(const QImage& image, int times)
{
    QImage tiled(image.width(), image.height() * times, image.format());
    for (int y = 0; y < tiled.height(); ++y)
        std::memcpy(tiled.scanLine(y), image.constScanLine(y % image.height()), std::size_t(image.bytesPerLine()));
    return tiled;
}

QImage Premultiplied(const QImage& image)
{
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

struct Case {
    const char* name;
    QImage image;
    bool tiny;  // a few bytes of pixels: the fixed overhead of the chunks dominates
};

// The table every file check runs over.
const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        {"1x1 RGB", Photo(1, 1, QImage::Format_RGB32, 1), true},
        {"1x1 ARGB", Photo(1, 1, QImage::Format_ARGB32, 2), true},
        {"37x23 ARGB", Photo(37, 23, QImage::Format_ARGB32, 3), true},
        {"one column 1x301", Photo(1, 301, QImage::Format_RGB32, 4), true},
        {"one row 333x1 ARGB", Photo(333, 1, QImage::Format_ARGB32, 5), true},
        {"one row of halving values 64x1", HalvingRow(64), true},
        {"photo 641x479 RGB", Photo(641, 479, QImage::Format_RGB32, 6), false},
        {"gradient 640x480 RGB", Gradient(640, 480), false},
        {"premultiplied 301x203", Premultiplied(Photo(301, 203, QImage::Format_ARGB32, 7)), false},
        {"offset and resolution 64x48", WithMetadata(Photo(64, 48, QImage::Format_RGB32, 8)), true},
        {"text and sRGB 64x48", WithTextAndColourSpace(Photo(64, 48, QImage::Format_RGB32, 10), QColorSpace::SRgb),
         true},
        {"text and Adobe RGB 300x200 ARGB",
         WithTextAndColourSpace(Photo(300, 200, QImage::Format_ARGB32, 11), QColorSpace::AdobeRgb), false},
        {"tiled down the page 700x900 (3 x 300 rows)", TiledDown(Photo(700, 300, QImage::Format_RGB32, 12), 3), false},
        // 6.6 MB of filtered rows: some 25 bands.
        {"many bands 1500x1100 ARGB", Photo(1500, 1100, QImage::Format_ARGB32, 9), false},
    };
    return cases;
}

TEST(PngWriter, FilesMatchQtsWriterInPixelsHeaderFiltersAndSize)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pngwrite::EncodesItself(c.image));
        const QByteArray own = OwnPng(c.image);
        const QByteArray qt = QtPng(c.image);

        // Decoded by Qt (libpng): the same image as Qt's own file gives.
        const QImage ownDecoded = QImage::fromData(own, "PNG");
        ASSERT_FALSE(ownDecoded.isNull());
        EXPECT_EQ(ownDecoded, QImage::fromData(qt, "PNG"));

        // Same header (so colour type and bit depth), metadata and IEND, in order.
        const auto [ownChunks, ownRows] = Split(own);
        const auto [qtChunks, qtRows] = Split(qt);
        ASSERT_EQ(ownChunks.size(), qtChunks.size());
        for (std::size_t i = 0; i < ownChunks.size(); ++i) {
            EXPECT_EQ(ownChunks[i].type, qtChunks[i].type);
            EXPECT_EQ(ownChunks[i].data, qtChunks[i].data) << ownChunks[i].type;
        }
        // Every row filtered as libpng filters it.
        EXPECT_EQ(ownRows, qtRows);

        // Within 3% of Qt's size; the tiny images also get 40 bytes, the size of
        // three chunk headers and the sync-flush markers between bands.
        const double slack = 0.03 * qt.size() + (c.tiny ? 40 : 0);
        EXPECT_LE(std::abs(own.size() - qt.size()), slack) << own.size() << " against Qt's " << qt.size();
    }
}

TEST(PngWriter, BytesDoNotDependOnTheNumberOfThreads)
{
    for (const QImage& image :
         {Photo(1500, 1100, QImage::Format_ARGB32, 9), TiledDown(Photo(1000, 301, QImage::Format_RGB32, 13), 4)}) {
        const QByteArray single = OwnPng(image, 1);
        for (int threads : {0, 2, 3, 8, 64})
            EXPECT_EQ(OwnPng(image, threads), single) << threads << " threads";
    }
}

// Finds a program on the PATH; empty when it is not installed.
std::string Program(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = dirs.substr(at, end - at) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return {};
}

bool SaveBytes(const std::string& path, const QByteArray& bytes)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

TEST(PngWriter, PngcheckAcceptsEveryFile)
{
    const std::string pngcheck = Program("pngcheck");
    if (pngcheck.empty())
        GTEST_SKIP() << "pngcheck is not installed (Debian: pngcheck)";
    ScratchDir dir;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SaveBytes(dir.file("image.png"), OwnPng(c.image)));
        const ChildResult run = RunChild(pngcheck, {pngcheck, dir.file("image.png")});
        EXPECT_TRUE(run.exited && run.exitStatus == 0) << run.out << run.err;
    }
}

TEST(PngWriter, VipsReadsTheFile)
{
    const std::string vipsheader = Program("vipsheader");
    if (vipsheader.empty())
        GTEST_SKIP() << "vipsheader is not installed (Debian: libvips-tools)";
    ScratchDir dir;
    ASSERT_TRUE(SaveBytes(dir.file("image.png"), OwnPng(Photo(1500, 1100, QImage::Format_ARGB32, 9))));
    const ChildResult run = RunChild(vipsheader, {vipsheader, dir.file("image.png")});
    EXPECT_TRUE(run.exited && run.exitStatus == 0) << run.err;
    EXPECT_NE(run.out.find("1500x1100"), std::string::npos) << run.out;
}

TEST(PngWriter, OtherImagesGoToQtsWriterUnchanged)
{
    const QImage photo = Photo(97, 61, QImage::Format_RGB32, 10);
    const std::vector<std::pair<const char*, QImage>> others = {
        {"grey", photo.convertToFormat(QImage::Format_Grayscale8)},
        {"indexed", photo.convertToFormat(QImage::Format_Indexed8)},
        {"mono", photo.convertToFormat(QImage::Format_Mono)},
        {"RGB888", photo.convertToFormat(QImage::Format_RGB888)},
        {"RGBA64", photo.convertToFormat(QImage::Format_RGBA64)},
    };
    for (const auto& [name, image] : others) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(pngwrite::EncodesItself(image));
        EXPECT_EQ(OwnPng(image), QtPng(image));
    }

    // No pixels: Qt's writer refuses, and its reason is passed on.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter qt(&buffer, "png");
    ASSERT_FALSE(qt.write(QImage()));
    QString error;
    EXPECT_FALSE(pngwrite::Write(QImage(), buffer, &error));
    EXPECT_EQ(error, qt.errorString());
}

// A device that takes `room` bytes and then refuses, as a full disk does.
class FullDevice : public QIODevice {
public:
    explicit FullDevice(qint64 room) : m_Room(room) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 size) override
    {
        if (size > m_Room) {
            setErrorString("No space left on device");
            return -1;
        }
        m_Room -= size;
        return size;
    }

private:
    qint64 m_Room;
};

TEST(PngWriter, AFailedWriteReportsTheDevicesError)
{
    const QImage image = Photo(700, 500, QImage::Format_RGB32, 11);
    // In the signature, in the header chunks, and inside the image data.
    for (qint64 room : {0, 20, 60, 300000}) {
        SCOPED_TRACE(room);
        FullDevice device(room);
        QString error;
        EXPECT_FALSE(pngwrite::Write(image, device, &error));
        EXPECT_EQ(error, "No space left on device");
    }

    ScratchDir dir;
    QString error;
    EXPECT_FALSE(pngwrite::Write(image, QString::fromStdString(dir.file("missing/image.png")), &error));
    EXPECT_FALSE(error.isEmpty());
    if (access("/dev/full", W_OK) == 0) {
        error.clear();
        EXPECT_FALSE(pngwrite::Write(Photo(5, 5, QImage::Format_RGB32, 12), QStringLiteral("/dev/full"), &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

// The files that the tool writes are this writer's: each equals what it makes of
// the decoded file (whose resolution the file carries).
TEST(PngWriter, TheToolAndTheStitchWriteTheirPngsWithIt)
{
    ScratchDir dir;
    ASSERT_TRUE(Photo(200, 150, QImage::Format_RGB32, 13).save(QString::fromStdString(dir.file("in.png"))));
    const std::vector<std::vector<std::string>> runs = {
        {"Tile", "in.png", "tile.png", "128", "96", "2", "2", "8"},
        {"ToroidalStitch", "in.png", "stitch.png", "160", "120"},
    };
    for (const auto& args : runs) {
        std::vector<std::string> argv{QUORVANE_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        const ChildResult run = RunChild(QUORVANE_BIN, argv, dir.path(), 120.0);
        ASSERT_TRUE(run.exited && run.exitStatus == 0) << run.out << run.err;
    }
    for (const char* name : {"tile.png", "stitch.png", "Mesh.png", "Interpolant.png"}) {
        SCOPED_TRACE(name);
        const QByteArray file = QByteArray::fromStdString(ReadFileBytes(dir.file(name)));
        const QImage decoded = QImage::fromData(file, "PNG");
        ASSERT_FALSE(decoded.isNull());
        EXPECT_EQ(OwnPng(decoded), file);
    }
}

// Every name in a folder but "." and "..".
std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(d))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The path overload replaces a file whole: on success the new bytes under the old
// permissions, on a write that fails halfway (the file size limit, in a child so
// that the limit stays there) the old bytes; no temporary file either way.
TEST(PngWriter, SavingAPathReplacesTheFileWholeAndLeavesNothingElse)
{
    ScratchDir dir;
    const QImage image = Photo(300, 200, QImage::Format_RGB32, 14);
    const std::string path = dir.file("image.png");
    ASSERT_TRUE(SaveBytes(path, "old bytes"));
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);

    QString error;
    ASSERT_TRUE(pngwrite::Write(image, QString::fromStdString(path), &error)) << error.toStdString();
    EXPECT_EQ(QByteArray::fromStdString(ReadFileBytes(path)), OwnPng(image));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"image.png"});

    const std::string kept = ReadFileBytes(path);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Beyond the limit a write fails with EFBIG instead of raising SIGXFSZ.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        QString reason;
        const bool written = pngwrite::Write(image, QString::fromStdString(path), &reason, 1);
        _exit(!written && reason == qt_error_string(EFBIG) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail with \"File too large\"";
    EXPECT_EQ(ReadFileBytes(path), kept);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"image.png"});

    // A folder in the way is refused and stays a folder.
    ASSERT_EQ(mkdir(dir.file("folder.png").c_str(), 0755), 0);
    EXPECT_FALSE(pngwrite::Write(image, QString::fromStdString(dir.file("folder.png")), &error));
    EXPECT_EQ(error, "it is a folder");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"folder.png", "image.png"}));
}

}  // namespace
