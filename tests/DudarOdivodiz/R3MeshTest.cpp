/*
 * Tests the triangle mesh kit's face creation and edge collapse against a structural checker that
 * cross-checks ids, edge ends, vertex edge lists and face sides. Meshes are built from flat x, y
 * lists and index triples, then faces are added or edges collapsed. Each test compares counts,
 * positions, edge values and the checker's verdict. An accepted collapse must lower the counts by
 * fixed amounts, and a refused one must change nothing. A random run over a Delaunay mesh repeats
 * this many times while also watching the Euler characteristic and per-edge tags.
 */
#include <gtest/gtest.h>

#include <CVLib.h>
#include <R3Mesh.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Every structural promise of the kit; "" when all hold, else the first broken one.
std::string CheckMesh(const R3Mesh& m)
{
    // The three sets let later passes test membership by pointer, so an element that is gone from
    // the lists but still referenced elsewhere is caught.
    std::ostringstream why;
    std::set<const R3MeshVertex*> vs;
    std::set<const R3MeshEdge*> es;
    std::set<const R3MeshFace*> fs;
    for (int i = 0; i < m.NVertices(); ++i) {
        // Ids must equal list positions, so a removal that leaves a gap or a stale id shows up
        // here first.
        if (m.VertexID(m.Vertex(i)) != i)
            return (why << "vertex " << i << " has id " << m.VertexID(m.Vertex(i)), why.str());
        vs.insert(m.Vertex(i));
    }
    for (int i = 0; i < m.NEdges(); ++i) {
        if (m.EdgeID(m.Edge(i)) != i)
            return (why << "edge " << i << " has id " << m.EdgeID(m.Edge(i)), why.str());
        es.insert(m.Edge(i));
    }
    for (int i = 0; i < m.NFaces(); ++i) {
        if (m.FaceID(m.Face(i)) != i)
            return (why << "face " << i << " has id " << m.FaceID(m.Face(i)), why.str());
        fs.insert(m.Face(i));
    }

    // Unordered end pairs: minmax makes 0-1 and 1-0 the same key, so two edges between the same
    // vertices are caught whichever way each runs.
    std::set<std::pair<const R3MeshVertex*, const R3MeshVertex*>> pairs;
    for (const R3MeshEdge* e : es) {
        const R3MeshVertex* a = m.VertexOnEdge(e, 0);
        const R3MeshVertex* b = m.VertexOnEdge(e, 1);
        if (!vs.count(a) || !vs.count(b) || a == b)
            return (why << "edge " << m.EdgeID(e) << " has a missing or repeated end", why.str());
        if (!pairs.insert(std::minmax(a, b)).second)
            return (why << "edge " << m.EdgeID(e) << " doubles another edge", why.str());
        for (const R3MeshVertex* end : {a, b}) {
            // Each edge must appear exactly once in each end's edge list; zero means it was
            // dropped, two means it was added twice.
            int seen = 0;
            for (int k = 0; k < m.VertexValence(end); ++k)
                seen += m.EdgeOnVertex(end, k) == e;
            if (seen != 1)
                return (why << "edge " << m.EdgeID(e) << " listed " << seen << " times at an end", why.str());
        }
        for (int k = 0; k < 2; ++k) {
            const R3MeshFace* f = m.FaceOnEdge(e, k);
            // A null face slot is an open side of the edge and is allowed.
            if (!f)
                continue;
            if (!fs.count(f))
                return (why << "edge " << m.EdgeID(e) << " refers to a removed face", why.str());
            bool found = false;  // f must run along e from end k to end 1-k
            for (int j = 0; j < 3; ++j)
                found |= m.EdgeOnFace(f, j) == e && m.VertexOnFace(f, j) == m.VertexOnEdge(e, k);
            if (!found)
                return (why << "edge " << m.EdgeID(e) << " slot " << k << " holds a face not on that side", why.str());
        }
    }
    // Reverse check: every edge a vertex lists must still exist and must have that vertex as one
    // of its ends.
    for (const R3MeshVertex* v : vs)
        for (int k = 0; k < m.VertexValence(v); ++k) {
            const R3MeshEdge* e = m.EdgeOnVertex(v, k);
            if (!es.count(e) || (m.VertexOnEdge(e, 0) != v && m.VertexOnEdge(e, 1) != v))
                return (why << "vertex " << m.VertexID(v) << " lists a foreign or removed edge", why.str());
        }
    for (const R3MeshFace* f : fs)
        for (int j = 0; j < 3; ++j) {
            const R3MeshVertex* from = m.VertexOnFace(f, j);
            // Side j runs from corner j to the next corner, wrapping, so side 2 runs from corner 2
            // back to corner 0.
            const R3MeshVertex* to = m.VertexOnFace(f, (j + 1) % 3);
            const R3MeshEdge* e = m.EdgeOnFace(f, j);
            if (!vs.count(from) || from == to)
                return (why << "face " << m.FaceID(f) << " has a missing or repeated corner", why.str());
            if (!es.count(e))
                return (why << "face " << m.FaceID(f) << " refers to a removed edge", why.str());
            // The slot is whichever end equals from; if neither does, slot 1 is taken and the test
            // below fails on it, so such a side is still reported.
            const int slot = m.VertexOnEdge(e, 0) == from ? 0 : 1;
            if (m.VertexOnEdge(e, slot) != from || m.VertexOnEdge(e, 1 - slot) != to || m.FaceOnEdge(e, slot) != f)
                return (why << "face " << m.FaceID(f) << " side " << j << " is not linked back", why.str());
        }
    return "";
}

