// MVCImage: the toroidal stitch that drives the other steps.
#include "MVCImage.h"

#include "MVCImageCoords.h"
#include "MVCImageMesh.h"
#include "MVCImageRender.h"
#include "MVCStitchSteps.h"
#include "PngWriter.h"
#include "StopSites.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <new>

namespace {

void Progress(const char* step)
{
    std::cout << "Stitching To Itself: " << step << std::endl;
}

// The offset of each boundary vertex: its border pixel moves halfway to its
// wrap-around partner. Returns the number of vertices done, nb unless one lies on
// no edge.
std::size_t ComputeBoundaryOffsets(const std::vector<MVCMeshVertex>& vertices, const std::vector<int>& boundaryIndices,
                                   const QImage& source, mvccoords::BoundaryOffsets& offsets)
{
    const int W = source.width();
    const int H = source.height();
    auto pixelAt = [&source](int x, int y) { return reinterpret_cast<const QRgb*>(source.constScanLine(y))[x]; };
    const std::size_t nb = boundaryIndices.size();
    offsets.red.assign(nb, 0.0);
    offsets.green.assign(nb, 0.0);
    offsets.blue.assign(nb, 0.0);
    for (std::size_t k = 0; k < nb; ++k) {
        const MVCMeshVertex& v = vertices[static_cast<std::size_t>(boundaryIndices[k])];
        mvcsteps::WrapPair pair;
        if (!mvcsteps::FindWrapPair(v.m_X, v.m_Y, W, H, pair))
            return k;
        const QRgb own = pixelAt(pair.ownX, pair.ownY);
        const QRgb partner = pixelAt(pair.partnerX, pair.partnerY);
        offsets.red[k] = mvcsteps::HalfwayOffset(qRed(own), qRed(partner));
        offsets.green[k] = mvcsteps::HalfwayOffset(qGreen(own), qGreen(partner));
        offsets.blue[k] = mvcsteps::HalfwayOffset(qBlue(own), qBlue(partner));
    }
    return nb;
}

// Every pixel of `result` becomes the source pixel plus the offset that the
// interpolant encodes there, clamped per channel (alpha 255). Pixels are
// independent, so rows are visited in memory order. `result` is a 32-bit image
// of the source's size; an interpolant of another size contributes no offsets.
void DecodeAndAdd(const QImage& source, const QImage& interpolant, QImage& result)
{
    const int W = source.width();
    const int H = source.height();
    // Writing detaches the result from the caller's tile; without memory for
    // that, or for the pixel copies before it, there is nothing to write into.
    if (result.bits() == nullptr || source.isNull() || (interpolant.isNull() && W > 0 && H > 0)) {
        stopsites::StopWithLine(stopsites::kNoMemoryForResult, W, H);
    }
    int decode[256];
    for (int c = 0; c < 256; ++c)
        decode[c] = mvcsteps::DecodeOffset(c);
    const bool sameSize = interpolant.width() == W && interpolant.height() == H;
    for (int y = 0; y < H; ++y) {
        const QRgb* src = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        const QRgb* off = sameSize ? reinterpret_cast<const QRgb*>(interpolant.constScanLine(y)) : nullptr;
        QRgb* out = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < W; ++x) {
            const QRgb o = off ? off[x] : qRgb(127, 127, 127);
            out[x] = qRgb(mvcsteps::AddClamped(qRed(src[x]), decode[qRed(o)]),
                          mvcsteps::AddClamped(qGreen(src[x]), decode[qGreen(o)]),
                          mvcsteps::AddClamped(qBlue(src[x]), decode[qBlue(o)]));
        }
    }
}

// The address space that the stitch of a W x H tile by `m` needs with the
// drawing threads that the renderer will start.
double AddressSpaceNeeded(const MVCImage& m, int W, int H)
{
    return mvcsteps::StitchAddressSpace(W, H, m.m_GridResolution, m.m_BoundaryResolution,
                                        offscreen::RendererDrawingThreads());
}

// Whether the process's address-space limit, if it has one, leaves room for the
// stitch of a W x H tile. Where the renderer runs out of memory it may crash
// instead of failing, so a limit too tight is refused before anything starts.
bool AddressSpaceSuffices(const MVCImage& m, int W, int H)
{
#ifdef QUORVANE_NO_ADDRESS_PRECHECK
    static_cast<void>(AddressSpaceNeeded(m, W, H));  // a build that measures the need
    return true;
#else
    rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return true;
    return AddressSpaceNeeded(m, W, H) <= double(limit.rlim_cur);
#endif
}

}  // namespace

