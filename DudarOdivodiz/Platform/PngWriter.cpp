#include "PngWriter.h"

#include "SafeSave.h"
#include "Workers.h"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QString>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Rows are grouped into bands of at least this many filtered bytes. The split
// depends on the image alone, never on the number of threads, so the file does not.
constexpr std::size_t kBandBytes = 64 * 1024;
// Each band is primed with this much of the data before it (deflate's window).
constexpr std::size_t kDictionaryBytes = 32 * 1024;
// Bands that deflate to less than this on average are deflated again as one.
constexpr std::size_t kSmallBandBytes = 4 * 1024;
// Largest IDAT chunk written.
constexpr std::size_t kIdatBytes = 1024 * 1024;

using Bytes = std::vector<unsigned char>;

// A run of rows, filtered and deflated on its own.
struct Band {
    int firstRow = 0;
    int rowCount = 0;
    Bytes filtered;   // filter type byte and filtered bytes, row after row
    Bytes deflated;   // raw deflate data ending on a byte boundary
    uLong adler = 1;  // Adler-32 of `filtered`
};

// Runs task(0) ... task(count - 1) on at most `threads` threads, the calling one
// included, and joins them all before returning. False when a task failed (returned
// false or threw); the remaining tasks are then skipped.
template <class Task>
bool RunTasks(std::size_t count, int threads, const Task& task)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ok{true};
    try {
        workers::Run(static_cast<int>(std::min<std::size_t>(std::max(1, threads), count)), [&](int) {
            for (std::size_t i; ok && (i = next++) < count;)
                if (!task(i))
                    ok = false;
        });
    } catch (...) {
        return false;
    }
    return ok;
}

// Row y of an RGB32 or ARGB32 image as R, G, B (and A) bytes.
void PackRow(const QImage& image, int y, int channels, unsigned char* out)
{
    const QRgb* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    const int width = image.width();
    if (channels == 3) {
        for (int x = 0; x < width; ++x, out += 3) {
            out[0] = static_cast<unsigned char>(qRed(in[x]));
            out[1] = static_cast<unsigned char>(qGreen(in[x]));
            out[2] = static_cast<unsigned char>(qBlue(in[x]));
        }
    } else {
        for (int x = 0; x < width; ++x, out += 4) {
            out[0] = static_cast<unsigned char>(qRed(in[x]));
            out[1] = static_cast<unsigned char>(qGreen(in[x]));
            out[2] = static_cast<unsigned char>(qBlue(in[x]));
            out[3] = static_cast<unsigned char>(qAlpha(in[x]));
        }
    }
}

// The filter heuristic's measure of a filtered row: the sum of its bytes' magnitudes
// taken as signed values.
std::uint64_t SignedMagnitude(const unsigned char* row, std::size_t n)
{
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += row[i] < 128 ? row[i] : 256 - row[i];
    return sum;
}

inline unsigned char Paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc)
        return static_cast<unsigned char>(a);
    return static_cast<unsigned char>(pb <= pc ? b : c);
}

// Writes filter type k (1 Sub, 2 Up, 3 Average, 4 Paeth) of `raw` over `prev` into out.
void ApplyFilter(int k, const unsigned char* raw, const unsigned char* prev, std::size_t n, std::size_t bpp,
                 unsigned char* out)
{
    std::size_t i = 0;
    switch (k) {
    case 1:
        for (; i < bpp; ++i)
            out[i] = raw[i];
        for (; i < n; ++i)
            out[i] = static_cast<unsigned char>(raw[i] - raw[i - bpp]);
        break;
    case 2:
        for (; i < n; ++i)
            out[i] = static_cast<unsigned char>(raw[i] - prev[i]);
        break;
    case 3:
        for (; i < bpp; ++i)
            out[i] = static_cast<unsigned char>(raw[i] - (prev[i] >> 1));
        for (; i < n; ++i)
            out[i] = static_cast<unsigned char>(raw[i] - ((raw[i - bpp] + prev[i]) >> 1));
        break;
    default:
        for (; i < bpp; ++i)
            out[i] = static_cast<unsigned char>(raw[i] - prev[i]);
        for (; i < n; ++i)
            out[i] = static_cast<unsigned char>(raw[i] - Paeth(raw[i - bpp], prev[i], prev[i - bpp]));
        break;
    }
}

