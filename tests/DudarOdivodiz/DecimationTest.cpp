#include <gtest/gtest.h>

#include <CVLib.h>
#include <R3Mesh.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace {

struct Ordered {
    std::vector<double> vertices;
    std::vector<int> triangles;
    std::vector<int> order;
};

Ordered Order(std::vector<double> vertices, std::vector<int> triangles)
{
    QImage image(4, 4, QImage::Format_RGB32);
    Ordered out{std::move(vertices), std::move(triangles), {}};
    CVLibRoutines::SortVerticesByDecimation(image, out.vertices, out.triangles, out.order);
    return out;
}

// The point that stands at index k, as an (x, y) pair.
std::pair<double, double> Point(const std::vector<double>& v, int k)
{
    return {v[2 * static_cast<size_t>(k)], v[2 * static_cast<size_t>(k) + 1]};
}

TEST(SortVerticesByImportance, OnlyTheDecimationMethodChangesTheLists)
{
    const std::vector<double> vertices = {0, 0, 4, 0, 0, 3};
    const std::vector<int> triangles = {0, 1, 2};
    QImage image(4, 4, QImage::Format_RGB32);
    for (int method : {0, 2, -1}) {
        std::vector<double> v = vertices;
        std::vector<int> t = triangles;
        CVLibRoutines::SortVerticesByImportance(image, v, t,
                                                static_cast<CVLibRoutines::SortingMeshVerticesMethod>(method));
        EXPECT_EQ(v, vertices) << "method " << method;
        EXPECT_EQ(t, triangles) << "method " << method;
    }
    std::vector<double> v = vertices;
    std::vector<int> t = triangles;
    CVLibRoutines::SortVerticesByImportance(image, v, t, CVLibRoutines::SortByDecimation);
    EXPECT_EQ(v, (std::vector<double>{4, 0, 0, 3, 0, 0}));  // as in the single triangle below
    EXPECT_EQ(t, (std::vector<int>{2, 0, 1}));
}

TEST(SortVerticesByDecimation, EmptyListsStayEmptyAndLeaveAnEmptyMesh)
{
    Ordered r = Order({}, {});
    EXPECT_TRUE(r.vertices.empty());
    EXPECT_TRUE(r.triangles.empty());
    EXPECT_TRUE(r.order.empty());
    ASSERT_NE(CVLibRoutines::m_pTempMeshPointer, nullptr);
    EXPECT_EQ(CVLibRoutines::m_pTempMeshPointer->NVertices(), 0);
}

TEST(SortVerticesByDecimation, PointsWithoutTrianglesComeBackReversed)
{
    Ordered r = Order({0, 0, 1, 1, 2, 2, 3, 3}, {});
    EXPECT_EQ(r.order, (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(r.vertices, (std::vector<double>{3, 3, 2, 2, 1, 1, 0, 0}));
}

TEST(SortVerticesByDecimation, SingleTriangleListsSurvivorThenRemovalsLastFirst)
{
    // Edges A->B (4), B->C (5), C->A (3): C->A goes first and removes A; then
    // B->C (the one edge left) removes C; B survives.
    Ordered r = Order({0, 0, 4, 0, 0, 3}, {0, 1, 2});
    EXPECT_EQ(r.order, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(r.vertices, (std::vector<double>{4, 0, 0, 3, 0, 0}));
    // The triangle still names A, B, C, in its own corner order.
    ASSERT_EQ(r.triangles.size(), 3u);
    EXPECT_EQ(Point(r.vertices, r.triangles[0]), std::make_pair(0.0, 0.0));
    EXPECT_EQ(Point(r.vertices, r.triangles[1]), std::make_pair(4.0, 0.0));
    EXPECT_EQ(Point(r.vertices, r.triangles[2]), std::make_pair(0.0, 3.0));

    // The mesh left behind: C moved to (0, 1.5), then B to the middle of B and C.
    R3Mesh* mesh = CVLibRoutines::m_pTempMeshPointer;
    ASSERT_EQ(mesh->NVertices(), 1);
    EXPECT_EQ(mesh->NEdges(), 0);
    EXPECT_EQ(mesh->VertexPosition(mesh->Vertex(0)).X(), 2.0);
    EXPECT_EQ(mesh->VertexPosition(mesh->Vertex(0)).Y(), 0.75);
}

TEST(SortVerticesByDecimation, ARefusedCollapseKeepsItsRecordAndMovesOn)
{
    // A B D, B C D, C A D: A-B (length 1) is refused because of C; B is recorded
    // then and never again; C-D (length 5) is collapsed next and records D.
    Ordered r = Order({0, 0, 1, 0, 0.5, 10, 0.5, 5}, {0, 1, 3, 1, 2, 3, 2, 0, 3});
    ASSERT_EQ(r.order.size(), 4u);
    EXPECT_EQ(r.order[3], 1);  // B, recorded first
    EXPECT_EQ(r.order[2], 3);  // D
    std::vector<int> sorted = r.order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3}));
}

