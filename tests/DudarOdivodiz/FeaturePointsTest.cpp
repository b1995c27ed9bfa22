#include <CVLib.h>
#include <FeatureDetectorProbe.h>
#include <FeatureSamplerSeed.h>

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <regex>
#include <string>

namespace {

using FeatureDetectorProbe::DetectorCall;

std::vector<DetectorCall> g_Calls;

// Records every detector call while in scope.
class DetectorCalls {
public:
    DetectorCalls()
    {
        g_Calls.clear();
        m_Previous = FeatureDetectorProbe::SetObserver([](const DetectorCall& c) { g_Calls.push_back(c); });
    }
    ~DetectorCalls() { FeatureDetectorProbe::SetObserver(m_Previous); }
    const std::vector<DetectorCall>& calls() const { return g_Calls; }

private:
    FeatureDetectorProbe::Observer m_Previous;
};

// Seeds the feature routine's sampler while in scope, so that a failing run
// can be repeated; the wall clock again afterwards.
class FixedSamplerSeed {
public:
    explicit FixedSamplerSeed(std::uint32_t seed) : m_Previous(FeatureSamplerSeed::Set(seed)) {}
    ~FixedSamplerSeed() { FeatureSamplerSeed::Set(m_Previous); }

private:
    std::optional<std::uint32_t> m_Previous;
};

// 160 x 100, black, with two white rectangles: eight sharp corners, wider
// than tall so that a swap of x and y shows.
const int kWidth = 160, kHeight = 100;
const double kTrueCorners[8][2] = {{20, 20}, {60, 20}, {20, 45}, {60, 45}, {90, 55}, {140, 55}, {90, 85}, {140, 85}};

QImage TwoRectangles()
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(qRgb(0, 0, 0));
    for (int y = 20; y < 45; ++y)
        for (int x = 20; x < 60; ++x)
            image.setPixel(x, y, qRgb(255, 255, 255));
    for (int y = 55; y < 85; ++y)
        for (int x = 90; x < 140; ++x)
            image.setPixel(x, y, qRgb(200, 220, 240));
    return image;
}

double DistanceToNearestTrueCorner(double x, double y)
{
    double best = 1e9;
    for (const auto& c : kTrueCorners)
        best = std::min(best, std::hypot(x - c[0], y - c[1]));
    return best;
}

struct Result {
    int count;
    std::vector<double> vertices;
    std::string out;
};

Result Find(QImage image, int requested, double minDistance, bool extend, std::vector<double> vertices = {})
{
    Result run{requested, std::move(vertices), {}};
    testing::internal::CaptureStdout();
    CVLibRoutines::FindFeaturePnts(image, run.count, run.vertices, minDistance, extend);
    run.out = testing::internal::GetCapturedStdout();
    return run;
}

TEST(FeaturePoints, NothingRequestedMeansNoDetectorCall)
{
    // A negative request cannot be met either: treated as nothing requested.
    for (int requested : {0, -5}) {
        DetectorCalls probe;
        Result run = Find(TwoRectangles(), requested, 5, true, {1.5, 2.5});
        EXPECT_TRUE(probe.calls().empty()) << requested;
        EXPECT_EQ(run.count, 0) << requested;
        EXPECT_EQ(run.vertices, (std::vector<double>{1.5, 2.5})) << requested;
        EXPECT_EQ(run.out, "") << requested;
    }
}

TEST(FeaturePoints, QualityFallsUntilTheRequestIsMet)
{
    DetectorCalls probe;
    Result run = Find(TwoRectangles(), 6, 5, true, {7, 8});

    const auto& calls = probe.calls();
    ASSERT_GE(calls.size(), 2u);  // quality 1.0 finds nothing
    ASSERT_LT(calls.size(), 20u);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // The level after i steps of 0.05 in double arithmetic.
        double level = 1.0;
        for (std::size_t s = 0; s < i; ++s)
            level -= 0.05;
        EXPECT_EQ(calls[i].qualityLevel, level);
        EXPECT_EQ(calls[i].maxCorners, 6);
        EXPECT_LT(calls[i].cornersFound, i + 1 < calls.size() ? 6 : 7);
    }
    EXPECT_EQ(calls.back().cornersFound, 6);
    EXPECT_EQ(run.count, 6);
    EXPECT_EQ(run.out, "");

    // The earlier contents stay in front; corners are (x, y) pairs on the rectangles.
    ASSERT_EQ(run.vertices.size(), 2u + 2 * 6);
    EXPECT_EQ(run.vertices[0], 7);
    EXPECT_EQ(run.vertices[1], 8);
    for (std::size_t i = 2; i < run.vertices.size(); i += 2)
        EXPECT_LE(DistanceToNearestTrueCorner(run.vertices[i], run.vertices[i + 1]), 1.5)
            << run.vertices[i] << ", " << run.vertices[i + 1];  // a pixel of either side of the edge
}

