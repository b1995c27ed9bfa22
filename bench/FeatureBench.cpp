// Figures for the feature-point routines: corner detection with the Poisson-disk
// extension on the sample texture, the sampler alone, the border snap, and a
// mesh grown one vertex at a time (each insertion scans the triangle list).
// The sampler's end rule (a run of 10 x points rejections) makes its time grow
// much faster than its point count.

#include <CVLib.h>
#include <DartThrowing.h>

#include <QImage>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>
#include <sstream>

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BenchFeatures(const QImage& texture)
{
    for (int requested : {100, 1000, 5000}) {
        QImage image = texture;
        int count = requested;
        std::vector<double> vertices;
        // The spacing that spreads the request evenly over the image.
        const double minDistance = std::sqrt(double(image.width()) * image.height() / requested) / 2;
        std::streambuf* saved = std::cout.rdbuf();
        std::ostringstream quiet;
        std::cout.rdbuf(quiet.rdbuf());
        auto start = std::chrono::steady_clock::now();
        CVLibRoutines::FindFeaturePnts(image, count, vertices, minDistance, true);
        const double seconds = SecondsSince(start);
        std::cout.rdbuf(saved);
        std::printf("FindFeaturePnts %dx%d request %5d minDistance %6.2f: %5d corners, %6zu points, %8.2f ms\n",
                    image.width(), image.height(), requested, minDistance, count, vertices.size() / 2, seconds * 1e3);
    }
}

void BenchSampler()
{
    for (float radius : {0.05f, 0.01f, 0.005f}) {
        DartThrowing sampler(radius, true, 100, 10);
        sampler.seed(1);
        auto start = std::chrono::steady_clock::now();
        sampler.complete();
        std::printf("DartThrowing radius %.3f: %8zu points, %8.2f ms\n", radius, sampler.points.size(),
                    SecondsSince(start) * 1e3);
    }
}

void BenchIncrementalMesh()
{
    const double width = 512, height = 512;
    for (int n : {1000, 4000, 16000}) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> coordinate(1, 511);
        std::vector<double> vertices{0, 0, 0, height, width, 0, width, height};
        for (int i = 0; i < n; ++i) {
            vertices.push_back(coordinate(rng));
            vertices.push_back(coordinate(rng));
        }

        // The border snap, timed on a copy of its own.
        std::vector<double> snapped = vertices;
        auto start = std::chrono::steady_clock::now();
        CVLibRoutines::ProjectToBoundaryVertices(snapped, width, height, 2);
        const double snapSeconds = SecondsSince(start);

        // Two triangles over the corners, then the inner points in list order
        // (threshold 1: points within a pixel of the border move onto it).
        std::vector<int> triangles{0, 1, 3, 0, 3, 2};
        const int points = int(vertices.size() / 2);
        start = std::chrono::steady_clock::now();
        for (int k = 4; k < points; ++k)
            CVLibRoutines::AddVertexToTriangles(k, triangles, vertices, 1, width, height);
        std::printf("%5d points: border snap %7.2f ms, incremental mesh %9.2f ms (%zu triangles)\n", n,
                    snapSeconds * 1e3, SecondsSince(start) * 1e3, triangles.size() / 3);
    }
}

}  // namespace

int main()
{
    QImage texture(EXAMPLES_DIR "/brick.png");
    if (texture.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", EXAMPLES_DIR "/brick.png");
        return 1;
    }
    BenchFeatures(texture);
    BenchSampler();
    BenchIncrementalMesh();
    return 0;
}