// The filter types libpng's adaptive choice tries, as bits 1 << type: a single row
// has no row above, so only None and Sub; a single column has no pixel to the
// left, so only None and Up.
unsigned TriedFilters(int width, int height)
{
    if (height == 1)
        return 1u | 2u;
    if (width == 1)
        return 1u | 4u;
    return 31u;
}

// Filters one row into out (type byte first) with the tried filter of least signed
// magnitude; on a tie the lower filter type wins, as in libpng's adaptive choice.
void FilterRow(const unsigned char* raw, const unsigned char* prev, std::size_t n, std::size_t bpp, unsigned tried,
               unsigned char* out, unsigned char* trial)
{
    std::uint64_t best = SignedMagnitude(raw, n);
    int bestType = 0;
    unsigned char* kept = out + 1;
    for (int k = 1; k <= 4; ++k) {
        if (!(tried & (1u << k)))
            continue;
        unsigned char* target = bestType == 0 ? kept : trial;
        ApplyFilter(k, raw, prev, n, bpp, target);
        const std::uint64_t sum = SignedMagnitude(target, n);
        if (sum < best) {
            best = sum;
            bestType = k;
            if (target == trial)  // the best so far always stands in out
                std::memcpy(kept, trial, n);
        }
    }
    if (bestType == 0)
        std::memcpy(kept, raw, n);
    out[0] = static_cast<unsigned char>(bestType);
}

// Packs and filters the rows of `band` (the row above its first one primes the filters).
void FilterBand(const QImage& image, int channels, Band& band)
{
    const std::size_t n = std::size_t(image.width()) * std::size_t(channels);
    Bytes rows(3 * n, 0);  // previous raw row, this raw row, a trial row
    unsigned char* prev = rows.data();
    unsigned char* raw = prev + n;
    unsigned char* trial = raw + n;
    band.filtered.resize(std::size_t(band.rowCount) * (n + 1));
    const unsigned tried = TriedFilters(image.width(), image.height());
    if (band.firstRow > 0)
        PackRow(image, band.firstRow - 1, channels, prev);  // else the row above is all zeros
    for (int r = 0; r < band.rowCount; ++r) {
        PackRow(image, band.firstRow + r, channels, raw);
        FilterRow(raw, prev, n, std::size_t(channels), tried, band.filtered.data() + std::size_t(r) * (n + 1), trial);
        std::swap(prev, raw);
    }
    band.adler = adler32(1L, band.filtered.data(), uInt(band.filtered.size()));
}

// Deflates a band as raw deflate data, primed with the end of the band before it,
// ending with a sync flush (a byte boundary) or, for the last band, the final block.
// Default level, window and memory; the filtered-data strategy, as libpng uses for
// filtered rows: on photographs the default strategy gives files some 4% larger.
bool DeflateBand(Band& band, const Band* previous, bool last)
{
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_FILTERED) != Z_OK)
        return false;
    bool ok = true;
    if (previous) {
        const std::size_t size = std::min(kDictionaryBytes, previous->filtered.size());
        ok =
            deflateSetDictionary(&zs, previous->filtered.data() + previous->filtered.size() - size, uInt(size)) == Z_OK;
    }
    try {
        band.deflated.resize(deflateBound(&zs, uLong(band.filtered.size())) + 64);
    } catch (...) {
        deflateEnd(&zs);
        throw;
    }
    zs.next_in = band.filtered.data();
    zs.avail_in = uInt(band.filtered.size());
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    while (ok) {
        if (zs.total_out == band.deflated.size()) {
            try {
                band.deflated.resize(band.deflated.size() * 2);
            } catch (...) {
                ok = false;
                break;
            }
        }
        zs.next_out = band.deflated.data() + zs.total_out;
        zs.avail_out = uInt(band.deflated.size() - zs.total_out);
        const int rc = deflate(&zs, flush);
        if (rc == Z_STREAM_END)
            break;
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            ok = false;
        else if (!last && zs.avail_out != 0)
            break;  // the flush is complete
    }
    band.deflated.resize(zs.total_out);
    deflateEnd(&zs);
    return ok;
}