std::unique_ptr<R3Mesh> MakeMesh(std::vector<double> vertices, std::vector<int> triangles)
{
    // The unique_ptr takes the pointer the conversion returns, so each test deletes its mesh on
    // exit.
    return std::unique_ptr<R3Mesh>(CVLibRoutines::ConvertToR3Mesh(vertices, triangles));
}

std::pair<int, int> EndIds(const R3Mesh& m, int edge)
{
    // Ends are returned as end 0 then end 1, so tests can check an edge's direction as well as its
    // vertices.
    return {m.VertexID(m.VertexOnEdge(m.Edge(edge), 0)), m.VertexID(m.VertexOnEdge(m.Edge(edge), 1))};
}

//   3 ---- 2
//   | \  1 |      a unit square split along 0-2, both faces
//   |  0 \ |      running the same way round
//   0 ---- 1
const std::vector<double> kSquare = {0, 0, 1, 0, 1, 1, 0, 1};
const std::vector<int> kSquareFaces = {0, 1, 2, 0, 2, 3};

TEST(R3Mesh, FacesCreateTheirMissingEdgesInCornerOrder)
{
    auto m = MakeMesh(kSquare, kSquareFaces);
    ASSERT_EQ(m->NFaces(), 2);
    // Five edges: the four sides plus one diagonal, which the second face reuses instead of
    // doubling.
    ASSERT_EQ(m->NEdges(), 5);
    // Face (0,1,2): 0-1, 1-2, 2-0; face (0,2,3) finds 2-0 and adds 2-3, 3-0.
    const std::vector<std::pair<int, int>> expected = {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 0}};
    for (int e = 0; e < 5; ++e)
        EXPECT_EQ(EndIds(*m, e), expected[static_cast<size_t>(e)]) << "edge " << e;
    // The shared edge carries the first face on its own side and the second opposite.
    EXPECT_EQ(m->FaceOnEdge(m->Edge(2), 0), m->Face(0));
    EXPECT_EQ(m->FaceOnEdge(m->Edge(2), 1), m->Face(1));
    // Face 1's sides in order: 0-2 is edge 2, 2-3 is edge 3, 3-0 is edge 4.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(m->EdgeOnFace(m->Face(1), k), m->Edge(std::vector<int>{2, 3, 4}[static_cast<size_t>(k)]));
    EXPECT_EQ(CheckMesh(*m), "");
}

