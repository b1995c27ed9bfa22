#pragma once

#include "MVCImage.h"
#include "Workers.h"

#include <cstddef>
#include <vector>

namespace mvccoords {

// One colour offset per channel for every boundary vertex, in polygon order.
struct BoundaryOffsets {
    std::vector<double> red, green, blue;
};

// Appends to every interior vertex (positions nb and on) its nb normalised mean
// value coordinates with respect to the boundary polygon, working on all
// processors. With `blend`, each interior vertex's offsets also become the
// weighted sums of the boundary offsets, summed in ascending polygon order while
// its weights are at hand. Every vertex gets the same values whoever computes it.
// Reads the vertices' positions only before it starts working, and writes only
// their weights and offsets. False when some weight was no number.
bool AppendWeights(std::vector<MVCMeshVertex>& vertices, const std::vector<int>& boundaryIndices,
                   const BoundaryOffsets* blend);

// AppendWeights with blended offsets on a thread of its own, started at once, so
// that work that leaves the weights and offsets alone can go on meanwhile (or
// done at once, where no thread can be had). Always joined before the object goes.
class BackgroundWeights {
public:
    BackgroundWeights(std::vector<MVCMeshVertex>& vertices, const std::vector<int>& boundaryIndices,
                      BoundaryOffsets blend);
    BackgroundWeights(const BackgroundWeights&) = delete;
    BackgroundWeights& operator=(const BackgroundWeights&) = delete;

    // Waits for the weights; AppendWeights' result. Rethrows what it threw.
    bool Finish();

private:
    BoundaryOffsets m_Blend;
    bool m_Numbers = true;
    workers::Background m_Thread;  // last: it is joined before the rest goes
};

}  // namespace mvccoords
