#include <DartThrowing.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// Distance on the square [-1, 1]^2 with opposite edges glued together.
double WrappedDistance(const Vec2& a, const Vec2& b)
{
    double dx = std::fabs(double(a.x) - b.x), dy = std::fabs(double(a.y) - b.y);
    dx = std::min(dx, 2 - dx);
    dy = std::min(dy, 2 - dy);
    return std::sqrt(dx * dx + dy * dy);
}

double PlainDistance(const Vec2& a, const Vec2& b)
{
    return std::hypot(double(a.x) - b.x, double(a.y) - b.y);
}

// The smallest distance between a point from index `from` on and any other point.
double SmallestSpacing(const std::vector<Vec2>& pts, std::size_t from, double (*dist)(const Vec2&, const Vec2&))
{
    double smallest = 1e9;
    for (std::size_t i = from; i < pts.size(); ++i)
        for (std::size_t j = 0; j < pts.size(); ++j)
            if (j != i)
                smallest = std::min(smallest, dist(pts[i], pts[j]));
    return smallest;
}

TEST(DartThrowing, TiledPointsKeepTwoRadiiAcrossTheWrapAndStayInTheSquare)
{
    const float radius = 0.1f;
    DartThrowing sampler(radius, true, 50, 10);
    sampler.seed(12345);
    // Two seeds closer than the spacing: added as they are.
    sampler.addPoint(Vec2(0.3f, -0.2f));
    sampler.addPoint(Vec2(0.31f, -0.2f));
    sampler.addPoint(Vec2(0.999f, 0.999f));
    sampler.complete();

    const std::vector<Vec2>& pts = sampler.points;
    ASSERT_GT(pts.size(), 40u);
    EXPECT_EQ(pts[0].x, 0.3f);
    EXPECT_EQ(pts[1].x, 0.31f);
    EXPECT_EQ(pts[2].y, 0.999f);
    for (const Vec2& p : pts) {
        EXPECT_TRUE(p.x >= -1 && p.x <= 1 && p.y >= -1 && p.y <= 1) << p.x << ", " << p.y;
    }
    // Single-precision coordinates: allow float rounding on the spacing.
    EXPECT_GE(SmallestSpacing(pts, 3, WrappedDistance), 2 * radius - 1e-6);
}

TEST(DartThrowing, UntiledDomainDoesNotWrap)
{
    const float radius = 0.1f;
    DartThrowing sampler(radius, false, 50, 10);
    sampler.seed(777);
    sampler.complete();
    // Plain spacing holds; across the (absent) wrap some pairs come closer.
    EXPECT_GE(SmallestSpacing(sampler.points, 0, PlainDistance), 2 * radius - 1e-6);
    EXPECT_LT(SmallestSpacing(sampler.points, 0, WrappedDistance), 2 * radius);
}

TEST(DartThrowing, SameSeedSamePoints)
{
    auto run = [](std::uint32_t seed) {
        DartThrowing sampler(0.08f, true, 20, 10);
        sampler.seed(seed);
        sampler.complete();
        return sampler.points;
    };
    const std::vector<Vec2> a = run(5), b = run(5), c = run(6);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].x, b[i].x);
        EXPECT_EQ(a[i].y, b[i].y);
    }
    EXPECT_TRUE(a.size() != c.size() || a[0].x != c[0].x);
}

TEST(DartThrowing, SamplingEndsOnlyWhenTheSquareIsNearlyFull)
{
    const float radius = 0.05f;
    DartThrowing sampler(radius, true, 10, 10);
    sampler.seed(99);
    sampler.complete();
    const std::size_t n = sampler.points.size();
    ASSERT_GT(n, 100u);

    // The run of 10 * n rejections before the end leaves only a small free area;
    // 2% bounds it with a wide margin over the expected fraction (well under 1%).
    std::mt19937 probe(4242);
    std::uniform_real_distribution<float> coordinate(-1, 1);
    int free = 0;
    const int probes = 2000;
    for (int i = 0; i < probes; ++i) {
        Vec2 p(coordinate(probe), coordinate(probe));
        bool blocked = std::any_of(sampler.points.begin(), sampler.points.end(),
                                   [&](const Vec2& q) { return WrappedDistance(p, q) < 2 * radius; });
        free += blocked ? 0 : 1;
    }
    EXPECT_LT(free, probes / 50);
}

TEST(DartThrowing, RunLengthAndSpacingLimits)
{
    struct Case {
        const char* name;
        float radius;
        int minMaxThrows, multiplier;
        bool withSeedPoint;
        std::size_t expectedSize;
    };
    const Case cases[] = {
        // A run of length max(0, 0) = 0 ends before the first throw.
        {"no throws", 0.1f, 0, 0, true, 1},
        // Two radii beyond the largest wrapped distance (sqrt 2): one point fills the square.
        {"one point fills", 0.75f, 100, 10, false, 1},
        {"seed fills", 0.75f, 100, 10, true, 1},
        // Nothing is ever rejected: the sampler's own limit ends it.
        {"no radius", 0.0f, 10, 10, false, DartThrowing::kMaxPoints},
    };
    for (const Case& c : cases) {
        DartThrowing sampler(c.radius, true, c.minMaxThrows, c.multiplier);
        sampler.seed(1);
        if (c.withSeedPoint)
            sampler.addPoint(Vec2(0.5f, 0.5f));
        sampler.complete();
        EXPECT_EQ(sampler.points.size(), c.expectedSize) << c.name;
    }
}

}  // namespace
