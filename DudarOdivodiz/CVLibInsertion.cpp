#include "CVLib.h"

#include "StopSites.h"

#include <TrianglePP.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>

namespace {

double Dot(double ax, double ay, double bx, double by)
{
    return ax * bx + ay * by;
}

// Removes triangle t; the ones behind it move up a place.
void RemoveTriangle(std::vector<int>& triangles, int t)
{
    auto first = triangles.begin() + 3 * static_cast<std::ptrdiff_t>(t);
    triangles.erase(first, first + 3);
}

void AppendTriangle(std::vector<int>& triangles, int a, int b, int c)
{
    triangles.push_back(a);
    triangles.push_back(b);
    triangles.push_back(c);
}

// Exactly whether P lies in the closed triangle ABC; a flat triangle holds no point.
bool ExactlyInTriangle(double ax, double ay, double bx, double by, double cx, double cy, double px, double py)
{
    const int sense = tpp::Orientation(ax, ay, bx, by, cx, cy);
    if (sense == 0)
        return false;
    return tpp::Orientation(ax, ay, bx, by, px, py) != -sense && tpp::Orientation(bx, by, cx, cy, px, py) != -sense &&
           tpp::Orientation(cx, cy, ax, ay, px, py) != -sense;
}

// Coordinates of point v of a flat point list.
double X(const std::vector<double>& vertices, int v)
{
    return vertices[2 * std::size_t(v)];
}
double Y(const std::vector<double>& vertices, int v)
{
    return vertices[2 * std::size_t(v) + 1];
}

// Corner i (0, 1, 2) of triangle t.
int Corner(const std::vector<int>& triangles, int t, int i)
{
    return triangles[3 * std::size_t(t) + std::size_t(i)];
}

// The edge of the containing triangle nearest to the new point.
struct NearestEdge {
    int edgeV1 = -1;  // its ends, in the order of the candidate
    int edgeV2 = -1;
    int inV = -1;  // the containing triangle's corner opposite the edge
    double distance = 0;
};

// The triangle on the other side of an edge, and its corner opposite the edge.
struct Neighbour {
    int adjTriangle = -1;
    int adjV = -1;
};

// The image border an edge lies on, both ends exactly on the line; where two
// would hold (a zero-length edge at a corner), the first in this order.
enum class Border { None, Left, Top, Right, Bottom };

// The first triangle in list order that holds P, or -1. The barycentric test can
// round a point that lies exactly on an edge (a point snapped onto the border,
// say) out of every triangle; only then the exact test decides, in the same order.
int FindContainingTriangle(const std::vector<int>& triangles, const std::vector<double>& vertices, double px, double py)
{
    const int triangleCount = static_cast<int>(triangles.size() / 3);
    auto firstHolding = [&](auto holds) {
        for (int t = 0; t < triangleCount; ++t) {
            const int c0 = Corner(triangles, t, 0), c1 = Corner(triangles, t, 1), c2 = Corner(triangles, t, 2);
            if (holds(X(vertices, c0), Y(vertices, c0), X(vertices, c1), Y(vertices, c1), X(vertices, c2),
                      Y(vertices, c2), px, py))
                return t;
        }
        return -1;
    };
    const int t = firstHolding(CVLibRoutines::CheckInTriangle);
    return t >= 0 ? t : firstHolding(ExactlyInTriangle);
}

// The edge of triangle t nearest to P. The candidates come in a fixed order; a
// later one wins only when strictly nearer.
NearestEdge FindNearestEdge(const std::vector<int>& triangles, int t, const std::vector<double>& vertices, double px,
                            double py)
{
    const int c0 = Corner(triangles, t, 0), c1 = Corner(triangles, t, 1), c2 = Corner(triangles, t, 2);
    const int candidates[3][3] = {{c0, c1, c2}, {c0, c2, c1}, {c1, c2, c0}};
    NearestEdge nearest;
    for (int i = 0; i < 3; ++i) {
        const int a = candidates[i][0], b = candidates[i][1];
        const double d =
            CVLibRoutines::DistanceToEdge(X(vertices, a), Y(vertices, a), X(vertices, b), Y(vertices, b), px, py);
        if (i == 0 || d < nearest.distance)
            nearest = {a, b, candidates[i][2], d};
    }
    return nearest;
}

// Exact comparisons: border vertices sit exactly on 0, width or height.
Border BorderOf(const NearestEdge& edge, const std::vector<double>& vertices, double width, double height)
{
    const int a = edge.edgeV1, b = edge.edgeV2;
    if (X(vertices, a) == 0 && X(vertices, b) == 0)
        return Border::Left;
    if (Y(vertices, a) == 0 && Y(vertices, b) == 0)
        return Border::Top;
    if (X(vertices, a) == width && X(vertices, b) == width)
        return Border::Right;
    if (Y(vertices, a) == height && Y(vertices, b) == height)
        return Border::Bottom;
    return Border::None;
}

// The first triangle in list order, other than `skip`, that holds both ends of
// the edge in either order; only indices are compared, never positions.
Neighbour FindNeighbourAcross(const std::vector<int>& triangles, int skip, const NearestEdge& edge)
{
    const int triangleCount = static_cast<int>(triangles.size() / 3);
    for (int t = 0; t < triangleCount; ++t) {
        if (t == skip)
            continue;
        for (int i = 0; i < 3; ++i) {
            const int j = Corner(triangles, t, (i + 1) % 3), l = Corner(triangles, t, (i + 2) % 3);
            if ((j == edge.edgeV1 && l == edge.edgeV2) || (j == edge.edgeV2 && l == edge.edgeV1))
                return {t, Corner(triangles, t, i)};
        }
    }
    return {};
}

// Two triangles become four around k on their shared edge.
void SplitAcrossEdge(std::vector<int>& triangles, int inTriangle, const NearestEdge& edge, const Neighbour& across,
                     int k)
{
    // The higher number first, so that the lower one still names its triple.
    RemoveTriangle(triangles, std::max(inTriangle, across.adjTriangle));
    RemoveTriangle(triangles, std::min(inTriangle, across.adjTriangle));
    AppendTriangle(triangles, edge.edgeV1, edge.inV, k);
    AppendTriangle(triangles, edge.inV, edge.edgeV2, k);
    AppendTriangle(triangles, edge.edgeV2, across.adjV, k);
    AppendTriangle(triangles, across.adjV, edge.edgeV1, k);
}

// Moves point k onto the border line; the other coordinate is kept.
void SnapOntoBorder(std::vector<double>& vertices, int k, Border border, double width, double height)
{
    double& x = vertices[2 * std::size_t(k)];
    double& y = vertices[2 * std::size_t(k) + 1];
    switch (border) {
    case Border::Left:
        x = 0;
        break;
    case Border::Top:
        y = 0;
        break;
    case Border::Right:
        x = width;
        break;
    case Border::Bottom:
    case Border::None:  // not called for an interior edge
        y = height;
        break;
    }
}

}  // namespace

