#include "CVLib.h"

#include "DrawingRoutines.h"
#include "RasterCoverage.h"

#include <QtGlobal>

#include <cstdint>
#include <memory>

namespace {

// Calls visit(lower, higher) once for each undirected edge of the triangles. The
// edges are grouped by their lower index (a counting sort), so that duplicates are
// found among the few edges of one vertex. Higher ends are kept as Index.
template <typename Index, typename Visit>
void ForEachUniqueEdgeAs(const std::vector<int>& triangles, int numPoints, Visit&& visit)
{
    const std::size_t end = triangles.size() / 3 * 3;
    auto forEachEdge = [&](auto&& edge) {
        for (std::size_t i = 0; i < end; i += 3) {
            const int a = triangles[i], b = triangles[i + 1], c = triangles[i + 2];
            edge(a, b);
            edge(a, c);
            edge(b, c);
        }
    };
    // start[k] .. start[k + 1] will hold the higher ends of vertex k's edges.
    std::vector<int> start(static_cast<std::size_t>(numPoints) + 1, 0);
    forEachEdge([&](int u, int v) { ++start[std::min(u, v)]; });
    for (int k = 0, sum = 0; k <= numPoints; ++k) {
        sum += start[k];
        start[k] = sum; // one past the end of group k, moved back by the scatter
    }
    // Every entry is written by the scatter, so none is cleared first.
    const std::unique_ptr<Index[]> higher(new Index[end]);
    forEachEdge([&](int u, int v) { higher[--start[std::min(u, v)]] = static_cast<Index>(std::max(u, v)); });

    for (int k = 0; k < numPoints; ++k) {
        for (int e = start[k]; e < start[k + 1]; ++e) {
            bool seen = false;
            for (int f = start[k]; f < e && !seen; ++f)
                seen = higher[f] == higher[e];
            if (!seen)
                visit(k, static_cast<int>(higher[e]));
        }
    }
}

// Fresh memory is slow to touch the first time, so the list of higher ends is
// kept in 16 bits whenever the indices fit.
template <typename Visit>
void ForEachUniqueEdge(const std::vector<int>& triangles, int numPoints, Visit&& visit)
{
    if (numPoints <= 65536)
        ForEachUniqueEdgeAs<std::uint16_t>(triangles, numPoints, visit);
    else
        ForEachUniqueEdgeAs<int>(triangles, numPoints, visit);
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

    raster::PixelMask covered(W, H);
    auto coverEdges = [&](auto&& sample) {
        ForEachUniqueEdge(triangles, numPoints, [&](int first, int second) {
            const std::size_t a = 2 * static_cast<std::size_t>(first);
            const std::size_t b = 2 * static_cast<std::size_t>(second);
            raster::ForEachLineSample(W, H, static_cast<float>(vertices[a] / dw),
                                      static_cast<float>(vertices[a + 1] / dh), static_cast<float>(vertices[b] / dw),
                                      static_cast<float>(vertices[b + 1] / dh), sample);
        });
    };
    // The thickness is decided once, outside the walk, which keeps the walk lean.
    if (thickness == 1.0f) {
        // Single pixels, as the normalised form of DrawPixel places them.
        coverEdges([&](float x, float y) {
            if (x >= 0.0f && x < 1.0f && y >= 0.0f && y < 1.0f)
                covered.Set(static_cast<int>(static_cast<float>(W) * x), static_cast<int>(static_cast<float>(H) * y));
        });
    } else {
        const raster::Discs<raster::PixelCentreTable> discs(W, H, thickness, 0.0f);
        coverEdges([&](float x, float y) { discs.Mark(x, y, covered); });
    }

    // 32-bit pixels are written in place; other formats go through setPixel.
    const QImage::Format format = image.format();
    const bool words = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
                       format == QImage::Format_ARGB32_Premultiplied;
    for (int py = 0; py < H; ++py) {
        if (words) {
            QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(py));
            covered.ForEachInRow(py, [&](int px) { line[px] = red; });
        } else {
            covered.ForEachInRow(py, [&](int px) { image.setPixel(px, py, red); });
        }
    }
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
