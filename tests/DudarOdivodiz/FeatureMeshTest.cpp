#include <CVLib.h>
#include <FeatureDetectorProbe.h>
#include <FeatureSamplerSeed.h>

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace {

std::vector<double> g_DetectorSpacing;

// Runs each test in a scratch folder (the routine writes fixed file names into
// the working directory), with standard output and the detector calls recorded
// and the Poisson-disk sampler on a fixed seed, so that a failure can be repeated.
class FeatureMesh : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Previous = std::filesystem::current_path();
        std::filesystem::current_path(m_Dir.path());
        m_OldOut = std::cout.rdbuf(m_Out.rdbuf());
        g_DetectorSpacing.clear();
        m_OldObserver = FeatureDetectorProbe::SetObserver(
            [](const FeatureDetectorProbe::DetectorCall& c) { g_DetectorSpacing.push_back(c.minDistance); });
        m_OldSeed = FeatureSamplerSeed::Set(kSamplerSeed);
    }
    void TearDown() override
    {
        FeatureSamplerSeed::Set(m_OldSeed);
        FeatureDetectorProbe::SetObserver(m_OldObserver);
        std::cout.rdbuf(m_OldOut);
        std::filesystem::current_path(m_Previous);
    }
    std::string Output() const { return m_Out.str(); }
    bool Written(const std::string& name) const { return FileExists(m_Dir.file(name)); }

    ScratchDir m_Dir;

private:
    std::filesystem::path m_Previous;
    std::stringstream m_Out;
    std::streambuf* m_OldOut = nullptr;
    FeatureDetectorProbe::Observer m_OldObserver = nullptr;
    std::optional<std::uint32_t> m_OldSeed;
    static constexpr std::uint32_t kSamplerSeed = 31;
};

// A small real texture: the sample brick wall scaled down.
QImage SmallBrick()
{
    QImage brick(QString(EXAMPLES_DIR "/brick.png"));
    return brick.scaled(64, 48, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
}

// Twice the signed area of triangle t.
long double Area2(const std::vector<double>& v, const std::vector<int>& t, size_t i)
{
    const long double ax = v[2 * t[i]], ay = v[2 * t[i] + 1];
    const long double bx = v[2 * t[i + 1]], by = v[2 * t[i + 1] + 1];
    const long double cx = v[2 * t[i + 2]], cy = v[2 * t[i + 2] + 1];
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// The triangles lie inside the rectangle, cover it without overlap (their
// unsigned areas add up to its area) and use every point.
void ExpectCoversRectangle(const std::vector<double>& v, const std::vector<int>& t, int W, int H)
{
    ASSERT_EQ(t.size() % 3, 0u);
    long double area = 0;
    std::set<int> used;
    for (size_t i = 0; i < t.size(); i += 3) {
        area += std::fabs(Area2(v, t, i)) / 2;
        used.insert(t.begin() + long(i), t.begin() + long(i) + 3);
    }
    // The points are whole or single-precision values: the sum is exact to far below this.
    EXPECT_NEAR(double(area), double(W) * H, 1e-6);
    EXPECT_EQ(used.size(), v.size() / 2);
    for (size_t k = 0; k < v.size(); k += 2) {
        EXPECT_TRUE(v[k] >= 0 && v[k] <= W && v[k + 1] >= 0 && v[k + 1] <= H) << v[k] << "," << v[k + 1];
    }
}

TEST_F(FeatureMesh, SpacingFollowsTheImageSizeAndCount)
{
    struct Case {
        int W, H, n;
        double spacing;
    } cases[] = {{640, 480, 100, 24}, {100, 400, 25, 10}, {640, 480, 1000000, 1.0}};
    for (const Case& c : cases) {
        QImage image(c.W, c.H, QImage::Format_RGB32);
        image.fill(qRgb(90, 90, 90));
        int n = c.n;
        std::vector<double> vertices;
        std::vector<int> triangles;
        g_DetectorSpacing.clear();
        CVLibRoutines::FindFeatureMesh(image, n, vertices, triangles, CVLibRoutines::PointsToMeshMethod(7), false);
        ASSERT_FALSE(g_DetectorSpacing.empty()) << c.W;
        EXPECT_EQ(g_DetectorSpacing.front(), c.spacing) << c.W << " x " << c.H << ", n = " << c.n;
    }
}

// No features requested: the spacing is infinite, nothing is detected and the
// border step leaves the four corners, which the Delaunay method splits in two.
TEST_F(FeatureMesh, NoFeaturesGiveTheFourCornersAndTwoTriangles)
{
    QImage image = SmallBrick();
    int n = 0;
    std::vector<double> vertices;
    std::vector<int> triangles;
    CVLibRoutines::FindFeatureMesh(image, n, vertices, triangles, CVLibRoutines::DelaunayMesh, false);
    EXPECT_TRUE(g_DetectorSpacing.empty());
    EXPECT_EQ(Output(), "Feature pnts=0\nFeature pnts + Bnd Pnts=4\nTriangles=6\n");
    EXPECT_EQ(n, 0);
    ExpectCoversRectangle(vertices, triangles, 64, 48);
}

// An image without pixels and no features: the spacing is 0 / 0, not a number,
// which the feature points must take without an undefined cast. The four corners
// all lie on (0, 0), and the triangulation finds no triangle among them.
TEST_F(FeatureMesh, ImageWithoutPixelsAndNoFeatures)
{
    int n = 0;
    std::vector<double> vertices;
    std::vector<int> triangles;
    CVLibRoutines::FindFeatureMesh(QImage(), n, vertices, triangles, CVLibRoutines::DelaunayMesh, true);
    EXPECT_TRUE(g_DetectorSpacing.empty());
    EXPECT_EQ(Output(), "Feature pnts=0\nFeature pnts + Bnd Pnts=4\nTriangles=0\n");
    EXPECT_EQ(n, 0);
    EXPECT_EQ(vertices, std::vector<double>(8, 0.0));
    EXPECT_TRUE(triangles.empty());
}

TEST_F(FeatureMesh, DelaunayMeshOfDetectedFeatures)
{
    QImage image = SmallBrick();
    const QImage before = image.copy();
    int n = 20;
    std::vector<double> vertices;
    std::vector<int> triangles;
    CVLibRoutines::FindFeatureMesh(image, n, vertices, triangles, CVLibRoutines::DelaunayMesh, false);

    EXPECT_EQ(image, before);
    EXPECT_GT(n, 0);
    EXPECT_LE(n, 20);
    std::stringstream expected;
    const size_t P = vertices.size() / 2;
    expected << "Feature pnts=" << n << "\nFeature pnts + Bnd Pnts=" << P << "\nTriangles=" << triangles.size() << "\n";
    EXPECT_EQ(Output(), expected.str());
    EXPECT_TRUE(Written("MeshFeatures.png"));
    EXPECT_TRUE(Written("MeshTriangles.png"));
    EXPECT_FALSE(Written("image0.png"));
    ExpectCoversRectangle(vertices, triangles, 64, 48);
}

// Too few corners on a flat image: the sampler extends them and the Delaunay
// mesh still covers the image.
TEST_F(FeatureMesh, ExtendedFeaturesAreMeshedToo)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(qRgb(40, 80, 120));
    int n = 30;
    std::vector<double> vertices;
    std::vector<int> triangles;
    CVLibRoutines::FindFeatureMesh(image, n, vertices, triangles, CVLibRoutines::DelaunayMesh, true);
    EXPECT_EQ(Output().rfind("[WARNING] More points than features: 0 / 30. Extended to=", 0), 0u) << Output();
    EXPECT_EQ(n, 0);
    ExpectCoversRectangle(vertices, triangles, 64, 48);
}

TEST_F(FeatureMesh, IncrementalMeshInsertsEveryPointButTheCorners)
{
    QImage image = SmallBrick();
    int n = 12;
    std::vector<double> vertices;
    std::vector<int> triangles;
    CVLibRoutines::FindFeatureMesh(image, n, vertices, triangles, CVLibRoutines::IncrementalMesh, false);

    const size_t P = vertices.size() / 2;
    std::istringstream lines(Output());
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "Feature pnts=" + std::to_string(n));
    std::getline(lines, line);
    EXPECT_EQ(line, "Feature pnts + Bnd Pnts=" + std::to_string(P));
    for (size_t i = 0; i < P; ++i) {
        std::getline(lines, line);
        EXPECT_EQ(line, "Adding " + std::to_string(i) + "/" + std::to_string(P));
        EXPECT_TRUE(Written("image" + std::to_string(i) + ".png")) << i;
    }
    std::getline(lines, line);
    EXPECT_EQ(line, "Triangles=" + std::to_string(triangles.size()));
    EXPECT_FALSE(std::getline(lines, line)) << line;
    EXPECT_FALSE(Written("image" + std::to_string(P) + ".png"));

    // Two starting triangles, then each inserted point adds one or two triangles.
    EXPECT_GE(triangles.size(), 3 * (2 + (P - 4)));
    ExpectCoversRectangle(vertices, triangles, 64, 48);
}

