/*
 * Checks the drawing routines by filling an image with a base colour, running one or more calls,
 * and comparing the set of pixels that now differ from the base against an expected set. The
 * expected sets are built with Pixels, Block and Union. Changed collects the actual difference,
 * and Describe prints both sides when they disagree. Calls that must stop are run in child
 * processes with standard output folded into standard error, where the exit status and the
 * one-line message are matched.
 */
#include <DrawingRoutines.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

typedef DrawingRoutines D;
// Keyed by (x, y) in an ordered map, so two sets compare equal regardless of insertion order, and
// Describe lists pixels sorted by x, then y.
typedef std::map<std::pair<int, int>, QRgb> PixelSet;

// The alpha of 40 makes the base differ from any opaque colour, so a write that changes only alpha
// still shows up as changed.
const QRgb kBase = qRgba(1, 2, 3, 40);
const QRgb kRed = qRgb(255, 0, 0);
// Kept distinct from kRed so that ring pixels can be told apart from disc pixels in the expected
// sets.
const QRgb kRing = qRgb(0, 255, 0);

// Every given pixel with one colour.
PixelSet Pixels(std::initializer_list<std::pair<int, int>> pixels, QRgb color)
{
    PixelSet set;
    // A pixel listed twice keeps one entry with the same colour, so duplicates are harmless.
    for (const std::pair<int, int>& p : pixels)
        set[p] = color;
    return set;
}

// Both ranges are inclusive: Block(0, 5, 0, 5, c) gives 6 x 6 = 36 pixels, and x1 < x0 gives an
// empty set.
PixelSet Block(int x0, int x1, int y0, int y1, QRgb color)
{
    PixelSet set;
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y)
            set[{x, y}] = color;
    return set;
}

PixelSet Union(PixelSet a, const PixelSet& b)
{
    // std::map::insert skips keys already present, so where the two sets overlap the colour from
    // `a` wins.
    a.insert(b.begin(), b.end());
    return a;
}

// The pixels that differ from `base`, with their values.
PixelSet Changed(const QImage& image, QRgb base)
{
    PixelSet set;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (image.pixel(x, y) != base)
                set[{x, y}] = image.pixel(x, y);
    return set;
}

std::string Describe(const PixelSet& set)
{
    std::string text;
    for (const auto& entry : set) {
        // Two ints and eight hex digits fit well within 64 bytes.
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "(%d,%d)=%08x ", entry.first.first, entry.first.second, entry.second);
        text += buffer;
    }
    // An empty set prints as "none", so an empty failure message is never shown.
    return text.empty() ? "none" : text;
}

struct DrawCase {
    const char* name;
    int width, height;
    QRgb base;  // every pixel before the call
    // A std::function, so cases can capture local colours such as grey100.
    std::function<void(QImage&)> draw;
    PixelSet expected;  // the changed pixels after the call
};

// No enumerator has this value; the death tests below show that the routines stop on it once a
// pixel is inside the image.
const D::DrawDirections kMode2 = static_cast<D::DrawDirections>(2);

}  // namespace