TEST(SortVerticesByDecimation, EqualLengthsCollapseTheEdgeThatComesFirst)
{
    // Right isosceles triangle: the two legs are equally short. Whichever leg is
    // created first (edge 0) goes first, and its end 1 ends up last.
    struct Case {
        std::vector<int> triangle;
        int removedFirst;
    } cases[] = {
        {{0, 1, 2}, 1},  // edge 0 is A->B
        {{0, 2, 1}, 2},  // edge 0 is A->C
        {{1, 2, 0}, 0},  // edge 0 is the longer B->C; of the legs C->A comes first
    };
    for (const Case& c : cases) {
        Ordered r = Order({0, 0, 3, 0, 0, 3}, c.triangle);
        ASSERT_EQ(r.order.size(), 3u);
        EXPECT_EQ(r.order.back(), c.removedFirst);
    }
}

TEST(SortVerticesByDecimation, ADelaunayMeshComesBackAsTheSamePointsRenumbered)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> coord(0.0, 500.0);
    std::vector<double> vertices;
    for (int i = 0; i < 2 * 500; ++i)
        vertices.push_back(coord(rng));
    std::vector<int> triangles;
    CVLibRoutines::GetDelaunayTriangulation(vertices, triangles);

    Ordered r = Order(vertices, triangles);
    const int n = static_cast<int>(vertices.size() / 2);
    std::vector<int> sorted = r.order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> identity(static_cast<size_t>(n));
    std::iota(identity.begin(), identity.end(), 0);
    ASSERT_EQ(sorted, identity);
    for (int k = 0; k < n; ++k)
        ASSERT_EQ(Point(r.vertices, k), Point(vertices, r.order[static_cast<size_t>(k)])) << "position " << k;
    ASSERT_EQ(r.triangles.size(), triangles.size());
    for (size_t i = 0; i < triangles.size(); ++i)
        ASSERT_EQ(Point(r.vertices, r.triangles[i]), Point(vertices, triangles[i])) << "corner " << i;
    // The ordering runs until every edge is gone or refused.
    R3Mesh* mesh = CVLibRoutines::m_pTempMeshPointer;
    EXPECT_LT(mesh->NVertices(), n / 10);
}

// Exit status 0 when the pointer starts null and then follows each call.
[[noreturn]] void CheckPointerLifecycle()
{
    if (CVLibRoutines::m_pTempMeshPointer != nullptr)
        std::_Exit(1);
    Order({0, 0, 4, 0, 0, 3}, {0, 1, 2});
    R3Mesh* first = CVLibRoutines::m_pTempMeshPointer;
    if (!first || first->NVertices() != 1)
        std::_Exit(2);
    Order({0, 0, 1, 1}, {});
    R3Mesh* second = CVLibRoutines::m_pTempMeshPointer;
    std::_Exit(second && second->NVertices() == 2 ? 0 : 3);
}

[[noreturn]] void OrderWithNonEmptyVertexOrder()
{
    QImage image(4, 4, QImage::Format_RGB32);
    std::vector<double> v = {0, 0, 4, 0, 0, 3};
    std::vector<int> t = {0, 1, 2};
    std::vector<int> order = {0};
    CVLibRoutines::SortVerticesByDecimation(image, v, t, order);
    std::_Exit(0);
}

TEST(SortVerticesByDecimation, PointerIsNullUntilTheFirstCallThenFollowsTheLatest)
{
    // A freshly started process, so that no earlier test has set the pointer.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CheckPointerLifecycle(), ::testing::ExitedWithCode(0), "");
}

TEST(SortVerticesByDecimation, NonEmptyOrderOnEntryStopsAtTheCountCheck)
{
    EXPECT_EXIT(OrderWithNonEmptyVertexOrder(), ::testing::ExitedWithCode(3),
                "^CVLib:710: SortVerticesByDecimation: precondition failed: "
                "vertexOrder\\.size\\(\\)==vertices\\.size\\(\\)/2\n$");
}

}  // namespace
