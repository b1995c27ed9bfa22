#pragma once

// The edge-collapse loop that both decimations run, each with a cost of its own:
// the vertex ordering by edge length, the image-based decimation by colour
// difference.

#include "R3Mesh.h"

#include <limits>

namespace edgecollapse {

// The cost of an edge whose collapse the mesh has refused; such an edge is a
// candidate again once a collapse next to it gives it a new cost.
constexpr double kRefusedCost = std::numeric_limits<double>::max();

// Gives every edge cost(edge), then, pass by pass, collapses to its midpoint the
// first edge of least cost in the mesh's current edge order among those that
// mayChoose(edge) accepts, and re-costs the edges at the surviving vertex. Ends
// when no edge may be chosen or the least cost is that of a refused edge.
// beforeCollapse(edge) runs before every collapse, refused ones too;
// afterCollapse() after every successful one.
template <typename Cost, typename MayChoose, typename BeforeCollapse, typename AfterCollapse>
void CollapseCheapestEdges(R3Mesh& mesh, Cost&& cost, MayChoose&& mayChoose, BeforeCollapse&& beforeCollapse,
                           AfterCollapse&& afterCollapse)
{
    for (int i = 0; i < mesh.NEdges(); ++i)
        mesh.SetEdgeValue(mesh.Edge(i), cost(mesh.Edge(i)));

    for (;;) {
        R3MeshEdge* chosen = nullptr;
        double least = 0.0;
        for (int i = 0; i < mesh.NEdges(); ++i) {
            R3MeshEdge* e = mesh.Edge(i);
            if (!mayChoose(e))
                continue;
            if (!chosen || mesh.EdgeValue(e) < least) {
                chosen = e;
                least = mesh.EdgeValue(e);
            }
        }
        if (!chosen || least == kRefusedCost)
            return;

        const R3Point midpoint = mesh.EdgeMidpoint(chosen);
        beforeCollapse(chosen);
        R3MeshVertex* survivor = mesh.CollapseEdge(chosen, midpoint);
        if (!survivor) {
            mesh.SetEdgeValue(chosen, kRefusedCost);
            continue;
        }
        for (int k = 0; k < mesh.VertexValence(survivor); ++k) {
            R3MeshEdge* e = mesh.EdgeOnVertex(survivor, k);
            mesh.SetEdgeValue(e, cost(e));
        }
        afterCollapse();
    }
}

}  // namespace edgecollapse
