#pragma once

#include "ChildProcess.h"

#include <QImage>
#include <QString>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

// A texture with distinct values in every channel, so that any misplaced pixel shows.
inline QImage PatternTexture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7 + y * 3) % 256, (x * 2 + y * 11) % 256, (x * y + 5 * x) % 256));
    return image;
}

// A stand-in for a photograph: smooth colour variation at a few scales plus a
// fine grain, so that neighbouring pixels differ a little and far ones a lot.
// With `alpha`, the alpha channel varies too.
inline QImage PhotoLikeTexture(int width, int height, unsigned seed, bool alpha = false)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> phase(0, 6.2831853);
    std::normal_distribution<double> grain(0, 3);
    double p[9];
    for (double& v : p)
        v = phase(random);
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            auto channel = [&](int k, double base) {
                const double wave = 50 * std::sin(7 * u + 3 * v + p[k]) + 30 * std::sin(23 * v - 11 * u + p[k + 1]) +
                                    15 * std::sin(71 * u + 53 * v + p[k + 2]);
                return std::clamp(int(std::lround(base + wave + grain(random))), 0, 255);
            };
            const int a = alpha ? std::clamp(int(160 + 90 * std::sin(5 * u + 9 * v)), 0, 255) : 255;
            image.setPixel(x, y, qRgba(channel(0, 120), channel(3, 130), channel(6, 110), a));
        }
    return image;
}

// Runs the tool with the given arguments (the program name is added) in `dir`.
inline ChildResult RunTool(const std::vector<std::string>& args, const std::string& dir, double timeout = 120.0,
                           const ChildSetting& setting = ChildSetting())
{
    std::vector<std::string> argv{QUORVANE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunChild(QUORVANE_BIN, argv, dir, timeout, setting);
}

inline QImage LoadImage(const std::string& path)
{
    return QImage(QString::fromStdString(path));
}

// Empty when both images exist and hold the same pixel values (compared as
// 32-bit ARGB, whatever their formats on file); otherwise what differs.
inline std::string PixelDifference(const QImage& a, const QImage& b)
{
    if (a.isNull() || b.isNull())
        return std::string(a.isNull() ? "the first" : "the second") + " image is missing";
    if (a.size() != b.size())
        return std::to_string(a.width()) + " x " + std::to_string(a.height()) + " against " +
               std::to_string(b.width()) + " x " + std::to_string(b.height());
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    long long differing = 0;
    std::string first;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            if (p[col] != q[col] && differing++ == 0)
                first = " first at (" + std::to_string(col) + ", " + std::to_string(row) + ")";
    }
    return differing == 0 ? std::string() : std::to_string(differing) + " pixels differ," + first;
}

// The orderly stop's report for a line and condition of main.
inline std::string StopReport(int line, const std::string& condition)
{
    return "Quorvane:" + std::to_string(line) + ": main: precondition failed: " + condition + "\n";
}
