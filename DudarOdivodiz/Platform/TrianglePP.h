#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A small triangulation layer shaped like the Triangle++ kit: points go in as a
// vector, Triangulate builds the Delaunay triangulation, and a face iterator walks
// the triangles, whose corners Org, Dest and Apex name input points by index.
// The geometry engine behind it stays inside TrianglePP.cpp.

namespace reviver {

// A fixed-size point of N coordinates; element 0 is x, element 1 is y.
template <typename T, int N>
class dpoint {
public:
    dpoint() = default;
    dpoint(T x, T y) : m_Coords{x, y} { static_assert(N == 2, "two coordinates given"); }

    T& operator[](int i) { return m_Coords[i]; }
    const T& operator[](int i) const { return m_Coords[i]; }

private:
    T m_Coords[N] = {};
};

}  // namespace reviver

namespace tpp {

namespace detail {

// An allocator whose blocks come from Source::Allocate(bytes) and go back through
// Source::Free(p, bytes).
template <typename T, typename Source>
struct SourceAllocator {
    typedef T value_type;

    SourceAllocator() = default;
    template <typename U>
    SourceAllocator(const SourceAllocator<U, Source>&) noexcept
    {
    }

    T* allocate(std::size_t n) { return static_cast<T*>(Source::Allocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { Source::Free(p, n * sizeof(T)); }

    template <typename U>
    bool operator==(const SourceAllocator<U, Source>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const SourceAllocator<U, Source>&) const noexcept
    {
        return false;
    }
};

// Storage for the layer's point and corner lists. Large blocks come straight from
// the system in 2 MB pages: touching fresh memory 4 KB at a time costs a fault each.
struct ListSource {
    static void* Allocate(std::size_t bytes);
    static void Free(void* p, std::size_t bytes) noexcept;
};

template <typename T>
using ListAllocator = SourceAllocator<T, ListSource>;

}  // namespace detail

// Exact sign of the signed area of triangle abc (1 positive, -1 negative, 0 when
// the three points are collinear), free of rounding whatever the coordinates.
int Orientation(double ax, double ay, double bx, double by, double cx, double cy);

class Delaunay {
public:
    typedef reviver::dpoint<double, 2> Point;

    // Walks the triangles of the last Triangulate call, in the layer's output order.
    class fIterator {
    public:
        fIterator& operator++()
        {
            ++m_Face;
            return *this;
        }
        bool operator==(const fIterator& other) const { return m_Face == other.m_Face; }
        bool operator!=(const fIterator& other) const { return m_Face != other.m_Face; }

    private:
        friend class Delaunay;
        explicit fIterator(std::size_t face) : m_Face(face) {}
        std::size_t m_Face;
    };

    // Keeps a copy of the points in their order: point k is input point k.
    explicit Delaunay(const std::vector<Point>& points);

    // Builds the Delaunay triangulation. Switches: "z" numbers the points from 0
    // (otherwise from 1); the layer is always quiet, and other switches are accepted
    // and ignored. Fewer than three points, or memory running out, print the
    // library's error line on standard output and end the process with status 1.
    // Of points with identical coordinates only the lowest-numbered one takes part;
    // when all points are collinear there are no triangles.
    void Triangulate(const std::string& switches);

    fIterator fbegin() const { return fIterator(0); }
    fIterator fend() const { return fIterator(m_Corners.size() / 3); }

    // Corners of a triangle, counterclockwise in a frame with y up (positive
    // signed area in the points' own coordinates).
    int Org(const fIterator& f) const { return m_Corners[3 * f.m_Face] + m_Base; }
    int Dest(const fIterator& f) const { return m_Corners[3 * f.m_Face + 1] + m_Base; }
    int Apex(const fIterator& f) const { return m_Corners[3 * f.m_Face + 2] + m_Base; }

    // Number of triangles of the last Triangulate call.
    std::size_t ntriangles() const { return m_Corners.size() / 3; }

private:
    std::vector<Point, detail::ListAllocator<Point>> m_Points;
    std::vector<int, detail::ListAllocator<int>> m_Corners;  // three 0-based point indices per triangle
    int m_Base = 1;
};

}  // namespace tpp
