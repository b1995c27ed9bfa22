#pragma once

#include <QImage>

#include <vector>

namespace offscreen {
class QGLPixelBuffer;
}

// One vertex of the stitching mesh: its position in pixel units of the tile
// (y down, edges at 0 and W or H), its colour offsets in channel units, and for an
// interior vertex its mean value coordinates, one weight per boundary vertex.
class MVCMeshVertex {
public:
    // A vertex at (x, y) with no weights; the offsets start at 0.
    MVCMeshVertex(double x, double y);

    std::vector<double> m_MVCoords;  // weight k belongs to boundary vertex k
    double m_X;
    double m_Y;
    double m_OffsetR;
    double m_OffsetG;
    double m_OffsetB;
};

// The toroidal stitch of a texture tile with mean value coordinates.
//
// The tile gets a mesh: the boundary polygon first (clockwise on the image, from
// the corner (W, 0)), then a regular interior grid. Each boundary vertex receives
// the colour offset that moves its border pixel halfway to its wrap-around partner,
// the interior vertices the offsets blended by their mean value coordinates, and
// the offsets, rendered smooth-shaded off-screen, are added to every pixel.
//
//   (0,0) -- top edge --> (W,0)     boundary vertex 0 is (W, 0); the polygon runs
//     ^                     |       down the right edge, right to left along the
//   left      grid        right     bottom, up the left edge, and left to right
//     |                     v       along the top
//   (0,H) <- bottom edge -- (W,H)
//
// One object serves one stitch at a time; a new stitch empties the lists first.
class MVCImage {
public:
    // Empty model: null images, empty lists, both resolutions 250, no buffer.
    MVCImage();
    // Releases the lists, the images and the pixel buffer; what the thread had
    // current in EGL stays current (unless it was the buffer's own context).
    ~MVCImage();
    MVCImage(const MVCImage&) = delete;
    MVCImage& operator=(const MVCImage&) = delete;

    // The boundary polygon of m_SourceImage as integer x, y pairs, at most n
    // points per edge, each corner once at the start of its edge's run.
    std::vector<int> CreateRectangleBoundary(int n);
    // Appends the boundary vertices and an nx x ny interior grid (each count at
    // most the side length minus 1), triangulates them, writes "Mesh.png" and
    // sets up the pixel buffer.
    void OverlayRectangleMesh(std::vector<int>& boundary, int nx, int ny);
    // Appends to every interior vertex its normalised mean value coordinates.
    void CalculateMVC();
    // Creates the W x H 4-sample pixel buffer and a projection in the tile's
    // pixel coordinates; stops the process when the buffer cannot be created.
    void InitializeBuffer();
    // Renders the mesh with each vertex's offsets o as colours o / 510 + 0.5 and
    // returns the W x H image, top row first.
    QImage RenderMeshMVCInterpolant();
    // The whole stitch; returns the seamless tile (same size, alpha 255). The
    // thread's current EGL display, context, surfaces and client API are put back.
    QImage StitchTileToItself(QImage tile);

    int m_GridResolution;
    int m_BoundaryResolution;
    QImage m_ResultImage;
    QImage m_SourceImage;
    std::vector<int> m_BoundaryIndices;
    std::vector<MVCMeshVertex> m_MeshVertices;
    std::vector<int> m_Triangles;
    offscreen::QGLPixelBuffer* m_PixelBuffer;
};
