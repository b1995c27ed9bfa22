#include "TrianglePP.h"

#include "HugePages.h"
#include "StopSites.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <utility>
#include <vector>

namespace {

// Blocks from this size up are mapped in 2 MB pages.
constexpr std::size_t kMappedFrom = std::size_t(512) << 10;

// Scratch memory of one triangulation, released all at once when it is done.
class Arena {
public:
    explicit Arena(std::size_t expectedBytes) : m_ChunkBytes(std::max<std::size_t>(expectedBytes, 16 << 10)) {}
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena()
    {
        for (const Chunk& chunk : m_Chunks) {
            if (chunk.bytes >= kMappedFrom)
                hugepages::Unmap(chunk.begin, chunk.bytes);
            else
                ::operator delete(chunk.begin);
        }
    }

    void* Allocate(std::size_t bytes)
    {
        bytes = (bytes + 15) & ~std::size_t(15);
        if (bytes > static_cast<std::size_t>(m_End - m_Next)) {
            Chunk chunk = {nullptr, std::max(bytes, m_ChunkBytes)};
            m_Chunks.reserve(m_Chunks.size() + 1);
            chunk.begin = static_cast<char*>(chunk.bytes >= kMappedFrom ? hugepages::Map(chunk.bytes)
                                                                        : ::operator new(chunk.bytes));
            m_Chunks.push_back(chunk);
            m_Next = chunk.begin;
            m_End = chunk.begin + chunk.bytes;
        }
        void* p = m_Next;
        m_Next += bytes;
        return p;
    }

    bool Owns(const void* p) const
    {
        const char* c = static_cast<const char*>(p);
        for (const Chunk& chunk : m_Chunks)
            if (c >= chunk.begin && c < chunk.begin + chunk.bytes)
                return true;
        return false;
    }

private:
    struct Chunk {
        char* begin;
        std::size_t bytes;
    };

    std::size_t m_ChunkBytes;
    std::vector<Chunk> m_Chunks;
    char* m_Next = nullptr;
    char* m_End = nullptr;
};

// The arena of the triangulation running on this thread, if any.
thread_local Arena* t_Arena = nullptr;

// Makes `arena` the current one for its lifetime on this thread.
class ArenaScope {
public:
    explicit ArenaScope(Arena& arena) : m_Previous(t_Arena) { t_Arena = &arena; }
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;
    ~ArenaScope() { t_Arena = m_Previous; }

private:
    Arena* m_Previous;
};

// The engine's containers draw from the current arena, where freeing is a no-op;
// outside a triangulation they use the global heap.
struct ArenaSource {
    static void* Allocate(std::size_t bytes) { return t_Arena ? t_Arena->Allocate(bytes) : ::operator new(bytes); }
    static void Free(void* p, std::size_t) noexcept
    {
        if (!t_Arena || !t_Arena->Owns(p))
            ::operator delete(p);
    }
};

template <typename T>
using ArenaAllocator = tpp::detail::SourceAllocator<T, ArenaSource>;

}  // namespace

// CGAL's own switch for the allocator of its containers (the vertex and face lists).
#define CGAL_ALLOCATOR(T) ::ArenaAllocator<T>

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Spatial_sort_traits_adapter_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/property_map.h>
#include <CGAL/spatial_sort.h>

namespace {

typedef CGAL::Exact_predicates_inexact_constructions_kernel Kernel;
typedef Kernel::Point_2 Point_2;

// Whole numbers up to this magnitude keep the in-circle terms inside 64 bits and
// the determinant inside 128.
constexpr double kWholeLimit = 268435456.0;  // 2^28

// True when v is a whole number of magnitude at most 2^28. The conversion truncates,
// so the answer does not depend on the rounding mode.
inline bool Whole(double v)
{
    return v >= -kWholeLimit && v <= kWholeLimit && static_cast<double>(static_cast<std::int32_t>(v)) == v;
}

// A coordinate known to be Whole, as an integer.
inline std::int64_t Int(double v)
{
    return static_cast<std::int32_t>(v);
}

// Wide enough for the in-circle determinant of whole coordinates up to 2^28.
__extension__ typedef __int128 Wide;

template <typename T>
inline int SignOf(T v)
{
    return (v > 0) - (v < 0);
}

// The kernel with its two predicates evaluated exactly in integers, for inputs whose
// coordinates are all Whole. Pixel meshes are full of collinear and co-circular
// points, where the kernel's floating-point filter cannot decide and it falls back
// to multiprecision arithmetic. The signs are the exact ones either way, so the
// triangulation is the same.
struct WholeTraits : Kernel {
    struct Orientation_2 {
        typedef CGAL::Orientation result_type;

