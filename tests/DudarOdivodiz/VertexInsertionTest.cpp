#include <CVLib.h>

#include <ChildProcess.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Points = std::vector<double>;
using Triangles = std::vector<int>;

// Runs `body` in a forked child with standard output and error sent to files;
// reports how the child ended and what it wrote.
ChildResult RunInChild(const std::function<void()>& body)
{
    ScratchDir scratch;
    const std::string outPath = scratch.file("out"), errPath = scratch.file("err");
    std::fflush(stdout);
    std::fflush(stderr);
    ChildResult result;
    pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen(outPath.c_str(), "w", stdout) || !std::freopen(errPath.c_str(), "w", stderr))
            _exit(127);
        body();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exited = WIFEXITED(status);
    result.exitStatus = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.out = ReadFileBytes(outPath);
    result.err = ReadFileBytes(errPath);
    return result;
}

TEST(VertexInsertion, CheckInTriangleCases)
{
    struct Case {
        const char* name;
        double ax, ay, bx, by, cx, cy, px, py;
        bool inside;
    };
    const Case cases[] = {
        {"interior", 0, 0, 10, 0, 0, 10, 2, 3, true},
        {"outside beyond the hypotenuse", 0, 0, 10, 0, 0, 10, 6, 6, false},
        {"outside behind A", 0, 0, 10, 0, 0, 10, -1, 1, false},
        {"on a corner", 0, 0, 10, 0, 0, 10, 10, 0, true},
        {"on the edge BC", 0, 0, 10, 0, 0, 10, 5, 5, true},
        {"on the edge AB", 0, 0, 10, 0, 0, 10, 4, 0, true},
        {"zero denominator: collinear corners", 0, 0, 5, 5, 10, 10, 5, 5, false},
        {"zero denominator: one point", 3, 3, 3, 3, 3, 3, 3, 3, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CVLibRoutines::CheckInTriangle(c.ax, c.ay, c.bx, c.by, c.cx, c.cy, c.px, c.py), c.inside) << c.name;
        // The other winding from the same first corner.
        EXPECT_EQ(CVLibRoutines::CheckInTriangle(c.ax, c.ay, c.cx, c.cy, c.bx, c.by, c.px, c.py), c.inside)
            << c.name << " (A, C, B)";
    }
}

