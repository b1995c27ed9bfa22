/*
 * Checks CVLibRoutines::DrawMesh and DrawPoints on images filled with one base colour. DrawMesh
 * must match, pixel for pixel, a reference that draws each triangle's three edges with
 * DrawingRoutines::DrawLine, one pixel thick, in red, overwriting. It must leave its lists
 * unchanged and change nothing when drawn a second time. Empty lists and null images draw nothing.
 * Points become blue discs sized by the image's longer side.
 */
#include <CVLib.h>
#include <DrawingRoutines.h>

#include "StitchingMesh.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

// The alpha of 200 makes the base differ from any opaque colour that is drawn, so ChangedPixels
// catches every touched pixel.
const QRgb kBase = qRgba(20, 40, 60, 200);

QImage Filled(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(kBase);
    return image;
}

// The mesh as the plain rule draws it: three lines per triangle, a-b, a-c, b-c.
void DrawMeshEdgeByEdge(QImage& image, const std::vector<double>& v, const std::vector<int>& triangles)
{
    // DrawLine takes coordinates divided by width and height. A thickness of 1/W is one pixel, for
    // example 1.0 on a one-pixel-wide image.
    const double W = image.width(), H = image.height();
    auto line = [&](int p, int q) {
        DrawingRoutines::DrawLine(image, static_cast<float>(v[2 * p] / W), static_cast<float>(v[2 * p + 1] / H),
                                  static_cast<float>(v[2 * q] / W), static_cast<float>(v[2 * q + 1] / H),
                                  static_cast<float>(1.0 / W), qRgb(255, 0, 0), DrawingRoutines::DrawOverwrite);
    };
    // Stops at the last full triple, so any trailing indices are ignored.
    for (std::size_t i = 0; i + 2 < triangles.size(); i += 3) {
        line(triangles[i], triangles[i + 1]);
        line(triangles[i], triangles[i + 2]);
        line(triangles[i + 1], triangles[i + 2]);
    }
}

std::set<std::pair<int, int>> ChangedPixels(const QImage& image, QRgb base)
{
    std::set<std::pair<int, int>> set;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (image.pixel(x, y) != base)
                set.insert({x, y});
    return set;
}

struct MeshCase {
    const char* name;
    int width, height;
    std::vector<double> vertices;
    std::vector<int> triangles;
};

// A random mesh with fractional points, points on and beyond the border, triangles
// of either sense, repeated and reversed edges and a degenerate triangle.
MeshCase RandomMesh(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> x(-3.0, width + 3.0), y(-3.0, height + 3.0);
    MeshCase c{"random mesh", width, height, {}, {}};
    for (int k = 0; k < 60; ++k) {
        // Every seventh x is floored to a whole pixel and every fifth y lies exactly on the bottom
        // border. The rest range up to 3 pixels beyond each side.
        c.vertices.push_back(k % 7 == 0 ? std::floor(x(random)) : x(random));
        c.vertices.push_back(k % 5 == 0 ? height : y(random));
    }
    std::uniform_int_distribution<int> index(0, 59);
    for (int t = 0; t < 80; ++t) {
        const int a = index(random), b = index(random), c2 = index(random);
        c.triangles.insert(c.triangles.end(), {a, b, c2});
        // Every ninth triangle is added again with a and b swapped, so edge a-b appears in both
        // directions.
        if (t % 9 == 0)
            c.triangles.insert(c.triangles.end(), {b, a, c2});
    }
    // A triangle collapsed to a single point.
    c.triangles.insert(c.triangles.end(), {3, 3, 3});
    return c;
}

// Points on whole and half pixels of an image whose size is no power of two, so
// that the normalised samples are inexact and many pixel centres lie exactly one
// radius from a sample: a rounding lost or added anywhere shows.
MeshCase HalfPixelMesh(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    // Integers from 0 to 2W, halved, give coordinates from 0 to W in steps of 0.5.
    std::uniform_int_distribution<int> x(0, 2 * width), y(0, 2 * height);
    MeshCase c{"half-pixel mesh", width, height, {}, {}};
    for (int k = 0; k < 80; ++k) {
        c.vertices.push_back(x(random) / 2.0);
        c.vertices.push_back(y(random) / 2.0);
    }
    std::uniform_int_distribution<int> index(0, 79);
    for (int t = 0; t < 150; ++t)
        c.triangles.insert(c.triangles.end(), {index(random), index(random), index(random)});
    return c;
}

MeshCase TriangulatedStitchingMesh(int width, int height)
{
    MeshCase c{"stitching mesh", width, height, StitchingMeshPoints(width, height, 250, 250, 250), {}};
    CVLibRoutines::GetDelaunayTriangulation(c.vertices, c.triangles);
    return c;
}

}  // namespace