// Memory that runs out anywhere in the stitch ends it in order (see the handler).
QImage MVCImage::StitchTileToItself(QImage tile)
try {
    const offscreen::CurrentContextGuard callersContext;  // the caller gets back what it had current
    Progress("1");
    // One object may stitch again: start from empty lists.
    m_BoundaryIndices.clear();
    m_MeshVertices.clear();
    m_Triangles.clear();
    m_SourceImage = tile;
    m_ResultImage = tile;
    const int W = m_SourceImage.width();
    const int H = m_SourceImage.height();
    if (!AddressSpaceSuffices(*this, W, H))
        throw std::bad_alloc();
    // The renderer starts up on a thread of its own while the mesh is built, when
    // the mesh is sure to triangulate (the triangulation ends the process otherwise).
    std::unique_ptr<mvcrender::BufferInBackground> buffer;
    if (W >= 2 && H >= 2 && m_BoundaryResolution >= 1)
        buffer.reset(new mvcrender::BufferInBackground(W, H));

    std::vector<int> boundary = CreateRectangleBoundary(m_BoundaryResolution);
    Progress("2");

    // The mesh as OverlayRectangleMesh makes it, with the weights computed beside
    // the triangulation, the drawing and the buffer set-up: they depend on the
    // vertex positions alone. The boundary offsets read only source pixels, so
    // each interior vertex's offsets are blended while its weights are at hand,
    // in the same order and with the same values as afterwards.
    mvcmesh::AddVertices(*this, boundary, m_GridResolution, m_GridResolution);
    const QImage source = mvcsteps::PixelWords(m_SourceImage);
    mvccoords::BoundaryOffsets offsets;
    const std::size_t nb = m_BoundaryIndices.size();
    const std::size_t placed = ComputeBoundaryOffsets(m_MeshVertices, m_BoundaryIndices, source, offsets);
    std::unique_ptr<mvccoords::BackgroundWeights> weights;
    if (placed == nb)
        weights.reset(new mvccoords::BackgroundWeights(m_MeshVertices, m_BoundaryIndices, offsets));
    mvcmesh::TriangulateAndDraw(*this);
    if (buffer)
        mvcrender::SetUpBuffer(*this, buffer->Take());
    else
        InitializeBuffer();
    buffer.reset();
    Progress("3");

    if (weights) {
        const bool numbers = weights->Finish();
        weights.reset();
        Require(numbers, stopsites::kWeightNotANumber);
    } else {
        CalculateMVC();
    }
    Progress("4");

    for (std::size_t k = 0; k < placed; ++k) {
        MVCMeshVertex& v = m_MeshVertices[static_cast<std::size_t>(m_BoundaryIndices[k])];
        v.m_OffsetR = offsets.red[k];
        v.m_OffsetG = offsets.green[k];
        v.m_OffsetB = offsets.blue[k];
    }
    if (placed < nb)
        OrderlyStop(stopsites::kBoundaryVertexOffEdge);
    Progress("5");
    for (std::size_t i = nb; i < m_MeshVertices.size(); ++i)
        Require(nb <= m_MeshVertices[i].m_MVCoords.size(), stopsites::kTooFewWeights);
    Progress("6");

    QImage interpolant = RenderMeshMVCInterpolant();
    if (!pngwrite::Write(interpolant, QStringLiteral("Interpolant.png")))
        std::cerr << "[WARNING] Could not save \"Interpolant.png\" in the working directory; the stitch goes on."
                  << std::endl;
    Progress("7");

    if (m_ResultImage.format() != QImage::Format_RGB32 && m_ResultImage.format() != QImage::Format_ARGB32 &&
        m_ResultImage.format() != QImage::Format_ARGB32_Premultiplied)
        m_ResultImage = m_ResultImage.convertToFormat(QImage::Format_RGB32);
    DecodeAndAdd(source, mvcsteps::PixelWords(interpolant), m_ResultImage);
    Progress("DONE!");
    return m_ResultImage;
} catch (const std::bad_alloc&) {
    stopsites::StopWithLine(stopsites::kNoMemoryToStitch, tile.width(), tile.height());
}
