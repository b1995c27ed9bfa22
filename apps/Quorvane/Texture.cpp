#include "Texture.h"

#include "CommandLine.h"
#include "Failure.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSize>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Holds standard error in a memory file while the texture is read, then passes
// on all but libpng's own lines: libpng reports a damaged file there itself
// before the reader gives up, and the orderly stop that follows is the one report.
// Whatever another thread (the renderer's driver) writes meanwhile still comes out.
class ReaderLinesHeld {
public:
    ReaderLinesHeld()
    {
        std::fflush(stderr);
        m_Saved = dup(STDERR_FILENO);
        m_Held = memfd_create("stderr", MFD_CLOEXEC);
        if (m_Saved >= 0 && m_Held >= 0 && dup2(m_Held, STDERR_FILENO) >= 0)
            return;
        Close();
    }
    ~ReaderLinesHeld()
    {
        if (m_Held < 0)
            return;
        std::fflush(stderr);
        dup2(m_Saved, STDERR_FILENO);
        QByteArray held;
        char block[4096];
        for (off_t at = 0;;) {
            const ssize_t got = pread(m_Held, block, sizeof(block), at);
            if (got <= 0)
                break;
            held.append(block, int(got));
            at += got;
        }
        QByteArray kept;
        for (const QByteArray& line : held.split('\n'))
            if (!line.isEmpty() && !line.startsWith("libpng error: ") && !line.startsWith("libpng warning: "))
                kept += line + '\n';
        for (int at = 0; at < kept.size();) {
            const ssize_t put = write(STDERR_FILENO, kept.constData() + at, std::size_t(kept.size() - at));
            if (put <= 0 && errno != EINTR)
                break;
            at += put > 0 ? int(put) : 0;
        }
        Close();
    }
    ReaderLinesHeld(const ReaderLinesHeld&) = delete;
    ReaderLinesHeld& operator=(const ReaderLinesHeld&) = delete;

private:
    void Close()
    {
        if (m_Held >= 0)
            close(m_Held);
        if (m_Saved >= 0)
            close(m_Saved);
        m_Held = m_Saved = -1;
    }

    int m_Saved = -1;
    int m_Held = -1;
};

// Collects the warnings that a reader gives on this thread while the object
// lives (Qt's JPEG reader passes libjpeg's on that way), and hands every message
// on to the handler that was installed before, which is put back at the end.
class ReaderMessages {
public:
    explicit ReaderMessages(QStringList& into)
    {
        t_Into = &into;
        s_Previous = qInstallMessageHandler(Collect);
    }
    ~ReaderMessages()
    {
        qInstallMessageHandler(s_Previous.load());
        t_Into = nullptr;
    }
    ReaderMessages(const ReaderMessages&) = delete;
    ReaderMessages& operator=(const ReaderMessages&) = delete;

private:
    static void Collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type == QtWarningMsg && t_Into)
            t_Into->append(message);
        if (const QtMessageHandler previous = s_Previous.load())
            previous(type, context, message);
    }

    static thread_local QStringList* t_Into;
    static std::atomic<QtMessageHandler> s_Previous;
};

thread_local QStringList* ReaderMessages::t_Into = nullptr;
std::atomic<QtMessageHandler> ReaderMessages::s_Previous{nullptr};

// A pipe or a device hands its bytes over once: this passes them on to the
// reader and keeps them for the checks, which may read on past what it took.
class KeptStream : public QIODevice {
public:
    explicit KeptStream(QIODevice& source) : m_Source(source) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    const QByteArray& kept() const { return m_Kept; }
    // Reads on from the source until `end` bytes are kept or it ends.
    void KeepUpTo(qint64 end)
    {
        char block[65536];
        while (m_Kept.size() < end && !m_Ended) {
            const qint64 got = m_Source.read(block, sizeof(block));
            if (got <= 0 || m_Kept.size() > std::numeric_limits<int>::max() - got)
                m_Ended = true;
            else
                m_Kept.append(block, int(got));
        }
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (m_Given < m_Kept.size()) {
            const qint64 n = std::min<qint64>(maxSize, m_Kept.size() - m_Given);
            std::memcpy(data, m_Kept.constData() + m_Given, std::size_t(n));
            m_Given += n;
            return n;
        }
        KeepUpTo(m_Given + std::min<qint64>(maxSize, 65536));
        return m_Given < m_Kept.size() ? readData(data, maxSize) : (m_Ended ? -1 : 0);
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QIODevice& m_Source;
    QByteArray m_Kept;
    qint64 m_Given = 0;
    bool m_Ended = false;
};

// The texture file's bytes for the checks below, read again from the file in
// blocks, or from what a stream kept.
class Bytes {
public:
    explicit Bytes(QIODevice& file) : m_File(&file) {}
    explicit Bytes(KeptStream& stream) : m_Stream(&stream) {}

