#include "CVLib.h"

#include "EdgeCollapse.h"
#include "R3Mesh.h"

#include <QString>

#include <cmath>

namespace {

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

}  // namespace

double CVLibRoutines::GetEdgeWeight(QImage& image, double x1, double y1, double x2, double y2)
{
    const int w = image.width();
    const int h = image.height();
    if (x1 >= w)
        x1 = w - 1;
    if (y1 >= h)
        y1 = h - 1;
    if (x2 >= w)
        x2 = w - 1;
    if (y2 >= h)
        y2 = h - 1;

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
void CVLibRoutines::ImageBasedDecimation(QImage& image, std::vector<double>& vertices, std::vector<int>& triangles,
                                         int /*unused*/)
{
    R3Mesh* mesh = ConvertToR3Mesh(vertices, triangles);
    // The previous call's mesh is released here: nothing else refers to it.
    delete m_pTempMeshPointer;
    m_pTempMeshPointer = mesh;

    const double width = image.width();
    const double height = image.height();

    edgecollapse::CollapseCheapestEdges(
        *mesh, [&](R3MeshEdge* e) { return WeightOfEdge(image, *mesh, e); },
        [&](R3MeshEdge* e) { return MayBeChosen(*mesh, e, width, height); }, [](R3MeshEdge*) {},
        [&] {
            // A picture of the mesh as it now stands, named after its face count.
            std::vector<double> pictureVertices;
            std::vector<int> pictureTriangles;
            ConvertFromR3Mesh(mesh, pictureVertices, pictureTriangles);
            QImage picture = image.copy();
            DrawMesh(picture, pictureVertices, pictureTriangles);
            DrawPoints(picture, pictureVertices);
            picture.save(QString("tempImg_f_%1.png").arg(mesh->NFaces()));
        });
}