TEST(MeshDrawing, MeshMatchesDrawingEveryEdgeOfEveryTriangle)
{
    std::vector<MeshCase> cases = {
        TriangulatedStitchingMesh(512, 512),
        TriangulatedStitchingMesh(97, 300),
        RandomMesh(97, 61, 1),
        RandomMesh(40, 90, 2),
        HalfPixelMesh(177, 106, 3),
        // One pixel wide: the thickness is exactly 1.0, single pixels.
        {"one pixel wide", 1, 6, {0, 0, 1, 0, 1, 6, 0, 6, 0.5, 3}, {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4}},
        {"one triangle", 10, 10, {1, 1, 8, 2, 3, 9}, {0, 1, 2}},
    };
    for (const MeshCase& c : cases) {
        QImage drawn = Filled(c.width, c.height);
        QImage expected = drawn.copy();
        // Drawing works on copies so that the original lists can be compared with them afterwards.
        std::vector<double> vertices = c.vertices;
        std::vector<int> triangles = c.triangles;
        CVLibRoutines::DrawMesh(drawn, vertices, triangles);
        DrawMeshEdgeByEdge(expected, c.vertices, c.triangles);
        // Without this check, a DrawMesh that draws nothing would still pass when the reference
        // also draws nothing.
        EXPECT_FALSE(ChangedPixels(drawn, kBase).empty()) << c.name << " " << c.width << " x " << c.height;
        EXPECT_TRUE(drawn == expected) << c.name << " " << c.width << " x " << c.height;
        EXPECT_EQ(vertices, c.vertices);
        EXPECT_EQ(triangles, c.triangles);

        // Drawing it again changes nothing.
        const QImage once = drawn.copy();
        CVLibRoutines::DrawMesh(drawn, vertices, triangles);
        EXPECT_TRUE(drawn == once) << c.name;
    }
}

TEST(MeshDrawing, EdgesAreRedLinesOverTheImage)
{
    // A horizontal edge through the centres of pixels (2, 2) to (7, 2): a chain of
    // discs of radius 1 pixel, each covering its centre pixel and the four around it.
    QImage image = Filled(10, 10);
    // The third vertex repeats the second, so the three edges reduce to one segment drawn twice
    // plus a point.
    std::vector<double> vertices = {2.5, 2.5, 7.5, 2.5, 7.5, 2.5};
    std::vector<int> triangles = {0, 1, 2};
    CVLibRoutines::DrawMesh(image, vertices, triangles);
    // The end caps reach one pixel past each end. Pixel (1, 2) has its centre at (1.5, 2.5),
    // exactly 1 from (2.5, 2.5), while (1, 1) lies sqrt 2 away and is left out.
    std::set<std::pair<int, int>> expected = {{1, 2}, {8, 2}};
    for (int x = 2; x <= 7; ++x)
        for (int y = 1; y <= 3; ++y)
            expected.insert({x, y});
    EXPECT_EQ(ChangedPixels(image, kBase), expected);
    EXPECT_EQ(image.pixel(4, 2), qRgb(255, 0, 0));
}

TEST(MeshDrawing, EmptyListsLeaveTheImageUnchanged)
{
    QImage image = Filled(12, 8);
    std::vector<double> vertices = {1, 1, 5, 5, 9, 1};
    std::vector<int> none;
    CVLibRoutines::DrawMesh(image, vertices, none);
    std::vector<double> noPoints;
    CVLibRoutines::DrawPoints(image, noPoints);
    EXPECT_TRUE(ChangedPixels(image, kBase).empty());

    QImage null;
    std::vector<int> triangles = {0, 1, 2};
    // A null image must not be drawn into, and it stays null.
    CVLibRoutines::DrawMesh(null, vertices, triangles);
    CVLibRoutines::DrawPoints(null, vertices);
    EXPECT_TRUE(null.isNull());
}

TEST(MeshDrawing, PointsAreBlueDiscsTwoPixelsAlongTheLongerSide)
{
    struct Case {
        const char* name;
        int width, height;
        std::vector<double> vertices;
        std::set<std::pair<int, int>> expected;
    };
    // From (10, 10), the edge pixel (8, 9) lies sqrt(1.5² + 0.5²) ≈ 1.58 away and is inside, while
    // the corner (8, 8) lies ≈ 2.12 away and is outside.
    std::set<std::pair<int, int>> square;  // radius 2: the 4 x 4 block without its corners
    for (int x = 8; x <= 11; ++x)
        for (int y = 8; y <= 11; ++y)
            if ((x == 8 || x == 11) != (y == 8 || y == 11) || (x > 8 && x < 11 && y > 8 && y < 11))
                square.insert({x, y});
    // The radius is 2 pixels across and 1 down. Pixel (18, 9) gives (1.5/2)² + (0.5/1)² = 0.8125 ≤
    // 1 and is drawn, while (17, 10) lies 2.5 across and is not.
    std::set<std::pair<int, int>> wide;  // 2 pixels across, 1 down
    for (int x = 18; x <= 21; ++x)
        for (int y = 9; y <= 10; ++y)
            wide.insert({x, y});
    // clang-format off
    const std::vector<Case> cases = {
        {"square", 20, 20, {10, 10}, square},
        {"twice as wide", 40, 20, {20, 10}, wide},
        {"corner (W, H)", 20, 20, {20, 20}, {{19, 19}, {18, 19}, {19, 18}}},
        {"corner (0, 0) and centre", 20, 20, {0, 0, 10, 10}, [&square] {
             // Near (0, 0) only the three pixels whose centres lie within 2 are inside the image.
             // The same holds at (20, 20).
             std::set<std::pair<int, int>> s = square;
             s.insert({{0, 0}, {1, 0}, {0, 1}});
             return s;
         }()},
    };
    // clang-format on
    for (const Case& c : cases) {
        QImage image = Filled(c.width, c.height);
        std::vector<double> vertices = c.vertices;
        CVLibRoutines::DrawPoints(image, vertices);
        EXPECT_EQ(ChangedPixels(image, kBase), c.expected) << c.name;
        // Every pixel that changes must be pure opaque blue, not blended with the base.
        for (const std::pair<int, int>& p : c.expected)
            EXPECT_EQ(image.pixel(p.first, p.second), qRgb(0, 0, 255)) << c.name;
    }
}