    // The bytes from `pos` on that are at hand, their count (0 once the file ends) in `count`.
    const uchar* At(qint64 pos, qint64& count)
    {
        if (m_Stream) {
            m_Stream->KeepUpTo(pos + kBlock);
            count = std::max<qint64>(0, m_Stream->kept().size() - pos);
            return reinterpret_cast<const uchar*>(m_Stream->kept().constData()) + (count > 0 ? pos : 0);
        }
        if (pos < m_BlockAt || pos >= m_BlockAt + m_BlockSize) {
            m_Block.resize(kBlock);
            m_BlockAt = pos;
            m_BlockSize = m_File->seek(pos) ? std::max<qint64>(0, m_File->read(m_Block.data(), kBlock)) : 0;
        }
        count = m_BlockAt + m_BlockSize - pos;
        return reinterpret_cast<const uchar*>(m_Block.constData()) + (pos - m_BlockAt);
    }
    // The byte at `pos`, -1 beyond the end.
    int Byte(qint64 pos)
    {
        qint64 count = 0;
        const uchar* at = At(pos, count);
        return count > 0 ? *at : -1;
    }
    // Copies `n` bytes from `pos` on into `out` (none when null); false when the file ends first.
    bool Get(qint64 pos, uchar* out, qint64 n)
    {
        while (n > 0) {
            qint64 count = 0;
            const uchar* at = At(pos, count);
            if (count <= 0)
                return false;
            count = std::min(count, n);
            if (out) {
                std::memcpy(out, at, std::size_t(count));
                out += count;
            }
            pos += count;
            n -= count;
        }
        return true;
    }
    // The whole file.
    QByteArray All()
    {
        if (m_Stream) {
            m_Stream->KeepUpTo(std::numeric_limits<qint64>::max());
            return m_Stream->kept();
        }
        return m_File->seek(0) ? m_File->readAll() : QByteArray();
    }

private:
    static constexpr qint64 kBlock = 65536;
    QIODevice* m_File = nullptr;
    KeptStream* m_Stream = nullptr;
    QByteArray m_Block;
    qint64 m_BlockAt = 0;
    qint64 m_BlockSize = 0;
};

quint32 Le16(const uchar* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8;
}
quint32 Le32(const uchar* p)
{
    return Le16(p) | Le16(p + 2) << 16;
}

// --- JPEG -------------------------------------------------------------------

// The position after the next marker from `pos` on (stuffed bytes, restart
// markers and fill bytes skipped), its code in `code`; -1 when the file ends first.
qint64 NextMarker(Bytes& bytes, qint64 pos, int& code)
{
    for (;;) {
        qint64 count = 0;
        const uchar* at = bytes.At(pos, count);
        if (count <= 0)
            return -1;
        const void* ff = std::memchr(at, 0xFF, std::size_t(count));
        if (!ff) {
            pos += count;
            continue;
        }
        pos += static_cast<const uchar*>(ff) - at + 1;
        int next;
        while ((next = bytes.Byte(pos)) == 0xFF)
            ++pos;
        if (next < 0)
            return -1;
        ++pos;
        if (next != 0x00 && (next < 0xD0 || next > 0xD7)) {
            code = next;
            return pos;
        }
    }
}

// Walks the markers and holds the scans' headers against the frame: every
// segment lies within the file, and every coefficient of every component reaches
// full precision in some scan. A progressive file cut between two scans decodes
// without a word from the reader, blurred; only its scan headers tell. A file
// that ends in its last scan's data (its end marker missing) is left to the
// reader, which says so where data is missing.
bool JpegScansWhole(Bytes& bytes)
{
    std::vector<int> components;                   // of the frame
    std::map<int, std::bitset<64>> fullPrecision;  // coefficients that some scan brought to full precision
    bool progressive = false;
    auto complete = [&] {
        bool all = !components.empty();
        for (int id : components)
            all = all && fullPrecision[id].all();
        return all;
    };
    for (qint64 pos = 2;;) {
        int code = 0;
        pos = NextMarker(bytes, pos, code);
        if (pos < 0 || code == 0xD9)
            return complete();
        if (code == 0xD8 || code == 0x01)
            continue;
        uchar length[2];
        if (!bytes.Get(pos, length, 2))
            return false;
        const int size = length[0] << 8 | length[1];
        const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (size < 2 || !bytes.Get(pos, nullptr, size))
            return false;
        if (frame || code == 0xDA) {
            std::vector<uchar> segment(static_cast<std::size_t>(size));
            bytes.Get(pos, segment.data(), size);
            const uchar* s = segment.data() + 2;
            const int n = s[frame ? 5 : 0];
            if ((frame ? 6 + 3 * n : 4 + 2 * n) > size - 2)
                return false;
            for (int i = 0; i < n; ++i) {
                if (frame) {
                    components.push_back(s[6 + 3 * i]);
                    continue;
                }
                const int first = progressive ? s[1 + 2 * n] : 0, last = progressive ? s[2 + 2 * n] : 63;
                if (!progressive || (s[3 + 2 * n] & 15) == 0)
                    for (int k = first; k <= std::min(last, 63); ++k)
                        fullPrecision[s[1 + 2 * i]].set(std::size_t(k));
            }
            if (frame)
                progressive = code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE;
        }
        pos += size;
    }
}

// libjpeg's warnings for data that was not there or not readable; stray bytes
// before a marker are a quirk of writers and cost no pixel.
bool JpegDataLost(const QStringList& messages)
{
    for (const QString& message : messages)
        if ((message.startsWith("Corrupt JPEG data: ") && !message.contains("extraneous bytes before marker")) ||
            message.startsWith("Premature end of JPEG file") || message.startsWith("Inconsistent progression sequence"))
            return true;
    return false;
}

// --- BMP, GIF, ICO, XBM: their readers fill what the file lacks without a word --

// Whether the bitmap's RLE stream reaches its end-of-bitmap, or covers every row.
bool RleWhole(Bytes& bytes, qint64 pos, qint64 width, qint64 rows, bool fourBits)
{
    qint64 x = 0, y = 0;
    for (uchar pair[2]; bytes.Get(pos, pair, 2);) {
        pos += 2;
        if (pair[0] > 0) {
            x += pair[0];
        } else if (pair[1] == 0) {
            x = 0;
            ++y;
        } else if (pair[1] == 1) {
            return true;
        } else if (pair[1] == 2) {
            uchar delta[2];
            if (!bytes.Get(pos, delta, 2))
                break;
            pos += 2;
            x += delta[0];
            y += delta[1];
        } else {
            const qint64 stored = fourBits ? (pair[1] + 1) / 2 : pair[1];
            if (!bytes.Get(pos, nullptr, stored))
                break;
            pos += (stored + 1) & ~qint64(1);
            x += pair[1];
        }
    }
    return y >= rows || (y == rows - 1 && x >= width);
}

// Whether the file holds `rows` rows of `width` pixels of `bits` from `start` on,
// each padded to four bytes (the readers read the last one's padding too).
bool RowsWhole(Bytes& bytes, qint64 start, qint64 width, qint64 bits, qint64 rows)
{
    if (width <= 0 || rows <= 0 || bits <= 0)
        return true;
    const qint64 stride = (width * bits + 31) / 32 * 4;
    if (rows > (std::numeric_limits<qint64>::max() / 4 - start) / stride)
        return false;  // beyond any file
    return bytes.Get(start + stride * rows - 1, nullptr, 1);
}

// The pixel rows that the header promises lie within the file.
bool BmpWhole(Bytes& bytes)
{
    uchar h[34];
    if (!bytes.Get(0, h, 18) || h[0] != 'B' || h[1] != 'M')
        return true;
    const qint64 offset = Le32(h + 10);
    const quint32 header = Le32(h + 14);
    qint64 width, height, bits, compression = 0;
    if (header == 12 && bytes.Get(0, h, 26)) {
        width = Le16(h + 18);
        height = Le16(h + 20);
        bits = Le16(h + 24);
    } else if (header >= 40 && bytes.Get(0, h, 34)) {
        width = qint32(Le32(h + 18));
        height = qint32(Le32(h + 22));
        bits = Le16(h + 28);
        compression = Le32(h + 30);
    } else {
        return true;
    }
    height = std::abs(height);
    if (width <= 0 || height > (qint64(1) << 32) || bits > 64)
        return true;  // no image the reader takes
    if (compression == 1 || compression == 2)
        return RleWhole(bytes, offset, width, height, compression == 2);
    if (compression != 0 && compression != 3 && compression != 6)
        return true;
    return RowsWhole(bytes, offset, width, bits, height);
}

// The sub-blocks after `pos`, up to their terminator, lie within the file; the
// position after it in `pos`.
bool SubBlocksWhole(Bytes& bytes, qint64& pos)
{
    for (int size; (size = bytes.Byte(pos)) != 0; pos += 1 + size)
        if (size < 0)
            return false;
    ++pos;
    return true;
}

// The first image's LZW data lies within the file, up to the terminator of its
// sub-blocks (the trailer after it may be missing).
bool GifWhole(Bytes& bytes)
{
    uchar h[13];
    if (!bytes.Get(0, h, 13) || std::memcmp(h, "GIF8", 4) != 0)
        return true;
    qint64 pos = 13 + ((h[10] & 0x80) ? 3 << ((h[10] & 7) + 1) : 0);
    for (;;) {
        const int block = bytes.Byte(pos);
        if (block == 0x21) {
            pos += 2;
            if (!SubBlocksWhole(bytes, pos))
                return false;
        } else if (block == 0x2C) {
            uchar d[10];
            if (!bytes.Get(pos, d, 10))
                return false;
            pos += 10 + ((d[9] & 0x80) ? 3 << ((d[9] & 7) + 1) : 0) + 1;
            return SubBlocksWhole(bytes, pos);
        } else {
            return block != -1;
        }
    }
}

// The first entry, the one the reader takes, lies within the file: a PNG as its
// size says, a bitmap up to the end of its colours, or of its mask below 32 bits
// (at 32 bits the reader takes the alpha channel and leaves the mask).
bool IcoWhole(Bytes& bytes)
{
    uchar h[22], b[40];
    if (!bytes.Get(0, h, 22) || Le16(h) != 0 || (Le16(h + 2) != 1 && Le16(h + 2) != 2) || Le16(h + 4) == 0)
        return true;
    const qint64 size = Le32(h + 6 + 8), offset = Le32(h + 6 + 12);
    if (!bytes.Get(offset, b, 40) || std::memcmp(b, "\x89PNG", 4) == 0 || Le32(b) < 40)
        return size == 0 || bytes.Get(offset + size - 1, nullptr, 1);
    const qint64 width = qint32(Le32(b + 4)), rows = std::abs(qint64(qint32(Le32(b + 8)))) / 2, bits = Le16(b + 14);
    if (width <= 0 || width > 65535 || rows > 65535 || bits > 32)
        return true;  // no icon the reader takes
    const qint64 colours = bits <= 8 ? (Le32(b + 32) ? Le32(b + 32) : qint64(1) << bits) * 4 : 0;
    const qint64 pixels = offset + Le32(b) + colours;
    if (bits == 32)
        return RowsWhole(bytes, pixels, width, bits, rows);
    return RowsWhole(bytes, pixels + (width * bits + 31) / 32 * 4 * rows, width, 1, rows);
}

// The number after "#define <name><key>" in `head`.
int XbmDefine(const QByteArray& head, const char* key)
{
    for (int at = head.indexOf("#define"); at >= 0; at = head.indexOf("#define", at + 1)) {
        const int line = head.indexOf('\n', at);
        const QList<QByteArray> words = head.mid(at, line < 0 ? -1 : line - at).simplified().split(' ');
        if (words.size() >= 3 && words[1].endsWith(key))
            return words[2].toInt();
    }
    return 0;
}

// As many whole hexadecimal bytes after the opening brace as the width and
// height ask for; the reading stops once they are found.
bool XbmWhole(Bytes& bytes)
{
    QByteArray head(4096, '\0');
    qint64 size = 0;
    head.resize(int(std::min<qint64>(head.size(), (bytes.At(0, size), size))));
    bytes.Get(0, reinterpret_cast<uchar*>(head.data()), head.size());
    const qint64 width = XbmDefine(head, "_width"), height = XbmDefine(head, "_height");
    const int open = head.indexOf('{');
    if (width <= 0 || height <= 0 || open < 0)
        return true;
    const qint64 needed = (width + 7) / 8 * height;
    qint64 found = 0;
    int digits = -1;  // of the byte being read; -1 outside one
    for (qint64 pos = open, count = 0; found < needed; ++pos) {
        const uchar* at = bytes.At(pos, count);
        const int c = count > 0 ? *at : -1;
        const bool prefix = pos >= 1 && (c == 'x' || c == 'X') && bytes.Byte(pos - 1) == '0';
        if (digits >= 0 && c >= 0 && std::isxdigit(c)) {
            ++digits;
            continue;
        }
        // At the very end of the file, a digit of the last byte may be missing.
        if (digits > 0 && (c >= 0 || digits >= 2))
            ++found;
        digits = prefix ? 0 : -1;
        if (c < 0 || c == '}')
            break;
    }
    return found >= needed;
}

// The image, or a null one when the file did not hold all of its pixels.
QImage Judged(const QImage& image, const QByteArray& format, Bytes& bytes, const QStringList& messages)
{
    const bool whole = format == "jpeg" || format == "jpg"  ? !JpegDataLost(messages) && JpegScansWhole(bytes)
                       : format == "bmp"                    ? BmpWhole(bytes)
                       : format == "gif"                    ? GifWhole(bytes)
                       : format == "ico" || format == "cur" ? IcoWhole(bytes)
                       : format == "xbm"                    ? XbmWhole(bytes)
                                                            : true;
    return whole ? image : QImage();
}

// A name whose bytes the file functions would not keep, or a pipe or device,
// is opened here; other names are left to the reader, which also tries them with
// a suffix of its formats added.
std::unique_ptr<QFile> OpenByBytes(const QByteArray& path)
{
    struct stat st;
    const bool node = stat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    if (QFile::encodeName(QFile::decodeName(path)) == path && !node)
        return nullptr;
    const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
    auto file = std::make_unique<QFile>();
    if (fd >= 0 && file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return file;
    if (fd >= 0)
        close(fd);
    return std::make_unique<QFile>();
}

// Whether a read that gave no image may have failed for want of memory: the
// image that the header promised, in 32 bits a pixel and a quarter more with
// 8 MB for the reader's own buffers, cannot be mapped now (the reader has given
// back what it held). The readers say no more than that the data was unreadable.
bool NoRoomForImage(QSize promised)
{
    if (!promised.isValid() || promised.isEmpty())
        return false;
    const double bytes = 1.25 * 4.0 * promised.width() * promised.height() + double(8 << 20);
    if (bytes >= double(std::numeric_limits<std::size_t>::max()))
        return true;
    void* p = mmap(nullptr, std::size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (p == MAP_FAILED)
        return true;
    munmap(p, std::size_t(bytes));
    return false;
}

[[noreturn]] void FailNoMemory(const QString& textureFile)
{
    Fail(QString("cannot read \"%1\": not enough memory").arg(textureFile));
}

}  // namespace

// Every pixel value this tool reads and writes is 32-bit: palette, grey and
// 16-bit images are converted once, right after loading.
QImage LoadTexture(const QString& textureFile)
{
    const QByteArray path = ArgumentBytes(textureFile);
    const std::unique_ptr<QFile> file = OpenByBytes(path);
    std::unique_ptr<KeptStream> stream;
    QImageReader reader;  // goes before the devices it reads
    if (!file) {
        reader.setFileName(QFile::decodeName(path));
    } else if (!file->isOpen()) {
        return QImage();
    } else {
        if (file->isSequential())
            stream = std::make_unique<KeptStream>(*file);
        reader.setDevice(stream ? static_cast<QIODevice*>(stream.get()) : file.get());
        reader.setFormat(QFileInfo(textureFile).suffix().toLower().toLatin1());
    }
    QImage image;
    QByteArray format;
    QSize promised;
    QStringList messages;
    {
        ReaderLinesHeld held;
        ReaderMessages collect(messages);
        format = reader.format();
        promised = reader.size();
        image = reader.read();
    }
    if (image.isNull() && NoRoomForImage(promised))
        FailNoMemory(textureFile);
    if (image.isNull())
        return image;
    Bytes bytes = stream ? Bytes(*stream) : Bytes(*reader.device());
    image = Judged(image, format, bytes, messages);
    if (image.isNull())
        return image;
    const QImage::Format pixels = image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    if (image.format() == pixels)
        return image;
    const QImage converted = image.convertToFormat(pixels);
    if (converted.isNull())
        FailNoMemory(textureFile);
    return converted;
}
