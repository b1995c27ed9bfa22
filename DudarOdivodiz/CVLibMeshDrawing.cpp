#include "CVLib.h"

#include "DrawingRoutines.h"
#include "RasterCoverage.h"

#include <QtGlobal>

#include <cstdint>

namespace {

// Each undirected edge once, as (lower index, higher index), grouped by the lower
// index (a counting sort) so that duplicates are found among a vertex's few edges.
std::vector<std::pair<int, int>> UniqueEdges(const std::vector<int>& triangles, int numPoints)
{
    const std::size_t numTriangles = triangles.size() / 3;
    std::vector<int> start(static_cast<std::size_t>(numPoints) + 1, 0);
    auto forEachEdge = [&](auto&& visit) {
        for (std::size_t i = 0; i < 3 * numTriangles; i += 3) {
            const int a = triangles[i], b = triangles[i + 1], c = triangles[i + 2];
            visit(a, b);
            visit(a, c);
            visit(b, c);
        }
    };
    forEachEdge([&](int u, int v) { ++start[std::min(u, v) + 1]; });
    for (int k = 0; k < numPoints; ++k)
        start[k + 1] += start[k];

    std::vector<int> others(start.back());
    std::vector<int> fill(start.begin(), start.end() - 1);
    forEachEdge([&](int u, int v) { others[fill[std::min(u, v)]++] = std::max(u, v); });

    std::vector<std::pair<int, int>> edges;
    edges.reserve(others.size() / 2 + 1);
    for (int k = 0; k < numPoints; ++k) {
        for (int e = start[k]; e < start[k + 1]; ++e) {
            bool seen = false;
            for (int f = start[k]; f < e && !seen; ++f)
                seen = others[f] == others[e];
            if (!seen)
                edges.emplace_back(k, others[e]);
        }
    }
    return edges;
}

} // namespace

// Every edge is red over the image and overwrites, so the result is the union of
// the pixels that the lines cover, whatever the order and however often an edge
// is drawn. A line's pixels do not depend on its direction (it is always walked
// from the end with the smaller major coordinate), so each shared edge is walked
// once and each covered pixel written once, with the same walk as DrawLine.
void CVLibRoutines::DrawMesh(QImage& image, std::vector<double>& vertices, std::vector<int>& triangles)
{
    const int W = image.width();
    const int H = image.height();
    if (W <= 0 || H <= 0 || triangles.size() < 3)
        return;

    const QRgb red = qRgb(255, 0, 0);
    const float thickness = static_cast<float>(1.0 / W);
    const double dw = W;
    const double dh = H;
    const int numPoints = static_cast<int>(vertices.size() / 2);

    std::vector<std::uint8_t> covered(static_cast<std::size_t>(W) * H, 0);
    auto cover = [&](int px, int py, bool) { covered[static_cast<std::size_t>(py) * W + px] = 1; };
    auto sample = [&](float x, float y) {
        if (thickness == 1.0f) {
            // Single pixels, as the normalised form of DrawPixel places them.
            if (x >= 0.0f && x < 1.0f && y >= 0.0f && y < 1.0f)
                cover(static_cast<int>(static_cast<float>(W) * x), static_cast<int>(static_cast<float>(H) * y),
                      false);
        } else {
            raster::ForEachDiscPixel(W, H, x, y, thickness, 0.0f, cover);
        }
    };

    for (const std::pair<int, int>& edge : UniqueEdges(triangles, numPoints)) {
        const std::size_t a = 2 * static_cast<std::size_t>(edge.first);
        const std::size_t b = 2 * static_cast<std::size_t>(edge.second);
        raster::ForEachLineSample(W, H, static_cast<float>(vertices[a] / dw), static_cast<float>(vertices[a + 1] / dh),
                                  static_cast<float>(vertices[b] / dw), static_cast<float>(vertices[b + 1] / dh),
                                  sample);
    }

    for (int py = 0; py < H; ++py)
        for (int px = 0; px < W; ++px)
            if (covered[static_cast<std::size_t>(py) * W + px])
                image.setPixel(px, py, red);
}

void CVLibRoutines::DrawPoints(QImage& image, std::vector<double>& vertices)
{
    const double W = image.width();
    const double H = image.height();
    const float radius = static_cast<float>(2.0 / qMax(image.width(), image.height()));
    for (std::size_t i = 0; i + 1 < vertices.size(); i += 2)
        DrawingRoutines::DrawCircle(image, static_cast<float>(vertices[i] / W), static_cast<float>(vertices[i + 1] / H),
                                    radius, 0.0f, qRgb(0, 0, 255), qRgb(0, 0, 0),
                                    DrawingRoutines::DrawOverwrite);
}