TEST(R3Mesh, RefusesAFaceThatRepeatsAnEdgeDirectionAndChangesNothing)
{
    struct Case {
        const char* what;
        std::vector<int> faces;
    } cases[] = {
        {"same direction along 0-1", {0, 1, 2, 0, 1, 3}},
        {"same direction along 2-0", {0, 1, 2, 2, 0, 3}},
        {"a third face on 0-2", {0, 1, 2, 0, 2, 3, 2, 0, 4}},
    };
    for (const Case& c : cases) {
        // Every triple but the last is built up front; the last is then offered through CreateFace
        // so its refusal can be watched.
        std::vector<int> accepted(c.faces.begin(), c.faces.end() - 3);
        // The fifth point (2,2) gives the third case its vertex 4.
        auto m = MakeMesh({0, 0, 1, 0, 1, 1, 0, 1, 2, 2}, accepted);
        const int edges = m->NEdges(), faces = m->NFaces();
        const auto& t = c.faces;
        const size_t n = t.size();
        // A null result is the refusal; the checks after it require the counts unchanged, with no
        // half-made edge left behind.
        EXPECT_EQ(m->CreateFace(m->Vertex(t[n - 3]), m->Vertex(t[n - 2]), m->Vertex(t[n - 1])), nullptr) << c.what;
        EXPECT_EQ(m->NEdges(), edges) << c.what << ": a refused face leaves no new edge";
        EXPECT_EQ(m->NFaces(), faces) << c.what;
        EXPECT_EQ(CheckMesh(*m), "") << c.what;
    }
}

TEST(R3Mesh, CollapseOfALoneTriangleEdgeKeepsEndZeroAndTheOtherSide)
{
    // Edge 0 runs 0 -> 1; its side edge at end 1 is 1-2, which goes; 2-0 stays.
    auto m = MakeMesh({0, 0, 4, 0, 0, 3}, {0, 1, 2});
    // Edge 2 is the 2-0 side that should survive, so its value must still be there after the
    // collapse.
    m->SetEdgeValue(m->Edge(2), 42.0);
    R3MeshVertex* end0 = m->VertexOnEdge(m->Edge(0), 0);
    // The given point becomes the survivor's position: (2,0), midway along the 4-long edge from
    // (0,0) to (4,0).
    R3MeshVertex* survivor = m->CollapseEdge(m->Edge(0), R3Point(2, 0, 0));
    ASSERT_EQ(survivor, end0);
    EXPECT_EQ(m->NVertices(), 2);
    EXPECT_EQ(m->NEdges(), 1);
    EXPECT_EQ(m->NFaces(), 0);
    EXPECT_EQ(m->VertexPosition(survivor).X(), 2.0);
    EXPECT_EQ(m->VertexPosition(survivor).Y(), 0.0);
    EXPECT_EQ(EndIds(*m, 0), std::make_pair(1, 0));  // the old 2-0, vertex 2 now at index 1
    EXPECT_EQ(m->EdgeValue(m->Edge(0)), 42.0);
    EXPECT_EQ(CheckMesh(*m), "");

    // The last edge has no face: collapsing it leaves a single vertex.
    ASSERT_NE(m->CollapseEdge(m->Edge(0), m->EdgeMidpoint(m->Edge(0))), nullptr);
    EXPECT_EQ(m->NVertices(), 1);
    EXPECT_EQ(m->NEdges(), 0);
    // The last edge runs from (2,0) to (0,3), so its midpoint is (1, 1.5).
    EXPECT_EQ(m->VertexPosition(m->Vertex(0)).X(), 0.5 * (0 + 2));
    EXPECT_EQ(m->VertexPosition(m->Vertex(0)).Y(), 0.5 * (3 + 0));
    EXPECT_EQ(CheckMesh(*m), "");
}

