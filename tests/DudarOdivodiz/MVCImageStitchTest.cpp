// The toroidal stitch: its per-vertex and per-pixel steps and the whole run.
#include "MVCImageTestSupport.h"

#include "MVCStitchSteps.h"

#include <LineCapture.h>

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <sstream>
#include <streambuf>

namespace {

using mvcsteps::WrapPair;

// Sample channel values and the offsets they decode to. Both 127 and 128 decode to 0, and the ends
// reach -255 and 255.
TEST(StitchSteps, DecodingTable)
{
    const int c[] = {0, 1, 37, 64, 126, 127, 128, 129, 130, 191, 254, 255};
    const int d[] = {-255, -253, -180, -127, -2, 0, 0, 2, 4, 127, 253, 255};
    for (size_t k = 0; k < std::size(c); ++k)
        EXPECT_EQ(mvcsteps::DecodeOffset(c[k]), d[k]) << "c = " << c[k];
    // Everywhere else the truncation lands on 2c - 255 or one step toward zero.
    int offByOne = 0;
    // Over all 256 values, the decoded offset is either exactly 2c - 255 or one step closer to
    // zero. The count of 72 pins down how many values fall short.
    for (int v = 0; v < 256; ++v) {
        const int exact = 2 * v - 255, got = mvcsteps::DecodeOffset(v);
        if (got != exact) {
            ++offByOne;
            EXPECT_EQ(got, exact > 0 ? exact - 1 : exact + 1) << "c = " << v;
        }
    }
    EXPECT_EQ(offByOne, 72);
}

// The result is half of the second argument minus the first, rounded down rather than toward zero.
// 3 / 2 = 1.5 gives 1, -1.5 gives -2, 127.5 gives 127 and -127.5 gives -128.
TEST(StitchSteps, HalfwayOffsetsRoundTheAverageDown)
{
    EXPECT_EQ(mvcsteps::HalfwayOffset(10, 13), 1);
    EXPECT_EQ(mvcsteps::HalfwayOffset(13, 10), -2);
    EXPECT_EQ(mvcsteps::HalfwayOffset(0, 255), 127);
    EXPECT_EQ(mvcsteps::HalfwayOffset(255, 0), -128);
    EXPECT_EQ(mvcsteps::HalfwayOffset(77, 77), 0);
}

TEST(StitchSteps, Clamping)
{
    // Sums are held within 0 to 255 at both ends.
    EXPECT_EQ(mvcsteps::AddClamped(250, 10), 255);
    EXPECT_EQ(mvcsteps::AddClamped(3, -10), 0);
    EXPECT_EQ(mvcsteps::AddClamped(100, -7), 93);
    EXPECT_EQ(mvcsteps::AddClamped(0, 255), 255);
    EXPECT_EQ(mvcsteps::AddClamped(255, -255), 0);
}

TEST(StitchSteps, WrapAroundPartners)
{
    // On the 5 x 4 tile, each boundary point maps to its own pixel and to the pixel across the
    // wrap, with x = W or y = H pulled back to column 4 or row 3. The corners show the order of
    // the edge tests: left, then top, then right, then bottom. So (5, 0) pairs across y like a top
    // point, and (5, 4) pairs across x like a right point.
    const int W = 5, H = 4;
    struct Case {
        double x, y;
        WrapPair expected;
    };
    // clang-format off
    const Case cases[] = {
        {0, 0, {0, 0, 4, 0}},  // corners follow the order of the edge tests
        {0, 4, {0, 3, 4, 3}},
        {5, 0, {4, 0, 4, 3}},
        {5, 4, {4, 3, 0, 3}},
        {0, 2, {0, 2, 4, 2}},  // left
        {2, 0, {2, 0, 2, 3}},  // top
        {5, 1, {4, 1, 0, 1}},  // right
        {3, 4, {3, 3, 3, 0}},  // bottom
    };
    // clang-format on
    for (const Case& c : cases) {
        // Filled with -1 so that a field the call leaves unset cannot pass by chance.
        WrapPair pair{-1, -1, -1, -1};
        ASSERT_TRUE(mvcsteps::FindWrapPair(c.x, c.y, W, H, pair)) << c.x << ", " << c.y;
        EXPECT_EQ(pair.ownX, c.expected.ownX) << c.x << ", " << c.y;
        EXPECT_EQ(pair.ownY, c.expected.ownY) << c.x << ", " << c.y;
        EXPECT_EQ(pair.partnerX, c.expected.partnerX) << c.x << ", " << c.y;
        EXPECT_EQ(pair.partnerY, c.expected.partnerY) << c.x << ", " << c.y;
    }
    WrapPair pair{};
    // A point on no edge, whether inside or outside the tile, gets no partner, and the call
    // returns false.
    EXPECT_FALSE(mvcsteps::FindWrapPair(2, 2, W, H, pair));
    EXPECT_FALSE(mvcsteps::FindWrapPair(0.5, 4.5, W, H, pair));
}

QImage NoiseTile(int w, int h, unsigned seed)
{
    // A fixed seed gives the same tile on every run of one build.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> channel(0, 255);
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(channel(random), channel(random), channel(random)));
    return image;
}

