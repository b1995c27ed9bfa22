#include "CVLib.h"

#include "DrawingRoutines.h"
#include "RasterCoverage.h"
#include "Workers.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace {

// The undirected edges of the triangles, grouped by their lower index (a counting
// sort), so that duplicates are found among the few edges of one vertex. Higher
// ends are kept as Index.
template <typename Index>
class EdgeGroups {
public:
    EdgeGroups(const std::vector<int>& triangles, int numPoints)
        : m_NumPoints(numPoints), m_Start(static_cast<std::size_t>(numPoints) + 1, 0)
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
        // m_Start[k] .. m_Start[k + 1] will hold the higher ends of vertex k's edges.
        forEachEdge([&](int u, int v) { ++m_Start[std::min(u, v)]; });
        for (int k = 0, sum = 0; k <= numPoints; ++k) {
            sum += m_Start[k];
            m_Start[k] = sum;  // one past the end of group k, moved back by the scatter
        }
        // Every entry is written by the scatter, so none is cleared first.
        m_Higher.reset(new Index[end]);
        forEachEdge([&](int u, int v) { m_Higher[--m_Start[std::min(u, v)]] = static_cast<Index>(std::max(u, v)); });
    }

    int NumPoints() const { return m_NumPoints; }
    int NumEdges() const { return m_Start[static_cast<std::size_t>(m_NumPoints)]; }

    // Calls visit(lower, higher) once for each edge whose lower end lies in
    // first .. last - 1.
    template <typename Visit>
    void ForEachUnique(int first, int last, Visit&& visit) const
    {
        for (int k = first; k < last; ++k) {
            for (int e = m_Start[k]; e < m_Start[k + 1]; ++e) {
                bool seen = false;
                for (int f = m_Start[k]; f < e && !seen; ++f)
                    seen = m_Higher[f] == m_Higher[e];
                if (!seen)
                    visit(k, static_cast<int>(m_Higher[e]));
            }
        }
    }

private:
    int m_NumPoints;
    std::vector<int> m_Start;
    std::unique_ptr<Index[]> m_Higher;
};

// Meshes with fewer edges are covered on the calling thread alone.
constexpr int kEdgesPerWorker = 16384;

// The pixels that the lines of every edge cover, the vertices shared out in runs
// over the processors, each worker with a mask of its own; the union does not
// depend on who covers what.
template <typename Index, typename CoverEdge>
raster::PixelMask CoverUniqueEdges(const std::vector<int>& triangles, int numPoints, int W, int H,
                                   const CoverEdge& coverEdge)
{
    const EdgeGroups<Index> groups(triangles, numPoints);
    const int count = std::max(1, std::min(workers::AvailableProcessors(), groups.NumEdges() / kEdgesPerWorker));
    std::vector<raster::PixelMask> masks(static_cast<std::size_t>(count), raster::PixelMask(W, H));
    workers::Run(count, [&](int w) {
        raster::PixelMask& mask = masks[static_cast<std::size_t>(w)];
        const int first = static_cast<int>(static_cast<long long>(numPoints) * w / count);
        const int last = static_cast<int>(static_cast<long long>(numPoints) * (w + 1) / count);
        groups.ForEachUnique(first, last, [&](int a, int b) { coverEdge(a, b, mask); });
    });
    for (std::size_t w = 1; w < masks.size(); ++w)
        masks[0].Add(masks[w]);
    return std::move(masks[0]);
}

// Fresh memory is slow to touch the first time, so the list of higher ends is
// kept in 16 bits whenever the indices fit.
template <typename CoverEdge>
raster::PixelMask CoverUniqueEdges(const std::vector<int>& triangles, int numPoints, int W, int H,
                                   const CoverEdge& coverEdge)
{
    if (numPoints <= 65536)
        return CoverUniqueEdges<std::uint16_t>(triangles, numPoints, W, H, coverEdge);
    return CoverUniqueEdges<int>(triangles, numPoints, W, H, coverEdge);
}

}  // namespace

// Every edge is red over the image and overwrites, so the result is the union of
// the pixels that the lines cover, whatever the order, however often an edge is
// drawn and whichever thread covers it. A line's pixels do not depend on its direction (it is always walked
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

    auto cover = [&](auto&& mark) {
        return CoverUniqueEdges(triangles, numPoints, W, H, [&](int first, int second, raster::PixelMask& mask) {
            const std::size_t a = 2 * static_cast<std::size_t>(first);
            const std::size_t b = 2 * static_cast<std::size_t>(second);
            raster::ForEachLineSample(W, H, static_cast<float>(vertices[a] / dw),
                                      static_cast<float>(vertices[a + 1] / dh), static_cast<float>(vertices[b] / dw),
                                      static_cast<float>(vertices[b + 1] / dh),
                                      [&](float x, float y) { mark(x, y, mask); });
        });
    };
    // The thickness is decided once, outside the walk, which keeps the walk lean.
    const raster::PixelMask covered = [&] {
        if (thickness == 1.0f) {
            // Single pixels, as the normalised form of DrawPixel places them.
            return cover([&](float x, float y, raster::PixelMask& mask) {
                if (x >= 0.0f && x < 1.0f && y >= 0.0f && y < 1.0f)
                    mask.Set(static_cast<int>(static_cast<float>(W) * x), static_cast<int>(static_cast<float>(H) * y));
            });
        }
        const raster::Discs<raster::PixelCentreTable> discs(W, H, thickness, 0.0f);
        return cover([&](float x, float y, raster::PixelMask& mask) { discs.Mark(x, y, mask); });
    }();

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
                                    radius, 0.0f, qRgb(0, 0, 255), qRgb(0, 0, 0), DrawingRoutines::DrawOverwrite);
}
