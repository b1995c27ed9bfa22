// Times the triangulation and the mesh drawing of the stitching mesh of a
// 512 x 512 tile (1,000 boundary points and a 250 x 250 grid, 63,500 points).
// Prints the best and the median of several runs; the first run of each is also
// shown, since the tool itself triangulates and draws once per stitch.

#include <CVLib.h>
#include <DrawingRoutines.h>
#include <StitchingMesh.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

template <typename Work>
std::vector<double> TimeRuns(int runs, Work&& work)
{
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        work();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return ms;
}

void Report(const char* what, std::vector<double> ms)
{
    const double first = ms.front();
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s best %7.1f ms   median %7.1f ms   first %7.1f ms   (%zu runs)\n", what, ms.front(),
                ms[ms.size() / 2], first, ms.size());
}

} // namespace

int main()
{
    const int W = 512, H = 512;
    std::vector<double> vertices = StitchingMeshPoints(W, H, 250, 250, 250);
    std::vector<int> triangles;

    Report("GetDelaunayTriangulation (63,500 points)", TimeRuns(9, [&] {
               triangles.clear();
               CVLibRoutines::GetDelaunayTriangulation(vertices, triangles);
           }));
    std::printf("  %zu points, %zu triangles\n", vertices.size() / 2, triangles.size() / 3);

    QImage tile(W, H, QImage::Format_RGB32);
    tile.fill(qRgb(128, 128, 128));
    QImage drawn;
    Report("DrawMesh (125,998 triangles, 512 x 512)", TimeRuns(9, [&] {
               drawn = tile.copy();
               CVLibRoutines::DrawMesh(drawn, vertices, triangles);
           }));

    // For comparison: the same picture drawn as three DrawLine calls per triangle.
    QImage reference;
    Report("  three DrawLine calls per triangle", TimeRuns(3, [&] {
               reference = tile.copy();
               const double w = W, h = H;
               auto line = [&](int p, int q) {
                   DrawingRoutines::DrawLine(reference, static_cast<float>(vertices[2 * p] / w),
                                             static_cast<float>(vertices[2 * p + 1] / h),
                                             static_cast<float>(vertices[2 * q] / w),
                                             static_cast<float>(vertices[2 * q + 1] / h),
                                             static_cast<float>(1.0 / w), qRgb(255, 0, 0),
                                             DrawingRoutines::DrawOverwrite);
               };
               for (std::size_t i = 0; i + 2 < triangles.size(); i += 3) {
                   line(triangles[i], triangles[i + 1]);
                   line(triangles[i], triangles[i + 2]);
                   line(triangles[i + 1], triangles[i + 2]);
               }
           }));
    std::printf("  identical pixels: %s\n", drawn == reference ? "yes" : "NO");
    return drawn == reference ? 0 : 1;
}