// Every step of a whole stitch checked against the one before it: the boundary
// offsets against the tile's pixels, the interior ones against the weights,
// the result against the rendered interpolant.
TEST(MVCImageStitch, EachStepFollowsFromTheOneBefore)
{
    InScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    const QImage tile = NoiseTile(6, 6, 7);  // 25 interior vertices: not a multiple of 4
    // Kept so the test can show that the stitch leaves the caller's tile untouched.
    const QImage callersCopy = tile.copy();
    MVCImage m;
    const QImage result = m.StitchTileToItself(tile);
    EXPECT_EQ(tile, callersCopy);
    ASSERT_EQ(result.size(), tile.size());

    const size_t nb = m.m_BoundaryIndices.size();
    // Each boundary vertex's offset is the rounded-down half difference between its own pixel and
    // the pixel across the wrap, taken channel by channel.
    for (size_t k = 0; k < nb; ++k) {
        const MVCMeshVertex& v = m.m_MeshVertices[k];
        WrapPair pair{};
        ASSERT_TRUE(mvcsteps::FindWrapPair(v.m_X, v.m_Y, 6, 6, pair));
        const QRgb own = tile.pixel(pair.ownX, pair.ownY), partner = tile.pixel(pair.partnerX, pair.partnerY);
        EXPECT_EQ(v.m_OffsetR, mvcsteps::HalfwayOffset(qRed(own), qRed(partner))) << k;
        EXPECT_EQ(v.m_OffsetG, mvcsteps::HalfwayOffset(qGreen(own), qGreen(partner))) << k;
        EXPECT_EQ(v.m_OffsetB, mvcsteps::HalfwayOffset(qBlue(own), qBlue(partner))) << k;
    }
    for (size_t i = nb; i < m.m_MeshVertices.size(); ++i) {
        const MVCMeshVertex& v = m.m_MeshVertices[i];
        double r = 0, g = 0, b = 0;
        // Exact equality needs this form. Floating-point addition is not associative, so a
        // different grouping could differ in the last bit.
        for (size_t j = 0; j < nb; ++j) {
            r = v.m_MVCoords[j] * m.m_MeshVertices[j].m_OffsetR + r;
            g = v.m_MVCoords[j] * m.m_MeshVertices[j].m_OffsetG + g;
            b = v.m_MVCoords[j] * m.m_MeshVertices[j].m_OffsetB + b;
        }
        EXPECT_EQ(v.m_OffsetR, r) << i;  // same terms in the same order
        EXPECT_EQ(v.m_OffsetG, g) << i;
        EXPECT_EQ(v.m_OffsetB, b) << i;
    }
    const QImage interpolant = m.RenderMeshMVCInterpolant();
    // The stitch saves its interpolant as Interpolant.png in the working directory. Rendering
    // again must give the same pixels once the formats match.
    ASSERT_EQ(interpolant, QImage("Interpolant.png").convertToFormat(interpolant.format()));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            const QRgb s = tile.pixel(x, y), o = interpolant.pixel(x, y);
            // Each result pixel is the tile pixel plus the decoded interpolant channel, held to
            // 0..255.
            EXPECT_EQ(result.pixel(x, y), qRgb(mvcsteps::AddClamped(qRed(s), mvcsteps::DecodeOffset(qRed(o))),
                                               mvcsteps::AddClamped(qGreen(s), mvcsteps::DecodeOffset(qGreen(o))),
                                               mvcsteps::AddClamped(qBlue(s), mvcsteps::DecodeOffset(qBlue(o)))))
                << x << ", " << y;
        }
}

TEST(MVCImageStitch, OneColourTileComesBackUnchanged)
{
    InScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    QImage tile(41, 29, QImage::Format_ARGB32);
    tile.fill(qRgba(37, 200, 90, 255));
    MVCImage m;
    const QImage result = m.StitchTileToItself(tile);
    // A single colour makes every own pixel equal to its partner, so every offset is zero.
    for (const MVCMeshVertex& v : m.m_MeshVertices) {
        ASSERT_EQ(v.m_OffsetR, 0);
        ASSERT_EQ(v.m_OffsetG, 0);
        ASSERT_EQ(v.m_OffsetB, 0);
    }
    const QImage interpolant("Interpolant.png");
    ASSERT_EQ(interpolant.size(), tile.size());
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 41; ++x) {
            // The interpolant of zero offsets sits at the middle value, and both 127 and 128
            // decode to 0, so the result keeps the colour. It is compared as opaque RGB.
            const int c = qRed(interpolant.pixel(x, y));
            ASSERT_TRUE(c == 127 || c == 128) << c;
            ASSERT_EQ(result.pixel(x, y), qRgb(37, 200, 90)) << x << ", " << y;
        }
}