bool CVLibRoutines::CheckInTriangle(double ax, double ay, double bx, double by, double cx, double cy, double px,
                                    double py)
{
    // Barycentric form P = A + u AB + v AC. A zero denominator (a flat
    // triangle) gives infinite or NaN quotients, and so "outside".
    const double abx = bx - ax, aby = by - ay;
    const double acx = cx - ax, acy = cy - ay;
    const double apx = px - ax, apy = py - ay;
    const double abab = Dot(abx, aby, abx, aby);
    const double acac = Dot(acx, acy, acx, acy);
    const double abac = Dot(abx, aby, acx, acy);
    const double abap = Dot(abx, aby, apx, apy);
    const double acap = Dot(acx, acy, apx, apy);
    const double denominator = abab * acac - abac * abac;
    const double u = (acac * abap - abac * acap) / denominator;
    const double v = (abab * acap - abac * abap) / denominator;
    return u >= 0 && v >= 0 && u + v <= 1;
}

double CVLibRoutines::DistanceToEdge(double ax, double ay, double bx, double by, double px, double py)
{
    // A segment of zero length makes t = 0/0, which neither bound catches.
    const double t = ((px - ax) * (bx - ax) + (py - ay) * (by - ay)) / ((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
    double nx, ny;
    if (t < 0) {
        nx = ax;
        ny = ay;
    } else if (t > 1) {
        nx = bx;
        ny = by;
    } else {
        nx = ax + t * (bx - ax);
        ny = ay + t * (by - ay);
    }
    return std::sqrt((px - nx) * (px - nx) + (py - ny) * (py - ny));
}

// The splits around the new point k:
//
//   interior nearest edge        border nearest edge         ... nearer than the
//   (four triangles)             (three triangles)           threshold (two)
//
//          inV                          inV                        inV
//         / | `.                       / | `.                     / |  `.
//   edgeV1--k--edgeV2            edgeV1  k  edgeV2          edgeV1--k----edgeV2
//         `.| /                        `-+-'                 ===== border =====
//          adjV                   ===== border =====        (k moved onto it)
void CVLibRoutines::AddVertexToTriangles(int k, std::vector<int>& triangles, std::vector<double>& vertices,
                                         double snapThreshold, double width, double height)
{
    const double px = vertices[2 * std::size_t(k)];
    const double py = vertices[2 * std::size_t(k) + 1];

    const int inTriangle = FindContainingTriangle(triangles, vertices, px, py);
    if (inTriangle < 0) {
        const NearestEdge none;  // no triangle, so no edge either: its ends are unset
        std::cout << "e1=" << none.edgeV1 << " e2=" << none.edgeV2 << " tri=" << inTriangle << std::endl;
        OrderlyStop(stopsites::kNoContainingTriangle);
    }

    const NearestEdge edge = FindNearestEdge(triangles, inTriangle, vertices, px, py);
    const Border border = BorderOf(edge, vertices, width, height);

    if (border == Border::None) {
        const Neighbour across = FindNeighbourAcross(triangles, inTriangle, edge);
        Require(across.adjTriangle >= 0, stopsites::kNoTriangleAcross);
        SplitAcrossEdge(triangles, inTriangle, edge, across, k);
        return;
    }

    RemoveTriangle(triangles, inTriangle);
    if (edge.distance < snapThreshold) {
        SnapOntoBorder(vertices, k, border, width, height);
        AppendTriangle(triangles, edge.edgeV1, edge.inV, k);
        AppendTriangle(triangles, edge.inV, edge.edgeV2, k);
        return;
    }
    AppendTriangle(triangles, edge.edgeV1, edge.inV, k);
    AppendTriangle(triangles, edge.inV, edge.edgeV2, k);
    AppendTriangle(triangles, edge.edgeV2, edge.edgeV1, k);
}
