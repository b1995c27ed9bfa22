// Damaged textures, one table: every format the tool reads, cut inside its
// header, in the middle and just before the end, must end in the unreadable
// texture's stop (status 3, nothing written), whatever part of it the reader
// made out; a file whose pixels are all there despite a quirk (stray bytes
// before a marker, bytes after the image, a missing end marker) must give the
// same output as the whole file. The files are made here from a small image
// with Qt's writers, by hand where Qt writes none (GIF, RLE bitmaps), and cut or
// edited by bytes.

#include "ToolFixture.h"

#include <OrderlyStop.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::string Le16(int v)
{
    return {char(v & 255), char((v >> 8) & 255)};
}
std::string Le32(quint32 v)
{
    return Le16(int(v & 0xFFFF)) + Le16(int(v >> 16));
}

// Blocks of 4 x 3 pixels in 256 colours: a palette holds them exactly, and
// RLE finds runs.
QImage BlockTexture()
{
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x / 4) * 37 % 256, (y / 3) * 53 % 256, 90));
    return image;
}

std::string Written(const QImage& image, const char* format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image)) << format;
    return bytes.toStdString();
}

// A GIF with a global table of 256 colours and LZW codes of nine bits: a clear
// code every 250 pixels keeps the code table from growing.
std::string GifOf(const QImage& source)
{
    const QImage image = source.convertToFormat(QImage::Format_Indexed8);
    QVector<QRgb> colours = image.colorTable();
    colours.resize(256);
    std::string out = "GIF89a" + Le16(image.width()) + Le16(image.height()) + std::string("\xf7\0\0", 3);
    for (QRgb c : colours)
        out += {char(qRed(c)), char(qGreen(c)), char(qBlue(c))};
    out += "," + Le16(0) + Le16(0) + Le16(image.width()) + Le16(image.height()) + std::string("\0\x08", 2);
    std::string data;
    quint32 bits = 0;
    int count = 0;
    auto put = [&](int code) {
        bits |= quint32(code) << count;
        for (count += 9; count >= 8; count -= 8, bits >>= 8)
            data += char(bits & 255);
    };
    int sinceClear = 250;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x, ++sinceClear) {
            if (sinceClear == 250) {
                put(256);
                sinceClear = 0;
            }
            put(image.pixelIndex(x, y));
        }
    put(257);
    if (count > 0)
        data += char(bits & 255);
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = std::min<size_t>(255, data.size() - at);
        out += char(n) + data.substr(at, n);
    }
    return out + std::string("\0;", 2);  // the sub-blocks' terminator, the trailer
}

// An 8-bit bitmap with RLE: runs, an end of line after each row, the end of
// the bitmap last.
std::string Rle8BmpOf(const QImage& source)
{
    const QImage image = source.convertToFormat(QImage::Format_Indexed8);
    std::string pixels;
    for (int y = image.height() - 1; y >= 0; --y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0, n; x < image.width(); x += n) {
            for (n = 1; x + n < image.width() && n < 255 && row[x + n] == row[x]; ++n) {
            }
            pixels += {char(n), char(row[x])};
        }
        pixels += std::string("\0\0", 2);
    }
    pixels += std::string("\0\x01", 2);
    QVector<QRgb> colours = image.colorTable();
    colours.resize(256);
    std::string palette;
    for (QRgb c : colours)
        palette += {char(qBlue(c)), char(qGreen(c)), char(qRed(c)), '\0'};
    const quint32 offset = 14 + 40 + 1024;
    return "BM" + Le32(offset + quint32(pixels.size())) + Le32(0) + Le32(offset) + Le32(40) +
           Le32(quint32(image.width())) + Le32(quint32(image.height())) + Le16(1) + Le16(8) + Le32(1) +
           Le32(quint32(pixels.size())) + Le32(2835) + Le32(2835) + Le32(256) + Le32(0) + palette + pixels;
}

// Where the scans of a JPEG begin: the positions of its SOS markers, which
// entropy-coded data never holds.
std::vector<size_t> ScanStarts(const std::string& jpeg)
{
    std::vector<size_t> starts;
    for (size_t at = jpeg.find("\xff\xda"); at != std::string::npos; at = jpeg.find("\xff\xda", at + 2))
        starts.push_back(at);
    return starts;
}

