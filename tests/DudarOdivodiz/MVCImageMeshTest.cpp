// The stitching model, the boundary polygon and the mesh laid over the tile.
#include "MVCImageTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using Points = std::vector<std::pair<int, int>>;

// Pairs consecutive values as (x, y). The bound k + 1 < size drops an odd trailing value, and an
// empty list gives no points.
Points Pairs(const std::vector<int>& flat)
{
    Points p;
    for (size_t k = 0; k + 1 < flat.size(); k += 2)
        p.emplace_back(flat[k], flat[k + 1]);
    return p;
}

// Reads the vertices from index from up to, but not including, to, and cuts each coordinate to int
// toward zero. The value of to must not pass the vertex count.
Points Positions(const MVCImage& m, size_t from, size_t to)
{
    Points p;
    for (size_t k = from; k < to; ++k)
        p.emplace_back(static_cast<int>(m.m_MeshVertices[k].m_X), static_cast<int>(m.m_MeshVertices[k].m_Y));
    return p;
}

// Before any tile is set, both images are null and all three lists are empty, while both
// resolutions already default to 250.
TEST(MVCImageModel, FreshObjectIsEmpty)
{
    MVCImage m;
    EXPECT_TRUE(m.m_SourceImage.isNull());
    EXPECT_TRUE(m.m_ResultImage.isNull());
    EXPECT_TRUE(m.m_BoundaryIndices.empty());
    EXPECT_TRUE(m.m_MeshVertices.empty());
    EXPECT_TRUE(m.m_Triangles.empty());
    EXPECT_EQ(m.m_GridResolution, 250);
    EXPECT_EQ(m.m_BoundaryResolution, 250);
}

TEST(MVCImageModel, VertexCopiesOwnTheirWeights)
{
    MVCMeshVertex a(3, 4);
    EXPECT_TRUE(a.m_MVCoords.empty());
    EXPECT_EQ(a.m_X, 3);
    EXPECT_EQ(a.m_Y, 4);
    a.m_MVCoords = {0.25, 0.75};
    a.m_OffsetR = 1;
    a.m_OffsetG = -2;
    a.m_OffsetB = 3;

    // Copy construction and assignment must each give the new vertex its own weight vector, so
    // writes through copy and assigned leave a's weights as they were set.
    MVCMeshVertex copy(a);
    copy.m_MVCoords[0] = 9;
    MVCMeshVertex assigned(0, 0);
    assigned = a;
    assigned.m_MVCoords[1] = 9;
    EXPECT_EQ(a.m_MVCoords, (std::vector<double>{0.25, 0.75}));
    EXPECT_EQ(copy.m_MVCoords, (std::vector<double>{9, 0.75}));
    EXPECT_EQ(assigned.m_MVCoords, (std::vector<double>{0.25, 9}));
    EXPECT_EQ(assigned.m_X, 3);
    EXPECT_EQ(assigned.m_OffsetG, -2);
    EXPECT_EQ(copy.m_OffsetB, 3);
}

// Callers hold, compare and copy the weights as the plain vector they are.
TEST(MVCImageModel, WeightsAreAPlainVectorOfDouble)
{
    // Checked at compile time, so a change of the weight type stops the build before any test
    // runs.
    static_assert(std::is_same<decltype(MVCMeshVertex::m_MVCoords), std::vector<double>>::value,
                  "m_MVCoords is a std::vector<double> with the standard allocator");
    MVCMeshVertex v(1, 2);
    v.m_MVCoords = {1, 2, 3};
    std::vector<double>& weights = v.m_MVCoords;
    weights.push_back(4);
    const std::vector<double> copy = v.m_MVCoords;
    EXPECT_TRUE(v.m_MVCoords == std::vector<double>({1, 2, 3, 4}));
    EXPECT_EQ(copy, weights);
}