// The smallest number of rows, at least `least`, after which the image repeats
// itself row for row (a picture tiled down the page), or the height when it does
// not. Only the first candidate, the first row equal to row 0, is tried.
int RowPeriod(const QImage& image, int least)
{
    const int height = image.height();
    const std::size_t bytes = std::size_t(image.width()) * 4;
    auto same = [&](int a, int b) { return std::memcmp(image.constScanLine(a), image.constScanLine(b), bytes) == 0; };
    int period = std::max(least, 1);
    while (period < height && !same(period, 0))
        ++period;
    if (period >= height)
        return std::max(height, 1);
    for (int y = period; y < height; ++y)
        if (!same(y, y - period))
            return std::max(height, 1);
    return period;
}

// Whether bands a and b hold the same filtered rows after the same dictionary
// (the end of the band before each), so that they deflate to the same bytes.
bool SameBand(const std::vector<Band>& bands, std::size_t a, std::size_t b)
{
    if (bands[a].filtered != bands[b].filtered || a == 0 || b == 0)
        return false;
    const Bytes& before = bands[a - 1].filtered;
    const Bytes& twinBefore = bands[b - 1].filtered;
    const std::size_t size = std::min(kDictionaryBytes, before.size());
    return size == std::min(kDictionaryBytes, twinBefore.size()) &&
           std::memcmp(before.data() + before.size() - size, twinBefore.data() + twinBefore.size() - size, size) == 0;
}

// Every band ends on a fresh block with tables of its own, some 30 bytes. Where
// the bands deflate to so little that this shows in the file (a drawing, a smooth
// gradient), they are deflated again as one. The choice depends on the image alone.
bool MergeIfSmall(std::vector<Band>& bands)
{
    std::size_t deflated = 0;
    for (const Band& band : bands)
        deflated += band.deflated.size();
    if (bands.size() < 2 || deflated >= bands.size() * kSmallBandBytes)
        return true;
    Band whole;
    whole.firstRow = bands.front().firstRow;
    for (const Band& band : bands) {
        whole.rowCount += band.rowCount;
        whole.filtered.insert(whole.filtered.end(), band.filtered.begin(), band.filtered.end());
    }
    whole.adler = adler32(1L, whole.filtered.data(), uInt(whole.filtered.size()));
    bands.assign(1, Band());
    bands.front() = std::move(whole);
    return DeflateBand(bands.front(), nullptr, true);
}

void PutU32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Writes chunks to the device; the first failed write is remembered.
class ChunkWriter {
public:
    explicit ChunkWriter(QIODevice& device) : m_Device(device) {}

    void put(const void* data, std::size_t size)
    {
        if (m_Ok && size > 0 && m_Device.write(static_cast<const char*>(data), qint64(size)) != qint64(size))
            m_Ok = false;
    }

    void chunk(const char* type, const unsigned char* data, std::size_t size)
    {
        unsigned char head[8];
        PutU32(head, std::uint32_t(size));
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32(0L, head + 4, 4);
        if (size > 0)  // crc32 of a null buffer would restart the checksum
            crc = crc32(crc, data, uInt(size));
        unsigned char tail[4];
        PutU32(tail, std::uint32_t(crc));
        put(head, 8);
        put(data, size);
        put(tail, 4);
    }

    // The zlib stream goes out in IDAT chunks of at most kIdatBytes.
    void idat(const unsigned char* data, std::size_t size)
    {
        while (size > 0) {
            const std::size_t take = std::min(size, kIdatBytes - m_Idat.size());
            m_Idat.insert(m_Idat.end(), data, data + take);
            data += take;
            size -= take;
            if (m_Idat.size() == kIdatBytes)
                endIdat();
        }
    }

    void endIdat()
    {
        if (!m_Idat.empty())
            chunk("IDAT", m_Idat.data(), m_Idat.size());
        m_Idat.clear();
    }

    bool ok() const { return m_Ok; }

private:
    QIODevice& m_Device;
    Bytes m_Idat;
    bool m_Ok = true;
};

// The chunks that Qt's writer puts around the pixels of `image` (everything but
// the signature, IHDR, IDAT and IEND), taken from what it writes for one pixel
// with the same format, resolution, offset, colour space and text.
struct Metadata {
    Bytes beforePixels, afterPixels;
    bool ok = false;
};

