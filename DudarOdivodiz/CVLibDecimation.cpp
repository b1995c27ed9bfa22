#include "CVLib.h"

#include "OrderlyStop.h"
#include "R3Mesh.h"

#include <QMap>

#include <limits>

namespace {

// The cost of an edge whose collapse the mesh has refused.
constexpr double kRefusedCost = std::numeric_limits<double>::max();

} // namespace

void CVLibRoutines::SortVerticesByImportance(QImage& image, std::vector<double>& vertices,
                                             std::vector<int>& triangles, SortingMeshVerticesMethod method)
{
    if (method != SortByDecimation)
        return;
    std::vector<int> vertexOrder;
    SortVerticesByDecimation(image, vertices, triangles, vertexOrder);
}

// Collapses the shortest edge to its midpoint until every remaining edge is
// refused, then lists the vertices in the reverse order of their removal: the
// coarsest mesh's vertices first, the first one removed last.
void CVLibRoutines::SortVerticesByDecimation(QImage& /*image*/, std::vector<double>& vertices,
                                             std::vector<int>& triangles, std::vector<int>& vertexOrder)
{
    R3Mesh* mesh = ConvertToR3Mesh(vertices, triangles);

    // Index in the caller's point list; -1 once the vertex has been recorded.
    QMap<R3MeshVertex*, int> pointIndex;
    for (int i = 0; i < mesh->NVertices(); ++i)
        pointIndex.insert(mesh->Vertex(i), i);

    // The previous call's mesh is released here: nothing else refers to it.
    delete m_pTempMeshPointer;
    m_pTempMeshPointer = mesh;

    for (int i = 0; i < mesh->NEdges(); ++i)
        mesh->SetEdgeValue(mesh->Edge(i), mesh->EdgeLength(mesh->Edge(i)));

    // Indices in the order of recording; each one goes to the front of
    // vertexOrder, so they are prepended at the end in reverse.
    std::vector<int> recorded;
    auto record = [&](R3MeshVertex* v) {
        auto it = pointIndex.find(v);
        if (it != pointIndex.end() && it.value() >= 0) {
            recorded.push_back(it.value());
            it.value() = -1;
        }
    };

    while (mesh->NEdges() > 0) {
        // The first edge of least cost in the mesh's current edge order.
        R3MeshEdge* chosen = mesh->Edge(0);
        double cost = mesh->EdgeValue(chosen);
        for (int i = 1; i < mesh->NEdges(); ++i) {
            R3MeshEdge* e = mesh->Edge(i);
            if (mesh->EdgeValue(e) < cost) {
                chosen = e;
                cost = mesh->EdgeValue(e);
            }
        }
        if (cost == kRefusedCost)
            break;

        const R3Point midpoint = mesh->EdgeMidpoint(chosen);
        // The end that the collapse removes is recorded even if the collapse is refused.
        record(mesh->VertexOnEdge(chosen, 1));

        R3MeshVertex* survivor = mesh->CollapseEdge(chosen, midpoint);
        if (!survivor) {
            mesh->SetEdgeValue(chosen, kRefusedCost);
            continue;
        }
        for (int k = 0; k < mesh->VertexValence(survivor); ++k) {
            R3MeshEdge* e = mesh->EdgeOnVertex(survivor, k);
            mesh->SetEdgeValue(e, mesh->EdgeLength(e));
        }
    }

    for (int i = 0; i < mesh->NVertices(); ++i)
        record(mesh->Vertex(i));
    vertexOrder.insert(vertexOrder.begin(), recorded.rbegin(), recorded.rend());

    Require(vertexOrder.size() == vertices.size() / 2, "vertexOrder.size()==vertices.size()/2",
            "SortVerticesByDecimation", "CVLib", 710);

    const size_t n = vertices.size() / 2;
    std::vector<int> renumber(n, -1);
    std::vector<double> reordered;
    reordered.reserve(2 * n);
    for (size_t k = 0; k < n; ++k) {
        const size_t i = static_cast<size_t>(vertexOrder[k]);
        reordered.push_back(vertices[2 * i]);
        reordered.push_back(vertices[2 * i + 1]);
        renumber[i] = static_cast<int>(k);
    }
    vertices.swap(reordered);
    for (int& t : triangles)
        t = renumber[static_cast<size_t>(t)];
}
