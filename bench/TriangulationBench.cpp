// Times the triangulation and the mesh drawing of the stitching mesh of a
// 512 x 512 tile (1,000 boundary points and a 250 x 250 grid, 63,500 points),
// and the drawing of the same mesh on a 2048 x 2048 tile. Prints the best and the
// median of several runs; the first run of each is also shown, since the tool
// itself triangulates and draws once per stitch.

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

// Times DrawMesh on a W x W tile and checks its pixels against three DrawLine
// calls per triangle. False when they differ.
bool MeshDrawing(int W, const std::vector<double>& vertices, const std::vector<int>& triangles, int referenceRuns)
{
    QImage tile(W, W, QImage::Format_RGB32);
    tile.fill(qRgb(128, 128, 128));
    std::vector<double> v = vertices;
    std::vector<int> t = triangles;
    QImage drawn;
    char what[64];
    std::snprintf(what, sizeof what, "DrawMesh (%zu triangles, %d x %d)", triangles.size() / 3, W, W);
    // Only the drawing is timed: a fresh copy of a large tile is slow to touch.
    std::vector<double> ms;
    for (int r = 0; r < 9; ++r) {
        drawn = tile.copy();
        drawn.bits();
        ms.push_back(TimeRuns(1, [&] { CVLibRoutines::DrawMesh(drawn, v, t); }).front());
    }
    Report(what, ms);

    // For comparison: the same picture drawn as three DrawLine calls per triangle.
    QImage reference;
    Report("  three DrawLine calls per triangle", TimeRuns(referenceRuns, [&] {
               reference = tile.copy();
               const double w = W, h = W;
               auto line = [&](int p, int q) {
                   DrawingRoutines::DrawLine(
                       reference, static_cast<float>(vertices[2 * p] / w), static_cast<float>(vertices[2 * p + 1] / h),
                       static_cast<float>(vertices[2 * q] / w), static_cast<float>(vertices[2 * q + 1] / h),
                       static_cast<float>(1.0 / w), qRgb(255, 0, 0), DrawingRoutines::DrawOverwrite);
               };
               for (std::size_t i = 0; i + 2 < triangles.size(); i += 3) {
                   line(triangles[i], triangles[i + 1]);
                   line(triangles[i], triangles[i + 2]);
                   line(triangles[i + 1], triangles[i + 2]);
               }
           }));
    std::printf("  identical pixels: %s\n", drawn == reference ? "yes" : "NO");
    return drawn == reference;
}

}  // namespace

int main()
{
    std::vector<double> vertices = StitchingMeshPoints(512, 512, 250, 250, 250);
    std::vector<int> triangles;

    Report("GetDelaunayTriangulation (63,500 points)", TimeRuns(9, [&] {
               triangles.clear();
               CVLibRoutines::GetDelaunayTriangulation(vertices, triangles);
           }));
    std::printf("  %zu points, %zu triangles\n", vertices.size() / 2, triangles.size() / 3);
    bool same = MeshDrawing(512, vertices, triangles, 3);

    // The tool draws the mesh of a 2048 x 2048 tile at that size.
    std::vector<double> large = StitchingMeshPoints(2048, 2048, 250, 250, 250);
    std::vector<int> largeTriangles;
    CVLibRoutines::GetDelaunayTriangulation(large, largeTriangles);
    same = MeshDrawing(2048, large, largeTriangles, 1) && same;
    return same ? 0 : 1;
}
