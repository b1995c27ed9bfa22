#include <CVLib.h>
#include <TrianglePP.h>

#include "StitchingMesh.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

typedef std::int64_t Int;

// The points' coordinates as exact integers (every fixture uses whole numbers).
Int X(const std::vector<double>& v, int k)
{
    return std::llround(v[2 * k]);
}
Int Y(const std::vector<double>& v, int k)
{
    return std::llround(v[2 * k + 1]);
}

// Twice the signed area of a, b, c: positive for the triangulation's sense.
Int Orientation(const std::vector<double>& v, int a, int b, int c)
{
    return (X(v, b) - X(v, a)) * (Y(v, c) - Y(v, a)) - (Y(v, b) - Y(v, a)) * (X(v, c) - X(v, a));
}

// Positive when d lies strictly inside the circle through a, b, c (a, b, c positive).
// The terms stay below 2^40 for coordinates up to a few hundred, well inside int64.
Int InCircle(const std::vector<double>& v, int a, int b, int c, int d)
{
    const Int ax = X(v, a) - X(v, d), ay = Y(v, a) - Y(v, d);
    const Int bx = X(v, b) - X(v, d), by = Y(v, b) - Y(v, d);
    const Int cx = X(v, c) - X(v, d), cy = Y(v, c) - Y(v, d);
    return (ax * ax + ay * ay) * (bx * cy - by * cx) - (bx * bx + by * by) * (ax * cy - ay * cx) +
           (cx * cx + cy * cy) * (ax * by - ay * bx);
}

std::vector<int> Triangulate(std::vector<double> points, std::vector<int> triangles = {})
{
    CVLibRoutines::GetDelaunayTriangulation(points, triangles);
    return triangles;
}

// Every triple lies in range and has positive orientation; returns the sum of the
// doubled areas.
Int CheckTriples(const std::vector<double>& points, const std::vector<int>& triangles)
{
    EXPECT_EQ(triangles.size() % 3, 0u);
    const int n = static_cast<int>(points.size() / 2);
    Int doubledArea = 0;
    for (std::size_t i = 0; i + 2 < triangles.size(); i += 3) {
        const int a = triangles[i], b = triangles[i + 1], c = triangles[i + 2];
        EXPECT_TRUE(a >= 0 && a < n && b >= 0 && b < n && c >= 0 && c < n) << "triangle " << i / 3;
        const Int o = Orientation(points, a, b, c);
        EXPECT_GT(o, 0) << "triangle " << i / 3 << ": " << a << " " << b << " " << c;
        doubledArea += o;
    }
    return doubledArea;
}

}  // namespace

TEST(Triangulation, ThreePointsGiveOnePositiveTripleAfterTheEarlierEntries)
{
    // Both orders of the same three points: the triple is turned to positive sense.
    for (const std::vector<double>& points :
         {std::vector<double>{0, 0, 4, 0, 0, 3}, std::vector<double>{0, 0, 0, 3, 4, 0}}) {
        const std::vector<int> triangles = Triangulate(points, {7, 8, 9});
        ASSERT_EQ(triangles.size(), 6u);
        EXPECT_EQ((std::vector<int>{7, 8, 9}), std::vector<int>(triangles.begin(), triangles.begin() + 3));
        EXPECT_EQ((std::multiset<int>{0, 1, 2}), std::multiset<int>(triangles.begin() + 3, triangles.end()));
        EXPECT_EQ(CheckTriples(points, std::vector<int>(triangles.begin() + 3, triangles.end())), 12);
    }
}

TEST(Triangulation, RectangleCornersGiveTwoTrianglesOnOneDiagonal)
{
    const std::vector<double> points = {0, 0, 7, 0, 7, 5, 0, 5};
    const std::vector<int> triangles = Triangulate(points);
    ASSERT_EQ(triangles.size(), 6u);
    EXPECT_EQ(CheckTriples(points, triangles), 2 * 7 * 5);
    std::set<int> first(triangles.begin(), triangles.begin() + 3);
    std::set<int> shared;
    for (int k = 3; k < 6; ++k)
        if (first.count(triangles[k]))
            shared.insert(triangles[k]);
    // The shared diagonal joins opposite corners: 0-2 or 1-3.
    EXPECT_TRUE(shared == (std::set<int>{0, 2}) || shared == (std::set<int>{1, 3}));
}

