#include "DartThrowing.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// Uniform grid over the square whose cells are at least two radii wide, so
// that every point closer than two radii to a dart lies in the dart's cell or
// in one of its eight neighbours (wrapping around when tiled).
class AcceptanceGrid {
public:
    AcceptanceGrid(float radius, bool isTiled) : m_IsTiled(isTiled)
    {
        // Cells 2/n wide with n <= 1/radius; very small (or no) radii share
        // the finest grid we are willing to hold.
        const int kFinest = 512;
        if (radius > 0.0f && 1.0f / radius < float(kFinest))
            m_Size = std::max(1, int(std::floor(1.0f / radius)));
        else
            m_Size = kFinest;
        // Guard against the rounding of 1/radius: a cell must not be narrower than two radii.
        while (m_Size > 1 && 2.0 / m_Size < 2.0 * double(radius))
            --m_Size;
        m_Cells.resize(std::size_t(m_Size) * std::size_t(m_Size));
    }

    void insert(const Vec2& pt, int index) { m_Cells[cellOf(column(pt.x), column(pt.y))].push_back(index); }

    // Calls visit(index) for every point in the neighbourhood of pt; stops
    // early and returns false as soon as visit returns false.
    template <typename Visit>
    bool forNeighbours(const Vec2& pt, Visit visit) const
    {
        int xs[3], ys[3];
        const int nx = neighbourColumns(column(pt.x), xs);
        const int ny = neighbourColumns(column(pt.y), ys);
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                for (int index : m_Cells[cellOf(xs[i], ys[j])])
                    if (!visit(index))
                        return false;
        return true;
    }

private:
    int column(float v) const
    {
        int c = int(std::floor((double(v) + 1.0) * 0.5 * m_Size));
        return std::clamp(c, 0, m_Size - 1);
    }
    // The distinct columns next to c (c included), wrapped round when tiled.
    int neighbourColumns(int c, int* out) const
    {
        if (m_Size < 3) {
            for (int i = 0; i < m_Size; ++i)
                out[i] = i;
            return m_Size;
        }
        int count = 0;
        for (int d = -1; d <= 1; ++d) {
            int g = c + d;
            if (m_IsTiled)
                g = (g + m_Size) % m_Size;
            else if (g < 0 || g >= m_Size)
                continue;
            out[count++] = g;
        }
        return count;
    }
    std::size_t cellOf(int gx, int gy) const { return std::size_t(gy) * std::size_t(m_Size) + std::size_t(gx); }

    bool m_IsTiled;
    int m_Size = 1;
    std::vector<std::vector<int>> m_Cells;
};

}  // namespace

PDSampler::PDSampler(float radius, bool isTiled)
    : m_Radius(radius), m_IsTiled(isTiled),
      m_Generator(static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count())),
      m_Coordinate(-1.0f, 1.0f)
{
}

void PDSampler::addPoint(const Vec2& pt)
{
    points.push_back(pt);
}

void PDSampler::seed(std::uint32_t value)
{
    m_Generator.seed(value);
    m_Coordinate.reset();
}

float PDSampler::distance(const Vec2& a, const Vec2& b) const
{
    float dx = std::fabs(a.x - b.x);
    float dy = std::fabs(a.y - b.y);
    if (m_IsTiled) {
        // The square is 2 wide: the way round the other side is 2 - d.
        dx = std::min(dx, 2.0f - dx);
        dy = std::min(dy, 2.0f - dy);
    }
    return std::sqrt(dx * dx + dy * dy);
}

Vec2 PDSampler::randomPoint()
{
    float x = m_Coordinate(m_Generator);
    float y = m_Coordinate(m_Generator);
    return Vec2(x, y);
}

DartThrowing::DartThrowing(float radius, bool isTiled, int minMaxThrows, int multiplier)
    : PDSampler(radius, isTiled), m_MinMaxThrows(minMaxThrows), m_Multiplier(multiplier)
{
}

void DartThrowing::complete()
{
    AcceptanceGrid grid(m_Radius, m_IsTiled);
    for (std::size_t i = 0; i < points.size(); ++i)
        grid.insert(points[i], int(i));

    const float spacing = 2.0f * m_Radius;
    long long rejectedRun = 0;
    while (points.size() < kMaxPoints) {
        long long runToEnd = std::max<long long>(m_MinMaxThrows, (long long)m_Multiplier * (long long)points.size());
        if (rejectedRun >= runToEnd)
            break;
        Vec2 dart = randomPoint();
        bool free = grid.forNeighbours(
            dart, [&](int index) { return !(distance(dart, points[std::size_t(index)]) < spacing); });
        if (free) {
            grid.insert(dart, int(points.size()));
            points.push_back(dart);
            rejectedRun = 0;
        } else {
            ++rejectedRun;
        }
    }
}
