#pragma once

#include <memory>
#include <vector>

// A small triangle mesh with adjacency, enough for edge-collapse decimation.
//
// The mesh keeps its vertices, edges and faces in three lists without gaps.
// Every element carries an id equal to its current position in its list: when
// an element is removed, the last element of that list moves into the freed
// place and takes over its id. Creation appends, so ids follow creation order
// until the first removal.

// A point in space.
class R3Point {
public:
    R3Point() = default;
    R3Point(double x, double y, double z) : m_X(x), m_Y(y), m_Z(z) {}

    double X() const { return m_X; }
    double Y() const { return m_Y; }
    double Z() const { return m_Z; }
    double& X() { return m_X; }
    double& Y() { return m_Y; }
    double& Z() { return m_Z; }

private:
    double m_X = 0.0;
    double m_Y = 0.0;
    double m_Z = 0.0;
};

class R3MeshEdge;
class R3MeshFace;

// A vertex: its position and the edges that meet at it.
class R3MeshVertex {
    friend class R3Mesh;
    int m_Id = -1;
    R3Point m_Position;
    std::vector<R3MeshEdge*> m_Edges;  // in order of attachment
};

// An edge from end 0 to end 1, with at most one face on each side: slot 0 holds
// the face that runs along it from end 0 to end 1, slot 1 the face that runs
// from end 1 to end 0. The free value belongs to the caller.
class R3MeshEdge {
    friend class R3Mesh;
    int m_Id = -1;
    R3MeshVertex* m_Vertex[2] = {nullptr, nullptr};
    R3MeshFace* m_Face[2] = {nullptr, nullptr};
    double m_Value = 0.0;
};

// A face with corners 0, 1, 2 in their given order; edge k joins corner k to
// corner k+1 (mod 3).
class R3MeshFace {
    friend class R3Mesh;
    int m_Id = -1;
    R3MeshVertex* m_Vertex[3] = {nullptr, nullptr, nullptr};
    R3MeshEdge* m_Edge[3] = {nullptr, nullptr, nullptr};
};

class R3Mesh {
public:
    R3Mesh();
    ~R3Mesh();
    R3Mesh(const R3Mesh&) = delete;
    R3Mesh& operator=(const R3Mesh&) = delete;

    // --- Building ----------------------------------------------------------------

    // Appends a vertex at the point; its id is the vertex count before the call.
    // The second argument (a caller's vertex record) is not supported and must be null.
    R3MeshVertex* CreateVertex(const R3Point& position, R3MeshVertex* record = nullptr);
    // Appends the face (v0, v1, v2). Its edges v0-v1, v1-v2, v2-v0 are looked up
    // and the missing ones created in this order, each running from the first
    // named corner to the second. A face that would run along an existing edge in
    // the same direction as the face already there is refused: null, and the mesh
    // is left as it was. The record argument must be null.
    R3MeshFace* CreateFace(R3MeshVertex* v0, R3MeshVertex* v1, R3MeshVertex* v2, R3MeshFace* record = nullptr);

    // --- Lists -------------------------------------------------------------------

    int NVertices() const { return static_cast<int>(m_Vertices.size()); }
    int NEdges() const { return static_cast<int>(m_Edges.size()); }
    int NFaces() const { return static_cast<int>(m_Faces.size()); }
    R3MeshVertex* Vertex(int i) const { return m_Vertices[static_cast<size_t>(i)].get(); }
    R3MeshEdge* Edge(int i) const { return m_Edges[static_cast<size_t>(i)].get(); }
    R3MeshFace* Face(int i) const { return m_Faces[static_cast<size_t>(i)].get(); }

    // --- Vertices ------------------------------------------------------------------

    int VertexID(const R3MeshVertex* v) const { return v->m_Id; }
    const R3Point& VertexPosition(const R3MeshVertex* v) const { return v->m_Position; }
    // The number of edges at the vertex and the k-th of them.
    int VertexValence(const R3MeshVertex* v) const { return static_cast<int>(v->m_Edges.size()); }
    R3MeshEdge* EdgeOnVertex(const R3MeshVertex* v, int k) const { return v->m_Edges[static_cast<size_t>(k)]; }
    // The edge joining the two vertices (either direction), or null.
    R3MeshEdge* EdgeBetweenVertices(const R3MeshVertex* a, const R3MeshVertex* b) const;

    // --- Edges -----------------------------------------------------------------------

    int EdgeID(const R3MeshEdge* e) const { return e->m_Id; }
    // End k (0 or 1).
    R3MeshVertex* VertexOnEdge(const R3MeshEdge* e, int k) const { return e->m_Vertex[k]; }
    // Face slot k (0: runs end 0 to end 1; 1: runs end 1 to end 0), or null.
    R3MeshFace* FaceOnEdge(const R3MeshEdge* e, int k) const { return e->m_Face[k]; }
    // Distance between the current positions of the two ends.
    double EdgeLength(const R3MeshEdge* e) const;
    R3Point EdgeMidpoint(const R3MeshEdge* e) const;
    // A free double per edge; the mesh never changes it by itself.
    double EdgeValue(const R3MeshEdge* e) const { return e->m_Value; }
    void SetEdgeValue(R3MeshEdge* e, double value) { e->m_Value = value; }

    // --- Faces -----------------------------------------------------------------------

    int FaceID(const R3MeshFace* f) const { return f->m_Id; }
    R3MeshVertex* VertexOnFace(const R3MeshFace* f, int k) const { return f->m_Vertex[k]; }
    R3MeshEdge* EdgeOnFace(const R3MeshFace* f, int k) const { return f->m_Edge[k]; }

    // --- Collapse --------------------------------------------------------------------

    // Merges end 1 of the edge into end 0 and moves end 0 to `point`; returns
    // end 0. Refused (null, nothing changed) when the two ends share a neighbour
    // other than an apex of the edge's faces. See the sketch in R3Mesh.cpp.
    R3MeshVertex* CollapseEdge(R3MeshEdge* edge, const R3Point& point);

private:
    // What one collapse takes apart and keeps (defined in R3Mesh.cpp).
    struct CollapseParts;

    // The refusal rule of CollapseEdge: false when the two ends of the edge share
    // a neighbour other than an apex of the edge's faces.
    bool IsCollapseOk(const R3MeshEdge* edge) const;
    // The corners opposite the edge in its faces, in face-slot order.
    static std::vector<R3MeshVertex*> Apexes(const R3MeshEdge* edge);
    // The faces on the edge, their side edges and the faces at end 1 that survive.
    static CollapseParts GatherCollapseParts(R3MeshEdge* edge);
    // Hands each face beyond a side edge at end 1 to the side edge at end 0 of
    // the same collapsing face.
    static void RelinkSideFaces(const CollapseParts& parts);
    // Removes the edge, its faces and the side edges at end 1, in this order.
    void RemoveCollapsedEdgeAndFaces(const CollapseParts& parts);
    // Moves end 1's remaining edges and faces over to end 0 and removes end 1.
    void MergeEndOneIntoEndZero(const CollapseParts& parts);

    // Detaches the edge from its ends and removes it from the edge list.
    void RemoveEdge(R3MeshEdge* e);
    // Removes list[index], moving the last element into its place and id.
    template <typename T>
    static void SwapRemove(std::vector<std::unique_ptr<T>>& list, int index);

    std::vector<std::unique_ptr<R3MeshVertex>> m_Vertices;
    std::vector<std::unique_ptr<R3MeshEdge>> m_Edges;
    std::vector<std::unique_ptr<R3MeshFace>> m_Faces;
};
