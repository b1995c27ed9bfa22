#include <CVLib.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using Points = std::vector<double>;

TEST(BorderVertices, ProjectToBoundaryWorkedExamples)
{
    struct Case {
        const char* name;
        double width, height, minDistance;
        Points in, out;
    };
    // clang-format off
    const Case cases[] = {
        {"empty list: the four corners", 100, 50, 10, {}, {0, 0, 0, 50, 100, 0, 100, 50}},
        // Snap distance min(40, 4, 2) = 2.
        {"snap distance is the smallest", 100, 50, 10, {98, 20, 98.5, 30},
         {98, 20, 100, 30, 0, 0, 0, 50, 100, 0, 100, 50}},
        // Snap distance 4 from here on.
        {"one point per left slot", 100, 100, 1, {1, 10.2, 1.5, 10.7, 1, 20, 1.5, 20.5},
         {0, 10.2, 0, 20, 0, 20.5, 0, 0, 0, 100, 100, 0, 100, 100}},
        {"near corner snaps onto it", 100, 100, 1, {99, 99}, {100, 100, 0, 0, 0, 100, 100, 0}},
        {"corner held by a point is not appended", 100, 100, 1, {2, 2.5, 50, 50},
         {0, 0, 50, 50, 0, 100, 100, 0, 100, 100}},
        {"slots stay claimed by removed points", 100, 100, 1, {2, 3, 1, 3.5, 2, 4},
         {0, 0, 0, 100, 100, 0, 100, 100}},
        {"no snap distance: only corners added", 100, 100, 0, {1, 1, 99, 50},
         {1, 1, 99, 50, 0, 0, 0, 100, 100, 0, 100, 100}},
    };
    // clang-format on
    for (const Case& c : cases) {
        Points v = c.in;
        CVLibRoutines::ProjectToBoundaryVertices(v, c.width, c.height, c.minDistance);
        EXPECT_EQ(v, c.out) << c.name;
    }
}

// Sides far too long for a record of every slot (a 1e15-pixel side alone would
// need 125 TB of flags): the routine still returns the snapped points, a taken
// slot far along an edge still removes the later point in it.
TEST(BorderVertices, ProjectToBoundaryOnHugeSides)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double width, height;
        Points in, out;
    };
    // minDistance 1 throughout: snap distance 4.
    // clang-format off
    const Case cases[] = {
        {"1e300 x 1e300", 1e300, 1e300, {1, 1e299, 2, 1e299, 0.5, 2, 1e300, 7e299},
         {0, 1e299, 0, 0, 1e300, 7e299, 0, 1e300, 1e300, 0, 1e300, 1e300}},
        {"1e15 wide", 1e15, 100, {1, 5, 1e15 - 1, 98}, {0, 5, 1e15, 100, 0, 0, 0, 100, 1e15, 0}},
        {"infinitely wide", inf, 100, {3, 5, inf, 50}, {0, 5, inf, 50, 0, 0, 0, 100, inf, 0, inf, 100}},
    };
    // clang-format on
    for (const Case& c : cases) {
        Points v = c.in;
        CVLibRoutines::ProjectToBoundaryVertices(v, c.width, c.height, 1);
        EXPECT_EQ(v, c.out) << c.name;
    }
}

TEST(BorderVertices, ProjectToBoundaryStopsOnAPointOutsideTheImage)
{
    const std::string report =
        "CVLib:262: ProjectToBoundaryVertices: precondition failed: vx>=0 && vx<=width && vy>=0 && vy<=height";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Points& bad : {Points{100.5, 10}, Points{50, 50, 10, -0.1}, Points{nan, 5}}) {
        EXPECT_EXIT(
            {
                Points v = bad;
                CVLibRoutines::ProjectToBoundaryVertices(v, 100, 100, 1);
            },
            testing::ExitedWithCode(3), report);
    }
}

TEST(BorderVertices, AddBoundaryWorkedExamples)
{
    struct Case {
        const char* name;
        double minDistance;
        Points in, out;
        std::vector<int> corners;
    };
    // All on width 10, height 8.
    // clang-format off
    const Case cases[] = {
        {"empty list", 1, {}, {0, 0, 0, 8, 10, 0, 10, 8}, {0, 1, 2, 3}},
        {"single point", 2, {5, 4}, {5, 4, 0, 0, 0, 8, 5, 0, 5, 8, 10, 0, 10, 8, 0, 4, 10, 4}, {1, 2, 5, 6}},
        {"point near a border sample removed", 2, {5, 0.5, 6, 4},
         {6, 4, 0, 0, 0, 8, 5, 0, 5, 8, 6, 0, 6, 8, 10, 0, 10, 8, 0, 4, 10, 4},
         {1, 2, 7, 8}},
        // x entries 0, 0.4, 3, 3.2, 10 thin to 0, 3.2, 10; y entries 0, 4, 4, 4, 8 to 0, 4, 8.
        // (0.4, 4) lies 0.4 from the sample (0, 4) and goes.
        {"thinning keeps the later of two close entries", 1, {0.4, 4, 3, 4, 3.2, 4},
         {3, 4, 3.2, 4, 0, 0, 0, 8, 3.2, 0, 3.2, 8, 10, 0, 10, 8, 0, 4, 10, 4},
         {2, 3, 6, 7}},
        // x entries 0, 9.8, 10 thin to 0, 10: the last entry stays.
        {"thinning never removes the last entry", 1, {9.8, 4},
         {0, 0, 0, 8, 10, 0, 10, 8, 0, 4, 10, 4},
         {0, 1, 2, 3}},
    };
    // clang-format on
    for (const Case& c : cases) {
        Points v = c.in;
        std::vector<int> corners{42};
        CVLibRoutines::AddBoundaryVertices(v, corners, 10, 8, c.minDistance);
        EXPECT_EQ(v, c.out) << c.name;
        std::vector<int> expected{42};
        expected.insert(expected.end(), c.corners.begin(), c.corners.end());
        EXPECT_EQ(corners, expected) << c.name;
    }
}

TEST(BorderVertices, GetRidOfRedundantRemovesOnlyStrictlyCloserPoints)
{
    // Samples: (0|5|10, 0), (0|5|10, 8), (0|10, 0), (0|10, 8).
    const std::vector<double> xCoords{0, 5, 10};
    const std::vector<double> yCoords{0, 8};
    Points v{5,   2,     // exactly the radius from (5, 0): kept
             5,   1.9,   // closer: removed
             2,   4,     // far from every sample (no (0, 4) sample): kept
             9,   7,     // near (10, 8): removed
             8.5, 1.5};  // sqrt(4.5) from (10, 0): kept
    CVLibRoutines::GetRidOfRedundant(v, xCoords, yCoords, 10, 8, 2);
    EXPECT_EQ(v, (Points{5, 2, 2, 4, 8.5, 1.5}));
}

}  // namespace
