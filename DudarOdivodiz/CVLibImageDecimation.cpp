#include "CVLib.h"

#include "R3Mesh.h"

#include <QString>

#include <cmath>
#include <limits>

namespace {

// The weight of an edge whose collapse the mesh has refused.
constexpr double kRefusedWeight = std::numeric_limits<double>::max();

double WeightOfEdge(QImage& image, const R3Mesh& mesh, const R3MeshEdge* e)
{
    const R3Point& a = mesh.VertexPosition(mesh.VertexOnEdge(e, 0));
    const R3Point& b = mesh.VertexPosition(mesh.VertexOnEdge(e, 1));
    return CVLibRoutines::GetEdgeWeight(image, a.X(), a.Y(), b.X(), b.Y());
}

// An edge that spans the whole image in x or in y (an edge that wraps around,
// say) may not be collapsed.
bool MayBeChosen(const R3Mesh& mesh, const R3MeshEdge* e, double width, double height)
{
    const R3Point& a = mesh.VertexPosition(mesh.VertexOnEdge(e, 0));
    const R3Point& b = mesh.VertexPosition(mesh.VertexOnEdge(e, 1));
    return std::fabs(a.X() - b.X()) < width && std::fabs(a.Y() - b.Y()) < height;
}

} // namespace

double CVLibRoutines::GetEdgeWeight(QImage& image, double x1, double y1, double x2, double y2)
{
    const int w = image.width();
    const int h = image.height();
    if (x1 >= w) x1 = w - 1;
    if (y1 >= h) y1 = h - 1;
    if (x2 >= w) x2 = w - 1;
    if (y2 >= h) y2 = h - 1;

    const QRgb p1 = image.pixel(static_cast<int>(x1), static_cast<int>(y1));
    const QRgb p2 = image.pixel(static_cast<int>(x2), static_cast<int>(y2));
    const double dr = (qRed(p1) - qRed(p2)) / 255.0;
    const double dg = (qGreen(p1) - qGreen(p2)) / 255.0;
    const double db = (qBlue(p1) - qBlue(p2)) / 255.0;
    return dr * dr + dg * dg + db * db;
}

// Collapses the edge of least colour difference to its midpoint again and
// again, writing "tempImg_f_<faces>.png" after every collapse. The caller's
// lists stay as they are; the decimated mesh is left in m_pTempMeshPointer.
void CVLibRoutines::ImageBasedDecimation(QImage& image, std::vector<double>& vertices,
                                         std::vector<int>& triangles, int /*unused*/)
{
    R3Mesh* mesh = ConvertToR3Mesh(vertices, triangles);
    // The previous call's mesh is released here: nothing else refers to it.
    delete m_pTempMeshPointer;
    m_pTempMeshPointer = mesh;

    const double width = image.width();
    const double height = image.height();

    for (int i = 0; i < mesh->NEdges(); ++i)
        mesh->SetEdgeValue(mesh->Edge(i), WeightOfEdge(image, *mesh, mesh->Edge(i)));

    for (;;) {
        // The first edge of least weight, in the mesh's current order, among
        // those that may be chosen.
        R3MeshEdge* chosen = nullptr;
        double weight = 0.0;
        for (int i = 0; i < mesh->NEdges(); ++i) {
            R3MeshEdge* e = mesh->Edge(i);
            if (!MayBeChosen(*mesh, e, width, height))
                continue;
            if (!chosen || mesh->EdgeValue(e) < weight) {
                chosen = e;
                weight = mesh->EdgeValue(e);
            }
        }
        if (!chosen || weight == kRefusedWeight)
            return;

        R3MeshVertex* survivor = mesh->CollapseEdge(chosen, mesh->EdgeMidpoint(chosen));
        if (!survivor) {
            mesh->SetEdgeValue(chosen, kRefusedWeight);
            continue;
        }
        for (int k = 0; k < mesh->VertexValence(survivor); ++k) {
            R3MeshEdge* e = mesh->EdgeOnVertex(survivor, k);
            mesh->SetEdgeValue(e, WeightOfEdge(image, *mesh, e));
        }

        std::vector<double> pictureVertices;
        std::vector<int> pictureTriangles;
        ConvertFromR3Mesh(mesh, pictureVertices, pictureTriangles);
        QImage picture = image.copy();
        DrawMesh(picture, pictureVertices, pictureTriangles);
        DrawPoints(picture, pictureVertices);
        picture.save(QString("tempImg_f_%1.png").arg(mesh->NFaces()));
    }
}
