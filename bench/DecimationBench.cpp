// Prints how long the decimation orderings take on Delaunay meshes of random
// points: the shortest-edge ordering, and the image-based decimation (which
// writes one picture per collapse) on the sample texture.

#include <CVLib.h>
#include <R3Mesh.h>

#include <QImage>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

double Millis(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// Appends n points, uniform over [0, w) x [0, h), to `v` as x,y pairs, then fills `t` with their
// Delaunay triangulation; a fixed seed gives the same mesh on every run.
void RandomMesh(int n, double w, double h, unsigned seed, std::vector<double>& v, std::vector<int>& t)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> x(0.0, w), y(0.0, h);
    for (int i = 0; i < n; ++i) {
        v.push_back(x(rng));
        v.push_back(y(rng));
    }
    CVLibRoutines::GetDelaunayTriangulation(v, t);
}

}  // namespace

int main()
{
    // Only passed to SortVerticesByDecimation; its pixels are never set.
    QImage blank(16, 16, QImage::Format_RGB32);
    std::printf("SortVerticesByDecimation on random Delaunay meshes\n");
    std::printf("%8s %8s %10s %12s\n", "points", "edges", "ms", "left");
    for (int n : {1000, 2000, 4000, 8000}) {
        std::vector<double> v;
        std::vector<int> t;
        // Each size gets its own seed, e.g. 1234 + 2000 = 3234 for n = 2000.
        RandomMesh(n, 1000.0, 1000.0, 1234u + static_cast<unsigned>(n), v, t);
        // Converted only to count edges for the table, and freed before timing starts.
        R3Mesh* probe = CVLibRoutines::ConvertToR3Mesh(v, t);
        const int edges = probe->NEdges();
        delete probe;
        std::vector<int> order;
        const auto start = std::chrono::steady_clock::now();
        CVLibRoutines::SortVerticesByDecimation(blank, v, t, order);
        // The last column reads the vertex count of the mesh behind m_pTempMeshPointer after the
        // sort.
        std::printf("%8d %8d %10.1f %12d\n", n, edges, Millis(start), CVLibRoutines::m_pTempMeshPointer->NVertices());
    }

    QImage brick(EXAMPLES_DIR "/brick.png");
    if (brick.isNull()) {
        std::printf("sample texture missing: %s\n", EXAMPLES_DIR "/brick.png");
        return 1;
    }
    // mkdtemp fills in the Xs and creates the directory; switching into it makes the per-collapse
    // pictures land there.
    char dirTemplate[] = "/tmp/decimation-bench-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir)
        return 1;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    std::printf("ImageBasedDecimation on %dx%d brick.png (one picture per collapse)\n", brick.width(), brick.height());
    std::printf("%8s %10s %12s %12s\n", "points", "ms", "collapses", "ms/collapse");
    for (int n : {100, 300}) {
        std::vector<double> v;
        std::vector<int> t;
        RandomMesh(n, brick.width(), brick.height(), 77u, v, t);
        const auto start = std::chrono::steady_clock::now();
        CVLibRoutines::ImageBasedDecimation(brick, v, t, 0);
        const double ms = Millis(start);
        // Collapses are counted as points no longer in the mesh; a run with none prints 0 per
        // collapse, not a division by zero.
        const int collapses = n - CVLibRoutines::m_pTempMeshPointer->NVertices();
        std::printf("%8d %10.1f %12d %12.2f\n", n, ms, collapses, collapses ? ms / collapses : 0.0);
    }
    // The previous directory is restored before the temporary one is removed with all its
    // pictures.
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
    return 0;
}
