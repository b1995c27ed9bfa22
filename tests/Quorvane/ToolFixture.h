#pragma once

#include "ChildProcess.h"

#include <QImage>
#include <QString>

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

// Runs the tool with the given arguments (the program name is added) in `dir`.
inline ChildResult RunTool(const std::vector<std::string>& args, const std::string& dir, double timeout = 120.0)
{
    std::vector<std::string> argv{QUORVANE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunChild(QUORVANE_BIN, argv, dir, timeout);
}

inline QImage LoadImage(const std::string& path)
{
    return QImage(QString::fromStdString(path));
}

// The orderly stop's report for a line and condition of main.
inline std::string StopReport(int line, const std::string& condition)
{
    return "Quorvane:" + std::to_string(line) + ": main: precondition failed: " + condition + "\n";
}