TEST(Triangulation, OfEqualPointsOnlyTheLowestIndexTakesPart)
{
    // Point 1 repeats as 4 and 6; point 3 repeats as 5 (the lower copy comes first
    // in the list each time, and a copy also sits at the end).
    const std::vector<double> points = {0, 0, 6, 0, 6, 6, 0, 6, 6, 0, 0, 6, 6, 0, 3, 2, 3, 2};
    const std::vector<int> triangles = Triangulate(points);
    CheckTriples(points, triangles);
    const std::set<int> used(triangles.begin(), triangles.end());
    EXPECT_EQ((std::set<int>{0, 1, 2, 3, 7}), used);
    EXPECT_EQ(CheckTriples(points, triangles), 2 * 36);
}

TEST(Triangulation, CollinearOrTooFewDistinctPointsAppendNothingAndPrintNothing)
{
    // clang-format off
    const std::vector<std::vector<double>> cases = {
        {0, 0, 1, 1, 2, 2},             // three on a diagonal
        {0, 0, 5, 0, 2, 0, 9, 0, 1, 0}, // five on a horizontal, unsorted
        {3, 3, 3, 3, 3, 3},             // one distinct point
        {1, 2, 4, 5, 1, 2, 4, 5},       // two distinct points
    };
    // clang-format on
    for (const std::vector<double>& points : cases) {
        testing::internal::CaptureStdout();
        const std::vector<int> triangles = Triangulate(points, {1, 2, 3});
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ((std::vector<int>{1, 2, 3}), triangles);
    }
}

TEST(Triangulation, IsDelaunayAndDeterministicOnRandomPoints)
{
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> coordinate(0, 60);  // small range: many duplicates and co-circular sets
    std::vector<double> points;
    for (int k = 0; k < 600; ++k) {
        points.push_back(coordinate(random));
        points.push_back(coordinate(random));
    }
    const std::vector<int> triangles = Triangulate(points);
    CheckTriples(points, triangles);
    EXPECT_EQ(triangles, Triangulate(points));

    // The points that take part: the lowest index of each distinct position.
    std::set<std::pair<double, double>> seen;
    std::set<int> expectedUsed;
    const int n = static_cast<int>(points.size() / 2);
    for (int k = 0; k < n; ++k)
        if (seen.insert({points[2 * k], points[2 * k + 1]}).second)
            expectedUsed.insert(k);
    EXPECT_EQ(expectedUsed, std::set<int>(triangles.begin(), triangles.end()));

    // No used point lies strictly inside any triangle's circumcircle.
    int violations = 0;
    for (std::size_t i = 0; i < triangles.size(); i += 3)
        for (int d : expectedUsed)
            if (InCircle(points, triangles[i], triangles[i + 1], triangles[i + 2], d) > 0)
                ++violations;
    EXPECT_EQ(violations, 0);
}

TEST(Triangulation, StitchingMeshOfA512Tile)
{
    const std::vector<double> points = StitchingMeshPoints(512, 512, 250, 250, 250);
    ASSERT_EQ(points.size(), 2u * 63500);
    const std::vector<int> triangles = Triangulate(points);
    ASSERT_EQ(triangles.size(), 3u * 125998);
    EXPECT_EQ(CheckTriples(points, triangles), Int(2) * 512 * 512);
    const std::set<int> used(triangles.begin(), triangles.end());
    EXPECT_EQ(used.size(), 63500u);
    EXPECT_EQ(triangles, Triangulate(points));
}

TEST(Triangulation, TriangleAndCornerOrderStayAsTheyWere)
{
    // The tool's images follow the exact order of the triangles and of their corners.
    // These hashes were taken from the layer before its speed-ups; the half-step copy
    // of the integer points goes through the kernel's own predicates, not the integer
    // ones, and must give the same list.
    auto hash = [](const std::vector<int>& corners) {
        std::uint64_t h = 1469598103934665603ull;  // FNV-1a
        for (int c : corners) {
            h ^= static_cast<std::uint32_t>(c);
            h *= 1099511628211ull;
        }
        return h;
    };
    std::mt19937 random(2024);
    std::vector<double> whole, halves, reals;
    for (int k = 0; k < 6000; ++k)
        whole.push_back(static_cast<double>(random() % 61));
    for (double v : whole)
        halves.push_back(v * 0.5 + 0.25);
    for (int k = 0; k < 6000; ++k)
        reals.push_back(random() / 4294967296.0);

    struct Case {
        const char* name;
        std::vector<double> points;
        std::size_t triangles;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {"stitching mesh", StitchingMeshPoints(512, 512, 250, 250, 250), 125998, 0xfe68daa81844be55ull},
        {"integers 0..60", whole, 3968, 0x657ae735177792c7ull},
        {"half steps", halves, 3968, 0x657ae735177792c7ull},
        {"reals in [0, 1)", reals, 5982, 0x73010e8f06c8fefaull},
    };
    for (const Case& c : cases) {
        const std::vector<int> triangles = Triangulate(c.points);
        EXPECT_EQ(triangles.size(), 3 * c.triangles) << c.name;
        EXPECT_EQ(hash(triangles), c.hash) << c.name;
    }
}