TEST(R3Mesh, RefusedCollapseWhenTheEndsShareANeighbourBesidesTheApexes)
{
    // A B D, B C D, C A D: A and B both neighbour C, which is no apex of A-B.
    auto m = MakeMesh({0, 0, 1, 0, 0.5, 10, 0.5, 5}, {0, 1, 3, 1, 2, 3, 2, 0, 3});
    // Tagging each edge with its index lets the loop below confirm that the refusal left every
    // value in place.
    for (int i = 0; i < m->NEdges(); ++i)
        m->SetEdgeValue(m->Edge(i), i);
    // A-B has only the face A B D, so D is its one apex; C also neighbours both ends, which forces
    // the refusal.
    EXPECT_EQ(m->CollapseEdge(m->Edge(0), m->EdgeMidpoint(m->Edge(0))), nullptr);
    EXPECT_EQ(m->NVertices(), 4);
    EXPECT_EQ(m->NEdges(), 6);
    EXPECT_EQ(m->NFaces(), 3);
    for (int i = 0; i < m->NEdges(); ++i)
        EXPECT_EQ(m->EdgeValue(m->Edge(i)), i);
    EXPECT_EQ(m->VertexPosition(m->Vertex(0)).X(), 0.0);
    EXPECT_EQ(m->VertexPosition(m->Vertex(1)).X(), 1.0);
    EXPECT_EQ(CheckMesh(*m), "");

    // C-D has the apexes B and A, which are exactly the shared neighbours.
    R3MeshEdge* cd = m->Edge(4);
    ASSERT_EQ(EndIds(*m, 4), std::make_pair(2, 3));
    // Faces B C D and C A D lie on C-D; both go, D merges into C, and A B D becomes A B C.
    ASSERT_NE(m->CollapseEdge(cd, m->EdgeMidpoint(cd)), nullptr);
    EXPECT_EQ(m->NVertices(), 3);
    EXPECT_EQ(m->NFaces(), 1);  // A B D became A B C
    EXPECT_EQ(m->NEdges(), 3);
    EXPECT_EQ(CheckMesh(*m), "");
    std::vector<double> v;
    std::vector<int> t;
    CVLibRoutines::ConvertFromR3Mesh(m.get(), v, t);
    EXPECT_EQ(t, (std::vector<int>{0, 1, 2}));
    // The survivor sits midway between (0.5,10) and (0.5,5), at (0.5, 7.5).
    EXPECT_EQ(v, (std::vector<double>{0, 0, 1, 0, 0.5, 7.5}));
}

TEST(R3Mesh, InteriorCollapseHandsTheOuterFacesToTheSurvivingSideEdges)
{
    //        3 ----- 2
    //       / \     / \       centre 0, ring 1..6 counter-clockwise,
    //      4 --- 0 --- 1       faces (0, k, k+1)
    //       \ /     \ /
    //        5 ----- 6
    std::vector<double> v = {0, 0};
    std::vector<int> t;
    const double ring[6][2] = {{2, 0}, {1, 1.7}, {-1, 1.7}, {-2, 0}, {-1, -1.7}, {1, -1.7}};
    for (const auto& p : ring) {
        v.push_back(p[0]);
        v.push_back(p[1]);
    }
    // Face k is (0, k+1, k+2), wrapping so the last face is (0, 6, 1).
    for (int k = 0; k < 6; ++k) {
        t.insert(t.end(), {0, 1 + k, 1 + (k + 1) % 6});
    }
    auto m = MakeMesh(v, t);
    ASSERT_EQ(m->NFaces(), 6);
    ASSERT_EQ(EndIds(*m, 1), std::make_pair(1, 2));  // a ring edge: one face
    ASSERT_EQ(EndIds(*m, 0), std::make_pair(0, 1));  // a spoke: two faces

    // Spoke 0 -> 1: the centre survives at ring vertex 1's place; faces (0,1,2)
    // and (0,6,1) go, the fan keeps four faces, every one still running the
    // same way round.
    ASSERT_NE(m->CollapseEdge(m->Edge(0), R3Point(2, 0, 0)), nullptr);
    // Traced: 7 vertices lose one; 6 faces lose the two on the spoke; 12 edges lose the spoke plus
    // one side from each removed face, leaving 9.
    EXPECT_EQ(m->NVertices(), 6);
    EXPECT_EQ(m->NFaces(), 4);
    EXPECT_EQ(m->NEdges(), 9);
    EXPECT_EQ(CheckMesh(*m), "");
    for (int f = 0; f < m->NFaces(); ++f) {
        const R3Point& a = m->VertexPosition(m->VertexOnFace(m->Face(f), 0));
        const R3Point& b = m->VertexPosition(m->VertexOnFace(m->Face(f), 1));
        const R3Point& c = m->VertexPosition(m->VertexOnFace(m->Face(f), 2));
        // This is twice the signed area; positive means counter-clockwise, the sense of the fan
        // before the collapse, so moving the centre to (2,0) flipped no face.
        EXPECT_GT((b.X() - a.X()) * (c.Y() - a.Y()) - (b.Y() - a.Y()) * (c.X() - a.X()), 0.0) << "face " << f;
    }
}

