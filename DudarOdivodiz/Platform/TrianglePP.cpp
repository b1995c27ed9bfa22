#include "TrianglePP.h"

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <numeric>
#include <utility>

namespace {

typedef CGAL::Exact_predicates_inexact_constructions_kernel Kernel;
typedef CGAL::Triangulation_vertex_base_with_info_2<int, Kernel> VertexBase;
typedef CGAL::Triangulation_data_structure_2<VertexBase> DataStructure;
typedef CGAL::Delaunay_triangulation_2<Kernel, DataStructure> Triangulation;

// The library's failures end the process with status 1 after one line on stdout.
[[noreturn]] void FailWith(const char* line)
{
    std::cout << line << std::endl;
    std::fflush(stdout);
    std::exit(1);
}

// Appends the corners of every finite triangle to `corners`. Points with identical
// coordinates are reduced to the lowest-numbered one before insertion, so the
// choice does not depend on the engine's own (arbitrary) pick.
void TriangulateInto(const std::vector<tpp::Delaunay::Point>& points, std::vector<int>& corners)
{
    const int n = static_cast<int>(points.size());
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&points](int a, int b) {
        if (points[a][0] != points[b][0])
            return points[a][0] < points[b][0];
        return points[a][1] < points[b][1];
    });

    std::vector<std::pair<Kernel::Point_2, int>> unique;
    unique.reserve(n);
    for (int k = 0; k < n; ++k) {
        const tpp::Delaunay::Point& p = points[order[k]];
        // Equal runs are sorted by index, so the first of a run is the lowest.
        if (k > 0) {
            const tpp::Delaunay::Point& q = points[order[k - 1]];
            if (p[0] == q[0] && p[1] == q[1])
                continue;
        }
        unique.emplace_back(Kernel::Point_2(p[0], p[1]), order[k]);
    }

    Triangulation triangulation;
    triangulation.insert(unique.begin(), unique.end());
    if (triangulation.dimension() < 2)
        return; // collinear or fewer than three distinct points

    corners.reserve(corners.size() + 3 * triangulation.number_of_faces());
    for (auto face = triangulation.finite_faces_begin(); face != triangulation.finite_faces_end(); ++face) {
        corners.push_back(face->vertex(0)->info());
        corners.push_back(face->vertex(1)->info());
        corners.push_back(face->vertex(2)->info());
    }
}

} // namespace

namespace tpp {

int Orientation(double ax, double ay, double bx, double by, double cx, double cy)
{
    return static_cast<int>(CGAL::orientation(Kernel::Point_2(ax, ay), Kernel::Point_2(bx, by),
                                              Kernel::Point_2(cx, cy)));
}

Delaunay::Delaunay(const std::vector<Point>& points)
{
    try {
        m_Points = points;
    } catch (const std::bad_alloc&) {
        FailWith("Error:  Out of memory.");
    }
}

void Delaunay::Triangulate(const std::string& switches)
{
    m_Base = switches.find('z') != std::string::npos ? 0 : 1;
    m_Corners.clear();
    if (m_Points.size() < 3)
        FailWith("Error:  Input must have at least three input vertices.");
    try {
        TriangulateInto(m_Points, m_Corners);
    } catch (const std::bad_alloc&) {
        FailWith("Error:  Out of memory.");
    }
}

} // namespace tpp