// The boundary order, read off the expected lists, goes down the right edge from the top, left
// along the bottom from x = W, up the left edge from y = H and right along the top from 0. Each
// edge gets min(n, side - 1) points at truncated steps. For 7 x 3 with n = 4 the bottom is 7 -
// 7i/4 = 7, 6, 4, 2 and the top is 7i/4 = 0, 1, 3, 5. A count of zero or below, a 1 x 1 tile or a
// null image gives no points.
TEST(MVCImageBoundary, PolygonsOfSmallTiles)
{
    struct Case {
        int w, h, n;
        Points expected;
    };
    const Case cases[] = {
        {2, 2, 250, {{2, 0}, {2, 2}, {0, 2}, {0, 0}}},
        {3, 3, 250, {{3, 0}, {3, 1}, {3, 3}, {2, 3}, {0, 3}, {0, 2}, {0, 0}, {1, 0}}},
        {4, 3, 250, {{4, 0}, {4, 1}, {4, 3}, {3, 3}, {2, 3}, {0, 3}, {0, 2}, {0, 0}, {1, 0}, {2, 0}}},
        // One pixel wide: no top or bottom points.
        {1, 3, 250, {{1, 0}, {1, 1}, {0, 3}, {0, 2}}},
        // Truncated steps: opposite edges are sampled from opposite ends.
        {7, 3, 4, {{7, 0}, {7, 1}, {7, 3}, {6, 3}, {4, 3}, {2, 3}, {0, 3}, {0, 2}, {0, 0}, {1, 0}, {3, 0}, {5, 0}}},
        {4, 3, 0, {}},
        {4, 3, -5, {}},
        {1, 1, 250, {}},
    };
    for (const Case& c : cases) {
        MVCImage m;
        m.m_SourceImage = QImage(c.w, c.h, QImage::Format_RGB32);
        EXPECT_EQ(Pairs(m.CreateRectangleBoundary(c.n)), c.expected) << c.w << " x " << c.h << ", n = " << c.n;
        // Making the polygon only returns coordinates; it adds no mesh vertex.
        EXPECT_TRUE(m.m_MeshVertices.empty());
    }
    MVCImage null;
    EXPECT_TRUE(null.CreateRectangleBoundary(250).empty());
}

TEST(MVCImageBoundary, FullSizeTileSamplesOppositeEdgesFromOppositeEnds)
{
    MVCImage m;
    m.m_SourceImage = QImage(512, 512, QImage::Format_RGB32);
    const Points b = Pairs(m.CreateRectangleBoundary(250));
    // Four runs of 250 points, with no point repeated.
    ASSERT_EQ(b.size(), 1000u);
    EXPECT_EQ((std::set<std::pair<int, int>>(b.begin(), b.end()).size()), 1000u);
    // Right edge from the top: 0, 2, 4, ..., 509; left edge from the bottom: 512, 510, ..., 3.
    for (int i = 0; i < 250; ++i) {
        // Integer division truncates. For i = 249, 512 * 249 / 250 = 509.95 gives 509 on the right
        // edge and 512 - 509 = 3 on the left, the two values checked below.
        EXPECT_EQ(b[static_cast<size_t>(i)], std::make_pair(512, 512 * i / 250));
        EXPECT_EQ(b[static_cast<size_t>(500 + i)], std::make_pair(0, 512 - 512 * i / 250));
    }
    EXPECT_EQ(b[249].second, 509);
    EXPECT_EQ(b[749].second, 3);
    // Corners open their runs.
    EXPECT_EQ(b[250], std::make_pair(512, 512));
    EXPECT_EQ(b[500], std::make_pair(0, 512));
    EXPECT_EQ(b[750], std::make_pair(0, 0));
}