TEST(DrawingRoutines, PixelSetsOfEveryRoutine)
{
    const QRgb grey100 = qRgb(100, 100, 100);
    const std::vector<DrawCase> cases = {
        // Integer pixels: clipping comes before the mode is looked at.
        {"integer pixel outside, mode 2", 10, 10, kBase,
         [](QImage& im) {
             // Column 10 equals the width, one past the last valid index, so all four calls are
             // clipped before the mode would stop them.
             D::DrawPixel(im, 10, 3, kRed, kMode2);
             D::DrawPixel(im, -1, 3, kRed, kMode2);
             D::DrawPixel(im, 3, 10, kRed, kMode2);
             D::DrawPixel(im, 3, -1, kRed, kMode2);
         },
         {}},
        {"integer pixel overwrites all 32 bits", 10, 10, kBase,
         [](QImage& im) { D::DrawPixel(im, 9, 9, qRgba(9, 8, 7, 6), D::DrawOverwrite); },
         Pixels({{9, 9}}, qRgba(9, 8, 7, 6))},
        // Normalised pixels.
        {"normalised pixel on x = 1 or y = 1", 10, 10, kBase,
         [](QImage& im) {
             // 1.0 scales to index 10, just outside. The DrawMinimum call is clipped too, although
             // that mode stops on an inside normalised pixel.
             D::DrawPixel(im, 1.0f, 0.5f, kRed, D::DrawOverwrite);
             D::DrawPixel(im, 0.5f, 1.0f, kRed, D::DrawOverwrite);
             D::DrawPixel(im, -0.01f, 0.5f, kRed, D::DrawMinimum);
         },
         {}},
        {"normalised pixels (0.999, 0) and (0.55, 0.35)", 10, 10, kBase,
         [](QImage& im) {
             // Normalised coordinates are scaled by the size and truncated: 0.999 * 10 = 9.99
             // gives 9, and (5.5, 3.5) gives (5, 3).
             D::DrawPixel(im, 0.999f, 0.0f, kRed, D::DrawOverwrite);
             D::DrawPixel(im, 0.55f, 0.35f, kRed, D::DrawOverwrite);
         },
         Pixels({{9, 0}, {5, 3}}, kRed)},
        {"normalised pixel, additive", 10, 10, grey100,
         [grey100](QImage& im) { D::DrawPixel(im, 0.55f, 0.35f, grey100, D::DrawAdditive); },
         Pixels({{5, 3}}, qRgb(200, 200, 200))},
        // Additive: luminance 206 is kept, 257 and 525 are scaled; alpha becomes 255.
        {"additive 100 + 100", 10, 10, qRgba(100, 100, 100, 0),
         [](QImage& im) { D::DrawPixel(im, 2, 2, qRgba(100, 100, 100, 0), D::DrawAdditive); },
         Pixels({{2, 2}}, qRgb(200, 200, 200))},
        {"additive 125 + 125", 10, 10, qRgb(125, 125, 125),
         [](QImage& im) { D::DrawPixel(im, 2, 2, qRgb(125, 125, 125), D::DrawAdditive); },
         Pixels({{2, 2}}, qRgb(248, 248, 248))},
        {"additive white + white", 10, 10, qRgb(255, 255, 255),
         [](QImage& im) { D::DrawPixel(im, 2, 2, qRgb(255, 255, 255), D::DrawAdditive); },
         Pixels({{2, 2}}, qRgb(247, 247, 247))},
        // A red sum of 510 has luminance 175: kept, and clamped to 255 instead of wrapping.
        {"additive channel above 255", 10, 10, qRgb(255, 0, 10),
         [](QImage& im) { D::DrawPixel(im, 2, 2, qRgb(255, 0, 10), D::DrawAdditive); },
         Pixels({{2, 2}}, qRgb(255, 0, 20))},
        {"minimum", 10, 10, qRgba(10, 200, 30, 0),
         [](QImage& im) { D::DrawPixel(im, 2, 2, qRgba(50, 100, 30, 7), D::DrawMinimum); },
         Pixels({{2, 2}}, qRgb(10, 100, 30))},
        // Rectangles include their far column and row.
        {"rectangle (0, 0, 0.5, 0.5)", 10, 10, kBase,
         [](QImage& im) { D::DrawRectangle(im, 0.0f, 0.0f, 0.5f, 0.5f, kRed, D::DrawOverwrite); },
         Block(0, 5, 0, 5, kRed)},
        {"empty rectangle at (0.25, 0.25)", 10, 10, kBase,
         [](QImage& im) { D::DrawRectangle(im, 0.25f, 0.25f, 0.0f, 0.0f, kRed, D::DrawOverwrite); },
         Pixels({{2, 2}}, kRed)},
        {"rectangle clipped at the far corner", 10, 10, kBase,
         [](QImage& im) { D::DrawRectangle(im, 0.8f, 0.85f, 5.0f, 5.0f, kRed, D::DrawOverwrite); },
         Block(8, 9, 8, 9, kRed)},
        // Discs and rings.
        {"disc r = 0.1", 10, 10, kBase,
         [](QImage& im) { D::DrawCircle(im, 0.5f, 0.5f, 0.1f, 0.0f, kRed, kRing, D::DrawOverwrite); },
         Block(4, 5, 4, 5, kRed)},
        {"disc r = 0.1 with ring t = 0.1", 10, 10, kBase,
         [](QImage& im) { D::DrawCircle(im, 0.5f, 0.5f, 0.1f, 0.1f, kRed, kRing, D::DrawOverwrite); },
         Union(Block(4, 5, 4, 5, kRed),
               Pixels({{3, 4}, {3, 5}, {6, 4}, {6, 5}, {4, 3}, {5, 3}, {4, 6}, {5, 6}}, kRing))},
        {"disc r = 0, t = 0", 10, 10, kBase,
         [](QImage& im) { D::DrawCircle(im, 0.5f, 0.5f, 0.0f, 0.0f, kRed, kRing, D::DrawOverwrite); },
         {}},
        {"disc on a 20 x 10 image", 20, 10, kBase,
         [](QImage& im) { D::DrawCircle(im, 0.5f, 0.5f, 0.1f, 0.0f, kRed, kRing, D::DrawOverwrite); },
         Block(8, 11, 4, 5, kRed)},
        {"disc clipped at the corner", 10, 10, kBase,
         [](QImage& im) { D::DrawCircle(im, 0.0f, 0.0f, 0.1f, 0.0f, kRed, kRing, D::DrawOverwrite); },
         Pixels({{0, 0}}, kRed)},
        {"disc wholly outside, mode 2", 10, 10, kBase,
         [](QImage& im) { D::DrawCircle(im, 2.0f, 2.0f, 0.1f, 0.1f, kRed, kRing, kMode2); },
         {}},
        {"disc, minimum", 10, 10, qRgb(50, 50, 50),
         [](QImage& im) { D::DrawCircle(im, 0.5f, 0.5f, 0.1f, 0.0f, qRgb(0, 99, 0), kRing, D::DrawMinimum); },
         Block(4, 5, 4, 5, qRgb(0, 50, 0))},
        // Ellipses sample integer corners and include the boundary.
        {"ellipse rx = ry = 0.1", 10, 10, kBase,
         [](QImage& im) { D::DrawEllipse(im, 0.5f, 0.5f, 0.1f, 0.1f, kRed, D::DrawOverwrite); },
         Pixels({{5, 5}, {4, 5}, {6, 5}, {5, 4}, {5, 6}}, kRed)},
        {"ellipse with a zero semi-axis", 10, 10, kBase,
         [](QImage& im) {
             D::DrawEllipse(im, 0.5f, 0.5f, 0.0f, 0.2f, kRed, D::DrawOverwrite);
             D::DrawEllipse(im, 0.5f, 0.5f, 0.2f, 0.0f, kRed, D::DrawOverwrite);
         },
         {}},
        {"ellipse of 2 x 1 pixels on a 10 x 20 image", 10, 20, kBase,
         [](QImage& im) { D::DrawEllipse(im, 0.5f, 0.5f, 0.2f, 0.05f, kRed, D::DrawOverwrite); },
         Union(Block(3, 7, 10, 10, kRed), Pixels({{5, 9}, {5, 11}}, kRed))},
        // Single-pixel lines.
        {"line (0, 0) to (1, 0)", 10, 10, kBase,
         [](QImage& im) { D::DrawLine(im, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, kRed, D::DrawOverwrite); },
         Block(0, 9, 0, 0, kRed)},
        {"line (1, 0) to (0, 0)", 10, 10, kBase,
         [](QImage& im) { D::DrawLine(im, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, kRed, D::DrawOverwrite); },
         Block(0, 9, 0, 0, kRed)},
        {"line (0.05, 0.05) to (0.95, 0.05)", 10, 10, kBase,
         [](QImage& im) { D::DrawLine(im, 0.05f, 0.05f, 0.95f, 0.05f, 1.0f, kRed, D::DrawOverwrite); },
         Block(0, 8, 0, 0, kRed)},
        {"line of one point", 10, 10, kBase,
         [](QImage& im) { D::DrawLine(im, 0.3f, 0.3f, 0.3f, 0.3f, 1.0f, kRed, D::DrawOverwrite); },
         Pixels({{3, 3}}, kRed)},
        {"line with equal extents on a 20 x 10 image steps along y", 20, 10, kBase,
         [](QImage& im) { D::DrawLine(im, 0.0f, 0.0f, 0.5f, 0.5f, 1.0f, kRed, D::DrawOverwrite); },
         Pixels({{0, 0}, {2, 1}, {4, 2}, {6, 3}, {8, 4}, {10, 5}}, kRed)},
        {"vertical line, additive", 10, 10, grey100,
         [grey100](QImage& im) { D::DrawLine(im, 0.25f, 0.8f, 0.25f, 0.5f, 1.0f, grey100, D::DrawAdditive); },
         Block(2, 2, 5, 8, qRgb(200, 200, 200))},
        // Thick lines are chains of discs; those plot through the integer pixels.
        {"line of thickness 0", 10, 10, kBase,
         [](QImage& im) { D::DrawLine(im, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, kRed, D::DrawOverwrite); },
         {}},
        {"line of discs, minimum", 10, 10, qRgb(50, 50, 50),
         [](QImage& im) { D::DrawLine(im, 0.05f, 0.5f, 0.95f, 0.5f, 0.1f, qRgb(0, 99, 0), D::DrawMinimum); },
         Block(0, 8, 4, 5, qRgb(0, 50, 0))},
        // Whole-image routines.
        {"clear", 3, 2, kBase, [](QImage& im) { D::ClearImage(im, qRgba(5, 6, 7, 8)); },
         Block(0, 2, 0, 1, qRgba(5, 6, 7, 8))},
        // An image without pixels receives nothing.
        {"null image", 0, 0, kBase,
         [](QImage& im) {
             D::DrawPixel(im, 0, 0, kRed, kMode2);
             D::DrawPixel(im, 0.0f, 0.0f, kRed, kMode2);
             D::DrawLine(im, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, kRed, kMode2);
             D::DrawLine(im, 0.0f, 0.0f, 1.0f, 1.0f, 0.1f, kRed, kMode2);
             D::DrawCircle(im, 0.5f, 0.5f, 0.5f, 0.5f, kRed, kRing, kMode2);
             D::DrawEllipse(im, 0.5f, 0.5f, 0.5f, 0.5f, kRed, kMode2);
             D::DrawRectangle(im, 0.0f, 0.0f, 1.0f, 1.0f, kRed, kMode2);
             D::ClearImage(im, kRed);
         },
         {}},
    };
    // Format_ARGB32 stores alpha as given, so kBase's alpha of 40 survives fill() and Changed can
    // see alpha-only writes.
    for (const DrawCase& c : cases) {
        QImage image(c.width, c.height, QImage::Format_ARGB32);
        image.fill(c.base);
        c.draw(image);
        const PixelSet changed = Changed(image, c.base);
        // On failure, both sets are printed so the stray or missing pixels can be read off
        // directly.
        EXPECT_EQ(changed, c.expected) << c.name << "\n  got:      " << Describe(changed)
                                       << "\n  expected: " << Describe(c.expected);
    }
}

