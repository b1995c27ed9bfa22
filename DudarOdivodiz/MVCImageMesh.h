#pragma once

#include "MVCImage.h"

#include <vector>

// The two halves of MVCImage::OverlayRectangleMesh (which then sets up the pixel
// buffer), for the stitch to work on the vertices before the mesh is drawn.
namespace mvcmesh {

// Appends the boundary vertices and the interior grid (each count at most the side
// length minus 1) to the image's lists.
void AddVertices(MVCImage& image, const std::vector<int>& boundary, int nx, int ny);

// Triangulates the vertices into m_Triangles and writes "Mesh.png".
void TriangulateAndDraw(MVCImage& image);

}  // namespace mvcmesh
