#include <gtest/gtest.h>

#include "ChildProcess.h"

#include <CVLib.h>
#include <R3Mesh.h>

#include <QImage>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

// Runs the test body inside a scratch directory: the routine writes its
// pictures into the working directory.
class ImageDecimation : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Previous = std::filesystem::current_path();
        std::filesystem::current_path(m_Scratch.path());
    }
    void TearDown() override { std::filesystem::current_path(m_Previous); }

    std::vector<std::string> Pictures() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_Scratch.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    ScratchDir m_Scratch;
    std::filesystem::path m_Previous;
};

QImage Filled(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

const R3Point& Position(int i)
{
    R3Mesh* m = CVLibRoutines::m_pTempMeshPointer;
    return m->VertexPosition(m->Vertex(i));
}

TEST(GetEdgeWeight, SquaredChannelDifferences)
{
    struct Case {
        QRgb a, b;
        double weight;
    } cases[] = {
        {qRgb(0, 0, 0), qRgb(255, 255, 255), 3.0},
        {qRgb(12, 200, 7), qRgb(12, 200, 7), 0.0},
        {qRgb(255, 0, 0), qRgb(0, 0, 0), 1.0},
        {qRgb(10, 20, 30), qRgb(13, 16, 30), 25.0 / (255.0 * 255.0)},
        {qRgba(10, 20, 30, 255), qRgba(10, 20, 30, 0), 0.0},  // alpha plays no part
    };
    for (const Case& c : cases) {
        QImage image(2, 1, QImage::Format_ARGB32);
        image.setPixel(0, 0, c.a);
        image.setPixel(1, 0, c.b);
        // (3/255)^2 + (4/255)^2 and 25/255^2 differ by rounding only.
        EXPECT_DOUBLE_EQ(CVLibRoutines::GetEdgeWeight(image, 0, 0, 1, 0), c.weight);
        EXPECT_DOUBLE_EQ(CVLibRoutines::GetEdgeWeight(image, 1, 0, 0, 0), c.weight);
    }
}

TEST(GetEdgeWeight, CoordinatesAreLimitedToTheLastColumnAndRowThenCut)
{
    // 4 x 3 black image with a white last column and a red last row.
    QImage image = Filled(4, 3, qRgb(0, 0, 0));
    for (int y = 0; y < 3; ++y)
        image.setPixel(3, y, qRgb(255, 255, 255));
    for (int x = 0; x < 3; ++x)
        image.setPixel(x, 2, qRgb(255, 0, 0));
    EXPECT_EQ(CVLibRoutines::GetEdgeWeight(image, 0, 0, 4, 0), 3.0);     // x = W
    EXPECT_EQ(CVLibRoutines::GetEdgeWeight(image, 0, 0, 3.5, 0), 3.0);   // x = W - 0.5
    EXPECT_EQ(CVLibRoutines::GetEdgeWeight(image, 0, 0, 2.99, 0), 0.0);  // cut to column 2
    EXPECT_EQ(CVLibRoutines::GetEdgeWeight(image, 0, 0, 0, 3), 1.0);     // y = H
    EXPECT_EQ(CVLibRoutines::GetEdgeWeight(image, 0, 9, 0, 0), 1.0);     // first end limited too
}

TEST_F(ImageDecimation, EmptyListsWriteNothingAndLeaveAnEmptyMesh)
{
    QImage image = Filled(8, 8, qRgb(50, 50, 50));
    std::vector<double> v;
    std::vector<int> t;
    CVLibRoutines::ImageBasedDecimation(image, v, t, 0);
    EXPECT_TRUE(Pictures().empty());
    ASSERT_NE(CVLibRoutines::m_pTempMeshPointer, nullptr);
    EXPECT_EQ(CVLibRoutines::m_pTempMeshPointer->NVertices(), 0);
}

TEST_F(ImageDecimation, SingleTriangleWritesOnePictureNameTwiceAndLeavesOneVertex)
{
    // One colour: every weight is 0, so each pass takes edge 0. A-B goes first
    // (A moves to (30, 10), B goes); then C-A (C moves to (20, 25), A goes).
    const QRgb white = qRgb(255, 255, 255);
    QImage image = Filled(64, 64, white);
    const QImage original = image;
    const std::vector<double> vertices = {10, 10, 50, 10, 10, 40};
    const std::vector<int> triangles = {0, 1, 2};
    std::vector<double> v = vertices;
    std::vector<int> t = triangles;
    CVLibRoutines::ImageBasedDecimation(image, v, t, -7);

    EXPECT_EQ(v, vertices);
    EXPECT_EQ(t, triangles);
    EXPECT_TRUE(image == original);
    EXPECT_EQ(Pictures(), std::vector<std::string>{"tempImg_f_0.png"});
    R3Mesh* m = CVLibRoutines::m_pTempMeshPointer;
    ASSERT_EQ(m->NVertices(), 1);
    EXPECT_EQ(m->NEdges(), 0);
    EXPECT_EQ(Position(0).X(), 20.0);
    EXPECT_EQ(Position(0).Y(), 25.0);

    // The picture left is the second one: the lone point, nothing where A' stood.
    QImage picture("tempImg_f_0.png");
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), image.size());
    EXPECT_NE(picture.pixel(20, 25) & 0xFFFFFF, white & 0xFFFFFF);
    EXPECT_EQ(picture.pixel(30, 10) & 0xFFFFFF, white & 0xFFFFFF);
}

