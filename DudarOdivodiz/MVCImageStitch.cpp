// MVCImage: the toroidal stitch that drives the other steps.
#include "MVCImage.h"

#include "MVCImageMemory.h"
#include "MVCStitchSteps.h"
#include "OrderlyStop.h"

#include <algorithm>
#include <iostream>

namespace {

// What a stitch of a W x H tile allocates at most, roughly: the weights, a dozen
// images' worth of pixels (the 4-sample buffer among them) and some slack.
std::size_t StitchFootprint(int W, int H, int boundaryResolution, int gridResolution)
{
    auto count = [](int n, int side) { return static_cast<std::size_t>(std::max(0, std::min(n, side - 1))); };
    const std::size_t nb = 2 * (count(boundaryResolution, W) + count(boundaryResolution, H));
    const std::size_t interior = count(gridResolution, W) * count(gridResolution, H);
    const std::size_t pixels = static_cast<std::size_t>(std::max(W, 0)) * static_cast<std::size_t>(std::max(H, 0));
    return interior * (nb * sizeof(double) + 32) + pixels * 4 * 12 + (64u << 20);
}

void Progress(const char* step)
{
    std::cout << "Stitching To Itself: " << step << std::endl;
}

// Interior offsets: each channel's sum over the boundary vertices in ascending
// order, sum = weight * offset + sum. Four vertices at a time keep twelve
// independent sums in flight; each sum still adds its terms in order.
void BlendInteriorOffsets(std::vector<MVCMeshVertex>& vertices, const std::vector<int>& boundaryIndices)
{
    const size_t nb = boundaryIndices.size();
    const size_t n = vertices.size();
    std::vector<double> offR(nb), offG(nb), offB(nb);
    for (size_t j = 0; j < nb; ++j) {
        const MVCMeshVertex& b = vertices[static_cast<size_t>(boundaryIndices[j])];
        offR[j] = b.m_OffsetR;
        offG[j] = b.m_OffsetG;
        offB[j] = b.m_OffsetB;
    }
    for (size_t i = nb; i < n; ++i)
        Require(nb <= vertices[i].m_MVCoords.size(), "j < (int)m_MeshVertices[i].m_MVCoords.size()",
                "StitchTileToItself", "MVCImage", 115);

    constexpr size_t kLanes = 4;
    size_t i = nb;
    for (; i + kLanes <= n; i += kLanes) {
        const double* w[kLanes];
        double r[kLanes] = {}, g[kLanes] = {}, b[kLanes] = {};
        for (size_t l = 0; l < kLanes; ++l)
            w[l] = vertices[i + l].m_MVCoords.data();
        for (size_t j = 0; j < nb; ++j) {
            for (size_t l = 0; l < kLanes; ++l) {
                r[l] = w[l][j] * offR[j] + r[l];
                g[l] = w[l][j] * offG[j] + g[l];
                b[l] = w[l][j] * offB[j] + b[l];
            }
        }
        for (size_t l = 0; l < kLanes; ++l) {
            vertices[i + l].m_OffsetR = r[l];
            vertices[i + l].m_OffsetG = g[l];
            vertices[i + l].m_OffsetB = b[l];
        }
    }
    for (; i < n; ++i) {
        const double* w = vertices[i].m_MVCoords.data();
        double r = 0.0, g = 0.0, b = 0.0;
        for (size_t j = 0; j < nb; ++j) {
            r = w[j] * offR[j] + r;
            g = w[j] * offG[j] + g;
            b = w[j] * offB[j] + b;
        }
        vertices[i].m_OffsetR = r;
        vertices[i].m_OffsetG = g;
        vertices[i].m_OffsetB = b;
    }
}

}  // namespace

QImage MVCImage::StitchTileToItself(QImage tile)
{
    Progress("1");
    // One object may stitch again: start from empty lists.
    m_BoundaryIndices.clear();
    m_MeshVertices.clear();
    m_Triangles.clear();
    m_SourceImage = tile;
    m_ResultImage = tile;
    const int W = m_SourceImage.width();
    const int H = m_SourceImage.height();
    HugePageHeap room(StitchFootprint(W, H, m_BoundaryResolution, m_GridResolution));

    std::vector<int> boundary = CreateRectangleBoundary(m_BoundaryResolution);
    Progress("2");
    OverlayRectangleMesh(boundary, m_GridResolution, m_GridResolution);
    Progress("3");
    CalculateMVC();
    Progress("4");

    // Boundary offsets: each border pixel moves halfway to its wrap-around partner.
    const QImage source = mvcsteps::PixelWords(m_SourceImage);
    auto pixelAt = [&source](int x, int y) {
        return reinterpret_cast<const QRgb*>(source.constScanLine(y))[x];
    };
    for (size_t k = 0; k < m_BoundaryIndices.size(); ++k) {
        MVCMeshVertex& v = m_MeshVertices[static_cast<size_t>(m_BoundaryIndices[k])];
        mvcsteps::WrapPair pair;
        if (!mvcsteps::FindWrapPair(v.m_X, v.m_Y, W, H, pair))
            OrderlyStop("false", "StitchTileToItself", "MVCImage", 91);
        const QRgb own = pixelAt(pair.ownX, pair.ownY);
        const QRgb partner = pixelAt(pair.partnerX, pair.partnerY);
        v.m_OffsetR = mvcsteps::HalfwayOffset(qRed(own), qRed(partner));
        v.m_OffsetG = mvcsteps::HalfwayOffset(qGreen(own), qGreen(partner));
        v.m_OffsetB = mvcsteps::HalfwayOffset(qBlue(own), qBlue(partner));
    }
    Progress("5");
    BlendInteriorOffsets(m_MeshVertices, m_BoundaryIndices);
    Progress("6");

    QImage interpolant = RenderMeshMVCInterpolant();
    if (!interpolant.save("Interpolant.png"))
        std::cerr << "[WARNING] Could not save \"Interpolant.png\" in the working directory; the stitch goes on."
                  << std::endl;
    Progress("7");

    // Decode and add. Pixels are independent, so rows are visited in memory
    // order. A palette or grey result is widened so that it can hold colours.
    int decode[256];
    for (int c = 0; c < 256; ++c)
        decode[c] = mvcsteps::DecodeOffset(c);
    if (m_ResultImage.format() != QImage::Format_RGB32 && m_ResultImage.format() != QImage::Format_ARGB32 &&
        m_ResultImage.format() != QImage::Format_ARGB32_Premultiplied)
        m_ResultImage = m_ResultImage.convertToFormat(QImage::Format_RGB32);
    const QImage encoded = mvcsteps::PixelWords(interpolant);
    const bool sameSize = encoded.width() == W && encoded.height() == H;
    for (int y = 0; y < H; ++y) {
        const QRgb* src = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        const QRgb* off = sameSize ? reinterpret_cast<const QRgb*>(encoded.constScanLine(y)) : nullptr;
        QRgb* out = reinterpret_cast<QRgb*>(m_ResultImage.scanLine(y));
        for (int x = 0; x < W; ++x) {
            // A renderer that handed back another size contributes no offsets.
            const QRgb o = off ? off[x] : qRgb(127, 127, 127);
            out[x] = qRgb(mvcsteps::AddClamped(qRed(src[x]), decode[qRed(o)]),
                          mvcsteps::AddClamped(qGreen(src[x]), decode[qGreen(o)]),
                          mvcsteps::AddClamped(qBlue(src[x]), decode[qBlue(o)]));
        }
    }
    Progress("DONE!");
    return m_ResultImage;
}