std::string Cut(const std::string& bytes, size_t length)
{
    return bytes.substr(0, length);
}
std::string Inserted(const std::string& bytes, size_t at, const std::string& extra)
{
    return bytes.substr(0, at) + extra + bytes.substr(at);
}

void WriteAll(int fd, const std::string& bytes)
{
    for (size_t at = 0; fd >= 0 && at < bytes.size();) {
        const ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
        if (put <= 0 && errno != EINTR)
            break;
        at += put > 0 ? size_t(put) : 0;
    }
}

enum class Ends { Unreadable, AsWhole };

struct Row {
    std::string name;
    std::string file;   // its name, whose suffix is the format's
    std::string bytes;  // what it holds
    Ends ends;
    std::string whole;  // for AsWhole: the intact file whose output it must give
    bool stitch = false;
    bool pipe = false;  // handed over through a FIFO
};

// Runs the command on `bytes` as `file` in `dir`; through a FIFO, the bytes are
// written from here while the tool reads them.
ChildResult RunOn(const ScratchDir& dir, const std::string& file, const std::string& bytes, bool stitch, bool pipe)
{
    const std::string path = dir.file(file);
    std::thread writer;
    if (pipe) {
        if (mkfifo(path.c_str(), 0600) != 0)
            return ChildResult{};
        writer = std::thread([path, bytes] {
            // A reader that stops early makes the write fail instead of ending this process.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            // Waits for the tool to open it, at most the run's time.
            int fd = -1;
            for (int tries = 0; fd < 0 && tries < 12000; ++tries)
                if ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
                    usleep(10000);
            if (fd >= 0 && fcntl(fd, F_SETFL, 0) == 0)
                WriteAll(fd, bytes);
            if (fd >= 0)
                close(fd);
        });
    } else {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        WriteAll(fd, bytes);
        if (fd >= 0)
            close(fd);
    }
    const std::vector<std::string> args =
        stitch ? std::vector<std::string>{"ToroidalStitch", file, "o.png", "16", "16"}
               : std::vector<std::string>{"Tile", file, "o.png", "16", "16", "2", "1", "3"};
    ChildResult run = RunTool(args, dir.path(), 120);
    if (writer.joinable())
        writer.join();
    return run;
}

const std::string kUnreadable = StopReport(25, "tileableImage.width()>0 && tileableImage.height()>0");

