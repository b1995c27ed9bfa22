/*
 * Checks the conversion between flat lists (x, y pairs and index triples) and an R3Mesh through
 * CVLibRoutines. ConvertToR3Mesh builds the mesh, and ConvertFromR3Mesh appends the mesh back onto
 * the given lists. The tests cover empty input, vertices in the plane z = 0 in list order, an
 * exact round trip of a Delaunay mesh, a triangle left out for clashing orientation, and the order
 * written back after an edge collapse.
 */
#include <gtest/gtest.h>

#include <CVLib.h>
#include <R3Mesh.h>

#include <memory>
#include <random>
#include <vector>

namespace {

// Takes ownership of the raw mesh pointer, so each test frees its mesh.
std::unique_ptr<R3Mesh> ToMesh(std::vector<double> vertices, std::vector<int> triangles)
{
    return std::unique_ptr<R3Mesh>(CVLibRoutines::ConvertToR3Mesh(vertices, triangles));
}

TEST(MeshConversion, EmptyListsMakeAnEmptyMeshThatAppendsNothing)
{
    auto m = ToMesh({}, {});
    EXPECT_EQ(m->NVertices(), 0);
    EXPECT_EQ(m->NEdges(), 0);
    EXPECT_EQ(m->NFaces(), 0);
    // Lists that are not empty before the call stay exactly as they were, which shows that the
    // call appends and does not clear.
    std::vector<double> v = {7, 8};
    std::vector<int> t = {5};
    CVLibRoutines::ConvertFromR3Mesh(m.get(), v, t);
    EXPECT_EQ(v, (std::vector<double>{7, 8}));
    EXPECT_EQ(t, (std::vector<int>{5}));
}

TEST(MeshConversion, VerticesLieInThePlaneInListOrder)
{
    auto m = ToMesh({1.5, 2.5, 3, 4, 5, 6}, {0, 1, 2});
    ASSERT_EQ(m->NVertices(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m->VertexID(m->Vertex(i)), i);
    EXPECT_EQ(m->VertexPosition(m->Vertex(0)).X(), 1.5);
    EXPECT_EQ(m->VertexPosition(m->Vertex(0)).Y(), 2.5);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m->VertexPosition(m->Vertex(i)).Z(), 0.0);
}

TEST(MeshConversion, DelaunayMeshRoundTripsExactly)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coord(0.0, 640.0);
    std::vector<double> vertices;
    for (int i = 0; i < 2 * 300; ++i)
        vertices.push_back(coord(rng));
    std::vector<int> triangles;
    CVLibRoutines::GetDelaunayTriangulation(vertices, triangles);
    // The list holds three indices per triangle, so this asks for more than 300 triangles, proof
    // that the triangulation ran.
    ASSERT_GT(triangles.size(), 3u * 300);

    auto m = ToMesh(vertices, triangles);
    std::vector<double> v;
    std::vector<int> t;
    CVLibRoutines::ConvertFromR3Mesh(m.get(), v, t);
    EXPECT_EQ(v, vertices);
    EXPECT_EQ(t, triangles);
}

TEST(MeshConversion, InconsistentlyOrientedTriangleIsLeftOut)
{
    // The second triangle runs 0 -> 1 like the first; the third is fine and moves up.
    auto m = ToMesh({0, 0, 1, 0, 0, 1, 1, -1}, {0, 1, 2, 0, 1, 3, 1, 0, 3});
    std::vector<double> v;
    std::vector<int> t;
    CVLibRoutines::ConvertFromR3Mesh(m.get(), v, t);
    // Triangle (0, 1, 3) runs edge 0 -> 1 in the same direction as (0, 1, 2) and is dropped, while
    // (1, 0, 3) is kept as the second triangle. All four vertices (8 coordinates) are still
    // written.
    EXPECT_EQ(t, (std::vector<int>{0, 1, 2, 1, 0, 3}));
    EXPECT_EQ(v.size(), 8u);
}

TEST(MeshConversion, AfterRemovalsTheKitsCurrentOrderIsWrittenBack)
{
    //  3 ---- 2        collapsing 1 -> 2 into vertex 1 at (1, 0.5) removes
    //  |    / |        vertex 2 (vertex 3 moves into its place) and face 0
    //  |  /   |        (face 1 moves up): left is (0, 1, 3) as ids (0, 1, 2)
    //  0 ---- 1
    auto m = ToMesh({0, 0, 1, 0, 1, 1, 0, 1}, {0, 1, 2, 0, 2, 3});
    // The asserts pin down which edge Edge(1) is before collapsing it, since the expected lists
    // rest on it joining vertices 1 and 2.
    R3MeshEdge* e = m->Edge(1);
    ASSERT_EQ(m->VertexID(m->VertexOnEdge(e, 0)), 1);
    ASSERT_EQ(m->VertexID(m->VertexOnEdge(e, 1)), 2);
    ASSERT_NE(m->CollapseEdge(e, R3Point(1, 0.5, 0)), nullptr);

    std::vector<double> v;
    std::vector<int> t;
    CVLibRoutines::ConvertFromR3Mesh(m.get(), v, t);
    EXPECT_EQ(v, (std::vector<double>{0, 0, 1, 0.5, 0, 1}));
    EXPECT_EQ(t, (std::vector<int>{0, 1, 2}));
}

}  // namespace
