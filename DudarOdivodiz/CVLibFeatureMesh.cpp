#include "CVLib.h"

#include "DrawingRoutines.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

namespace {

// Index of the first point that lies exactly on (x, y); -1 when there is none.
int FindPoint(const std::vector<double>& vertices, double x, double y)
{
    for (size_t k = 0; k + 1 < vertices.size(); k += 2)
        if (vertices[k] == x && vertices[k + 1] == y)
            return static_cast<int>(k / 2);
    return -1;
}

// Spacing asked of the features: half the side that n points would each get on a
// square grid, but at least a pixel. No points (n = 0) asks for none at all.
double FeatureSpacing(int width, int height, int numFeatures)
{
    // A negative count requests nothing, like a count of 0.
    const double n = std::max(numFeatures, 0);
    const double root = 2 * std::sqrt(n);
    return std::max(std::min(width / root, height / root), 1.0);
}

}  // namespace

void CVLibRoutines::FindFeatureMesh(QImage image, int& numFeatures, std::vector<double>& vertices,
                                    std::vector<int>& triangles, PointsToMeshMethod method, bool extendWithPoisson)
{
    QImage cleanCopy = image;  // shares the pixels until something draws into `image`
    QImage& working = image;   // our own copy: the caller's image is never drawn into
    const int W = working.width();
    const int H = working.height();

    const double minDistance = FeatureSpacing(W, H, numFeatures);
    const bool ownPoints = vertices.empty();

    if (ownPoints)
        FindFeaturePnts(working, numFeatures, vertices, minDistance, extendWithPoisson);
    std::cout << "Feature pnts=" << vertices.size() / 2 << std::endl;

    if (ownPoints)
        ProjectToBoundaryVertices(vertices, W, H, minDistance);
    std::cout << "Feature pnts + Bnd Pnts=" << vertices.size() / 2 << std::endl;

    DrawPoints(working, vertices);
    working.save("MeshFeatures.png");

    if (method == DelaunayMesh) {
        GetDelaunayTriangulation(vertices, triangles);
    } else if (method == IncrementalMesh) {
        // The corners (0, 0), (0, H), (W, 0), (W, H). After the border step each is
        // held by exactly one point; a caller's list need not hold them, and then no
        // starting triangles are laid (the caller's own triangles must hold every point).
        const int c1 = FindPoint(vertices, 0, 0);
        const int c2 = FindPoint(vertices, 0, H);
        const int c3 = FindPoint(vertices, W, 0);
        const int c4 = FindPoint(vertices, W, H);
        if (c1 >= 0 && c2 >= 0 && c3 >= 0 && c4 >= 0)
            triangles.insert(triangles.end(), {c1, c2, c4, c1, c4, c3});

        const int P = static_cast<int>(vertices.size() / 2);
        const float discRadius = static_cast<float>(1.0 / std::max(W, H));
        for (int i = 0; i < P; ++i) {
            std::cout << "Adding " << i << "/" << P << std::endl;
            QImage step = working.copy();
            DrawMesh(step, vertices, triangles);
            DrawPoints(step, vertices);
            DrawingRoutines::DrawCircle(step, static_cast<float>(vertices[2 * i] / W),
                                        static_cast<float>(vertices[2 * i + 1] / H), discRadius, 0.0f, qRgb(0, 195, 0),
                                        qRgb(0, 0, 0), DrawingRoutines::DrawOverwrite);
            step.save(QString("image%1.png").arg(i));

            if (i != c1 && i != c2 && i != c3 && i != c4)
                AddVertexToTriangles(i, triangles, vertices, minDistance / 2, W, H);
        }
    }

    std::cout << "Triangles=" << triangles.size() << std::endl;
    DrawMesh(working, vertices, triangles);
    DrawPoints(working, vertices);
    working.save("MeshTriangles.png");

    if (ownPoints)
        SortVerticesByImportance(cleanCopy, vertices, triangles, SortByDecimation);
}