TEST(FeaturePoints, ScarceCornersUseAllTwentyLevels)
{
    DetectorCalls probe;
    Result run = Find(TwoRectangles(), 30, 5, false);

    const auto& calls = probe.calls();
    ASSERT_EQ(calls.size(), 20u);
    EXPECT_GT(calls.back().qualityLevel, 0.0);
    EXPECT_LT(calls.back().qualityLevel, 0.051);  // about 0.05 after 19 steps
    EXPECT_EQ(run.count, calls.back().cornersFound);
    EXPECT_LT(run.count, 30);
    EXPECT_GE(run.count, 8);
    EXPECT_EQ(run.vertices.size(), 2u * run.count);
    EXPECT_EQ(run.out, "");  // switch off: no warning
}

TEST(FeaturePoints, BlockSizeFollowsTheMinimumDistance)
{
    struct Case {
        double minDistance;
        int blockSize;
    };
    const Case cases[] = {{24, 12}, {8, 4}, {7.9, 3}, {1, 3}, {0, 3}};
    for (const Case& c : cases) {
        DetectorCalls probe;
        Find(TwoRectangles(), 2, c.minDistance, false);
        ASSERT_FALSE(probe.calls().empty());
        EXPECT_EQ(probe.calls().front().blockSize, c.blockSize) << c.minDistance;
        EXPECT_EQ(probe.calls().front().minDistance, c.minDistance);
    }
}

TEST(FeaturePoints, HugeMinimumDistanceIsLimitedToWidthPlusHeight)
{
    const double limit = kWidth + kHeight;
    for (double minDistance : {2147483648.0, 1e300, std::numeric_limits<double>::infinity()}) {
        DetectorCalls probe;
        Result run = Find(TwoRectangles(), 5, minDistance, false);
        ASSERT_EQ(probe.calls().size(), 20u) << minDistance;
        EXPECT_EQ(probe.calls().front().minDistance, limit);
        EXPECT_EQ(probe.calls().front().blockSize, int(limit / 2));
        EXPECT_EQ(run.count, 1);  // a spacing beyond the diagonal leaves one corner
        ASSERT_EQ(run.vertices.size(), 2u);
        // So wide a block blurs the response: the corner lies somewhere in the image.
        EXPECT_TRUE(run.vertices[0] >= 0 && run.vertices[0] < kWidth);
        EXPECT_TRUE(run.vertices[1] >= 0 && run.vertices[1] < kHeight);
    }
}

// A spacing below 0 or not a number (the detector refuses both, and a NaN block
// size would be an undefined cast) asks for no spacing: the run of spacing 0.
TEST(FeaturePoints, NegativeOrNotANumberSpacingAsksForNone)
{
    const Result none = Find(TwoRectangles(), 6, 0, false);
    for (double minDistance :
         {std::numeric_limits<double>::quiet_NaN(), -5.0, -std::numeric_limits<double>::infinity()}) {
        {
            DetectorCalls probe;
            Result run = Find(TwoRectangles(), 0, minDistance, true);
            EXPECT_TRUE(probe.calls().empty()) << minDistance;
            EXPECT_TRUE(run.vertices.empty()) << minDistance;
        }
        DetectorCalls probe;
        Result run = Find(TwoRectangles(), 6, minDistance, false);
        ASSERT_FALSE(probe.calls().empty()) << minDistance;
        EXPECT_EQ(probe.calls().front().minDistance, 0.0) << minDistance;
        EXPECT_EQ(probe.calls().front().blockSize, 3) << minDistance;
        EXPECT_EQ(run.count, none.count) << minDistance;
        EXPECT_EQ(run.vertices, none.vertices) << minDistance;
    }
}