// A mask pixel is copied when its full 32-bit value differs from the empty colour, alpha included.
TEST(DrawingRoutines, MaskOverCopiesEveryPixelThatDiffersFromTheEmptyColour)
{
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(kBase);
    QImage mask(4, 3, QImage::Format_ARGB32);
    mask.fill(qRgba(0, 0, 0, 0));
    mask.setPixel(1, 2, kRed);
    mask.setPixel(3, 0, qRgba(0, 0, 0, 1));  // differs in alpha only
    // A copy taken before the call lets the test confirm that DrawMaskOver leaves the mask
    // untouched.
    const QImage maskBefore = mask;
    D::DrawMaskOver(image, mask, qRgba(0, 0, 0, 0));
    EXPECT_EQ(Changed(image, kBase), (PixelSet{{{1, 2}, kRed}, {{3, 0}, qRgba(0, 0, 0, 1)}}));
    EXPECT_EQ(mask, maskBefore);

    // An empty colour that matches the mask's pixels except in alpha copies them all.
    D::DrawMaskOver(image, mask, qRgb(0, 0, 0));
    EXPECT_EQ(image, mask);
}

namespace {

// Runs `draw` on a 10 x 10 image with standard output sent to standard error,
// where the death test looks for the message.
void DrawWithStdoutOnStderr(const std::function<void(QImage&)>& draw)
{
    // EXPECT_EXIT matches only standard error, and the not-implemented message is written to
    // standard output, so it is redirected first.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    QImage image(10, 10, QImage::Format_ARGB32);
    image.fill(kBase);
    draw(image);
    // Printed only when the drawing call returns. Exiting with status 0 then separates a routine
    // that returned from one that stopped with status 3.
    std::fprintf(stderr, "returned\n");
    std::exit(0);
}

}  // namespace

