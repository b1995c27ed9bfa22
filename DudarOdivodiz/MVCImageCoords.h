#pragma once

#include "MVCImage.h"

#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace mvccoords {

// One colour offset per channel for every boundary vertex, in polygon order.
struct BoundaryOffsets {
    std::vector<double> red, green, blue;
};

// The mean value coordinates of a mesh's interior vertices, in vertex order, and
// with boundary offsets also their blended offsets.
struct InteriorWeights {
    std::vector<MVCWeights> weights;       // nb normalised weights per interior vertex
    std::vector<double> red, green, blue;  // the blended offsets, when asked for
    bool numbers = true;                   // false when some weight was no number
};

// The positions that the weights depend on, copied out of the vertex list: the
// closed boundary polygon (entry nb repeats entry 0) and the interior vertices.
struct MeshPositions {
    std::vector<double> boundaryX, boundaryY;
    std::vector<double> interiorX, interiorY;

    // Boundary vertex k is vertices[boundaryIndices[k]]; the interior ones are
    // the vertices from position boundaryIndices.size() on.
    MeshPositions(const std::vector<MVCMeshVertex>& vertices, const std::vector<int>& boundaryIndices);
};

// Weighs every interior vertex on all processors; with `blend`, each vertex's
// offsets are the weighted sums of the boundary offsets, summed in ascending
// polygon order. Every vertex gets the same values whoever computes it.
InteriorWeights Compute(const MeshPositions& mesh, const BoundaryOffsets* blend);

// Appends the weights to the interior vertices (from position nb on) and sets
// their blended offsets, if any.
void Append(InteriorWeights&& interior, std::vector<MVCMeshVertex>& vertices, std::size_t nb);

// Compute on a thread of its own, started at once, so that other work can go on
// meanwhile. The thread is always joined before the object goes.
class BackgroundWeights {
public:
    BackgroundWeights(MeshPositions mesh, BoundaryOffsets blend);
    ~BackgroundWeights();
    BackgroundWeights(const BackgroundWeights&) = delete;
    BackgroundWeights& operator=(const BackgroundWeights&) = delete;

    // Waits for the result; rethrows what the computation threw.
    InteriorWeights Take();

private:
    MeshPositions m_Mesh;
    BoundaryOffsets m_Blend;
    InteriorWeights m_Result;
    std::exception_ptr m_Failure;
    std::thread m_Thread;
};

}  // namespace mvccoords
