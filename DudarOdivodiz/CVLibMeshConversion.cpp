#include "CVLib.h"

#include "R3Mesh.h"

R3Mesh* CVLibRoutines::ConvertToR3Mesh(std::vector<double>& vertices, std::vector<int>& triangles)
{
    R3Mesh* mesh = new R3Mesh();

    R3Point point;
    point.Z() = 0.0;
    std::vector<R3MeshVertex*> created;
    created.reserve(vertices.size() / 2);
    for (size_t i = 0; i + 1 < vertices.size(); i += 2) {
        point.X() = vertices[i];
        point.Y() = vertices[i + 1];
        created.push_back(mesh->CreateVertex(point, nullptr));
    }

    // A triangle that the mesh refuses (it repeats an edge in the same direction)
    // is simply left out; the faces after it move up by one.
    for (size_t i = 0; i + 2 < triangles.size(); i += 3)
        mesh->CreateFace(created[static_cast<size_t>(triangles[i])], created[static_cast<size_t>(triangles[i + 1])],
                         created[static_cast<size_t>(triangles[i + 2])], nullptr);
    return mesh;
}

void CVLibRoutines::ConvertFromR3Mesh(R3Mesh* mesh, std::vector<double>& vertices, std::vector<int>& triangles)
{
    for (int i = 0; i < mesh->NVertices(); ++i) {
        const R3Point& p = mesh->VertexPosition(mesh->Vertex(i));
        vertices.push_back(p.X());
        vertices.push_back(p.Y());
    }
    // The mesh's own ids, not shifted by what the lists held before.
    for (int j = 0; j < mesh->NFaces(); ++j) {
        const R3MeshFace* face = mesh->Face(j);
        for (int k = 0; k < 3; ++k)
            triangles.push_back(mesh->VertexID(mesh->VertexOnFace(face, k)));
    }
}
