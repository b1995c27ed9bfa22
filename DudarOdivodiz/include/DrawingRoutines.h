#pragma once

#include <QImage>

// Raster drawing into a QImage. Positions and sizes are normalised: horizontal
// values are fractions of the width W, vertical ones of the height H, and pixel
// (px, py) covers [px/W, (px+1)/W) x [py/H, (py+1)/H). A radius, ring width or
// line thickness counts against W horizontally and against H vertically, so a
// disc is an axis-aligned ellipse in pixels on a non-square image. Pixels outside
// the image are skipped silently.
class DrawingRoutines {
public:
    // How a plotted colour is combined with the pixel already there.
    enum DrawDirections : int {
        DrawOverwrite = 0,  // the colour replaces the pixel, all 32 bits
        DrawAdditive = 1,   // channel sums, scaled down when their luminance exceeds 255
        DrawMinimum = 4,    // per-channel minimum (integer form of DrawPixel only)
    };

    // Plots pixel (x, y) in pixel coordinates. A mode other than the three above
    // prints "DrawingRoutines: NOT IMPLEMENTED FUNCTIONALITY" and stops the process.
    static void DrawPixel(QImage& image, int x, int y, QRgb color, DrawDirections mode);
    // Plots the pixel holding the normalised point (x, y); x = 1 or y = 1 lies
    // outside. Only DrawOverwrite and DrawAdditive; any other mode stops the process.
    static void DrawPixel(QImage& image, float x, float y, QRgb color, DrawDirections mode);

    // A line sampled one pixel apart along its major axis. Thickness exactly 1.0
    // plots single pixels; any other value is the radius of a disc at each sample.
    static void DrawLine(QImage& image, float x1, float y1, float x2, float y2, float thickness, QRgb color,
                         DrawDirections mode);
    // The pixels whose centres lie within r of (cx, cy) get fillColor, those within
    // r + t (and not within r) get ringColor.
    static void DrawCircle(QImage& image, float cx, float cy, float r, float t, QRgb fillColor, QRgb ringColor,
                           DrawDirections mode);
    // The pixels whose integer corners lie inside or on the ellipse with semi-axes rx, ry.
    static void DrawEllipse(QImage& image, float cx, float cy, float rx, float ry, QRgb color, DrawDirections mode);
    // Fills the rectangle from (x, y) to (x + w, y + h), far column and row included.
    static void DrawRectangle(QImage& image, float x, float y, float w, float h, QRgb color, DrawDirections mode);
    // Sets every pixel to color.
    static void ClearImage(QImage& image, QRgb color);
    // Copies every pixel of mask that differs from emptyColor (all 32 bits) onto
    // image; mask must have image's size, otherwise the process stops.
    static void DrawMaskOver(QImage& image, QImage& mask, QRgb emptyColor);
};