// Parses "[WARNING] More points than features: F / N. Extended to=S / N".
struct Warning {
    bool matched = false;
    int found = -1, extended = -1;
};

Warning ParseWarning(const std::string& out, int requested)
{
    const std::string n = std::to_string(requested);
    std::regex line("\\[WARNING\\] More points than features: (\\d+) / " + n + "\\. Extended to=(\\d+) / " + n + "\n");
    std::smatch m;
    Warning w;
    if (std::regex_match(out, m, line)) {
        w.matched = true;
        w.found = std::stoi(m[1]);
        w.extended = std::stoi(m[2]);
    }
    return w;
}

TEST(FeaturePoints, ExtensionKeepsTheCornersFirstAndFillsTheImage)
{
    FixedSamplerSeed seed(60);
    const int requested = 60;
    Result plain = Find(TwoRectangles(), requested, 8, false);
    Result run = Find(TwoRectangles(), requested, 8, true, {3, 4});

    Warning w = ParseWarning(run.out, requested);
    ASSERT_TRUE(w.matched) << run.out;
    EXPECT_EQ(w.found, plain.count);
    EXPECT_EQ(run.count, plain.count);  // the corners found, not the points appended
    ASSERT_EQ(run.vertices.size(), 2u + 2 * w.extended);
    EXPECT_GT(w.extended, plain.count);
    EXPECT_EQ(run.vertices[0], 3);
    EXPECT_EQ(run.vertices[1], 4);

    // The corners come back through single precision on the sampler's square.
    for (int i = 0; i < plain.count; ++i) {
        EXPECT_NEAR(run.vertices[2 + 2 * i], plain.vertices[2 * i], 1e-4);
        EXPECT_NEAR(run.vertices[3 + 2 * i], plain.vertices[2 * i + 1], 1e-4);
    }
    for (std::size_t i = 2; i < run.vertices.size(); i += 2) {
        EXPECT_TRUE(run.vertices[i] >= 0 && run.vertices[i] <= kWidth) << run.vertices[i];
        EXPECT_TRUE(run.vertices[i + 1] >= 0 && run.vertices[i + 1] <= kHeight) << run.vertices[i + 1];
    }
}

TEST(FeaturePoints, FlatImageIsExtendedFromNothing)
{
    QImage flat(64, 64, QImage::Format_RGB32);
    flat.fill(qRgb(90, 90, 90));
    FixedSamplerSeed seed(64);
    DetectorCalls probe;
    Result run = Find(flat, 10, 6, true);

    EXPECT_EQ(probe.calls().size(), 20u);
    EXPECT_EQ(run.count, 0);
    Warning w = ParseWarning(run.out, 10);
    ASSERT_TRUE(w.matched) << run.out;
    EXPECT_EQ(w.found, 0);
    EXPECT_EQ(run.vertices.size(), 2u * w.extended);
    // Square image: the sampler's spacing of two radii is 2 * 6 pixels, across the wrap.
    for (std::size_t i = 0; i < run.vertices.size(); i += 2)
        for (std::size_t j = 0; j < i; j += 2) {
            double dx = std::fabs(run.vertices[i] - run.vertices[j]);
            double dy = std::fabs(run.vertices[i + 1] - run.vertices[j + 1]);
            dx = std::min(dx, 64 - dx);
            dy = std::min(dy, 64 - dy);
            EXPECT_GE(std::hypot(dx, dy), 12 - 1e-3);  // float coordinates on the square
        }
}

// The seed reaches the sampler: a fixed seed repeats the extended points, and
// the clock takes over again once the seed is released.
TEST(FeaturePoints, FixedSamplerSeedRepeatsTheExtension)
{
    QImage flat(64, 64, QImage::Format_RGB32);
    flat.fill(qRgb(90, 90, 90));
    std::vector<double> first, again, otherSeed;
    {
        FixedSamplerSeed seed(7);
        first = Find(flat, 10, 6, true).vertices;
        again = Find(flat, 10, 6, true).vertices;
    }
    {
        FixedSamplerSeed seed(8);
        otherSeed = Find(flat, 10, 6, true).vertices;
    }
    const std::vector<double> clock = Find(flat, 10, 6, true).vertices;
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(again, first);
    EXPECT_NE(otherSeed, first);
    EXPECT_NE(clock, first);  // equal only if the clock's low 32 bits were 7
}

}  // namespace