TEST(Triangulation, SmallStitchingMeshes)
{
    struct Case {
        int W, H;
        std::size_t points, triangles;
        Int doubledArea;
    };
    // 4 x 3: 10 boundary + 6 grid points; 2 x 2: 4 + 1; 1 x 3: 4 + 0, a quadrilateral
    // that misses two corners of the tile, (0, 0) and (1, 3).
    for (const Case& c : {Case{4, 3, 16, 20, 24}, Case{2, 2, 5, 4, 8}, Case{1, 3, 4, 2, 2}}) {
        const std::vector<double> points = StitchingMeshPoints(c.W, c.H, 250, 250, 250);
        ASSERT_EQ(points.size(), 2 * c.points);
        const std::vector<int> triangles = Triangulate(points);
        EXPECT_EQ(triangles.size(), 3 * c.triangles) << c.W << " x " << c.H;
        EXPECT_EQ(CheckTriples(points, triangles), c.doubledArea);
    }
}

namespace {

// Runs the triangulation with standard output sent to standard error, where the
// death test looks for the message.
void TriangulateWithStdoutOnStderr(std::vector<double> points)
{
    dup2(STDERR_FILENO, STDOUT_FILENO);
    std::vector<int> triangles;
    CVLibRoutines::GetDelaunayTriangulation(points, triangles);
    std::fprintf(stderr, "returned\n");
    std::exit(0);
}

}  // namespace

TEST(TriangulationDeathTest, FewerThanThreePointsEndTheProcessWithStatusOne)
{
    for (const std::vector<double>& points :
         {std::vector<double>{}, std::vector<double>{1, 1}, std::vector<double>{0, 0, 5, 5}}) {
        EXPECT_EXIT(TriangulateWithStdoutOnStderr(points), testing::ExitedWithCode(1),
                    "^Error:  Input must have at least three input vertices\\.\n$")
            << points.size() / 2 << " points";
    }
}

TEST(TriangulationDeathTest, ThreeEqualPointsDoNotStop)
{
    EXPECT_EXIT(TriangulateWithStdoutOnStderr({2, 2, 2, 2, 2, 2}), testing::ExitedWithCode(0), "^returned\n$");
}

namespace {

// Address space in use by this process, in bytes.
rlim_t AddressSpaceInUse()
{
    unsigned long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%lu", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

void TriangulateUnderTightMemory()
{
    dup2(STDERR_FILENO, STDOUT_FILENO);
    std::vector<tpp::Delaunay::Point> points;
    for (int k = 0; k < 1000000; ++k)
        points.push_back(tpp::Delaunay::Point(k % 1000, k / 1000));
    tpp::Delaunay delaunay(points);
    // Room for a few small allocations, far less than the triangulation's work lists.
    const rlim_t limit = AddressSpaceInUse() + (2u << 20);
    const rlimit tight = {limit, limit};
    setrlimit(RLIMIT_AS, &tight);
    delaunay.Triangulate("vzQ");
    std::fprintf(stderr, "returned\n");
    std::exit(0);
}

}  // namespace

TEST(TriangulationDeathTest, MemoryRunningOutEndsTheProcessWithStatusOne)
{
#if defined(__SANITIZE_ADDRESS__)
    // The address space cap leaves no room for the sanitizer's shadow memory.
    GTEST_SKIP() << "needs a capped address space, which AddressSanitizer cannot run in";
#endif
    EXPECT_EXIT(TriangulateUnderTightMemory(), testing::ExitedWithCode(1), "^Error:  Out of memory\\.\n$");
}
