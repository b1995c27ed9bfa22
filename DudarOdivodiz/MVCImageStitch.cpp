// MVCImage: the toroidal stitch that drives the other steps.
#include "MVCImage.h"

#include "MVCImageCoords.h"
#include "MVCImageMemory.h"
#include "MVCStitchSteps.h"
#include "OrderlyStop.h"
#include "PngWriter.h"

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

// The offset of each boundary vertex: its border pixel moves halfway to its
// wrap-around partner. Returns the number of vertices done, nb unless one lies on
// no edge.
std::size_t BoundaryOffsets(const std::vector<MVCMeshVertex>& vertices, const std::vector<int>& boundaryIndices,
                            const QImage& source, std::vector<double> (&offsets)[3])
{
    const int W = source.width();
    const int H = source.height();
    auto pixelAt = [&source](int x, int y) { return reinterpret_cast<const QRgb*>(source.constScanLine(y))[x]; };
    const std::size_t nb = boundaryIndices.size();
    for (std::vector<double>& channel : offsets)
        channel.assign(nb, 0.0);
    for (std::size_t k = 0; k < nb; ++k) {
        const MVCMeshVertex& v = vertices[static_cast<std::size_t>(boundaryIndices[k])];
        mvcsteps::WrapPair pair;
        if (!mvcsteps::FindWrapPair(v.m_X, v.m_Y, W, H, pair))
            return k;
        const QRgb own = pixelAt(pair.ownX, pair.ownY);
        const QRgb partner = pixelAt(pair.partnerX, pair.partnerY);
        offsets[0][k] = mvcsteps::HalfwayOffset(qRed(own), qRed(partner));
        offsets[1][k] = mvcsteps::HalfwayOffset(qGreen(own), qGreen(partner));
        offsets[2][k] = mvcsteps::HalfwayOffset(qBlue(own), qBlue(partner));
    }
    return nb;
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
    // The boundary offsets read only source pixels, so they are known before the
    // weights: each interior vertex's offsets are then blended while its weights
    // are at hand, in the same order and with the same values as afterwards.
    const QImage source = mvcsteps::PixelWords(m_SourceImage);
    std::vector<double> offsets[3];
    const std::size_t nb = m_BoundaryIndices.size();
    const std::size_t placed = BoundaryOffsets(m_MeshVertices, m_BoundaryIndices, source, offsets);
    if (placed == nb) {
        const mvccoords::BoundaryOffsets blend{offsets[0].data(), offsets[1].data(), offsets[2].data()};
        mvccoords::AppendWeights(m_MeshVertices, m_BoundaryIndices, &blend);
    } else {
        CalculateMVC();
    }
    Progress("4");

    for (std::size_t k = 0; k < placed; ++k) {
        MVCMeshVertex& v = m_MeshVertices[static_cast<std::size_t>(m_BoundaryIndices[k])];
        v.m_OffsetR = offsets[0][k];
        v.m_OffsetG = offsets[1][k];
        v.m_OffsetB = offsets[2][k];
    }
    if (placed < nb)
        OrderlyStop("false", "StitchTileToItself", "MVCImage", 91);
    Progress("5");
    for (std::size_t i = nb; i < m_MeshVertices.size(); ++i)
        Require(nb <= m_MeshVertices[i].m_MVCoords.size(), "j < (int)m_MeshVertices[i].m_MVCoords.size()",
                "StitchTileToItself", "MVCImage", 115);
    Progress("6");

    QImage interpolant = RenderMeshMVCInterpolant();
    if (!pngwrite::Write(interpolant, QStringLiteral("Interpolant.png")))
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