Metadata QtMetadata(const QImage& image)
{
    Metadata metadata;
    QImage pixel(1, 1, image.format());
    if (pixel.isNull())
        return metadata;
    pixel.fill(0);
    pixel.setDotsPerMeterX(image.dotsPerMeterX());
    pixel.setDotsPerMeterY(image.dotsPerMeterY());
    pixel.setOffset(image.offset());
    pixel.setColorSpace(image.colorSpace());
    for (const QString& key : image.textKeys())
        pixel.setText(key, image.text(key));
    QByteArray file;
    QBuffer buffer(&file);
    if (!buffer.open(QIODevice::WriteOnly) || !QImageWriter(&buffer, "png").write(pixel))
        return metadata;
    // Chunks: length, type, data, CRC; the signature comes first.
    bool pixelsSeen = false;
    for (int at = 8; at + 12 <= file.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(file.constData()) + at;
        const std::size_t length =
            (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | p[3];
        if (length > std::size_t(file.size() - at - 12))
            return metadata;
        const QByteArray type(reinterpret_cast<const char*>(p + 4), 4);
        if (type == "IDAT")
            pixelsSeen = true;
        else if (type != "IHDR" && type != "IEND")
            (pixelsSeen ? metadata.afterPixels : metadata.beforePixels)
                .insert(pixelsSeen ? metadata.afterPixels.end() : metadata.beforePixels.end(), p, p + 12 + length);
        at += int(12 + length);
    }
    metadata.ok = true;
    return metadata;
}

// The image's rows split into bands of `rowsPerBand`, restarted at every multiple
// of `period` so that a repeating image gives repeating bands. Throws bad_alloc.
std::vector<Band> LayOutBands(int height, int rowsPerBand, int period)
{
    std::vector<Band> bands;
    for (int start = 0; start < height; start += period)
        for (int first = start; first < std::min(start + period, height); first += rowsPerBand) {
            Band band;
            band.firstRow = first;
            band.rowCount = std::min({rowsPerBand, start + period - first, height - first});
            bands.push_back(std::move(band));
        }
    return bands;
}

// The bands to deflate themselves: a band that repeats the one a period before it,
// with the same data before it too, deflates to the same bytes and takes the
// earlier band's (twin[b], 0 for a band of its own). The last band ends the
// stream and is always its own. Throws bad_alloc.
std::vector<std::size_t> FindTwins(const std::vector<Band>& bands, std::size_t bandsPerPeriod,
                                   std::vector<std::size_t>& twin)
{
    twin.assign(bands.size(), 0);
    std::vector<std::size_t> own;
    for (std::size_t b = 0; b < bands.size(); ++b) {
        if (b >= bandsPerPeriod + 1 && b + 1 < bands.size() && SameBand(bands, b, b - bandsPerPeriod))
            twin[b] = b - bandsPerPeriod;
        else
            own.push_back(b);
    }
    return own;
}

// Deflates the bands of their own on `threads` threads, copies the twins' data and
// merges bands that came out small. False when memory ran out or zlib failed.
bool DeflateBands(std::vector<Band>& bands, const std::vector<std::size_t>& own, const std::vector<std::size_t>& twin,
                  int threads)
{
    const bool deflated = RunTasks(own.size(), threads, [&](std::size_t i) {
        const std::size_t b = own[i];
        return DeflateBand(bands[b], b > 0 ? &bands[b - 1] : nullptr, b + 1 == bands.size());
    });
    if (!deflated)
        return false;
    for (std::size_t b = 0; b < bands.size(); ++b) {
        if (twin[b] == 0)
            continue;
        try {
            bands[b].deflated = bands[twin[b]].deflated;
        } catch (...) {
            return false;
        }
    }
    return MergeIfSmall(bands);
}

// The whole file: signature, IHDR, Qt's metadata chunks, the zlib stream in IDAT
// chunks, IEND. False when a write failed. Throws bad_alloc.
bool WriteChunks(QIODevice& device, const QImage& source, int channels, const std::vector<Band>& bands,
                 const Metadata& metadata)
{
    uLong adler = bands[0].adler;
    for (std::size_t b = 1; b < bands.size(); ++b)
        adler = adler32_combine(adler, bands[b].adler, z_off_t(bands[b].filtered.size()));

    ChunkWriter out(device);
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.put(kSignature, 8);

    unsigned char ihdr[13];
    PutU32(ihdr, std::uint32_t(source.width()));
    PutU32(ihdr + 4, std::uint32_t(source.height()));
    ihdr[8] = 8;                         // bit depth
    ihdr[9] = channels == 3 ? 2 : 6;     // truecolour, with alpha or without
    ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlace
    out.chunk("IHDR", ihdr, sizeof(ihdr));

    out.put(metadata.beforePixels.data(), metadata.beforePixels.size());
    static const unsigned char kZlibHeader[2] = {0x78, 0x9c};  // deflate, 32 KB window, default level
    out.idat(kZlibHeader, 2);
    for (const Band& band : bands)
        out.idat(band.deflated.data(), band.deflated.size());
    unsigned char trailer[4];
    PutU32(trailer, std::uint32_t(adler));
    out.idat(trailer, 4);
    out.endIdat();
    out.put(metadata.afterPixels.data(), metadata.afterPixels.size());
    out.chunk("IEND", nullptr, 0);
    return out.ok();
}

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

}  // namespace

