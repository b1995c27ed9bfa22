#include "OutcomeRule.h"

#include "ToolFixture.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

namespace fs = std::filesystem;

namespace {

bool InIntRange(double value)
{
    return std::trunc(value) >= double(INT_MIN) && std::trunc(value) <= double(INT_MAX);
}

// A size as the command line reads it: atof, then a fraction of the loaded
// extent when at most 1 (a NaN compares neither way and stays).
double ReadSize(const std::string& text, int loadedExtent)
{
    double value = std::atof(text.c_str());
    if (value <= 1.0)
        value *= loadedExtent;
    return value;
}

// A whole number as atoi reads it; beyond the int range the tool saturates.
long long ReadWhole(const std::string& text)
{
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return std::min<long long>(std::max<long long>(value, INT_MIN), INT_MAX);
}

// The largest size with the loaded aspect ratio inside the target, at least one
// pixel each way, as the image class scales; empty for a target without pixels.
QSize Fit(QSize loaded, int width, int height)
{
    if (width <= 0 || height <= 0)
        return QSize();
    QSize fitted = loaded.scaled(width, height, Qt::KeepAspectRatio);
    return QSize(std::max(fitted.width(), 1), std::max(fitted.height(), 1));
}

enum class Room { Small, Heavy, Impossible };

// Whether a 32-bit image of this size is cheap, a real memory load, or beyond
// any machine (wider than a scan line can be, or more than a terabyte).
Room RoomFor(long long width, long long height)
{
    if (width > (INT_MAX - 31) / 32 || height > INT_MAX)
        return Room::Impossible;
    const double bytes = 4.0 * double(width) * double(height);
    if (bytes > 1099511627776.0)
        return Room::Impossible;
    return bytes > 64.0 * 1024 * 1024 ? Room::Heavy : Room::Small;
}

Prediction Failing(bool heavy = false)
{
    Prediction p;
    p.kind = Prediction::Fails;
    p.heavy = heavy;
    return p;
}

// The one line of a refusal: the tool's own error or an orderly stop's report.
bool IsOneClearLine(const std::string& err)
{
    static const std::regex line(
        R"(((Quorvane|MVCImage): [^\n]+|[A-Za-z]+:[0-9]+: [A-Za-z_:~]+: precondition failed: [^\n]+)\n)");
    return std::regex_match(err, line);
}

const char* const kTriangulationLine = "Error:  Input must have at least three input vertices.\n";

std::string Shown(const ChildResult& run)
{
    return "\n  stdout: " + run.out.substr(0, 400) + "\n  stderr: " + run.err.substr(0, 800);
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string RandomBytes(std::mt19937& random, size_t count)
{
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = char(random() & 0xff);
    return bytes;
}

// A PNG whose header claims `width` x `height` pixels, followed by one tiny
// block of image data and the end marker (CRCs correct, so only the size lies).
std::string PngHeaderClaiming(quint32 width, quint32 height)
{
    QImage one(1, 1, QImage::Format_RGB32);
    one.fill(Qt::gray);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        one.save(&buffer, "PNG");
    }
    // Signature (8), IHDR length and type (8), then width and height (8).
    std::string bytes(png.constData(), size_t(png.size()));
    auto put32 = [&](size_t at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((v >> (24 - 8 * i)) & 0xff);
    };
    put32(16, width);
    put32(20, height);
    // CRC-32 over the chunk type and data (13 bytes of IHDR).
    quint32 crc = 0xffffffffu;
    for (size_t i = 12; i < 29; ++i) {
        crc ^= quint8(bytes[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    put32(29, crc ^ 0xffffffffu);
    return bytes;
}

}  // namespace

Prediction Predict(const std::vector<std::string>& args, QSize loaded, bool outWritable)
{
    if (args.size() < 5 || !loaded.isValid() || loaded.isEmpty())
        return Failing();
    const double newWidth = ReadSize(args[3], loaded.width());
    const double newHeight = ReadSize(args[4], loaded.height());
    if (!InIntRange(newWidth) || !InIntRange(newHeight))
        return Failing();
    const QSize scaled = Fit(loaded, int(newWidth), int(newHeight));
    const Room scaledRoom = scaled.isEmpty() ? Room::Small : RoomFor(scaled.width(), scaled.height());
    if (scaledRoom == Room::Impossible)
        return Failing();
    const bool heavy = scaledRoom == Room::Heavy;

    Prediction p;
    p.heavy = heavy;
    if (args[0] == "Tile") {
        if (args.size() != 8 || scaled.isEmpty())
            return Failing(heavy);
        const long long numX = ReadWhole(args[5]);
        const long long numY = ReadWhole(args[6]);
        const long long boundary = std::max<long long>(ReadWhole(args[7]), 0);
        const long long outWidth = scaled.width() * numX;
        const long long outHeight = scaled.height() * numY;
        if (outWidth <= 0 || outHeight <= 0 || outWidth > INT_MAX || outHeight > INT_MAX)
            return Failing(heavy);
        if (!InIntRange(newWidth + double(boundary)) || !InIntRange(newHeight + double(boundary)))
            return Failing(heavy);
        const QSize larger = Fit(loaded, int(newWidth + double(boundary)), int(newHeight + double(boundary)));
        const Room largerRoom = RoomFor(larger.width(), larger.height());
        const Room outRoom = RoomFor(outWidth, outHeight);
        p.heavy = heavy || largerRoom == Room::Heavy || outRoom == Room::Heavy;
        if (largerRoom == Room::Impossible || outRoom == Room::Impossible || !outWritable)
            return Failing(p.heavy);
        p.kind = Prediction::Completes;
        p.size = QSize(int(outWidth), int(outHeight));
        // JPEG holds at most 65500 pixels each way; beyond, the writer refuses.
        const QString suffix = QString::fromStdString(args[2]).section('.', -1).toLower();
        if ((suffix == "jpg" || suffix == "jpeg") && (outWidth > 65500 || outHeight > 65500))
            p.kind = Prediction::Either;
        return p;
    }
    if (args[0] == "ToroidalStitch") {
        if (args.size() != 5)
            return Failing(heavy);
        // The mesh needs three points; 1 x 1, 1 x 2 and 2 x 1 give fewer.
        if (scaled.isEmpty() || scaled.width() * scaled.height() < 3) {
            p.kind = Prediction::TriangulationStop;
            return p;
        }
        if (!outWritable)
            return Failing(heavy);
        p.kind = Prediction::Completes;
        p.size = scaled;
        return p;
    }
    return Failing(heavy);
}

FolderState CaptureFolder(const std::string& dir)
{
    FolderState state;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(dir, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        const std::string name = it->path().lexically_relative(dir).string();
        // Only a regular file is read: a FIFO would wait for a writer.
        const fs::file_status status = it->symlink_status(ignored);
        if (fs::is_symlink(status))
            state[name] = "<link to " + fs::read_symlink(it->path(), ignored).string() + ">";
        else if (fs::is_directory(status))
            state[name] = "<folder>";
        else if (fs::is_fifo(status))
            state[name] = "<fifo>";
        else if (fs::is_regular_file(status))
            state[name] = ReadFileBytes(it->path().string());
        else
            state[name] = "<node>";
    }
    return state;
}

QImage ReadImageBytes(const std::string& path, QString* error)
{
    std::error_code ignored;
    QByteArray bytes;
    if (fs::is_regular_file(path, ignored))
        bytes = QByteArray::fromStdString(ReadFileBytes(path));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const QString suffix = QString::fromStdString(fs::path(path).extension().string()).mid(1).toLower();
    QImageReader reader(&buffer, suffix.toLatin1());
    const QImage image = reader.read();
    if (error)
        *error = reader.errorString();
    return image;
}

Verdict Judge(const ChildResult& run, const Prediction& expected, const std::string& dir, const std::string& outFile,
              bool stitch, const FolderState& before, const FolderState& after)
{
    Verdict v;
    auto breaks = [&](const std::string& what) { v.broken += (v.broken.empty() ? "" : "; ") + what; };

    if (run.timedOut) {
        v.ending = Ending::Hung;
        breaks("no end within the time limit");
        return v;
    }
    if (!run.exited) {
        v.ending = Ending::Crashed;
        breaks("ended by signal " + std::to_string(run.signal) + Shown(run));
        return v;
    }

    // outFile, and the node it leads to when it is a symbolic link.
    const fs::path outPath = fs::path(dir) / outFile;
    std::error_code ignored;
    const fs::path outTarget = fs::weakly_canonical(outPath, ignored);
    const std::string outTargetName = fs::relative(outTarget, fs::weakly_canonical(dir, ignored), ignored).string();
    // Files the run may leave changed: the stitch's inspection images always,
    // outFile (or the file it links to) only after a completed run.
    auto mayChange = [&](const std::string& name, bool completed) {
        return (stitch && (name == "Mesh.png" || name == "Interpolant.png")) ||
               (completed && (name == outFile || name == outTargetName));
    };
    auto checkFolder = [&](bool completed) {
        for (const auto& [name, bytes] : after) {
            const auto old = before.find(name);
            if (mayChange(name, completed))
                continue;
            if (old == before.end())
                breaks("left a new file \"" + name + "\"");
            else if (old->second != bytes)
                breaks("changed \"" + name + "\"");
        }
        for (const auto& [name, bytes] : before)
            if (!after.count(name))
                breaks("removed \"" + name + "\"");
    };

    if (run.exitStatus == 0) {
        v.ending = Ending::Completed;
        if (expected.kind != Prediction::Completes && expected.kind != Prediction::Either)
            breaks("completed where it must fail");
        // What went through a FIFO or a device is gone; a file is read by its bytes.
        QString error;
        const bool node = fs::is_fifo(outTarget, ignored) || fs::is_character_file(outTarget, ignored);
        const QImage written = node ? QImage() : ReadImageBytes(outPath.string(), &error);
        if (!node && written.isNull())
            breaks("outFile \"" + outFile + "\" does not load: " + error.toStdString());
        else if (!node && !expected.size.isEmpty() && written.size() != expected.size)
            breaks("outFile is " + std::to_string(written.width()) + " x " + std::to_string(written.height()) +
                   ", expected " + std::to_string(expected.size.width()) + " x " +
                   std::to_string(expected.size.height()));
        checkFolder(true);
    } else if (run.exitStatus == 1 && run.out.find(kTriangulationLine) != std::string::npos) {
        // The triangulation ends the process itself, its line on standard output.
        v.ending = Ending::TriangulationStop;
        if (expected.kind != Prediction::TriangulationStop)
            breaks("stopped in the triangulation where it must not");
        if (!IsOneClearLine(run.err))
            breaks("not one clear line on standard error");
        checkFolder(false);
    } else {
        v.ending = Ending::Refused;
        if (expected.kind == Prediction::Completes)
            breaks("failed where it must complete");
        if (expected.kind == Prediction::TriangulationStop)
            breaks("failed otherwise than in the triangulation");
        if (!IsOneClearLine(run.err))
            breaks("not one clear line on standard error");
        checkFolder(false);
    }
    if (!v.broken.empty())
        v.broken += " (status " + std::to_string(run.exitStatus) + ")" + Shown(run);
    return v;
}

Workbench::Workbench()
{
    // work/a/b/c, so that "-name" reaches work/data/name as "../../../data/name".
    m_Work = m_Dir.file("a/b/c");
    fs::create_directories(m_Work);
    fs::create_directories(m_Dir.file("data"));

    std::mt19937 random(20261216);
    auto save = [&](const QImage& image, const std::string& name) {
        image.save(QString::fromStdString(file(name)));
        textures.push_back(name);
    };
    const QImage pattern = PatternTexture(24, 16);
    save(pattern, "tex.png");
    save(PatternTexture(5, 23), "tall.png");
    save(PatternTexture(1, 6), "strip.png");
    save(PatternTexture(1, 1), "dot.png");
    save(PatternTexture(9, 9).convertToFormat(QImage::Format_Grayscale8), "grey.png");
    save(PatternTexture(12, 10).convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither), "palette.png");
    QImage alpha = PatternTexture(10, 10).convertToFormat(QImage::Format_ARGB32);
    alpha.setPixel(3, 3, qRgba(10, 20, 30, 40));
    save(alpha, "alpha.png");
    save(PatternTexture(20, 14), "photo.jpg");
    pattern.save(QString::fromStdString(m_Dir.file("data/tex.png")));
    fs::copy_file(file("tex.png"), file("brïck wall ü.png"));
    textures.push_back("brïck wall ü.png");
    textures.push_back("-tex.png");

    // Damaged files: empty, noise, noise behind real signatures, cut short.
    auto damaged = [&](const std::string& name, const std::string& bytes) {
        WriteBytes(file(name), bytes);
        textures.push_back(name);
    };
    damaged("empty.png", "");
    damaged("noise.png", RandomBytes(random, 3000));
    damaged("noise-png.png", std::string("\x89PNG\r\n\x1a\n", 8) + RandomBytes(random, 3000));
    damaged("noise-jpeg.jpg", std::string("\xff\xd8\xff\xe0", 4) + RandomBytes(random, 3000));
    const std::string png = ReadFileBytes(file("tex.png"));
    for (size_t length :
         {size_t(8), size_t(20), size_t(33), size_t(60), png.size() / 2, png.size() - 12, png.size() - 1})
        damaged("cut" + std::to_string(length) + ".png", png.substr(0, length));
    const std::string jpeg = ReadFileBytes(file("photo.jpg"));
    for (size_t length : {size_t(2), size_t(4), size_t(30), size_t(160), jpeg.size() / 2, jpeg.size() - 2})
        damaged("cut" + std::to_string(length) + ".jpg", jpeg.substr(0, length));
    // Cut in its data, the image class still makes an image of it; the tool takes
    // a texture whose pixels are not all there as unreadable. (Cut by two bytes,
    // only the end marker is missing.)
    m_Loaded["cut" + std::to_string(jpeg.size() / 2) + ".jpg"] = QSize();
    damaged("huge.png", PngHeaderClaiming(60000, 60000));

    fs::create_directories(file("folder.png"));
    textures.push_back("folder.png");
    textures.push_back("missing.png");
    textures.push_back("-missing.png");
    textures.push_back("");

    // Outputs: existing files, and a folder where an image is asked for.
    PatternTexture(3, 3).save(QString::fromStdString(file(kOldOutput)));
    WriteBytes(file(kOldUnknownSuffix), "previous contents");
    WriteBytes(file(kOldNoSuffix), "previous contents");
    fs::create_directories(file("outdir.png"));
}

QSize Workbench::LoadedSize(const std::string& textureArg) const
{
    const auto known = m_Loaded.find(textureArg);
    if (known != m_Loaded.end())
        return known->second;
    std::string path = textureArg;
    if (!path.empty() && path[0] == '-')
        path = "../../../data/" + path.substr(1);
    if (path.empty())
        return m_Loaded[textureArg] = QSize();
    const QImage image = ReadImageBytes(path[0] == '/' ? path : m_Work + "/" + path);
    return m_Loaded[textureArg] = image.isNull() ? QSize() : image.size();
}

bool Workbench::Writable(const std::string& outFile) const
{
    const fs::path path = fs::path(m_Work) / outFile;
    const std::string suffix = QString::fromStdString(path.extension().string()).mid(1).toLower().toStdString();
    std::error_code ignored;
    return !outFile.empty() && !fs::is_directory(path, ignored) && fs::is_directory(path.parent_path(), ignored) &&
           QImageWriter::supportedImageFormats().contains(QByteArray::fromStdString(suffix));
}

void Workbench::Restore(const FolderState& before) const
{
    const FolderState now = CaptureFolder(m_Work);
    std::error_code ignored;
    for (const auto& [name, bytes] : now) {
        const auto old = before.find(name);
        if (old == before.end())
            fs::remove_all(fs::path(m_Work) / name, ignored);
        else if (old->second != bytes && fs::is_regular_file(fs::symlink_status(fs::path(m_Work) / name, ignored)))
            WriteBytes(file(name), old->second);
    }
}
