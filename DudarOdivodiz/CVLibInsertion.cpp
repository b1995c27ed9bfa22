#include "CVLib.h"

#include "OrderlyStop.h"

#include <TrianglePP.h>

#include <cmath>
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
    return tpp::Orientation(ax, ay, bx, by, px, py) != -sense &&
           tpp::Orientation(bx, by, cx, cy, px, py) != -sense &&
           tpp::Orientation(cx, cy, ax, ay, px, py) != -sense;
}

} // namespace

bool CVLibRoutines::CheckInTriangle(double ax, double ay, double bx, double by, double cx, double cy,
                                    double px, double py)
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
    const double t = ((px - ax) * (bx - ax) + (py - ay) * (by - ay)) /
                     ((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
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
    auto X = [&vertices](int v) { return vertices[2 * std::size_t(v)]; };
    auto Y = [&vertices](int v) { return vertices[2 * std::size_t(v) + 1]; };

    const int triangleCount = static_cast<int>(triangles.size() / 3);
    int inTriangle = -1, edgeV1 = -1, edgeV2 = -1, inV = -1;
    double edgeDistance = 0;

    // The first triangle that holds P. The barycentric test can round a point
    // that lies exactly on an edge (a point snapped onto the border, say) out of
    // every triangle; only then the exact test decides, in the same order.
    auto firstHolding = [&](auto holds) {
        for (int t = 0; t < triangleCount; ++t) {
            const int c0 = triangles[3 * t], c1 = triangles[3 * t + 1], c2 = triangles[3 * t + 2];
            if (holds(X(c0), Y(c0), X(c1), Y(c1), X(c2), Y(c2), px, py))
                return t;
        }
        return -1;
    };
    inTriangle = firstHolding(CheckInTriangle);
    if (inTriangle < 0)
        inTriangle = firstHolding(ExactlyInTriangle);

    if (inTriangle >= 0) {
        const int t = inTriangle;
        const int c0 = triangles[3 * t], c1 = triangles[3 * t + 1], c2 = triangles[3 * t + 2];
        // Candidates in a fixed order; a later one wins only when strictly nearer.
        const int candidates[3][3] = {{c0, c1, c2}, {c0, c2, c1}, {c1, c2, c0}};
        for (int i = 0; i < 3; ++i) {
            const int a = candidates[i][0], b = candidates[i][1];
            const double d = DistanceToEdge(X(a), Y(a), X(b), Y(b), px, py);
            if (i == 0 || d < edgeDistance) {
                edgeV1 = a;
                edgeV2 = b;
                inV = candidates[i][2];
                edgeDistance = d;
            }
        }
    }

    if (inTriangle < 0) {
        std::cout << "e1=" << edgeV1 << " e2=" << edgeV2 << " tri=" << inTriangle << std::endl;
        OrderlyStop("edgeV1>=0 && edgeV2>=0 && inTriangle>=0", "AddVertexToTriangles", "CVLib", 445);
    }

    // Exact comparisons: border vertices sit exactly on 0, width or height.
    const bool onLeft = X(edgeV1) == 0 && X(edgeV2) == 0;
    const bool onTop = Y(edgeV1) == 0 && Y(edgeV2) == 0;
    const bool onRight = X(edgeV1) == width && X(edgeV2) == width;
    const bool onBottom = Y(edgeV1) == height && Y(edgeV2) == height;

    if (!(onLeft || onTop || onRight || onBottom)) {
        // Split the neighbour across the edge too: two triangles become four.
        int adjTriangle = -1, adjV = -1;
        for (int t = 0; t < triangleCount && adjTriangle < 0; ++t) {
            if (t == inTriangle)
                continue;
            const int* c = &triangles[3 * std::size_t(t)];
            for (int i = 0; i < 3; ++i) {
                const int j = (i + 1) % 3, l = (i + 2) % 3;
                if ((c[j] == edgeV1 && c[l] == edgeV2) || (c[j] == edgeV2 && c[l] == edgeV1)) {
                    adjTriangle = t;
                    adjV = c[i];
                    break;
                }
            }
        }
        Require(adjTriangle >= 0, "adjTriangle>=0", "AddVertexToTriangles", "CVLib", 475);

        // The higher number first, so that the lower one still names its triple.
        RemoveTriangle(triangles, std::max(inTriangle, adjTriangle));
        RemoveTriangle(triangles, std::min(inTriangle, adjTriangle));
        AppendTriangle(triangles, edgeV1, inV, k);
        AppendTriangle(triangles, inV, edgeV2, k);
        AppendTriangle(triangles, edgeV2, adjV, k);
        AppendTriangle(triangles, adjV, edgeV1, k);
        return;
    }

    RemoveTriangle(triangles, inTriangle);
    if (edgeDistance < snapThreshold) {
        // Onto the border line of the edge; the other coordinate is kept.
        if (onLeft)
            vertices[2 * std::size_t(k)] = 0;
        else if (onTop)
            vertices[2 * std::size_t(k) + 1] = 0;
        else if (onRight)
            vertices[2 * std::size_t(k)] = width;
        else
            vertices[2 * std::size_t(k) + 1] = height;
        AppendTriangle(triangles, edgeV1, inV, k);
        AppendTriangle(triangles, inV, edgeV2, k);
        return;
    }
    AppendTriangle(triangles, edgeV1, inV, k);
    AppendTriangle(triangles, inV, edgeV2, k);
    AppendTriangle(triangles, edgeV2, edgeV1, k);
}
