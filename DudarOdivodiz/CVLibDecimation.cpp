#include "CVLib.h"

#include "EdgeCollapse.h"
#include "R3Mesh.h"
#include "StopSites.h"

#include <QMap>

void CVLibRoutines::SortVerticesByImportance(QImage& image, std::vector<double>& vertices, std::vector<int>& triangles,
                                             SortingMeshVerticesMethod method)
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

    // Shortest edge first; the end that a collapse removes is recorded even when
    // the collapse is refused.
    edgecollapse::CollapseCheapestEdges(
        *mesh, [&](R3MeshEdge* e) { return mesh->EdgeLength(e); }, [](R3MeshEdge*) { return true; },
        [&](R3MeshEdge* e) { record(mesh->VertexOnEdge(e, 1)); }, [] {});

    for (int i = 0; i < mesh->NVertices(); ++i)
        record(mesh->Vertex(i));
    vertexOrder.insert(vertexOrder.begin(), recorded.rbegin(), recorded.rend());

    Require(vertexOrder.size() == vertices.size() / 2, stopsites::kOrderIncomplete);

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