TEST_F(ImageDecimation, EdgesSpanningTheImageAreNeverChosen)
{
    // 10 x 10 image, black at the top row's ends, white in the middle: A-B
    // weighs 0 but spans W in x, so B-C (weight 3, first of the two allowed)
    // goes first and moves B to (7.5, 2.5); then A-B' ends at (3.75, 1.25).
    // Had A-B gone first the last vertex would sit at (5, 2.5).
    QImage image = Filled(10, 10, qRgb(255, 255, 255));
    image.setPixel(0, 0, qRgb(0, 0, 0));
    image.setPixel(9, 0, qRgb(0, 0, 0));
    std::vector<double> v = {0, 0, 10, 0, 5, 5};
    std::vector<int> t = {0, 1, 2};
    CVLibRoutines::ImageBasedDecimation(image, v, t, 0);
    ASSERT_EQ(CVLibRoutines::m_pTempMeshPointer->NVertices(), 1);
    EXPECT_EQ(Position(0).X(), 3.75);
    EXPECT_EQ(Position(0).Y(), 1.25);

    // Every edge spans the image: nothing happens at all.
    std::vector<double> corners = {0, 0, 10, 0, 0, 10};
    CVLibRoutines::ImageBasedDecimation(image, corners, t, 0);
    EXPECT_EQ(CVLibRoutines::m_pTempMeshPointer->NVertices(), 3);
    EXPECT_EQ(CVLibRoutines::m_pTempMeshPointer->NFaces(), 1);
    EXPECT_EQ(Pictures(), std::vector<std::string>{"tempImg_f_0.png"});  // from the first call only
}

TEST_F(ImageDecimation, ARefusedCollapseWritesNoPicture)
{
    // A B D, B C D, C A D on a 20 x 5 image: only A-B spans less than H in y,
    // and its collapse is refused (A and B share C). The routine then ends.
    QImage image = Filled(20, 5, qRgb(9, 9, 9));
    std::vector<double> v = {0, 0, 1, 0, 0.5, 10, 0.5, 5};
    std::vector<int> t = {0, 1, 3, 1, 2, 3, 2, 0, 3};
    CVLibRoutines::ImageBasedDecimation(image, v, t, 0);
    EXPECT_TRUE(Pictures().empty());
    R3Mesh* m = CVLibRoutines::m_pTempMeshPointer;
    EXPECT_EQ(m->NVertices(), 4);
    EXPECT_EQ(m->NFaces(), 3);
    EXPECT_EQ(m->EdgeValue(m->Edge(0)), std::numeric_limits<double>::max());
}

TEST_F(ImageDecimation, OnOneColourEachPassTakesTheFirstEdgeNotRefused)
{
    // The same mesh decimated by hand under that rule must end where the routine ends.
    std::vector<double> v = {0, 0, 30, 0, 60, 0, 0, 30, 30, 30, 60, 30, 0, 60, 30, 60, 60, 60, 12, 17};
    std::vector<int> t;
    CVLibRoutines::GetDelaunayTriangulation(v, t);
    QImage image = Filled(64, 64, qRgb(1, 2, 3));
    CVLibRoutines::ImageBasedDecimation(image, v, t, 0);

    R3Mesh* expected = CVLibRoutines::ConvertToR3Mesh(v, t);
    // Edge values: 0 for a candidate, 1 for an edge whose collapse was refused.
    for (;;) {
        R3MeshEdge* chosen = nullptr;
        for (int i = 0; i < expected->NEdges() && !chosen; ++i)
            if (expected->EdgeValue(expected->Edge(i)) == 0.0)
                chosen = expected->Edge(i);
        if (!chosen)
            break;
        R3MeshVertex* s = expected->CollapseEdge(chosen, expected->EdgeMidpoint(chosen));
        if (!s) {
            expected->SetEdgeValue(chosen, 1.0);
            continue;
        }
        for (int k = 0; k < expected->VertexValence(s); ++k)
            expected->SetEdgeValue(expected->EdgeOnVertex(s, k), 0.0);
    }

    std::vector<double> gotV, wantV;
    std::vector<int> gotT, wantT;
    CVLibRoutines::ConvertFromR3Mesh(CVLibRoutines::m_pTempMeshPointer, gotV, gotT);
    CVLibRoutines::ConvertFromR3Mesh(expected, wantV, wantT);
    EXPECT_EQ(gotV, wantV);
    EXPECT_EQ(gotT, wantT);
    EXPECT_EQ(CVLibRoutines::m_pTempMeshPointer->NEdges(), expected->NEdges());
    delete expected;
}

}  // namespace