TEST(VertexInsertion, DistanceToEdgeCases)
{
    struct Case {
        const char* name;
        double ax, ay, bx, by, px, py, distance;
    };
    const Case cases[] = {
        {"projection inside", 0, 0, 10, 0, 4, 3, 3},
        {"projection before A", 0, 0, 10, 0, -3, 4, 5},
        {"projection beyond B", 0, 0, 10, 0, 13, -4, 5},
        {"on the segment", 0, 0, 10, 10, 5, 5, 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(CVLibRoutines::DistanceToEdge(c.ax, c.ay, c.bx, c.by, c.px, c.py), c.distance) << c.name;
    EXPECT_TRUE(std::isnan(CVLibRoutines::DistanceToEdge(2, 2, 2, 2, 5, 6)));  // zero-length segment
}

// The mesh of the worked examples: 0 (0, 0), 1 (0, 50), 2 (100, 0), 3 (100, 50)
// on a 100 x 50 image, split along the diagonal 0-3.
const Triangles kTwoTriangles{0, 1, 3, 0, 3, 2};
Points Square(double px, double py)
{
    return {0, 0, 0, 50, 100, 0, 100, 50, px, py};
}

TEST(VertexInsertion, AddVertexWorkedExamples)
{
    struct Case {
        const char* name;
        double px, py, threshold;
        Triangles triangles;
        double movedX, movedY;
    };
    const Case cases[] = {
        {"on the shared diagonal: two into four", 50, 25, 5, {0, 1, 4, 1, 3, 4, 3, 2, 4, 2, 0, 4}, 50, 25},
        {"interior edge far beyond the threshold", 70, 20, 5, {0, 2, 4, 2, 3, 4, 3, 1, 4, 1, 0, 4}, 70, 20},
        {"border edge beyond the threshold: three", 10, 30, 5, {0, 3, 2, 0, 3, 4, 3, 1, 4, 1, 0, 4}, 10, 30},
        {"distance equal to the threshold: no snap", 10, 30, 10, {0, 3, 2, 0, 3, 4, 3, 1, 4, 1, 0, 4}, 10, 30},
        {"nearer than the threshold: snapped, two", 10, 30, 15, {0, 3, 2, 0, 3, 4, 3, 1, 4}, 0, 30},
        {"on the right border, third candidate", 100, 25, 30, {0, 1, 3, 3, 0, 4, 0, 2, 4}, 100, 25},
        {"equal distances: earlier candidate wins", 10, 40, 5, {0, 3, 2, 0, 3, 4, 3, 1, 4, 1, 0, 4}, 10, 40},
        {"no threshold: zero-area third triangle", 0, 30, 0, {0, 3, 2, 0, 3, 4, 3, 1, 4, 1, 0, 4}, 0, 30},
    };
    for (const Case& c : cases) {
        Triangles triangles = kTwoTriangles;
        Points vertices = Square(c.px, c.py);
        CVLibRoutines::AddVertexToTriangles(4, triangles, vertices, c.threshold, 100, 50);
        EXPECT_EQ(triangles, c.triangles) << c.name;
        Points expected = Square(c.movedX, c.movedY);
        EXPECT_EQ(vertices, expected) << c.name;
    }
}

// A point lying exactly on a border edge, which the barycentric test rounds out
// of its triangle (u + v comes out a rounding step above 1), is still inserted.
TEST(VertexInsertion, PointExactlyOnAnEdgeThatRoundingPutsOutside)
{
    Points vertices{433, 161, 342, 0, 478, 0, 413.33855014974017, 0};
    ASSERT_FALSE(CVLibRoutines::CheckInTriangle(433, 161, 342, 0, 478, 0, 413.33855014974017, 0));
    Triangles triangles{0, 1, 2};
    CVLibRoutines::AddVertexToTriangles(3, triangles, vertices, 5, 512, 512);
    // Nearest edge 1-2 on y = 0 at distance 0: the snap case, two triangles.
    EXPECT_EQ(triangles, (Triangles{1, 0, 3, 0, 2, 3}));
    EXPECT_EQ(vertices[7], 0.0);
}

// Random points snapped to the border and inserted one by one, as the feature
// mesh does: every point finds its triangle (points on the border included) and
// becomes a corner. (Splits of non-convex pairs may fold the mesh: no area check.)
TEST(VertexInsertion, IncrementalMeshOverSnappedRandomPoints)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(1, 511);
    Points vertices;
    for (int i = 0; i < 300; ++i)
        vertices.push_back(coordinate(random));
    CVLibRoutines::ProjectToBoundaryVertices(vertices, 512, 512, 2);
    const int n = int(vertices.size() / 2);
    // The four corners were appended last: (0, 0), (0, H), (W, 0), (W, H).
    const int c1 = n - 4, c2 = n - 3, c3 = n - 2, c4 = n - 1;
    ASSERT_EQ(vertices[2 * c4], 512);
    Triangles triangles{c1, c2, c4, c1, c4, c3};
    for (int i = 0; i < n - 4; ++i)
        CVLibRoutines::AddVertexToTriangles(i, triangles, vertices, 1, 512, 512);
    std::vector<bool> used(size_t(n), false);
    for (int v : triangles)
        used[size_t(v)] = true;
    EXPECT_EQ(std::count(used.begin(), used.end(), false), 0);
}

TEST(VertexInsertion, StopsWithoutAContainingTriangle)
{
    ChildResult r = RunInChild([] {
        Triangles triangles = kTwoTriangles;
        Points vertices = Square(120, 25);
        CVLibRoutines::AddVertexToTriangles(4, triangles, vertices, 5, 100, 50);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.out, "e1=-1 e2=-1 tri=-1\n");
    EXPECT_EQ(r.err, "CVLib:445: AddVertexToTriangles: precondition failed: edgeV1>=0 && edgeV2>=0 && inTriangle>=0\n");
}

TEST(VertexInsertion, StopsWhenAnInteriorEdgeHasNoNeighbour)
{
    // Only the lower-left triangle: its diagonal 0-3 is interior but unshared.
    ChildResult r = RunInChild([] {
        Triangles triangles{0, 1, 3};
        Points vertices = Square(40, 25);
        CVLibRoutines::AddVertexToTriangles(4, triangles, vertices, 5, 100, 50);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "CVLib:475: AddVertexToTriangles: precondition failed: adjTriangle>=0\n");
}

}  // namespace
