// MVCImage: mean value coordinates of the interior vertices.
#include "MVCImage.h"

#include "MVCImageMemory.h"
#include "OrderlyStop.h"

#include <cmath>
#include <vector>

namespace {

// The unnormalised weights w[0..nb) of the point (px, py) and their total, summed
// in ascending order. r, ex, ey and halfTan are scratch of nb + 1 entries. Each
// step is a plain loop over the boundary that the compiler vectorises; the clones
// for wider vector units give the same values (every operation is exactly rounded
// and none is fused).
__attribute__((target_clones("avx512f", "avx2", "default")))
double RawWeights(const double* __restrict bx, const double* __restrict by, size_t nb, double px, double py,
                  double* __restrict r, double* __restrict ex, double* __restrict ey,
                  double* __restrict halfTan, double* __restrict w)
{
    for (size_t j = 0; j < nb; ++j) {
        const double dx = bx[j] - px;
        const double dy = by[j] - py;
        r[j] = std::sqrt(dx * dx + dy * dy);
        ex[j] = dx / r[j];
        ey[j] = dy / r[j];
    }
    // The polygon is closed: entry nb repeats entry 0.
    ex[nb] = ex[0];
    ey[nb] = ey[0];
    // halfTan[j + 1]: the angle between boundary vertices j and j + 1, so that
    // halfTan[j] and halfTan[j + 1] flank vertex j.
    for (size_t j = 0; j < nb; ++j) {
        const double c = ex[j] * ex[j + 1] + ey[j] * ey[j + 1];
        halfTan[j + 1] = std::sqrt((1.0 - c) / (1.0 + c));
    }
    halfTan[0] = halfTan[nb];
    for (size_t j = 0; j < nb; ++j)
        w[j] = (halfTan[j] + halfTan[j + 1]) / r[j];

    double total = 0.0;
    for (size_t j = 0; j < nb; ++j)
        total = total + w[j];
    return total;
}

__attribute__((target_clones("avx512f", "avx2", "default")))
void Normalise(double* __restrict w, size_t nb, double total)
{
    for (size_t j = 0; j < nb; ++j)
        w[j] = w[j] / total;
}

}  // namespace

// Weight j of interior point p, for boundary vertex v with predecessor u and
// successor t (the polygon is closed):
//   w = (tan(a_prev / 2) + tan(a_next / 2)) / |v - p|
// where a_prev and a_next are the angles at p between the directions to v and
// to u, and to v and to t; the weights are then divided by their total. Each
// unit direction and each half-angle tangent is computed once per interior
// vertex; the tangent of half the angle whose cosine is c is
// sqrt((1 - c) / (1 + c)), which is tan(acos(c) / 2).
void MVCImage::CalculateMVC()
{
    const size_t nb = m_BoundaryIndices.size();
    const size_t numVertices = m_MeshVertices.size();
    if (nb == 0 || numVertices <= nb)
        return;

    std::vector<double> bx(nb), by(nb);
    for (size_t j = 0; j < nb; ++j) {
        const MVCMeshVertex& v = m_MeshVertices[static_cast<size_t>(m_BoundaryIndices[j])];
        bx[j] = v.m_X;
        by[j] = v.m_Y;
    }
    std::vector<double> r(nb + 1), ex(nb + 1), ey(nb + 1), halfTan(nb + 1), w(nb);

    // Half a gigabyte for a full-size tile, in small blocks.
    HugePageHeap room((numVertices - nb) * (nb * sizeof(double) + 32) + (4u << 20));
    for (size_t i = nb; i < numVertices; ++i) {
        MVCMeshVertex& vertex = m_MeshVertices[i];
        const double total = RawWeights(bx.data(), by.data(), nb, vertex.m_X, vertex.m_Y, r.data(), ex.data(),
                                        ey.data(), halfTan.data(), w.data());
        // A NaN weight (a point on the polygon, or a cosine rounded past 1 or -1)
        // makes the total NaN; no weight is negative.
        Require(total < 0 || total >= 0, "w<0||w>=0", "CalculateMVC", "MVCImage", 295);
        Normalise(w.data(), nb, total);
        vertex.m_MVCoords.reserve(vertex.m_MVCoords.size() + nb);
        vertex.m_MVCoords.insert(vertex.m_MVCoords.end(), w.begin(), w.end());
    }
}
