// MVCImage: the boundary polygon and the triangulated mesh laid over the tile.
#include "MVCImage.h"

#include "MVCImageMesh.h"
#include "PngWriter.h"

#include <CVLib.h>

#include <algorithm>
#include <cstdint>
#include <iostream>

namespace {

// a * i / d in 64 bits, so that tiles of any size keep exact positions.
int Scaled(int a, int i, int d)
{
    return static_cast<int>(static_cast<std::int64_t>(a) * i / d);
}

}  // namespace

std::vector<int> MVCImage::CreateRectangleBoundary(int n)
{
    const int W = m_SourceImage.width();
    const int H = m_SourceImage.height();
    // Fewer points than pixels on each side, so no point repeats.
    const int numBndVX = std::min(n, W - 1);
    const int numBndVY = std::min(n, H - 1);

    std::vector<int> boundary;
    if (numBndVX > 0 || numBndVY > 0)
        boundary.reserve(4 * static_cast<size_t>(std::max(numBndVX, 0) + std::max(numBndVY, 0)));
    auto add = [&boundary](int x, int y) {
        boundary.push_back(x);
        boundary.push_back(y);
    };
    // Clockwise on the image, from (W, 0); each corner opens its edge's run.
    for (int i = 0; i < numBndVY; ++i)
        add(W, Scaled(H, i, numBndVY));  // right edge, top to bottom
    for (int j = 0; j < numBndVX; ++j)
        add(W - Scaled(W, j, numBndVX), H);  // bottom edge, right to left
    for (int k = 0; k < numBndVY; ++k)
        add(0, H - Scaled(H, k, numBndVY));  // left edge, bottom to top
    for (int l = 0; l < numBndVX; ++l)
        add(Scaled(W, l, numBndVX), 0);  // top edge, left to right
    return boundary;
}

void mvcmesh::AddVertices(MVCImage& image, const std::vector<int>& boundary, int nx, int ny)
{
    const int W = image.m_SourceImage.width();
    const int H = image.m_SourceImage.height();
    const int numBoundary = static_cast<int>(boundary.size()) / 2;
    const int numX = std::min(nx, W - 1);
    const int numY = std::min(ny, H - 1);
    const size_t numInterior = numX > 0 && numY > 0 ? static_cast<size_t>(numX) * static_cast<size_t>(numY) : 0;

    std::vector<int>& indices = image.m_BoundaryIndices;
    std::vector<MVCMeshVertex>& vertices = image.m_MeshVertices;
    indices.reserve(indices.size() + static_cast<size_t>(std::max(numBoundary, 0)));
    vertices.reserve(vertices.size() + static_cast<size_t>(std::max(numBoundary, 0)) + numInterior);
    for (int k = 0; k < numBoundary; ++k) {
        indices.push_back(k);
        vertices.push_back(MVCMeshVertex(boundary[2 * k], boundary[2 * k + 1]));
    }
    // The grid keeps at least one pixel from the border and between its points.
    for (int i = 1; i <= numX; ++i)
        for (int j = 1; j <= numY; ++j)
            vertices.push_back(MVCMeshVertex(Scaled(W, i, numX + 1), Scaled(H, j, numY + 1)));
}

void mvcmesh::TriangulateAndDraw(MVCImage& image)
{
    std::vector<double> points;
    points.reserve(2 * image.m_MeshVertices.size());
    for (const MVCMeshVertex& v : image.m_MeshVertices) {
        points.push_back(v.m_X);
        points.push_back(v.m_Y);
    }
    CVLibRoutines::GetDelaunayTriangulation(points, image.m_Triangles);

    // The inspection image: the tile with every mesh edge in red. A palette or
    // grey tile is widened first so that the red shows.
    QImage meshImage = image.m_SourceImage.copy();
    if (meshImage.depth() != 32)
        meshImage = meshImage.convertToFormat(QImage::Format_RGB32);
    CVLibRoutines::DrawMesh(meshImage, points, image.m_Triangles);
    if (!pngwrite::Write(meshImage, QStringLiteral("Mesh.png")))
        std::cerr << "[WARNING] Could not save \"Mesh.png\" in the working directory; the stitch goes on." << std::endl;
}

void MVCImage::OverlayRectangleMesh(std::vector<int>& boundary, int nx, int ny)
{
    mvcmesh::AddVertices(*this, boundary, nx, ny);
    mvcmesh::TriangulateAndDraw(*this);
    InitializeBuffer();
}