        CGAL::Orientation operator()(const Point_2& p, const Point_2& q, const Point_2& r) const
        {
            const std::int64_t px = Int(p.x()), py = Int(p.y());
            return static_cast<CGAL::Orientation>(
                SignOf((Int(q.x()) - px) * (Int(r.y()) - py) - (Int(q.y()) - py) * (Int(r.x()) - px)));
        }
    };

    struct Side_of_oriented_circle_2 {
        typedef CGAL::Oriented_side result_type;

        CGAL::Oriented_side operator()(const Point_2& p, const Point_2& q, const Point_2& r, const Point_2& t) const
        {
            // Differences below 2^29, products and their sums below 2^60.
            const std::int64_t px = Int(p.x()), py = Int(p.y()), qx = Int(q.x()), qy = Int(q.y());
            const std::int64_t rx = Int(r.x()), ry = Int(r.y()), tx = Int(t.x()), ty = Int(t.y());
            const std::int64_t qpx = qx - px, qpy = qy - py, rpx = rx - px, rpy = ry - py;
            const std::int64_t tpx = tx - px, tpy = ty - py, tqx = tx - qx, tqy = ty - qy;
            const std::int64_t rqx = rx - qx, rqy = ry - qy;
            const Wide a = qpx * tpy - qpy * tpx, b = tpx * tqx + tpy * tqy;
            const Wide c = qpx * rpy - qpy * rpx, d = rpx * rqx + rpy * rqy;
            return static_cast<CGAL::Oriented_side>(SignOf(a * d - b * c));
        }
    };

    Orientation_2 orientation_2_object() const { return Orientation_2(); }
    Side_of_oriented_circle_2 side_of_oriented_circle_2_object() const { return Side_of_oriented_circle_2(); }
};

}  // namespace

namespace CGAL {

// The kernel's own locate strategy (an inexact walk first, then an exact one): the
// walk decides which face a point on an edge lands in, and so the output order.
template <>
struct Triangulation_structural_filtering_traits<::WholeTraits> {
    typedef Tag_true Use_structural_filtering_tag;
};

}  // namespace CGAL

namespace {

template <typename Gt>
using Triangulation = CGAL::Delaunay_triangulation_2<
    Gt, CGAL::Triangulation_data_structure_2<CGAL::Triangulation_vertex_base_with_info_2<int, Gt>>>;

typedef std::vector<int, tpp::detail::ListAllocator<int>> CornerList;

// An input point and its index.
typedef std::pair<Point_2, int> Record;

template <typename T>
using ScratchVector = std::vector<T, ArenaAllocator<T>>;

// The library's failures end the process with status 1 after one line on stdout.
[[noreturn]] void FailWith(const char* line)
{
    std::cout << line << std::endl;
    std::fflush(stdout);
    std::exit(stopsites::kTriangulationStatus);
}

// Order by x, then y, then index: the order of a stable sort by (x, y).
inline bool Before(const Record& a, const Record& b)
{
    if (a.first.x() != b.first.x())
        return a.first.x() < b.first.x();
    if (a.first.y() != b.first.y())
        return a.first.y() < b.first.y();
    return a.second < b.second;
}

// Sorts n records by Before, using `buffer` (room for n) as scratch; returns the one
// of the two that holds the result. Runs already in order, or in reverse, are kept
// whole, so inputs made of a few sorted pieces cost a few passes.
Record* SortRecords(Record* a, Record* buffer, std::size_t n)
{
    const std::size_t kMinRun = 32;
    ScratchVector<std::size_t> ends;
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        if (j < n) {
            // The keys are all distinct (the index breaks ties), so runs are strict.
            if (Before(a[j], a[i])) {
                while (j + 1 < n && Before(a[j + 1], a[j]))
                    ++j;
                std::reverse(a + i, a + j + 1);
            } else {
                while (j + 1 < n && Before(a[j], a[j + 1]))
                    ++j;
            }
            ++j;
        }
        if (j - i < kMinRun) {
            const std::size_t end = std::min(n, i + kMinRun);
            for (std::size_t k = j; k < end; ++k) {
                const Record r = a[k];
                std::size_t m = k;
                for (; m > i && Before(r, a[m - 1]); --m)
                    a[m] = a[m - 1];
                a[m] = r;
            }
            j = end;
        }
        ends.push_back(j);
        i = j;
    }

    Record* from = a;
    Record* to = buffer;
    while (ends.size() > 1) {
        std::size_t begin = 0, kept = 0;
        for (std::size_t k = 0; k < ends.size(); k += 2) {
            if (k + 1 < ends.size()) {
                std::merge(from + begin, from + ends[k], from + ends[k], from + ends[k + 1], to + begin, Before);
                ends[kept++] = ends[k + 1];
            } else {
                std::copy(from + begin, from + ends[k], to + begin);
                ends[kept++] = ends[k];
            }
            begin = ends[kept - 1];
        }
        ends.resize(kept);
        std::swap(from, to);
    }
    return from;
}