TEST(MVCImageStitch, SeamsAcrossTheWrapShrink)
{
    InScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    // A diagonal ramp: far from seamless in both directions.
    QImage tile(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            tile.setPixel(x, y, qRgb(x * 3, y * 4, 200 - x - y));
    // Measures the mean jump across the wraps: red between the last and first column and green
    // between the last and first row, over W + H samples. For this ramp it starts at (48 * 189 +
    // 64 * 188) / 112 = 188.4.
    auto seam = [](const QImage& im) {
        double sum = 0;
        for (int y = 0; y < im.height(); ++y)
            sum += std::abs(qRed(im.pixel(im.width() - 1, y)) - qRed(im.pixel(0, y)));
        for (int x = 0; x < im.width(); ++x)
            sum += std::abs(qGreen(im.pixel(x, im.height() - 1)) - qGreen(im.pixel(x, 0)));
        return sum / (im.width() + im.height());
    };
    MVCImage m;
    const QImage result = m.StitchTileToItself(tile);
    const double before = seam(tile), after = seam(result);
    EXPECT_GT(before, 150);
    // Not to zero: the pixels next to the seam take offsets interpolated half a
    // pixel inside, between the border and the first grid column or row.
    EXPECT_LT(after, before / 8);
}

TEST(MVCImageStitch, ProgressLinesAndImagesComeInOrder)
{
    InScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    // At each progress line, which of the two images exist already.
    std::vector<std::string> lines;
    // The recorder, installed as std::cout's buffer, receives each printed line. It appends
    // markers for which of Mesh.png and Interpolant.png exist at that moment.
    LineCapture recorder([&lines](const std::string& line) {
        lines.push_back(line + (FileExists("Mesh.png") ? " M" : "") + (FileExists("Interpolant.png") ? " I" : ""));
    });
    std::streambuf* console = std::cout.rdbuf(&recorder);
    MVCImage m;
    const QImage result = m.StitchTileToItself(NoiseTile(12, 9, 3));
    // Restored before the checks so that test output goes to the console again.
    std::cout.rdbuf(console);
    // Mesh.png must appear between steps 2 and 3, and Interpolant.png between steps 6 and 7.
    EXPECT_EQ(lines, (std::vector<std::string>{"Stitching To Itself: 1", "Stitching To Itself: 2",
                                               "Stitching To Itself: 3 M", "Stitching To Itself: 4 M",
                                               "Stitching To Itself: 5 M", "Stitching To Itself: 6 M",
                                               "Stitching To Itself: 7 M I", "Stitching To Itself: DONE! M I"}));
}

TEST(MVCImageStitch, ASecondStitchStartsAfresh)
{
    InScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    MVCImage m;
    const QImage first = m.StitchTileToItself(NoiseTile(20, 15, 11));
    // Sizes after the first stitch, kept to compare with a later stitch of the same tile.
    const size_t vertices = m.m_MeshVertices.size(), triangles = m.m_Triangles.size();
    const QImage other = m.StitchTileToItself(NoiseTile(9, 13, 5));
    EXPECT_EQ(other.size(), QSize(9, 13));
    const QImage again = m.StitchTileToItself(NoiseTile(20, 15, 11));
    EXPECT_EQ(m.m_MeshVertices.size(), vertices);
    EXPECT_EQ(m.m_Triangles.size(), triangles);
    // A 20 x 15 tile gives 19 + 14 points on each pair of opposite edges, so 2 * (19 + 14) = 66
    // boundary vertices, with none left over from the 9 x 13 run.
    EXPECT_EQ(m.m_BoundaryIndices.size(), 2u * (19 + 14));
    // The same tile gives the same result: nothing from the stitches in between carries over.
    EXPECT_EQ(again, first);
}

TEST(MVCImageStitch, PaletteTileKeepsItsColours)
{
    InScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    // One colour through a palette: the result is that colour, not palette indices.
    QImage tile(16, 12, QImage::Format_Indexed8);
    tile.setColorTable({qRgb(10, 200, 10), qRgb(200, 10, 10)});
    // On an indexed image, fill sets the colour index, here 1, which maps to (200, 10, 10).
    tile.fill(1);
    MVCImage m;
    const QImage result = m.StitchTileToItself(tile);
    ASSERT_EQ(result.size(), tile.size());
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(result.pixel(x, y), qRgb(200, 10, 10)) << x << ", " << y;
}

}  // namespace
