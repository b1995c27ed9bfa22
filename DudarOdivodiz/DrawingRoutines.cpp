/*
 * Plots pixels, lines, circles, ellipses and rectangles into a QImage, combining each new colour
 * with the old one by overwrite, channel-wise minimum or a luminance-bounded addition. Ellipses,
 * rectangles and float pixels take positions and sizes as fractions of the image's width and
 * height and reduce to integer plots through the bounds-checked DrawPixel, which hands only
 * in-image pixels to Combine. Lines and circles get their sample positions from the raster
 * helpers. A mode that is not handled stops the program through NotImplemented.
 */
#include "DrawingRoutines.h"

#include "RasterCoverage.h"
#include "StopSites.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace {

// Marked noreturn, so callers need no value or return after calling it.
[[noreturn]] void NotImplemented()
{
    std::cout << stopsites::kNotImplemented << std::endl;
    StopWithoutReport();
}

// Channel sums bounded by their luminance (weights 11, 16, 6 over 32). A single
// channel may still exceed 255 after that; it is clamped rather than left to wrap.
QRgb Additive(QRgb old, QRgb color)
{
    int r = qRed(old) + qRed(color);
    int g = qGreen(old) + qGreen(color);
    int b = qBlue(old) + qBlue(color);
    // For example, old (200,200,200) plus (100,100,100) gives 300 per channel and luminance
    // 33*300/32 = 309, so each channel is scaled to 300*255/309 = 247.
    const int luminance = (11 * r + 16 * g + 6 * b) / 32;
    if (luminance > 255) {
        r = r * 255 / luminance;
        g = g * 255 / luminance;
        b = b * 255 / luminance;
    }
    return qRgb(std::min(r, 255), std::min(g, 255), std::min(b, 255));
}

QRgb Minimum(QRgb old, QRgb color)
{
    return qRgb(std::min(qRed(old), qRed(color)), std::min(qGreen(old), qGreen(color)),
                std::min(qBlue(old), qBlue(color)));
}

// Pixel (x, y) lies inside the image.
void Combine(QImage& image, int x, int y, QRgb color, DrawingRoutines::DrawDirections mode)
{
    switch (mode) {
    case DrawingRoutines::DrawOverwrite:
        image.setPixel(x, y, color);
        return;
    case DrawingRoutines::DrawAdditive:
        image.setPixel(x, y, Additive(image.pixel(x, y), color));
        return;
    case DrawingRoutines::DrawMinimum:
        image.setPixel(x, y, Minimum(image.pixel(x, y), color));
        return;
    }
    // Reached only with a mode value outside the three enumerators.
    NotImplemented();
}

}  // namespace

void DrawingRoutines::DrawPixel(QImage& image, int x, int y, QRgb color, DrawDirections mode)
{
    // Out-of-image pixels are dropped here; this check is what lets Combine assume its
    // precondition.
    if (x < 0 || x >= image.width() || y < 0 || y >= image.height())
        return;
    Combine(image, x, y, color, mode);
}

void DrawingRoutines::DrawPixel(QImage& image, float x, float y, QRgb color, DrawDirections mode)
{
    // Written negated so that NaN coordinates are rejected along with those outside [0, 1).
    if (!(x >= 0.0f && x < 1.0f && y >= 0.0f && y < 1.0f))
        return;
    // Truncation maps the unit square onto pixel indices: width 100 and x 0.999 give column 99.
    const int px = static_cast<int>(static_cast<float>(image.width()) * x);
    const int py = static_cast<int>(static_cast<float>(image.height()) * y);
    if (px >= image.width() || py >= image.height())
        return;  // an image without pixels
    // The minimum mode stops the program on this path instead of being drawn.
    if (mode != DrawOverwrite && mode != DrawAdditive)
        NotImplemented();
    Combine(image, px, py, color, mode);
}