TEST(DamagedTexture, CutOrDamagedFilesAreUnreadableAndQuirksKeepTheirPixels)
{
    const QImage texture = BlockTexture();
    const std::string png = Written(texture, "png"), ppm = Written(texture, "ppm"), xpm = Written(texture, "xpm");
    const std::string jpeg = Written(texture, "jpeg"), progressive = Written(texture, "jpeg", true);
    const std::string bmp = Written(texture, "bmp"), rle = Rle8BmpOf(texture), gif = GifOf(texture);
    const std::string ico = Written(texture, "ico");
    const std::string xbm = Written(texture.convertToFormat(QImage::Format_Mono), "xbm");
    const std::vector<size_t> scans = ScanStarts(progressive), baselineScans = ScanStarts(jpeg);
    ASSERT_GE(scans.size(), 3u) << "a progressive JPEG of several scans";
    ASSERT_EQ(baselineScans.size(), 1u);
    ASSERT_EQ(jpeg.substr(20, 2), "\xff\xdb") << "a table right after the JFIF header";
    ASSERT_EQ(jpeg.substr(jpeg.size() - 2), "\xff\xd9");
    ASSERT_EQ(progressive.substr(progressive.size() - 2), "\xff\xd9");
    // A 32-bit icon ends in its mask of one bit a pixel, rows padded to four bytes.
    const size_t iconMask = size_t((texture.width() + 31) / 32 * 4 * texture.height());
    const std::string stray("\x00\x11\x22", 3), trailing = "trailing bytes";
    const size_t header = 30;  // inside every format's header

    // clang-format off
    const std::vector<Row> rows = {
        {"PNG cut in its header", "a.png", Cut(png, header), Ends::Unreadable, ""},
        {"PNG cut in the middle", "a.png", Cut(png, png.size() / 2), Ends::Unreadable, ""},
        {"PNG cut before its end chunk", "a.png", Cut(png, png.size() - 13), Ends::Unreadable, ""},
        {"PNG with bytes after its end", "a.png", png + trailing, Ends::AsWhole, png},

        {"baseline JPEG cut in its header", "a.jpg", Cut(jpeg, header), Ends::Unreadable, ""},
        {"baseline JPEG cut in its scan's header", "a.jpg", Cut(jpeg, baselineScans[0] + 6),
         Ends::Unreadable, ""},
        {"baseline JPEG cut in the middle", "a.jpg", Cut(jpeg, jpeg.size() / 2), Ends::Unreadable, ""},
        {"baseline JPEG cut in its last data byte", "a.jpg", Cut(jpeg, jpeg.size() - 3), Ends::Unreadable, ""},
        {"baseline JPEG cut in the middle, stitched", "a.jpg", Cut(jpeg, jpeg.size() / 2), Ends::Unreadable, "",
         true},
        {"baseline JPEG cut in the middle, through a pipe", "p.jpg", Cut(jpeg, jpeg.size() / 2), Ends::Unreadable, "",
         false, true},
        {"baseline JPEG without its end marker", "a.jpg", Cut(jpeg, jpeg.size() - 2), Ends::AsWhole, jpeg},
        {"baseline JPEG with stray bytes before its end marker", "a.jpg",
         Inserted(jpeg, jpeg.size() - 2, stray), Ends::AsWhole, jpeg},
        {"baseline JPEG with stray bytes before a table", "a.jpg", Inserted(jpeg, 20, stray), Ends::AsWhole, jpeg},
        {"baseline JPEG with bytes after its end", "a.jpg", jpeg + trailing, Ends::AsWhole, jpeg},
        {"baseline JPEG whole, through a pipe", "p.jpg", jpeg, Ends::AsWhole, jpeg, false, true},

        {"progressive JPEG cut in a scan", "a.jpg", Cut(progressive, (scans[1] + scans[2]) / 2), Ends::Unreadable,
         ""},
        {"progressive JPEG cut between its first scans", "a.jpg", Cut(progressive, scans[1]), Ends::Unreadable, ""},
        {"progressive JPEG cut before its last scan", "a.jpg", Cut(progressive, scans.back()), Ends::Unreadable, ""},
        {"progressive JPEG cut before its last scan, stitched", "a.jpg", Cut(progressive, scans.back()),
         Ends::Unreadable, "", true},
        {"progressive JPEG cut in its last scan's header", "a.jpg", Cut(progressive, scans.back() + 5),
         Ends::Unreadable, ""},
        {"progressive JPEG without its end marker", "a.jpg", Cut(progressive, progressive.size() - 2), Ends::AsWhole,
         progressive},
        {"progressive JPEG with stray bytes before a scan", "a.jpg", Inserted(progressive, scans[2], stray),
         Ends::AsWhole, progressive},

        {"BMP cut in its header", "a.bmp", Cut(bmp, header), Ends::Unreadable, ""},
        {"BMP cut in the middle", "a.bmp", Cut(bmp, bmp.size() / 2), Ends::Unreadable, ""},
        {"BMP cut by a byte", "a.bmp", Cut(bmp, bmp.size() - 1), Ends::Unreadable, ""},
        {"BMP cut in the middle, through a pipe", "p.bmp", Cut(bmp, bmp.size() / 2), Ends::Unreadable, "", false,
         true},
        {"BMP with bytes after its rows", "a.bmp", bmp + trailing, Ends::AsWhole, bmp},
        {"RLE bitmap cut in the middle", "r.bmp", Cut(rle, rle.size() / 2), Ends::Unreadable, ""},
        {"RLE bitmap cut in its last run", "r.bmp", Cut(rle, rle.size() - 7), Ends::Unreadable, ""},
        {"RLE bitmap without its end of bitmap", "r.bmp", Cut(rle, rle.size() - 2), Ends::AsWhole, rle},

        {"GIF cut in its header", "a.gif", Cut(gif, 10), Ends::Unreadable, ""},
        {"GIF cut in the middle", "a.gif", Cut(gif, gif.size() / 2), Ends::Unreadable, ""},
        {"GIF cut in its last sub-block", "a.gif", Cut(gif, gif.size() - 3), Ends::Unreadable, ""},
        {"GIF cut in the middle, through a pipe", "p.gif", Cut(gif, gif.size() / 2), Ends::Unreadable, "", false,
         true},
        {"GIF without its trailer", "a.gif", Cut(gif, gif.size() - 1), Ends::AsWhole, gif},
        {"GIF with bytes after its trailer", "a.gif", gif + trailing, Ends::AsWhole, gif},

        {"ICO cut in its directory", "a.ico", Cut(ico, 12), Ends::Unreadable, ""},
        {"ICO cut in the middle", "a.ico", Cut(ico, ico.size() / 2), Ends::Unreadable, ""},
        {"ICO cut in its last pixel row", "a.ico", Cut(ico, ico.size() - iconMask - 1), Ends::Unreadable, ""},
        {"32-bit ICO cut in the mask it leaves", "a.ico", Cut(ico, ico.size() - 1), Ends::AsWhole, ico},

        {"PPM cut in its header", "a.ppm", Cut(ppm, 5), Ends::Unreadable, ""},
        {"PPM cut in the middle", "a.ppm", Cut(ppm, ppm.size() / 2), Ends::Unreadable, ""},
        {"PPM cut by a byte", "a.ppm", Cut(ppm, ppm.size() - 1), Ends::Unreadable, ""},
        {"XPM cut in the middle", "a.xpm", Cut(xpm, xpm.size() / 2), Ends::Unreadable, ""},
        {"XPM cut in its last row", "a.xpm", Cut(xpm, xpm.size() - 10), Ends::Unreadable, ""},
        {"XBM cut in the middle", "a.xbm", Cut(xbm, xbm.size() / 2), Ends::Unreadable, ""},
        {"XBM cut inside its last byte", "a.xbm", Cut(xbm, xbm.size() - 5), Ends::Unreadable, ""},
        {"XBM without its closing brace", "a.xbm", Cut(xbm, xbm.size() - 3), Ends::AsWhole, xbm},
    };
    // clang-format on
    // PGM and PBM files go through PPM's reader, CUR files through ICO's.
    const QList<QByteArray> known = {"png", "jpeg", "jpg", "bmp", "gif", "ico",
                                     "cur", "ppm",  "pgm", "pbm", "xpm", "xbm"};
    std::vector<std::string> leftOut;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        if (!known.contains(format))
            leftOut.push_back("no rows for the format " + format.toStdString());

    for (const Row& row : rows) {
        const QByteArray suffix = QByteArray::fromStdString(row.file.substr(row.file.rfind('.') + 1));
        if (!QImageReader::supportedImageFormats().contains(suffix)) {
            leftOut.push_back(row.name + " (no reader for " + suffix.toStdString() + " here)");
            continue;
        }
        ScratchDir dir;
        const ChildResult run = RunOn(dir, row.file, row.bytes, row.stitch, row.pipe);
        ASSERT_TRUE(run.exited) << row.name << ": signal " << run.signal << (run.timedOut ? " (timed out)" : "");
        if (row.ends == Ends::Unreadable) {
            EXPECT_EQ(run.exitStatus, kOrderlyStopStatus) << row.name;
            EXPECT_EQ(run.err, kUnreadable) << row.name;
            EXPECT_EQ(run.out, "") << row.name;
            EXPECT_FALSE(FileExists(dir.file("o.png"))) << row.name;
            continue;
        }
        EXPECT_EQ(run.exitStatus, 0) << row.name << ": " << run.err;
        ScratchDir wholeDir;
        const ChildResult whole = RunOn(wholeDir, "w" + row.file.substr(1), row.whole, row.stitch, false);
        ASSERT_EQ(whole.exitStatus, 0) << row.name << ": the whole file: " << whole.err;
        EXPECT_EQ(ReadFileBytes(dir.file("o.png")), ReadFileBytes(wholeDir.file("o.png"))) << row.name;
    }
    for (const std::string& name : leftOut)
        std::cout << "left out: " << name << std::endl;
}

}  // namespace
