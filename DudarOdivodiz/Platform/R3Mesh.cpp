#include "R3Mesh.h"

#include <algorithm>
#include <cmath>

namespace {

// The corner of the face that is neither a nor b.
R3MeshVertex* ThirdCorner(R3MeshVertex* const corners[3], const R3MeshVertex* a, const R3MeshVertex* b)
{
    for (int k = 0; k < 3; ++k)
        if (corners[k] != a && corners[k] != b)
            return corners[k];
    return nullptr;
}

template <typename T>
void EraseFirst(std::vector<T*>& list, const T* item)
{
    auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end())
        list.erase(it);
}

}  // namespace

template <typename T>
void R3Mesh::SwapRemove(std::vector<std::unique_ptr<T>>& list, int index)
{
    const size_t i = static_cast<size_t>(index);
    if (i + 1 != list.size()) {
        list[i] = std::move(list.back());
        list[i]->m_Id = index;
    }
    list.pop_back();
}

R3Mesh::R3Mesh() = default;
R3Mesh::~R3Mesh() = default;

R3MeshVertex* R3Mesh::CreateVertex(const R3Point& position, R3MeshVertex* /*record*/)
{
    auto v = std::make_unique<R3MeshVertex>();
    v->m_Id = NVertices();
    v->m_Position = position;
    m_Vertices.push_back(std::move(v));
    return m_Vertices.back().get();
}

R3MeshFace* R3Mesh::CreateFace(R3MeshVertex* v0, R3MeshVertex* v1, R3MeshVertex* v2, R3MeshFace* /*record*/)
{
    if (!v0 || !v1 || !v2 || v0 == v1 || v1 == v2 || v2 == v0)
        return nullptr;
    R3MeshVertex* const corners[3] = {v0, v1, v2};

    // Look every side up first, so that a refused face leaves no edge behind.
    R3MeshEdge* sides[3];
    for (int k = 0; k < 3; ++k) {
        R3MeshVertex* from = corners[k];
        R3MeshVertex* to = corners[(k + 1) % 3];
        sides[k] = EdgeBetweenVertices(from, to);
        if (sides[k]) {
            const int slot = sides[k]->m_Vertex[0] == from ? 0 : 1;
            if (sides[k]->m_Face[slot])
                return nullptr;  // the same direction is taken: inconsistent orientation
        }
    }

    auto f = std::make_unique<R3MeshFace>();
    f->m_Id = NFaces();
    for (int k = 0; k < 3; ++k) {
        R3MeshVertex* from = corners[k];
        R3MeshVertex* to = corners[(k + 1) % 3];
        R3MeshEdge* e = sides[k];
        if (!e) {
            auto created = std::make_unique<R3MeshEdge>();
            created->m_Id = NEdges();
            created->m_Vertex[0] = from;
            created->m_Vertex[1] = to;
            e = created.get();
            m_Edges.push_back(std::move(created));
            from->m_Edges.push_back(e);
            to->m_Edges.push_back(e);
        }
        e->m_Face[e->m_Vertex[0] == from ? 0 : 1] = f.get();
        f->m_Vertex[k] = from;
        f->m_Edge[k] = e;
    }
    m_Faces.push_back(std::move(f));
    return m_Faces.back().get();
}

R3MeshEdge* R3Mesh::EdgeBetweenVertices(const R3MeshVertex* a, const R3MeshVertex* b) const
{
    for (R3MeshEdge* e : a->m_Edges)
        if ((e->m_Vertex[0] == a && e->m_Vertex[1] == b) || (e->m_Vertex[0] == b && e->m_Vertex[1] == a))
            return e;
    return nullptr;
}

