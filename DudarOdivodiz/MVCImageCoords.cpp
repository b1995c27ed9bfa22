// MVCImage: mean value coordinates of the interior vertices.
#include "MVCImageCoords.h"

#include "MVCImageMemory.h"
#include "OrderlyStop.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// Interior vertices are taken eight at a time, one per vector lane, so that every
// lane runs through the boundary in ascending order exactly as a single vertex
// would: each total and each blended offset is summed in polygon order. The
// clones for narrower vector units split a lane vector and give the same values
// (every operation is exactly rounded and none is fused).
constexpr std::size_t kLanes = 8;
typedef double Lanes __attribute__((vector_size(kLanes * sizeof(double))));

inline __attribute__((always_inline)) void SqrtLanes(const Lanes& x, Lanes& out)
{
    for (std::size_t l = 0; l < kLanes; ++l)
        out[l] = std::sqrt(x[l]);
}

inline __attribute__((always_inline)) void AbsLanes(const Lanes& x, Lanes& out)
{
    for (std::size_t l = 0; l < kLanes; ++l)
        out[l] = std::fabs(x[l]);
}

// The raw weights of the points (px, py) in raw[0..nb) (lane l: vertex l) and
// their totals. bx and by hold nb + 1 entries: entry nb repeats entry 0.
//
// For consecutive boundary vertices a and b seen from p under the angle t, with
// d = a - p and e = b - p, tan(t / 2) = sin t / (1 + cos t) = |d x e| / (|d||e| + d.e):
// the half-angle tangent without arc cosine, tangent or unit directions, and exact
// at grazing angles, where the cosine has lost its digits.
__attribute__((target_clones("avx512f", "avx2", "default")))
void RawWeights(const double* __restrict bx, const double* __restrict by, std::size_t nb, const Lanes& px,
                const Lanes& py, Lanes* __restrict raw, Lanes& total)
{
    const Lanes ax = bx[nb - 1] - px, ay = by[nb - 1] - py;
    Lanes ar, dx = bx[0] - px, dy = by[0] - py, r, cross;
    SqrtLanes(ax * ax + ay * ay, ar);
    SqrtLanes(dx * dx + dy * dy, r);
    // halfTan: between vertex j - 1 and vertex j; next: between j and j + 1.
    AbsLanes(ax * dy - ay * dx, cross);
    Lanes halfTan = cross / (ar * r + (ax * dx + ay * dy));
    Lanes sum = {};
    for (std::size_t j = 0; j < nb; ++j) {
        const Lanes ex = bx[j + 1] - px, ey = by[j + 1] - py;
        Lanes er;
        SqrtLanes(ex * ex + ey * ey, er);
        AbsLanes(dx * ey - dy * ex, cross);
        const Lanes next = cross / (r * er + (dx * ex + dy * ey));
        const Lanes w = (halfTan + next) / r;
        raw[j] = w;
        sum = sum + w;
        dx = ex;
        dy = ey;
        r = er;
        halfTan = next;
    }
    total = sum;
}

// Divides the raw weights by their totals and, with offsets, blends them:
// sum = weight * offset + sum, in ascending order, per channel.
__attribute__((target_clones("avx512f", "avx2", "default")))
void NormaliseAndBlend(Lanes* __restrict raw, std::size_t nb, const Lanes& total,
                       const mvccoords::BoundaryOffsets* blend, Lanes* __restrict blended)
{
    if (!blend) {
        for (std::size_t j = 0; j < nb; ++j)
            raw[j] = raw[j] / total;
        return;
    }
    Lanes red = {}, green = {}, blue = {};
    for (std::size_t j = 0; j < nb; ++j) {
        const Lanes w = raw[j] / total;
        raw[j] = w;
        red = w * blend->red[j] + red;
        green = w * blend->green[j] + green;
        blue = w * blend->blue[j] + blue;
    }
    blended[0] = red;
    blended[1] = green;
    blended[2] = blue;
}

}  // namespace

void mvccoords::AppendWeights(std::vector<MVCMeshVertex>& vertices, const std::vector<int>& boundaryIndices,
                              const BoundaryOffsets* blend)
{
    const std::size_t nb = boundaryIndices.size();
    const std::size_t numVertices = vertices.size();
    if (nb == 0 || numVertices <= nb)
        return;

    std::vector<double> bx(nb + 1), by(nb + 1);
    for (std::size_t j = 0; j <= nb; ++j) {
        const MVCMeshVertex& v = vertices[static_cast<std::size_t>(boundaryIndices[j % nb])];
        bx[j] = v.m_X;
        by[j] = v.m_Y;
    }
    // new[] honours the lanes' alignment; a std::vector of them would not.
    const std::unique_ptr<Lanes[]> raw(new Lanes[nb]);
    std::vector<double> column(nb);

    // Half a gigabyte for a full-size tile, in small blocks.
    HugePageHeap room((numVertices - nb) * (nb * sizeof(double) + 32) + (4u << 20));
    for (std::size_t first = nb; first < numVertices; first += kLanes) {
        const std::size_t count = std::min(kLanes, numVertices - first);
        // Lanes past the last vertex repeat it; their results are dropped.
        Lanes px, py;
        for (std::size_t l = 0; l < kLanes; ++l) {
            const MVCMeshVertex& v = vertices[first + std::min(l, count - 1)];
            px[l] = v.m_X;
            py[l] = v.m_Y;
        }
        Lanes total, blended[3];
        RawWeights(bx.data(), by.data(), nb, px, py, raw.get(), total);
        // A NaN weight (a point on the polygon) makes its total NaN; no weight is
        // negative.
        for (std::size_t l = 0; l < count; ++l)
            Require(total[l] < 0 || total[l] >= 0, "w<0||w>=0", "CalculateMVC", "MVCImage", 295);
        NormaliseAndBlend(raw.get(), nb, total, blend, blended);
        for (std::size_t l = 0; l < count; ++l) {
            MVCMeshVertex& vertex = vertices[first + l];
            for (std::size_t j = 0; j < nb; ++j)
                column[j] = raw[j][l];
            vertex.m_MVCoords.reserve(vertex.m_MVCoords.size() + nb);
            vertex.m_MVCoords.insert(vertex.m_MVCoords.end(), column.begin(), column.end());
            if (blend) {
                vertex.m_OffsetR = blended[0][l];
                vertex.m_OffsetG = blended[1][l];
                vertex.m_OffsetB = blended[2][l];
            }
        }
    }
}

// Weight j of interior point p, for boundary vertex v with predecessor u and
// successor t (the polygon is closed):
//   w = (tan(a_prev / 2) + tan(a_next / 2)) / |v - p|
// where a_prev and a_next are the angles at p between the directions to v and
// to u, and to v and to t; the weights are then divided by their total. Each
// distance and half-angle tangent is computed once per interior vertex.
void MVCImage::CalculateMVC()
{
    mvccoords::AppendWeights(m_MeshVertices, m_BoundaryIndices, nullptr);
}