// The engine's spatial sort of the records.
void SpatialSort(Record* begin, Record* end)
{
    typedef CGAL::Spatial_sort_traits_adapter_2<Kernel, CGAL::First_of_pair_property_map<Record>> SortTraits;
    CGAL::spatial_sort(begin, end, SortTraits());
}

// Inserts the records in their order, each point hinted by the face of the last, as
// the engine's own insertion of points with info does after its spatial sort, and
// appends the corners of every finite triangle to `corners`.
template <typename Gt>
void InsertAndCollect(const Record* records, std::size_t n, CornerList& corners)
{
    typedef Triangulation<Gt> T;
    T triangulation;
    typename T::Face_handle hint;
    for (std::size_t k = 0; k < n; ++k) {
        const typename T::Vertex_handle v = triangulation.insert(records[k].first, hint);
        if (v != typename T::Vertex_handle()) {
            v->info() = records[k].second;
            hint = v->face();
        }
    }
    if (triangulation.dimension() < 2)
        return;  // collinear or fewer than three distinct points

    corners.reserve(corners.size() + 3 * triangulation.number_of_faces());
    for (auto face = triangulation.finite_faces_begin(); face != triangulation.finite_faces_end(); ++face) {
        corners.push_back(face->vertex(0)->info());
        corners.push_back(face->vertex(1)->info());
        corners.push_back(face->vertex(2)->info());
    }
}

// Appends the corners of every finite triangle to `corners`. Points with identical
// coordinates are reduced to the lowest-numbered one before insertion, so the
// choice does not depend on the engine's own (arbitrary) pick.
void TriangulateInto(const tpp::Delaunay::Point* points, std::size_t n, CornerList& corners)
{
    // Two record arrays, about two faces and a vertex per point, and some slack.
    Arena arena(n * (2 * sizeof(Record) + 160) + (16 << 10));
    const ArenaScope scope(arena);

    Record* const records = static_cast<Record*>(arena.Allocate(n * sizeof(Record)));
    Record* const buffer = static_cast<Record*>(arena.Allocate(n * sizeof(Record)));
    bool whole = true;
    for (std::size_t k = 0; k < n; ++k) {
        new (records + k) Record(Point_2(points[k][0], points[k][1]), static_cast<int>(k));
        whole = whole && Whole(points[k][0]) && Whole(points[k][1]);
    }
    Record* const sorted = SortRecords(records, buffer, n);

    // Equal runs are sorted by index, so the first of a run is the lowest.
    std::size_t unique = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0 && sorted[k].first.x() == sorted[k - 1].first.x() && sorted[k].first.y() == sorted[k - 1].first.y())
            continue;
        sorted[unique++] = sorted[k];
    }

    SpatialSort(sorted, sorted + unique);
    // Whole coordinates throughout: the integer predicates; otherwise the kernel's.
    if (whole)
        InsertAndCollect<WholeTraits>(sorted, unique, corners);
    else
        InsertAndCollect<Kernel>(sorted, unique, corners);
}

}  // namespace

namespace tpp {

namespace detail {

void* ListSource::Allocate(std::size_t bytes)
{
    return bytes >= kMappedFrom ? hugepages::Map(bytes) : ::operator new(bytes);
}

void ListSource::Free(void* p, std::size_t bytes) noexcept
{
    if (bytes >= kMappedFrom)
        hugepages::Unmap(p, bytes);
    else
        ::operator delete(p);
}

}  // namespace detail

int Orientation(double ax, double ay, double bx, double by, double cx, double cy)
{
    return static_cast<int>(CGAL::orientation(Point_2(ax, ay), Point_2(bx, by), Point_2(cx, cy)));
}

Delaunay::Delaunay(const std::vector<Point>& points)
{
    try {
        m_Points.assign(points.begin(), points.end());
    } catch (const std::bad_alloc&) {
        FailWith(stopsites::kTriangulationOutOfMemory);
    }
}

void Delaunay::Triangulate(const std::string& switches)
{
    m_Base = switches.find('z') != std::string::npos ? 0 : 1;
    m_Corners.clear();
    if (m_Points.size() < 3)
        FailWith(stopsites::kTooFewVertices);
    try {
        TriangulateInto(m_Points.data(), m_Points.size(), m_Corners);
    } catch (const std::bad_alloc&) {
        FailWith(stopsites::kTriangulationOutOfMemory);
    }
}

}  // namespace tpp
