// MVCImage: mean value coordinates of the interior vertices.
#include "MVCImageCoords.h"

#include "StopSites.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Interior vertices are taken eight at a time, one per vector lane, so that every
// lane runs through the boundary in ascending order exactly as a single vertex
// would: each total and each blended offset is summed in polygon order. The
// clones for narrower vector units split a lane vector and give the same values
// (every operation is exactly rounded and none is fused).
constexpr std::size_t kLanes = 8;
// Interior vertices handed to a worker at a time: about 2 MB of weights.
constexpr std::size_t kRunLength = 256;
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
// the half-angle tangent without arc cosine, tangent or unit directions, and
// accurate at grazing angles, where the cosine has lost its digits. Kept as the
// fraction num / den, weight j = (num_j / den_j + num_j+1 / den_j+1) / |d_j| takes
// one division.
__attribute__((target_clones("avx512f", "avx2", "default"))) void
RawWeights(const double* __restrict bx, const double* __restrict by, std::size_t nb, const Lanes& px, const Lanes& py,
           Lanes* __restrict raw, Lanes& total)
{
    const Lanes ax = bx[nb - 1] - px, ay = by[nb - 1] - py;
    Lanes ar, dx = bx[0] - px, dy = by[0] - py, r, num;
    SqrtLanes(ax * ax + ay * ay, ar);
    SqrtLanes(dx * dx + dy * dy, r);
    // num / den: between vertex j - 1 and vertex j; nextNum / nextDen: between j and j + 1.
    AbsLanes(ax * dy - ay * dx, num);
    Lanes den = ar * r + (ax * dx + ay * dy);
    Lanes sum = {};
    for (std::size_t j = 0; j < nb; ++j) {
        const Lanes ex = bx[j + 1] - px, ey = by[j + 1] - py;
        Lanes er, nextNum;
        SqrtLanes(ex * ex + ey * ey, er);
        AbsLanes(dx * ey - dy * ex, nextNum);
        const Lanes nextDen = r * er + (dx * ex + dy * ey);
        const Lanes w = (num * nextDen + nextNum * den) / (den * nextDen * r);
        raw[j] = w;
        sum = sum + w;
        dx = ex;
        dy = ey;
        r = er;
        num = nextNum;
        den = nextDen;
    }
    total = sum;
}

// Rows j .. j + 7 (one lane per vertex) turned into columns: columns[l] holds
// the eight weights of vertex l, ready to be appended in one piece.
inline __attribute__((always_inline)) void Transpose(const Lanes (&rows)[kLanes], Lanes (&columns)[kLanes])
{
    typedef long long Mask __attribute__((vector_size(kLanes * sizeof(long long))));
    const Mask evens = {0, 8, 2, 10, 4, 12, 6, 14}, odds = {1, 9, 3, 11, 5, 13, 7, 15};
    const Mask pairsLow = {0, 1, 8, 9, 4, 5, 12, 13}, pairsHigh = {2, 3, 10, 11, 6, 7, 14, 15};
    const Mask halvesLow = {0, 1, 2, 3, 8, 9, 10, 11}, halvesHigh = {4, 5, 6, 7, 12, 13, 14, 15};
    Lanes a[kLanes], b[kLanes];
    for (std::size_t k = 0; k < kLanes; k += 2) {
        a[k] = __builtin_shuffle(rows[k], rows[k + 1], evens);
        a[k + 1] = __builtin_shuffle(rows[k], rows[k + 1], odds);
    }
    for (std::size_t k = 0; k < kLanes; k += 4)
        for (std::size_t m = 0; m < 2; ++m) {
            b[k + m] = __builtin_shuffle(a[k + m], a[k + m + 2], pairsLow);
            b[k + m + 2] = __builtin_shuffle(a[k + m], a[k + m + 2], pairsHigh);
        }
    for (std::size_t m = 0; m < 4; ++m) {
        columns[m] = __builtin_shuffle(b[m], b[m + 4], halvesLow);
        columns[m + 4] = __builtin_shuffle(b[m], b[m + 4], halvesHigh);
    }
}

// Divides the raw weights by their totals into columns (columns + l * nb: the
// weights of vertex l) and, with offsets, blends them: sum = weight * offset + sum,
// in ascending order, per channel.
__attribute__((target_clones("avx512f", "avx2", "default"))) void
NormaliseAndBlend(const Lanes* __restrict raw, std::size_t nb, const Lanes& total,
                  const mvccoords::BoundaryOffsets* offsets, double* __restrict columns, Lanes* __restrict blended)
{
    const bool blend = offsets != nullptr;
    const double* __restrict offsetR = blend ? offsets->red.data() : nullptr;
    const double* __restrict offsetG = blend ? offsets->green.data() : nullptr;
    const double* __restrict offsetB = blend ? offsets->blue.data() : nullptr;
    Lanes red = {}, green = {}, blue = {};
    std::size_t j = 0;
    for (; j + kLanes <= nb; j += kLanes) {
        Lanes rows[kLanes], cols[kLanes];
        for (std::size_t k = 0; k < kLanes; ++k)
            rows[k] = raw[j + k] / total;
        if (blend)
            for (std::size_t k = 0; k < kLanes; ++k) {
                red = rows[k] * offsetR[j + k] + red;
                green = rows[k] * offsetG[j + k] + green;
                blue = rows[k] * offsetB[j + k] + blue;
            }
        Transpose(rows, cols);
        for (std::size_t l = 0; l < kLanes; ++l)
            std::memcpy(columns + l * nb + j, &cols[l], sizeof(Lanes));
    }
    for (; j < nb; ++j) {
        const Lanes w = raw[j] / total;
        if (blend) {
            red = w * offsetR[j] + red;
            green = w * offsetG[j] + green;
            blue = w * offsetB[j] + blue;
        }
        for (std::size_t l = 0; l < kLanes; ++l)
            columns[l * nb + j] = w[l];
    }
    blended[0] = red;
    blended[1] = green;
    blended[2] = blue;
}

