#pragma once

#include "OrderlyStop.h"

// Every place where the library stops the process, with the report that callers
// and their tests know it by. The line numbers are part of those reports, not
// lines of these sources.
namespace stopsites {

// A grey value outside 0..255 on its way to the corner detector.
inline constexpr StopSite kGreyOutOfRange = {"s.val[0] <= 255 && s.val[0]>=0", "FindFeaturePnts", "CVLib", 58};
// A point outside the image given to the border step.
inline constexpr StopSite kPointOutsideImage = {"vx>=0 && vx<=width && vy>=0 && vy<=height",
                                                "ProjectToBoundaryVertices", "CVLib", 262};
// No triangle contains the point to insert, or no edge of it is nearest.
inline constexpr StopSite kNoContainingTriangle = {"edgeV1>=0 && edgeV2>=0 && inTriangle>=0", "AddVertexToTriangles",
                                                   "CVLib", 445};
// The nearest edge is inside the mesh but has no triangle across it.
inline constexpr StopSite kNoTriangleAcross = {"adjTriangle>=0", "AddVertexToTriangles", "CVLib", 475};
// The decimation ordering did not order every vertex.
inline constexpr StopSite kOrderIncomplete = {"vertexOrder.size()==vertices.size()/2", "SortVerticesByDecimation",
                                              "CVLib", 710};
// A mask of another size than the image it is drawn over.
inline constexpr StopSite kMaskSize = {"mask.width()==image.width() && mask.height()==image.height()", "DrawMaskOver",
                                       "DrawingRoutines", 28};
// A boundary vertex that lies on none of the tile's four edges.
inline constexpr StopSite kBoundaryVertexOffEdge = {"false", "StitchTileToItself", "MVCImage", 91};
// An interior vertex with fewer weights than there are boundary vertices.
inline constexpr StopSite kTooFewWeights = {"j < (int)m_MeshVertices[i].m_MVCoords.size()", "StitchTileToItself",
                                            "MVCImage", 115};
// A mean value coordinate that is no number.
inline constexpr StopSite kWeightNotANumber = {"w<0||w>=0", "CalculateMVC", "MVCImage", 295};

}  // namespace stopsites