void DrawingRoutines::DrawLine(QImage& image, float x1, float y1, float x2, float y2, float thickness, QRgb color,
                               DrawDirections mode)
{
    raster::ForEachLineSample(image.width(), image.height(), x1, y1, x2, y2, [&](float x, float y) {
        // A thickness of exactly 1 plots single pixels; any other value stamps a disc of that
        // radius at every sample.
        if (thickness == 1.0f)
            DrawPixel(image, x, y, color, mode);
        else
            DrawCircle(image, x, y, thickness, 0.0f, color, qRgb(0, 0, 0), mode);
    });
}

void DrawingRoutines::DrawCircle(QImage& image, float cx, float cy, float r, float t, QRgb fillColor, QRgb ringColor,
                                 DrawDirections mode)
{
    const raster::Discs<raster::PixelCentres> discs(image.width(), image.height(), r, t);
    discs.Visit(cx, cy,
                [&](int px, int py, bool inRing) { DrawPixel(image, px, py, inRing ? ringColor : fillColor, mode); });
}

void DrawingRoutines::DrawEllipse(QImage& image, float cx, float cy, float rx, float ry, QRgb color,
                                  DrawDirections mode)
{
    const float w = static_cast<float>(image.width());
    const float h = static_cast<float>(image.height());
    const double centreX = w * cx;
    const double centreY = h * cy;
    const double radiusX = w * rx;
    const double radiusY = h * ry;
    // Pixels outside the image are never plotted, so the box is cut to it.
    const int x0 = std::max(raster::Truncate((cx - rx) * w - 1), 0);
    const int x1 = std::min(raster::Truncate((cx + rx) * w + 1), image.width() - 1);
    const int y0 = std::max(raster::Truncate((cy - ry) * h - 1), 0);
    const int y1 = std::min(raster::Truncate((cy + ry) * h + 1), image.height() - 1);
    for (int px = x0; px <= x1; ++px)
        for (int py = y0; py <= y1; ++py) {
            // A zero semi-axis gives an infinite or undefined term: nothing is plotted.
            if (std::pow((px - centreX) / radiusX, 2) + std::pow((py - centreY) / radiusY, 2) <= 1.0)
                DrawPixel(image, px, py, color, mode);
        }
}

void DrawingRoutines::DrawRectangle(QImage& image, float x, float y, float w, float h, QRgb color, DrawDirections mode)
{
    const float fw = static_cast<float>(image.width());
    const float fh = static_cast<float>(image.height());
    const int x0 = std::max(raster::Truncate(fw * x), 0);
    // Both ends are inclusive, so x 0.1 and w 0.2 on width 100 cover columns 10 to 30.
    const int x1 = std::min(raster::Truncate((x + w) * fw), image.width() - 1);
    const int y0 = std::max(raster::Truncate(fh * y), 0);
    const int y1 = std::min(raster::Truncate((y + h) * fh), image.height() - 1);
    for (int px = x0; px <= x1; ++px)
        for (int py = y0; py <= y1; ++py)
            DrawPixel(image, px, py, color, mode);
}

void DrawingRoutines::ClearImage(QImage& image, QRgb color)
{
    // Writes every pixel directly, with no draw mode.
    for (int px = 0; px < image.width(); ++px)
        for (int py = 0; py < image.height(); ++py)
            image.setPixel(px, py, color);
}

void DrawingRoutines::DrawMaskOver(QImage& image, QImage& mask, QRgb emptyColor)
{
    // Differing sizes stop the program before any pixel changes.
    Require(mask.width() == image.width() && mask.height() == image.height(), stopsites::kMaskSize);
    for (int px = 0; px < image.width(); ++px)
        for (int py = 0; py < image.height(); ++py) {
            const QRgb m = mask.pixel(px, py);
            // Whole QRgb values are compared, alpha included, so only exact matches of emptyColor
            // leave the image pixel as it was.
            if (m != emptyColor)
                image.setPixel(px, py, m);
        }
}