TEST(R3Mesh, InvariantsHoldOverHundredsOfCollapsesOfADelaunayMesh)
{
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> coord(0.0, 100.0);
    std::vector<double> v;
    for (int i = 0; i < 2 * 400; ++i)  // 400 points
        v.push_back(coord(rng));
    std::vector<int> t;
    CVLibRoutines::GetDelaunayTriangulation(v, t);
    auto m = MakeMesh(v, t);
    // Three indices per triangle, so every triangle of the triangulation became a face.
    ASSERT_EQ(m->NFaces() * 3, static_cast<int>(t.size()));
    ASSERT_EQ(CheckMesh(*m), "");

    // Each edge carries a tag of its own; the kit must keep tags with their edges.
    for (int i = 0; i < m->NEdges(); ++i)
        m->SetEdgeValue(m->Edge(i), i);
    // Each accepted collapse removes one vertex, one edge, and as many faces as further edges, so
    // V - E + F must not change.
    const int euler = m->NVertices() - m->NEdges() + m->NFaces();

    int collapses = 0, refusals = 0;
    // The step cap bounds the run; it also stops early once no edge is left.
    for (int step = 0; step < 20000 && m->NEdges() > 0; ++step) {
        // The modulo keeps the random index inside the current edge count as it shrinks.
        R3MeshEdge* e = m->Edge(static_cast<int>(rng() % static_cast<unsigned>(m->NEdges())));
        const int before[3] = {m->NVertices(), m->NEdges(), m->NFaces()};
        // The face slots are read before the collapse, because the edge is gone afterwards.
        const bool hadTwoFaces = m->FaceOnEdge(e, 0) && m->FaceOnEdge(e, 1);
        const bool hadNoFace = !m->FaceOnEdge(e, 0) && !m->FaceOnEdge(e, 1);
        if (!m->CollapseEdge(e, m->EdgeMidpoint(e))) {
            ++refusals;
            EXPECT_EQ(m->NVertices(), before[0]);
            EXPECT_EQ(m->NEdges(), before[1]);
            EXPECT_EQ(m->NFaces(), before[2]);
            continue;
        }
        ++collapses;
        // Each face on the edge goes and takes one of its other sides with it: two faces cost two
        // faces and three edges, one face costs one face and two edges, none costs only the edge.
        const int lostFaces = hadTwoFaces ? 2 : hadNoFace ? 0 : 1;
        ASSERT_EQ(m->NVertices(), before[0] - 1) << "collapse " << collapses;
        ASSERT_EQ(m->NFaces(), before[2] - lostFaces) << "collapse " << collapses;
        ASSERT_EQ(m->NEdges(), before[1] - 1 - lostFaces) << "collapse " << collapses;
        ASSERT_EQ(m->NVertices() - m->NEdges() + m->NFaces(), euler) << "collapse " << collapses;
        const std::string why = CheckMesh(*m);
        ASSERT_EQ(why, "") << "after collapse " << collapses;
        std::set<double> tags;
        for (int i = 0; i < m->NEdges(); ++i)
            tags.insert(m->EdgeValue(m->Edge(i)));
        // The tags started distinct, so fewer distinct tags than edges means an edge took
        // another's tag.
        ASSERT_EQ(static_cast<int>(tags.size()), m->NEdges()) << "a tag was changed or copied";
    }
    EXPECT_GE(collapses, 300) << m->NVertices() << " vertices, " << m->NEdges() << " edges, " << m->NFaces()
                              << " faces, " << refusals << " refusals";
    EXPECT_GT(refusals, 0);  // the run must also have met the refusal path
}

}  // namespace
