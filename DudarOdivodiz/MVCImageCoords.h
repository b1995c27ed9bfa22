#pragma once

#include "MVCImage.h"

#include <vector>

namespace mvccoords {

// One colour offset per channel for every boundary vertex, in polygon order.
struct BoundaryOffsets {
    const double* red;
    const double* green;
    const double* blue;
};

// Appends to every interior vertex (positions nb and on) its nb normalised mean
// value coordinates with respect to the boundary polygon. With `blend`, each
// interior vertex's offsets also become the weighted sums of the boundary offsets,
// summed in ascending polygon order while its weights are at hand; the weights
// themselves are the same either way. Stops at the first interior vertex whose
// weights are no numbers.
void AppendWeights(std::vector<MVCMeshVertex>& vertices, const std::vector<int>& boundaryIndices,
                   const BoundaryOffsets* blend);

}  // namespace mvccoords