double R3Mesh::EdgeLength(const R3MeshEdge* e) const
{
    const R3Point& a = e->m_Vertex[0]->m_Position;
    const R3Point& b = e->m_Vertex[1]->m_Position;
    const double dx = a.X() - b.X(), dy = a.Y() - b.Y(), dz = a.Z() - b.Z();
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

R3Point R3Mesh::EdgeMidpoint(const R3MeshEdge* e) const
{
    const R3Point& a = e->m_Vertex[0]->m_Position;
    const R3Point& b = e->m_Vertex[1]->m_Position;
    return R3Point(0.5 * (a.X() + b.X()), 0.5 * (a.Y() + b.Y()), 0.5 * (a.Z() + b.Z()));
}

// Collapse of edge e = v0-v1 into v0. f0 is the face in slot 0 of e (it runs
// along e from v0 to v1), f1 the face in slot 1; c0 and c1 are their apexes.
//
//              c0                              c0
//             /  \                              |
//         s0 / f0 \ s1                          | s0 (now also carries the
//           /      \                            |     face beyond s1)
//         v0 --e--- v1 --- ...      ==>        v0' --- ...  (v1's other edges,
//           \      /                            |            re-linked to v0)
//         s0'\ f1 / s1'                         | s0' (and the face beyond s1')
//             \  /                              |
//              c1                              c1
//
// Gone: e, f0, f1, the side edges at v1 (s1, s1') and v1. Kept: v0 (moved to
// the target point), the side edges at v0 (s0, s0') with their values, every
// other edge and face. A face beyond s1 takes the side of s0 that f0 held. v1's
// other edges follow v0's own in v0's edge order. Removals happen in this order:
// e, f0, f1, s1, s1', v1; each one moves the last element of its list into the
// freed place. On a border edge f1 (or f0) is missing, and with it its apex and
// side edges; when c0 and c1 are one vertex, s1 and s1' are one edge, removed once.
// Refused when v0 and v1 share a neighbour other than c0, c1: the collapse would
// fold two edges onto one another there.
struct R3Mesh::CollapseParts {
    R3MeshEdge* edge = nullptr;
    R3MeshVertex* v0 = nullptr;      // survives
    R3MeshVertex* v1 = nullptr;      // goes
    std::vector<R3MeshFace*> faces;  // f0, f1 (those present)
    // The side edges of each face, pairwise: keep[i] at v0 and drop[i] at v1 of faces[i].
    std::vector<R3MeshEdge*> keep, drop;
    // Faces at v1 that survive: their corner v1 becomes v0.
    std::vector<R3MeshFace*> facesAtV1;
};

R3MeshVertex* R3Mesh::CollapseEdge(R3MeshEdge* edge, const R3Point& point)
{
    if (!IsCollapseOk(edge))
        return nullptr;

    const CollapseParts parts = GatherCollapseParts(edge);
    // Detach the faces on e from all their edges before anything is freed.
    for (R3MeshFace* f : parts.faces)
        for (R3MeshEdge* s : f->m_Edge)
            for (R3MeshFace*& slot : s->m_Face)
                if (slot == f)
                    slot = nullptr;
    RelinkSideFaces(parts);
    RemoveCollapsedEdgeAndFaces(parts);
    MergeEndOneIntoEndZero(parts);
    parts.v0->m_Position = point;
    return parts.v0;
}

std::vector<R3MeshVertex*> R3Mesh::Apexes(const R3MeshEdge* edge)
{
    std::vector<R3MeshVertex*> apexes;
    for (R3MeshFace* f : edge->m_Face)
        if (f)
            apexes.push_back(ThirdCorner(f->m_Vertex, edge->m_Vertex[0], edge->m_Vertex[1]));
    return apexes;
}

bool R3Mesh::IsCollapseOk(const R3MeshEdge* edge) const
{
    const R3MeshVertex* v0 = edge->m_Vertex[0];
    const R3MeshVertex* v1 = edge->m_Vertex[1];
    const std::vector<R3MeshVertex*> apexes = Apexes(edge);
    for (const R3MeshEdge* a : v0->m_Edges) {
        const R3MeshVertex* n = a->m_Vertex[0] == v0 ? a->m_Vertex[1] : a->m_Vertex[0];
        if (n == v1 || std::find(apexes.begin(), apexes.end(), n) != apexes.end())
            continue;
        if (EdgeBetweenVertices(n, v1))
            return false;
    }
    return true;
}

R3Mesh::CollapseParts R3Mesh::GatherCollapseParts(R3MeshEdge* edge)
{
    CollapseParts parts;
    parts.edge = edge;
    parts.v0 = edge->m_Vertex[0];
    parts.v1 = edge->m_Vertex[1];
    for (R3MeshFace* f : edge->m_Face)
        if (f)
            parts.faces.push_back(f);

    // Side edges of each face on e: s0 at v0 survives, s1 at v1 goes.
    for (R3MeshFace* f : parts.faces)
        for (R3MeshEdge* s : f->m_Edge) {
            if (s == edge)
                continue;
            const bool atV1 = s->m_Vertex[0] == parts.v1 || s->m_Vertex[1] == parts.v1;
            (atV1 ? parts.drop : parts.keep).push_back(s);
        }

    for (R3MeshEdge* a : parts.v1->m_Edges)
        for (R3MeshFace* g : a->m_Face)
            if (g && std::find(parts.faces.begin(), parts.faces.end(), g) == parts.faces.end() &&
                std::find(parts.facesAtV1.begin(), parts.facesAtV1.end(), g) == parts.facesAtV1.end())
                parts.facesAtV1.push_back(g);
    return parts;
}

void R3Mesh::RelinkSideFaces(const CollapseParts& parts)
{
    // A face beyond s1 moves onto s0, on the side that its direction along s1
    // becomes once v1 reads v0 (the side that the removed face held).
    for (size_t i = 0; i < parts.drop.size(); ++i) {
        R3MeshEdge* s1 = parts.drop[i];
        R3MeshEdge* s0 = parts.keep[i];
        for (int k = 0; k < 2; ++k) {
            R3MeshFace* g = s1->m_Face[k];
            if (!g)
                continue;
            R3MeshVertex* from = s1->m_Vertex[k];  // slot 0 runs end 0 -> end 1
            if (from == parts.v1)
                from = parts.v0;
            s0->m_Face[s0->m_Vertex[0] == from ? 0 : 1] = g;
            for (R3MeshEdge*& ge : g->m_Edge)
                if (ge == s1)
                    ge = s0;
            s1->m_Face[k] = nullptr;
        }
    }
}

void R3Mesh::RemoveCollapsedEdgeAndFaces(const CollapseParts& parts)
{
    RemoveEdge(parts.edge);
    for (R3MeshFace* f : parts.faces)
        SwapRemove(m_Faces, f->m_Id);
    const auto& drop = parts.drop;
    for (size_t i = 0; i < drop.size(); ++i)
        if (std::find(drop.begin(), drop.begin() + static_cast<std::ptrdiff_t>(i), drop[i]) ==
            drop.begin() + static_cast<std::ptrdiff_t>(i))  // the same edge twice when both apexes coincide
            RemoveEdge(drop[i]);
}

void R3Mesh::MergeEndOneIntoEndZero(const CollapseParts& parts)
{
    R3MeshVertex* v0 = parts.v0;
    R3MeshVertex* v1 = parts.v1;
    for (R3MeshEdge* a : v1->m_Edges) {
        for (R3MeshVertex*& end : a->m_Vertex)
            if (end == v1)
                end = v0;
        v0->m_Edges.push_back(a);
    }
    v1->m_Edges.clear();
    for (R3MeshFace* g : parts.facesAtV1)
        for (R3MeshVertex*& corner : g->m_Vertex)
            if (corner == v1)
                corner = v0;
    SwapRemove(m_Vertices, v1->m_Id);
}

void R3Mesh::RemoveEdge(R3MeshEdge* e)
{
    EraseFirst(e->m_Vertex[0]->m_Edges, e);
    EraseFirst(e->m_Vertex[1]->m_Edges, e);
    SwapRemove(m_Edges, e->m_Id);
}