namespace pngwrite {

bool EncodesItself(const QImage& image)
{
    const QImage::Format format = image.format();
    return !image.isNull() && (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
                               format == QImage::Format_ARGB32_Premultiplied);
}

bool Write(const QImage& image, QIODevice& device, QString* error, int threads)
{
    if (!EncodesItself(image)) {
        QImageWriter writer(&device, "png");
        if (writer.write(image))
            return true;
        SetError(error, writer.errorString());
        return false;
    }

    // Qt writes premultiplied pixels un-premultiplied, converted as here.
    const QImage source =
        image.format() == QImage::Format_ARGB32_Premultiplied ? image.convertToFormat(QImage::Format_ARGB32) : image;
    if (source.isNull()) {
        SetError(error, QStringLiteral("out of memory"));
        return false;
    }
    // Everything but the pixels exactly as Qt's writer gives it: resolution,
    // offset, colour space, text. Taken first, so that nothing is written when it fails.
    const Metadata metadata = QtMetadata(source);
    if (!metadata.ok) {
        SetError(error, QStringLiteral("Qt's PNG writer gave no metadata chunks for the image"));
        return false;
    }
    const int channels = source.format() == QImage::Format_RGB32 ? 3 : 4;
    const std::size_t rowBytes = 1 + std::size_t(source.width()) * std::size_t(channels);
    const int rowsPerBand = int(std::min<std::size_t>((kBandBytes + rowBytes - 1) / rowBytes, INT32_MAX));
    const int period = RowPeriod(source, rowsPerBand);
    const std::size_t bandsPerPeriod = (std::size_t(period) + std::size_t(rowsPerBand) - 1) / std::size_t(rowsPerBand);

    std::vector<Band> bands;
    std::vector<std::size_t> twin, own;
    try {
        bands = LayOutBands(source.height(), rowsPerBand, period);
    } catch (...) {
        SetError(error, QStringLiteral("out of memory"));
        return false;
    }
    const int threadCount =
        int(std::min(std::size_t(threads > 0 ? threads : workers::AvailableProcessors()), bands.size()));
    // A band's dictionary is the filtered end of the band before it: filter all, then deflate.
    const bool filtered = RunTasks(bands.size(), threadCount, [&](std::size_t b) {
        FilterBand(source, channels, bands[b]);
        return true;
    });
    try {
        if (filtered)
            own = FindTwins(bands, bandsPerPeriod, twin);
    } catch (...) {
        SetError(error, QStringLiteral("out of memory"));
        return false;
    }
    if (!filtered || !DeflateBands(bands, own, twin, threadCount)) {
        SetError(error, QStringLiteral("could not compress the image (out of memory)"));
        return false;
    }

    bool written = false;
    try {
        written = WriteChunks(device, source, channels, bands, metadata);
    } catch (const std::bad_alloc&) {
        SetError(error, QStringLiteral("out of memory"));
        return false;
    }
    if (!written) {
        SetError(error, device.errorString());
        return false;
    }
    return true;
}

bool Write(const QImage& image, const QString& path, QString* error, int threads)
{
    safesave::Save save;
    if (!save.open(QFile::encodeName(path), false, error))
        return false;
    // Some of Qt's writers ignore a failed write: the device's own record decides.
    return Write(image, save.device(), error, threads) && save.commit(error);
}

}  // namespace pngwrite
