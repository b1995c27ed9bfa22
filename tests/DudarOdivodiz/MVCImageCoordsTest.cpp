// Mean value coordinates of the interior vertices.
#include "MVCImageTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(MVCImageCoords, TwoByTwoTileGivesEqualCornerWeights)
{
    MVCImage m;
    LayOutVertices(m, 2, 2);
    m.CalculateMVC();
    ASSERT_EQ(m.m_MeshVertices.size(), 5u);
    ASSERT_EQ(m.m_MeshVertices[4].m_MVCoords.size(), 4u);
    for (double w : m.m_MeshVertices[4].m_MVCoords)
        EXPECT_NEAR(w, 0.25, 1e-15);  // a few roundings of values near 1
    for (size_t k = 0; k < 4; ++k)
        EXPECT_TRUE(m.m_MeshVertices[k].m_MVCoords.empty());
}

TEST(MVCImageCoords, ThreeByThreeTileWeightsOfTheFirstInteriorVertex)
{
    MVCImage m;
    LayOutVertices(m, 3, 3);
    m.CalculateMVC();
    const MVCMeshVertex& v = m.m_MeshVertices[8];
    ASSERT_EQ(v.m_X, 1);
    ASSERT_EQ(v.m_Y, 1);
    const std::vector<double> expected = {0.09, 0.07, 0.05, 0.07, 0.07, 0.19, 0.23, 0.24};
    ASSERT_EQ(v.m_MVCoords.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(v.m_MVCoords[k], expected[k], 0.005) << "weight " << k;  // given to two decimals
    EXPECT_NEAR(v.m_MVCoords[3], v.m_MVCoords[4], 1e-15);                    // mirror images of each other
}

// Against the formula as written, weight by weight. Absolute, not relative:
// at grazing angles acos magnifies the cosine's last rounding, so relative
// figures of the smallest weights say nothing.
TEST(MVCImageCoords, WeightsMatchTheFormulaAsWritten)
{
    struct Case {
        int w, h;
        size_t stride;  // every stride-th interior vertex
    };
    for (const Case& c : {Case{60, 45, 1}, Case{300, 257, 97}, Case{2000, 40, 11}}) {  // the last: grazing angles
        MVCImage m;
        LayOutVertices(m, c.w, c.h);
        m.CalculateMVC();
        const size_t nb = m.m_BoundaryIndices.size();
        double worst = 0;
        for (size_t i = nb; i < m.m_MeshVertices.size(); i += c.stride) {
            const std::vector<double> ref = ReferenceWeights(m, i);
            const std::vector<double>& got = m.m_MeshVertices[i].m_MVCoords;
            ASSERT_EQ(got.size(), nb);
            for (size_t k = 0; k < nb; ++k)
                worst = std::max(worst, std::abs(got[k] - ref[k]));
        }
        EXPECT_LE(worst, 1e-12) << c.w << " x " << c.h;
    }
}

TEST(MVCImageCoords, FullSizeWeightsArePositiveSumToOneAndReproduceThePosition)
{
    MVCImage m;
    LayOutVertices(m, 512, 512);
    m.CalculateMVC();
    const size_t nb = m.m_BoundaryIndices.size();
    ASSERT_EQ(nb, 1000u);
    ASSERT_EQ(m.m_MeshVertices.size(), 63500u);
    for (size_t k = 0; k < nb; ++k)
        ASSERT_TRUE(m.m_MeshVertices[k].m_MVCoords.empty());
    for (size_t i = nb; i < m.m_MeshVertices.size(); ++i) {
        const MVCMeshVertex& v = m.m_MeshVertices[i];
        ASSERT_EQ(v.m_MVCoords.size(), nb);
        double sum = 0, x = 0, y = 0;
        for (size_t k = 0; k < nb; ++k) {
            const double w = v.m_MVCoords[k];
            ASSERT_GT(w, 0);
            sum += w;
            x += w * m.m_MeshVertices[k].m_X;
            y += w * m.m_MeshVertices[k].m_Y;
        }
        // 1000 roundings of terms up to 1 (sum) or up to 512 (position).
        ASSERT_NEAR(sum, 1.0, 1e-12) << i;
        ASSERT_NEAR(x, v.m_X, 1e-9) << i;
        ASSERT_NEAR(y, v.m_Y, 1e-9) << i;
    }
}

TEST(MVCImageCoords, NothingToComputeWithoutInteriorVertices)
{
    for (const auto& [w, h] : {std::pair{1, 5}, std::pair{6, 1}}) {
        MVCImage m;
        LayOutVertices(m, w, h);
        const size_t count = m.m_MeshVertices.size();
        m.CalculateMVC();
        EXPECT_EQ(m.m_MeshVertices.size(), count);
        for (const MVCMeshVertex& v : m.m_MeshVertices)
            EXPECT_TRUE(v.m_MVCoords.empty());
    }
}

TEST(MVCImageCoordsDeathTest, AVertexOnTheBoundaryStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MVCImage m;
    LayOutVertices(m, 4, 4);
    // An "interior" vertex on a boundary vertex: a length of 0, a weight that is no number.
    m.m_MeshVertices.push_back(MVCMeshVertex(m.m_MeshVertices[1].m_X, m.m_MeshVertices[1].m_Y));
    EXPECT_EXIT(m.CalculateMVC(), testing::ExitedWithCode(3),
                "^MVCImage:295: CalculateMVC: precondition failed: w<0[|][|]w>=0\n$");
}

}  // namespace