// The closed boundary polygon (entry nb repeats entry 0) and the interior
// vertices' positions, copied out of the vertex list.
struct MeshPositions {
    std::vector<double> boundaryX, boundaryY;
    std::vector<double> interiorX, interiorY;
};

// Weighs interior vertices first .. first + count - 1 (count at most kLanes,
// numbered from the first interior vertex) and appends their weights to
// `interior`. False when a weight of one of them is no number.
bool WeighLanes(const MeshPositions& mesh, std::size_t first, std::size_t count,
                const mvccoords::BoundaryOffsets* blend, Lanes* raw, double* columns, MVCMeshVertex* interior)
{
    const std::size_t nb = mesh.boundaryX.size() - 1;
    // Lanes past the last vertex repeat it; their results are dropped.
    Lanes px, py;
    for (std::size_t l = 0; l < kLanes; ++l) {
        px[l] = mesh.interiorX[first + std::min(l, count - 1)];
        py[l] = mesh.interiorY[first + std::min(l, count - 1)];
    }
    Lanes total, blended[3];
    RawWeights(mesh.boundaryX.data(), mesh.boundaryY.data(), nb, px, py, raw, total);
    // A NaN weight (a point on the polygon) makes its total NaN; no weight is
    // negative.
    for (std::size_t l = 0; l < count; ++l)
        if (!(total[l] < 0 || total[l] >= 0))
            return false;
    NormaliseAndBlend(raw, nb, total, blend, columns, blended);
    for (std::size_t l = 0; l < count; ++l) {
        MVCMeshVertex& vertex = interior[first + l];
        const double* weights = columns + l * nb;
        vertex.m_MVCoords.reserve(vertex.m_MVCoords.size() + nb);
        vertex.m_MVCoords.insert(vertex.m_MVCoords.end(), weights, weights + nb);
        if (blend) {
            vertex.m_OffsetR = blended[0][l];
            vertex.m_OffsetG = blended[1][l];
            vertex.m_OffsetB = blended[2][l];
        }
    }
    return true;
}

}  // namespace

bool mvccoords::AppendWeights(std::vector<MVCMeshVertex>& vertices, const std::vector<int>& boundaryIndices,
                              const BoundaryOffsets* blend)
{
    const std::size_t nb = boundaryIndices.size();
    if (nb == 0 || vertices.size() <= nb)
        return true;
    MeshPositions mesh;
    for (std::size_t j = 0; j <= nb; ++j) {
        const MVCMeshVertex& v = vertices[static_cast<std::size_t>(boundaryIndices[j % nb])];
        mesh.boundaryX.push_back(v.m_X);
        mesh.boundaryY.push_back(v.m_Y);
    }
    for (std::size_t i = nb; i < vertices.size(); ++i) {
        mesh.interiorX.push_back(vertices[i].m_X);
        mesh.interiorY.push_back(vertices[i].m_Y);
    }
    MVCMeshVertex* const interior = vertices.data() + nb;
    const std::size_t numInterior = vertices.size() - nb;

    // Every interior vertex is computed on its own, so the vertices are shared out
    // in runs over the processors: the values do not depend on who computes them.
    // Each worker allocates and first writes its own runs' weights, so the kernel
    // clears their fresh pages on all processors at once.
    const std::size_t numRuns = (numInterior + kRunLength - 1) / kRunLength;
    std::atomic<std::size_t> nextRun(0);
    std::atomic<bool> numbers(true);
    auto worker = [&](int) {
        // new[] honours the lanes' alignment; a std::vector of them would not.
        const std::unique_ptr<Lanes[]> raw(new Lanes[nb]);
        std::vector<double> columns(kLanes * nb);
        for (std::size_t run; (run = nextRun.fetch_add(1, std::memory_order_relaxed)) < numRuns;) {
            const std::size_t runEnd = std::min(numInterior, (run + 1) * kRunLength);
            for (std::size_t first = run * kRunLength; first < runEnd; first += kLanes)
                if (!WeighLanes(mesh, first, std::min(kLanes, runEnd - first), blend, raw.get(), columns.data(),
                                interior))
                    numbers = false;
        }
    };
    workers::Run(static_cast<int>(std::min<std::size_t>(numRuns, workers::AvailableProcessors())), worker);
    return numbers;
}

mvccoords::BackgroundWeights::BackgroundWeights(std::vector<MVCMeshVertex>& vertices,
                                                const std::vector<int>& boundaryIndices, BoundaryOffsets blend)
    : m_Blend(std::move(blend)),
      m_Thread([this, &vertices, &boundaryIndices] { m_Numbers = AppendWeights(vertices, boundaryIndices, &m_Blend); })
{
}

bool mvccoords::BackgroundWeights::Finish()
{
    m_Thread.Join();
    return m_Numbers;
}

// Weight j of interior point p, for boundary vertex v with predecessor u and
// successor t (the polygon is closed):
//   w = (tan(a_prev / 2) + tan(a_next / 2)) / |v - p|
// where a_prev and a_next are the angles at p between the directions to v and
// to u, and to v and to t; the weights are then divided by their total. Each
// distance and half-angle tangent is computed once per interior vertex.
void MVCImage::CalculateMVC()
{
    Require(mvccoords::AppendWeights(m_MeshVertices, m_BoundaryIndices, nullptr), stopsites::kWeightNotANumber);
}