TEST(DrawingRoutinesDeathTest, UnsupportedModesStopWithTheNotImplementedMessage)
{
    // Each case reaches an inside pixel with a mode its routine does not handle. The single-pixel
    // line starting outside the image still reaches the check once it enters.
    const std::vector<std::pair<const char*, std::function<void(QImage&)>>> cases = {
        {"integer pixel, mode 2", [](QImage& im) { D::DrawPixel(im, 3, 3, kRed, kMode2); }},
        {"integer pixel, mode -1",
         [](QImage& im) { D::DrawPixel(im, 0, 0, kRed, static_cast<D::DrawDirections>(-1)); }},
        {"normalised pixel, minimum", [](QImage& im) { D::DrawPixel(im, 0.5f, 0.5f, kRed, D::DrawMinimum); }},
        {"normalised pixel, mode 3",
         [](QImage& im) { D::DrawPixel(im, 0.5f, 0.5f, kRed, static_cast<D::DrawDirections>(3)); }},
        {"single-pixel line, minimum, from outside",
         [](QImage& im) { D::DrawLine(im, -0.5f, 0.5f, 0.5f, 0.5f, 1.0f, kRed, D::DrawMinimum); }},
        {"disc, mode 5",
         [](QImage& im) { D::DrawCircle(im, 0.5f, 0.5f, 0.1f, 0.0f, kRed, kRing, static_cast<D::DrawDirections>(5)); }},
        {"rectangle, mode 2", [](QImage& im) { D::DrawRectangle(im, 0.5f, 0.5f, 0.1f, 0.1f, kRed, kMode2); }},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(DrawWithStdoutOnStderr(c.second), testing::ExitedWithCode(3),
                    "^DrawingRoutines: NOT IMPLEMENTED FUNCTIONALITY\n$")
            << c.first;
    }
}

TEST(DrawingRoutinesDeathTest, ThickLineSupportsMinimum)
{
    // The same minimum mode that stops a single-pixel line works for a thick line, because that
    // line is drawn as a chain of discs.
    EXPECT_EXIT(
        DrawWithStdoutOnStderr([](QImage& im) { D::DrawLine(im, 0.0f, 0.5f, 1.0f, 0.5f, 0.1f, kRed, D::DrawMinimum); }),
        testing::ExitedWithCode(0), "^returned\n$");
}

TEST(DrawingRoutinesDeathTest, MaskOfAnotherSizeStops)
{
    // A mismatch in either dimension alone is enough to fail the size precondition.
    for (const QSize& size : {QSize(10, 9), QSize(9, 10)}) {
        EXPECT_EXIT(
            {
                QImage image(10, 10, QImage::Format_ARGB32);
                QImage mask(size, QImage::Format_ARGB32);
                mask.fill(kRed);
                D::DrawMaskOver(image, mask, kBase);
            },
            testing::ExitedWithCode(3),
            "^DrawingRoutines:28: DrawMaskOver: precondition failed: "
            "mask\\.width\\(\\)==image\\.width\\(\\) && mask\\.height\\(\\)==image\\.height\\(\\)\n$");
    }
}