// The caller's points are meshed as they are: no detection, no border step, no
// reordering; triangles already in the list stay in front and take part.
TEST_F(FeatureMesh, CallerPointsAreMeshedUnchanged)
{
    QImage image = SmallBrick();
    const std::vector<double> points = {0, 0, 0, 48, 64, 0, 64, 48, 20, 10, 40, 30};
    for (auto method : {CVLibRoutines::IncrementalMesh, CVLibRoutines::DelaunayMesh}) {
        int n = 50;
        std::vector<double> vertices = points;
        std::vector<int> triangles;
        CVLibRoutines::FindFeatureMesh(image, n, vertices, triangles, method, true);
        EXPECT_TRUE(g_DetectorSpacing.empty());
        EXPECT_EQ(n, 50);
        EXPECT_EQ(vertices, points);
        ExpectCoversRectangle(vertices, triangles, 64, 48);
    }
    EXPECT_EQ(Output().rfind("Feature pnts=6\nFeature pnts + Bnd Pnts=6\nAdding 0/6\n", 0), 0u) << Output();
}

TEST_F(FeatureMesh, TrianglesAlreadyInTheListStayInFront)
{
    QImage image = SmallBrick();
    int n = 0;
    std::vector<double> vertices = {0, 0, 0, 48, 64, 0, 64, 48};
    std::vector<int> triangles = {3, 2, 1};
    CVLibRoutines::FindFeatureMesh(image, n, vertices, triangles, CVLibRoutines::DelaunayMesh, false);
    ASSERT_EQ(triangles.size(), 9u);
    EXPECT_EQ(std::vector<int>(triangles.begin(), triangles.begin() + 3), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(Output(), "Feature pnts=4\nFeature pnts + Bnd Pnts=4\nTriangles=9\n");
}

TEST_F(FeatureMesh, UnknownMethodAppendsNoTriangles)
{
    QImage image = SmallBrick();
    int n = 0;
    std::vector<double> vertices = {1, 1, 5, 5, 9, 2};
    std::vector<int> triangles = {0, 1, 2};
    CVLibRoutines::FindFeatureMesh(image, n, vertices, triangles, CVLibRoutines::PointsToMeshMethod(2), false);
    EXPECT_EQ(triangles, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Output(), "Feature pnts=3\nFeature pnts + Bnd Pnts=3\nTriangles=3\n");
    EXPECT_TRUE(Written("MeshTriangles.png"));
}

}  // namespace
