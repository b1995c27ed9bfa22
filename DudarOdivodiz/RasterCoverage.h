#pragma once

// The pixel walks of the line and disc drawing, shared by DrawingRoutines and by
// the mesh drawing, which gathers the covered pixels of many lines at once. Both
// must visit exactly the same pixels, so the arithmetic lives here only once.
// W and H are the image size; positions and sizes are normalised (see
// DrawingRoutines.h).

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace raster {

// Conversion toward zero, saturated at the int range so that far-off boxes stay
// defined; inside the range it is the plain truncation.
inline int Truncate(float v)
{
    if (!(v > -2147483648.0f))
        return std::numeric_limits<int>::min();
    if (!(v < 2147483648.0f))
        return std::numeric_limits<int>::max();
    return static_cast<int>(v);
}

// Rounding down, saturated at the int range (NaN gives the lowest int).
inline int Floor(double v)
{
    if (!(v > -2147483648.0))
        return std::numeric_limits<int>::min();
    if (!(v < 2147483647.0))
        return std::numeric_limits<int>::max();
    const int i = static_cast<int>(v);
    return v < i ? i - 1 : i;
}

// Pixel centres in normalised coordinates, (p + 0.5) / size, computed on demand.
class PixelCentres {
public:
    explicit PixelCentres(int size) : m_Size(size) {}
    double operator[](int p) const { return (p + 0.5) / m_Size; }

private:
    double m_Size;
};

// The same centres looked up in a table: the same doubles, for many discs at once.
class PixelCentreTable {
public:
    explicit PixelCentreTable(int size) : m_Centres(size > 0 ? size : 0)
    {
        const double d = size;
        for (int p = 0; p < size; ++p)
            m_Centres[p] = (p + 0.5) / d;
    }
    double operator[](int p) const { return m_Centres[p]; }

private:
    std::vector<double> m_Centres;
};

// Discs of one radius r with a ring of width t on a W x H image. Visit calls
// plot(px, py, inRing) for every pixel of the image whose centre lies within r of
// the disc's centre (inRing false) or, failing that, within r + t (inRing true).
// The box is in single precision, the centre distance of a pixel in double;
// columns are the outer loop.
template <typename Centres>
class Discs {
public:
    Discs(int W, int H, float r, float t)
        : m_W(W), m_H(H), m_Wf(static_cast<float>(W)), m_Hf(static_cast<float>(H)), m_R(r), m_T(t),
          m_R2(static_cast<float>(r * r)), m_RT2(static_cast<float>((r + t) * (r + t))), m_Columns(W), m_Rows(H)
    {
        // Only candidates are tested: a pixel whose centre lies further from the
        // disc's centre than the larger radius (plus a margin far above any
        // rounding of the distance test) fails that test. In pixel units, column
        // px is a candidate when |px + 0.5 - W cx| <= W reach + margin.
        const double reach = std::sqrt(std::max(m_R2, m_RT2));
        m_ReachX = reach * W + kCandidateMargin;
        m_ReachY = reach * H + kCandidateMargin;
    }

    template <typename Plot>
    void Visit(float cx, float cy, Plot&& plot) const
    {
        const float w = m_Wf, h = m_Hf, r = m_R, t = m_T;
        const int boxX0 = Truncate(w * cx - w * r - w * t - 1);
        const int boxX1 = Truncate(w * cx + w * r + w * t + 1);
        const int boxY0 = Truncate(h * cy - h * r - h * t - 1);
        const int boxY1 = Truncate(h * cy + h * r + h * t + 1);
        // Pixels outside the image are never plotted, so the box is cut to it.
        const double centreX = static_cast<double>(cx) * m_W - 0.5;
        const double centreY = static_cast<double>(cy) * m_H - 0.5;
        const int x0 = std::max({boxX0, 0, Floor(centreX - m_ReachX)});
        const int x1 = std::min({boxX1, m_W - 1, Floor(centreX + m_ReachX)});
        const int y0 = std::max({boxY0, 0, Floor(centreY - m_ReachY)});
        const int y1 = std::min({boxY1, m_H - 1, Floor(centreY + m_ReachY)});

        const double dcx = cx;
        const double dcy = cy;
        for (int px = x0; px <= x1; ++px) {
            const double dx = m_Columns[px] - dcx;
            for (int py = y0; py <= y1; ++py) {
                const double dy = m_Rows[py] - dcy;
                const double d2 = dx * dx + dy * dy;
                if (d2 < m_R2)
                    plot(px, py, false);
                else if (d2 < m_RT2)
                    plot(px, py, true);
            }
        }
    }

private:
    static constexpr double kCandidateMargin = 0.01;

    int m_W, m_H;
    float m_Wf, m_Hf, m_R, m_T;
    double m_R2, m_RT2; // computed in single precision, compared in double
    double m_ReachX, m_ReachY;
    Centres m_Columns, m_Rows;
};

// Calls sample(x, y) at every sample point of the line from (x1, y1) to (x2, y2):
// steps of one pixel along the major axis (x only when its extent is strictly the
// larger), starting at the end with the smaller major coordinate, while the
// accumulated major coordinate has not passed the far end.
template <typename Sample>
inline void ForEachLineSample(int W, int H, float x1, float y1, float x2, float y2, Sample&& sample)
{
    const bool alongX = std::fabs(x2 - x1) > std::fabs(y2 - y1);
    float major1 = alongX ? x1 : y1, minor1 = alongX ? y1 : x1;
    float major2 = alongX ? x2 : y2, minor2 = alongX ? y2 : x2;
    if (major1 > major2) {
        std::swap(major1, major2);
        std::swap(minor1, minor2);
    }
    const double step = alongX ? 1.0 / W : 1.0 / H;
    const double slope = (minor2 - minor1) / (major2 - major1); // divided in float
    const double end = major2;

    double major = major1;
    double minor = minor1;
    while (major <= end) {
        if (alongX)
            sample(static_cast<float>(major), static_cast<float>(minor));
        else
            sample(static_cast<float>(minor), static_cast<float>(major));
        minor += slope * step;
        major += step;
    }
}

} // namespace raster
