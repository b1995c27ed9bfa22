#pragma once

#include <QImage>

#include <cstddef>
#include <vector>

// The per-vertex and per-pixel steps of MVCImage's stitch, kept apart so that
// each can be checked on its own.
namespace mvcsteps {

// A border pixel and its wrap-around partner on the opposite edge.
struct WrapPair {
    int ownX, ownY;
    int partnerX, partnerY;
};

// The pair of the boundary vertex at (x, y) on a W x H tile, tested in the order
// left (x = 0), top (y = 0), right (x = W), bottom (y = H); a coordinate on the far
// edge reads the last row or column. False when (x, y) lies on no edge.
bool FindWrapPair(double x, double y, int width, int height, WrapPair& pair);

// Offset that takes `own` to the integer average of own and partner (rounded down).
inline int HalfwayOffset(int own, int partner)
{
    return (own + partner) / 2 - own;
}

// The offset that an interpolant channel value c (0..255) stands for, evaluated as
// ((c / 255) - 0.5) * 255 * 2 in doubles and truncated toward zero.
inline int DecodeOffset(int c)
{
    return static_cast<int>(((c / 255.0) - 0.5) * 255.0 * 2.0);
}

// A source channel plus a decoded offset, clamped to 0..255.
inline int AddClamped(int channel, int offset)
{
    const int v = offset + channel;
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// The address space, in bytes, that the stitch of a W x H tile with these grid
// and boundary resolutions needs (measured), with the renderer starting
// `drawingThreads` drawing threads (0: it draws on the stitch's thread). The
// stitch refuses a limit below it; a host may pick serial drawing to fit one.
double StitchAddressSpace(int W, int H, int gridResolution, int boundaryResolution, std::size_t drawingThreads);

// The 32-bit pixels of `image` as QImage::pixel reports them, in a RGB32 or
// ARGB32 image that shares the data where it can.
QImage PixelWords(const QImage& image);

}  // namespace mvcsteps
