#pragma once

#include "OrderlyStop.h"

#include <string>

// Every place where the library stops the process, with what it says there, in
// three kinds: the orderly stop's report (status 3), a line of the library's own
// naming an image's size (status 3), and the triangulation's line on standard
// output (status 1). The line numbers of the reports are part of those reports,
// not lines of these sources.
namespace stopsites {

// --- The orderly stop's report: "<file>:<line>: <routine>: precondition failed: <condition>".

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

// --- A line of the library's own on standard error, then status 3:
//   MVCImage: <before> <W> x <H> <after>[: <reason>]
struct LineStop {
    const char* before;
    const char* after;
};

// Memory ran out somewhere in the stitch, or the address space is too small for it.
inline constexpr LineStop kNoMemoryToStitch = {"not enough memory to stitch the", "image"};
// No memory for the pixels of the read-back.
inline constexpr LineStop kNoMemoryToReadBack = {"not enough memory to read back the", "interpolant image"};
// No memory for the result's pixels while decoding.
inline constexpr LineStop kNoMemoryForResult = {"not enough memory for the", "stitched image"};
// The off-screen buffer could not be set up; the reason follows.
inline constexpr LineStop kNoPixelBuffer = {"cannot create the", "off-screen pixel buffer"};

// Writes the line (after flushing standard output) and ends the process.
[[noreturn]] void StopWithLine(const LineStop& stop, int width, int height, const std::string& reason = std::string());

// --- The triangulation's own stops: the line on standard output, then status 1.
inline constexpr const char* kTooFewVertices = "Error:  Input must have at least three input vertices.";
inline constexpr const char* kTriangulationOutOfMemory = "Error:  Out of memory.";
inline constexpr int kTriangulationStatus = 1;

// --- The drawing routines' combining mode that is not implemented: the line on
// standard output, then status 3 (StopWithoutReport).
inline constexpr const char* kNotImplemented = "DrawingRoutines: NOT IMPLEMENTED FUNCTIONALITY";

}  // namespace stopsites
