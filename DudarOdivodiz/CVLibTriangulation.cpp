/*
 * Triangulates a flat list of x, y coordinates with Triangle++ and appends each resulting triangle
 * to `triangles` as three point indices.
 */
#include "CVLib.h"

#include <TrianglePP.h>

void CVLibRoutines::GetDelaunayTriangulation(std::vector<double>& vertices, std::vector<int>& triangles)
{
    std::vector<tpp::Delaunay::Point> points;
    points.reserve(vertices.size() / 2);
    // Coordinates are read as x, y pairs; a trailing odd value is ignored.
    for (std::size_t i = 0; i + 1 < vertices.size(); i += 2)
        points.push_back(tpp::Delaunay::Point(vertices[i], vertices[i + 1]));

    tpp::Delaunay delaunay(points);
    delaunay.Triangulate("vzQ");
    // Existing entries are kept. The "z" switch numbers points from zero, so each index is a
    // pair's position in `vertices`.
    triangles.reserve(triangles.size() + 3 * delaunay.ntriangles());
    for (tpp::Delaunay::fIterator f = delaunay.fbegin(); f != delaunay.fend(); ++f) {
        triangles.push_back(delaunay.Org(f));
        triangles.push_back(delaunay.Dest(f));
        triangles.push_back(delaunay.Apex(f));
    }
}
