// ScaledSize against the image class itself: whatever QImage::scaled returns for
// a source and a target, ScaledSize must name the same size without scaling.

#include "Scaling.h"

#include <gtest/gtest.h>

#include <QImage>

#include <climits>
#include <cmath>
#include <random>
#include <vector>

namespace {

// The two formats a loaded texture has: smooth scaling takes different roads
// for them (a direct smooth scale for RGB32, painting for small ARGB32 images).
const QImage::Format kFormats[] = {QImage::Format_RGB32, QImage::Format_ARGB32};

QImage Source(int width, int height, QImage::Format format)
{
    QImage image(width, height, format);
    image.fill(qRgba(40, 90, 160, 200));
    return image;
}

QSize Real(const QImage& source, int width, int height)
{
    return source.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation).size();
}

TEST(ScaledSize, WorkedExamples)
{
    struct Case {
        QSize source;
        int width, height;
        QSize expected;
    } const cases[] = {
        {{512, 256}, 300, 300, {300, 150}},   // fitted by width
        {{512, 256}, 1000, 100, {200, 100}},  // fitted by height
        {{511, 300}, 255, 300, {255, 149}},   // 255 * 300 / 511 = 149.7, truncated
        {{512, 256}, 1, 256, {1, 1}},         // the fit truncates to 0 high and keeps one pixel
        {{3, 1000}, 500, 2, {1, 2}},          // and 0 wide
        {{512, 256}, 512, 256, {512, 256}},   // the image itself
        {{512, 256}, 2000, 256, {512, 256}},  // the image itself, from a wider target
        {{512, 256}, 0, 256, {0, 0}},         // no pixels: the null image
        {{512, 256}, 256, -1, {0, 0}},
        {{512, 256}, INT_MIN, INT_MIN, {0, 0}},
        {{0, 0}, 100, 100, {0, 0}},                              // an empty source
        {{512, 256}, INT_MAX, INT_MAX, {INT_MAX, INT_MAX / 2}},  // no overflow in the fit
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScaledSize(c.source, c.width, c.height), c.expected)
            << c.source.width() << "x" << c.source.height() << " into " << c.width << "x" << c.height;
}

// Every small source into every small target, empty and negative ones included:
// all fits that truncate, both clamps, the unchanged image and scaling up and down.
TEST(ScaledSize, ExhaustiveOverSmallSizes)
{
    for (QImage::Format format : kFormats)
        for (int sw = 1; sw <= 16; ++sw)
            for (int sh = 1; sh <= 16; ++sh) {
                const QImage source = Source(sw, sh, format);
                for (int w = -1; w <= 40; ++w)
                    for (int h = -1; h <= 40; ++h)
                        ASSERT_EQ(ScaledSize(source.size(), w, h), Real(source, w, h))
                            << sw << "x" << sh << " into " << w << "x" << h << ", format " << format;
            }
}

// Tiny sources into targets of tens of thousands (and the int limit) on one side,
// chosen so that the real result stays small enough to compute (a few million
// pixels at most).
TEST(ScaledSize, TinySourcesIntoHugeTargets)
{
    struct Case {
        int sw, sh, w, h;
    } const cases[] = {
        {1, 1, 40000, 3},      {1, 1, 3, 40000},     {1, 1, INT_MAX, 2},   {1, 1, 1, INT_MAX},   {1, 7, 2, 30000},
        {1, 7, 30000, 20},     {1, 7, INT_MAX, 20},  {1, 7, 3, INT_MAX},   {9, 1, 30000, 1},     {9, 1, 30000, 2},
        {9, 1, 20, INT_MAX},   {9, 1, 45000, 400},   {2000, 1, 65000, 40}, {2000, 1, 65000, 10}, {1, 2000, 33, 65535},
        {1000, 3, 50000, 100}, {3, 1000, 17, 60001}, {7, 3, 31000, 5},     {5, 1, 65535, 3},     {1, 3, 40000, 6},
    };
    for (QImage::Format format : kFormats)
        for (const Case& c : cases) {
            const QImage source = Source(c.sw, c.sh, format);
            EXPECT_EQ(ScaledSize(source.size(), c.w, c.h), Real(source, c.w, c.h))
                << c.sw << "x" << c.sh << " into " << c.w << "x" << c.h << ", format " << format;
        }
}

// Random sources and targets over many orders of magnitude, with every kind of
// aspect ratio; targets whose fit would be too large to scale quickly are drawn again.
TEST(ScaledSize, RandomSourcesAndTargets)
{
    std::mt19937 random(1411);
    auto extent = [&](double largest) {
        return int(std::exp(std::uniform_real_distribution<double>(0, std::log(largest))(random)));
    };
    int compared = 0;
    while (compared < 3000) {
        const QSize source(extent(300), extent(300));
        const int w = extent(100000), h = extent(100000);
        const QSize fit = source.scaled(w, h, Qt::KeepAspectRatio);
        if (double(fit.width()) * fit.height() > 2e5 || double(source.width()) * source.height() > 2e4)
            continue;
        const QImage image = Source(source.width(), source.height(), kFormats[compared % 2]);
        ASSERT_EQ(ScaledSize(source, w, h), Real(image, w, h))
            << source.width() << "x" << source.height() << " into " << w << "x" << h;
        ++compared;
    }
}

TEST(ScaledSize, CanvasHasTheScaledSizeAndTheSourceFormat)
{
    for (QImage::Format format : kFormats) {
        const QImage source = Source(24, 16, format);
        const QImage canvas = ScaledCanvas(source, 12, 12);
        EXPECT_EQ(canvas.size(), QSize(12, 8));
        EXPECT_EQ(canvas.format(), format);
        EXPECT_EQ(ScaledCanvas(source, 24, 16).size(), QSize(24, 16));
        EXPECT_TRUE(ScaledCanvas(source, 0, 12).isNull());
        EXPECT_TRUE(ScaledCanvas(source, 12, -3).isNull());
    }
}

}  // namespace