TEST(MVCImageOverlay, FourByThreeTile)
{
    // The overlay writes Mesh.png into the working directory, so the test runs inside a scratch
    // directory.
    InScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    MVCImage m;
    m.m_SourceImage = QImage(4, 3, QImage::Format_RGB32);
    m.m_SourceImage.fill(qRgb(10, 20, 30));
    std::vector<int> boundary = m.CreateRectangleBoundary(250);
    m.OverlayRectangleMesh(boundary, 250, 250);

    // Ten boundary points plus an interior grid of (W - 1) x (H - 1) = 3 x 2 vertices. With n
    // vertices, h of them on the outer polygon, a triangulation has 2n - h - 2 = 32 - 10 - 2 = 20
    // triangles.
    ASSERT_EQ(m.m_MeshVertices.size(), 16u);
    EXPECT_EQ(m.m_BoundaryIndices, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(Positions(m, 0, 10), Pairs(boundary));
    // Interior vertices come column by column, with x in the outer loop and y in the inner one.
    EXPECT_EQ(Positions(m, 10, 16), (Points{{1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 1}, {3, 2}}));
    for (const MVCMeshVertex& v : m.m_MeshVertices)
        EXPECT_TRUE(v.m_MVCoords.empty());
    EXPECT_EQ(m.m_Triangles.size(), 3u * 20u);
    for (int index : m.m_Triangles) {
        EXPECT_GE(index, 0);
        EXPECT_LT(index, 16);
    }
    EXPECT_TRUE(FileExists(scratch.dir().file("Mesh.png")));
    EXPECT_NE(m.m_PixelBuffer, nullptr);
    // The tile itself keeps its pixels; the red lines go into a copy.
    EXPECT_EQ(m.m_SourceImage.pixel(1, 1), qRgb(10, 20, 30));
    // Reloaded from the working directory, where the overlay left it.
    QImage mesh("Mesh.png");
    ASSERT_EQ(mesh.size(), QSize(4, 3));
    bool anyRed = false;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            anyRed = anyRed || mesh.pixel(x, y) == qRgb(255, 0, 0);
    EXPECT_TRUE(anyRed);
}

TEST(MVCImageOverlay, TwoByTwoTileHasOneInteriorVertexInEveryTriangle)
{
    InScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    MVCImage m;
    m.m_SourceImage = QImage(2, 2, QImage::Format_RGB32);
    std::vector<int> boundary = m.CreateRectangleBoundary(250);
    m.OverlayRectangleMesh(boundary, 250, 250);
    ASSERT_EQ(m.m_MeshVertices.size(), 5u);
    EXPECT_EQ(Positions(m, 4, 5), (Points{{1, 1}}));
    // 2 * 5 - 4 - 2 = 4 triangles, each of which must use vertex 4, the lone interior point.
    ASSERT_EQ(m.m_Triangles.size(), 12u);
    for (size_t t = 0; t < 4; ++t)
        EXPECT_TRUE(m.m_Triangles[3 * t] == 4 || m.m_Triangles[3 * t + 1] == 4 || m.m_Triangles[3 * t + 2] == 4);
}

TEST(MVCImageOverlay, FullSizeTileCountsAndGrid)
{
    InScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    MVCImage m;
    m.m_SourceImage = QImage(512, 512, QImage::Format_RGB32);
    m.m_SourceImage.fill(Qt::gray);
    std::vector<int> boundary = m.CreateRectangleBoundary(m.m_BoundaryResolution);
    m.OverlayRectangleMesh(boundary, m.m_GridResolution, m.m_GridResolution);

    ASSERT_EQ(m.m_BoundaryIndices.size(), 1000u);
    // 1000 boundary points plus a 250 x 250 interior grid of 62500 give 63500 vertices, and 2 *
    // 63500 - 1000 - 2 = 125998 triangles.
    ASSERT_EQ(m.m_MeshVertices.size(), 63500u);
    EXPECT_EQ(m.m_Triangles.size(), 3u * 125998u);
    for (size_t k = 0; k < 1000; ++k)
        ASSERT_EQ(m.m_BoundaryIndices[k], static_cast<int>(k));
    // Column i, row j sits at 1000 + (i - 1) * 250 + (j - 1), at 512 * i / 251.
    for (int i = 1; i <= 250; ++i)
        for (int j = 1; j <= 250; ++j) {
            const MVCMeshVertex& v = m.m_MeshVertices[static_cast<size_t>(1000 + (i - 1) * 250 + (j - 1))];
            // For i = 1, 512 / 251 truncates to 2; for i = 250, 128000 / 251 truncates to 509.
            // These are the two ends checked below.
            ASSERT_EQ(v.m_X, 512 * i / 251);
            ASSERT_EQ(v.m_Y, 512 * j / 251);
        }
    EXPECT_EQ(m.m_MeshVertices[1000].m_X, 2);
    EXPECT_EQ(m.m_MeshVertices.back().m_X, 509);
}

TEST(MVCImageOverlay, ProductsBeyondTheIntRangeKeepTheirValues)
{
    // 9,000,000 x 3: W * (numBndVX - 1) would overflow 32 bits.
    MVCImage m;
    const int W = 9000000;
    // A one-bit-per-pixel format keeps an image this wide within memory.
    m.m_SourceImage = QImage(W, 3, QImage::Format_Mono);
    ASSERT_FALSE(m.m_SourceImage.isNull());
    const Points b = Pairs(m.CreateRectangleBoundary(250));
    // The right and left edges get H - 1 = 2 points each, and the top and bottom get 250 each.
    ASSERT_EQ(b.size(), 2u * (250 + 2));
    // This is the last bottom point. 9000000 * 249 = 2,241,000,000 passes the 32-bit int maximum
    // of 2,147,483,647, so the expected value is worked out in long long.
    EXPECT_EQ(b[2 + 249], std::make_pair(W - static_cast<int>(static_cast<long long>(W) * 249 / 250), 3));
    EXPECT_EQ(b.back(), std::make_pair(static_cast<int>(static_cast<long long>(W) * 249 / 250), 0));
}

}  // namespace
