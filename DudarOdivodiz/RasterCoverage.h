#pragma once

// The pixel walks of the line and disc drawing, shared by DrawingRoutines and by
// the mesh drawing, which gathers the covered pixels of many lines at once. Both
// must visit exactly the same pixels, so the arithmetic lives here only once.
// W and H are the image size; positions and sizes are normalised (see
// DrawingRoutines.h).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// Three spare entries past the image let Discs::Mark read whole blocks.
class PixelCentreTable {
public:
    explicit PixelCentreTable(int size) : m_Centres(size > 0 ? size + 3 : 0)
    {
        const double d = size;
        for (int p = 0; p < static_cast<int>(m_Centres.size()); ++p)
            m_Centres[p] = (p + 0.5) / d;
    }
    const double& operator[](int p) const { return m_Centres[p]; }

private:
    std::vector<double> m_Centres;
};

// A set of pixels of a W x H image, one bit each, in rows of 64-bit words.
class PixelMask {
public:
    // An empty set. One spare word at the end: a run at the end of a row may
    // touch the word after the row, adding no bits to it.
    PixelMask(int W, int H) : m_WordsPerRow((static_cast<std::size_t>(W) + 63) / 64), m_Bits(m_WordsPerRow * H + 1, 0)
    {
    }

    // Adds pixel (px, py), which lies inside the image.
    void Set(int px, int py) { Word(px, py) |= std::uint64_t{1} << (px & 63); }

    // Adds pixels px + k of row py for the bits k of `bits` (at most four, all of
    // them inside the image).
    void SetRun(int px, int py, unsigned bits)
    {
        std::uint64_t* word = &Word(px, py);
        const int shift = px & 63;
        word[0] |= std::uint64_t{bits} << shift;
        if (shift > 60)
            word[1] |= std::uint64_t{bits} >> (64 - shift);
    }

    // Adds every pixel of `other`, a mask of the same size.
    void Add(const PixelMask& other)
    {
        for (std::size_t i = 0; i < m_Bits.size(); ++i)
            m_Bits[i] |= other.m_Bits[i];
    }

    // Calls visit(px) for the pixels of row py in the set, from left to right.
    template <typename Visit>
    void ForEachInRow(int py, Visit&& visit) const
    {
        const std::uint64_t* row = m_Bits.data() + static_cast<std::size_t>(py) * m_WordsPerRow;
        for (std::size_t i = 0; i < m_WordsPerRow; ++i)
            for (std::uint64_t w = row[i]; w != 0; w &= w - 1)
                visit(static_cast<int>(i * 64) + CountTrailingZeros(w));
    }

private:
    static int CountTrailingZeros(std::uint64_t w)
    {
#if defined(__GNUC__)
        return __builtin_ctzll(w);
#else
        int n = 0;
        for (; !(w & 1); w >>= 1)
            ++n;
        return n;
#endif
    }

    std::uint64_t& Word(int px, int py)
    {
        return m_Bits[static_cast<std::size_t>(py) * m_WordsPerRow + (px >> 6)];
    }

    std::size_t m_WordsPerRow;
    std::vector<std::uint64_t> m_Bits;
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
        : m_W(W), m_H(H), m_Wd(W), m_Hd(H), m_Wf(static_cast<float>(W)), m_Hf(static_cast<float>(H)), m_R(r), m_T(t),
          m_R2(static_cast<float>(r * r)), m_RT2(static_cast<float>((r + t) * (r + t))),
          m_Reach2(std::max(m_R2, m_RT2)), m_Columns(W), m_Rows(H)
    {
        // Only candidates are tested: a pixel whose centre lies further from the
        // disc's centre than the larger radius (plus a margin far above any
        // rounding of the distance test) fails that test. In pixel units, column
        // px is a candidate when |px + 0.5 - W cx| <= W reach + margin.
        const double reach = std::sqrt(m_Reach2);
        m_ReachX = reach * W + kCandidateMargin;
        m_ReachY = reach * H + kCandidateMargin;
        // With r and t not negative the box reaches about half a pixel (0.49)
        // further than the candidates on every side. Near the image (|W cx| and
        // |H cy| at most kNear pixels) and for r + t of at most kNearReach pixels,
        // the single-precision roundings of the box add up to less than 0.3 pixels,
        // so the box never cuts the candidates and need not be computed.
        const double reachX = static_cast<double>(W) * (static_cast<double>(r) + t);
        const double reachY = static_cast<double>(H) * (static_cast<double>(r) + t);
        m_LooseBox = r >= 0.0f && t >= 0.0f && reachX <= kNearReach && reachY <= kNearReach && W <= kNear && H <= kNear;
    }

    template <typename Plot>
    void Visit(float cx, float cy, Plot&& plot) const
    {
        const Range c = Candidates(cx, cy);
        const double dcx = cx;
        const double dcy = cy;
        for (int px = c.x0; px <= c.x1; ++px) {
            const double dx = m_Columns[px] - dcx;
            for (int py = c.y0; py <= c.y1; ++py) {
                const double dy = m_Rows[py] - dcy;
                const double d2 = dx * dx + dy * dy;
                if (d2 < m_R2)
                    plot(px, py, false);
                else if (d2 < m_RT2)
                    plot(px, py, true);
            }
        }
    }

    // Adds to mask the pixels that Visit would plot, fill and ring alike. Needs the
    // centre table, with its spare entries.
    template <typename Mask>
    void Mark(float cx, float cy, Mask& mask) const
    {
#if defined(__SSE2__)
        if (MarkNear(cx, cy, mask))
            return;
#endif
        Visit(cx, cy, [&mask](int px, int py, bool) { mask.Set(px, py); });
    }

private:
    static constexpr double kCandidateMargin = 0.01;
    static constexpr int kNear = 1 << 20;
    static constexpr double kNearReach = 1 << 16;

    // The candidate pixels of a disc, cut to the image: columns x0..x1, rows y0..y1,
    // empty when x0 > x1 or y0 > y1.
    struct Range {
        int x0, x1, y0, y1;
    };

    Range Candidates(float cx, float cy) const
    {
        const double pixelX = static_cast<double>(cx) * m_W;
        const double pixelY = static_cast<double>(cy) * m_H;
        const double centreX = pixelX - 0.5;
        const double centreY = pixelY - 0.5;
        if (m_LooseBox && std::fabs(pixelX) <= kNear && std::fabs(pixelY) <= kNear)
            return {std::max(0, FloorNear(centreX - m_ReachX)), std::min(m_W - 1, FloorNear(centreX + m_ReachX)),
                    std::max(0, FloorNear(centreY - m_ReachY)), std::min(m_H - 1, FloorNear(centreY + m_ReachY))};

        const float w = m_Wf, h = m_Hf, r = m_R, t = m_T;
        const int boxX0 = Truncate(w * cx - w * r - w * t - 1);
        const int boxX1 = Truncate(w * cx + w * r + w * t + 1);
        const int boxY0 = Truncate(h * cy - h * r - h * t - 1);
        const int boxY1 = Truncate(h * cy + h * r + h * t + 1);
        // Pixels outside the image are never plotted, so the box is cut to it.
        return {std::max({boxX0, 0, Floor(centreX - m_ReachX)}), std::min({boxX1, m_W - 1, Floor(centreX + m_ReachX)}),
                std::max({boxY0, 0, Floor(centreY - m_ReachY)}), std::min({boxY1, m_H - 1, Floor(centreY + m_ReachY)})};
    }

#if defined(__SSE2__)
    // Mark for a disc near the image whose candidates span at most four columns,
    // the usual case: the ranges of Candidates and the distance tests of four
    // columns at once, two lanes at a time. The centre tables hold spare entries
    // past the image for that, whose bits are dropped. False when it does not apply.
    template <typename Mask>
    bool MarkNear(float cx, float cy, Mask& mask) const
    {
        const __m128d centreXY = _mm_cvtps_pd(_mm_set_ps(0.0f, 0.0f, cy, cx));
        const __m128d pixel = _mm_mul_pd(centreXY, _mm_set_pd(m_Hd, m_Wd));
        const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), pixel);
        if (!m_LooseBox || _mm_movemask_pd(_mm_cmple_pd(magnitude, _mm_set1_pd(kNear))) != 3)
            return false;
        const __m128d centre = _mm_sub_pd(pixel, _mm_set1_pd(0.5));
        const __m128d reach = _mm_set_pd(m_ReachY, m_ReachX);
        // Cutting before rounding down cuts the rounded values alike; the lower
        // ends are then not negative, so truncation rounds them down.
        const __m128d low = _mm_max_pd(_mm_sub_pd(centre, reach), _mm_setzero_pd());
        const __m128d high = _mm_min_pd(_mm_add_pd(centre, reach), _mm_set_pd(m_Hd - 1, m_Wd - 1));
        const __m128i highTruncated = _mm_cvttpd_epi32(high);
        const __m128d below = _mm_cmplt_pd(high, _mm_cvtepi32_pd(highTruncated));
        const __m128i highFloor =
            _mm_add_epi32(highTruncated, _mm_shuffle_epi32(_mm_castpd_si128(below), _MM_SHUFFLE(3, 3, 2, 0)));
        alignas(16) int ends[4];  // x0, y0, x1, y1
        _mm_store_si128(reinterpret_cast<__m128i*>(ends), _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), highFloor));
        const int x0 = ends[0], y0 = ends[1], x1 = ends[2], y1 = ends[3];
        if (x0 > x1 || y0 > y1)
            return true;
        if (x1 - x0 >= 4 || y1 - y0 >= 4)
            return false;

        // Squares rounded on their own before the sum, as in Visit.
        const __m128d dcx = _mm_unpacklo_pd(centreXY, centreXY);
        const __m128d dcy = _mm_unpackhi_pd(centreXY, centreXY);
        const __m128d dx01 = _mm_sub_pd(_mm_loadu_pd(&m_Columns[x0]), dcx);
        const __m128d dx23 = _mm_sub_pd(_mm_loadu_pd(&m_Columns[x0 + 2]), dcx);
        const __m128d dy01 = _mm_sub_pd(_mm_loadu_pd(&m_Rows[y0]), dcy);
        const __m128d dy23 = _mm_sub_pd(_mm_loadu_pd(&m_Rows[y0 + 2]), dcy);
        const __m128d dx2_01 = _mm_mul_pd(dx01, dx01), dx2_23 = _mm_mul_pd(dx23, dx23);
        const __m128d dy2_01 = _mm_mul_pd(dy01, dy01), dy2_23 = _mm_mul_pd(dy23, dy23);
        const __m128d reach2 = _mm_set1_pd(m_Reach2);
        const unsigned columns = (2u << (x1 - x0)) - 1;
        auto row = [&](int py, __m128d dy2) {
            const unsigned bits =
                static_cast<unsigned>(_mm_movemask_pd(_mm_cmplt_pd(_mm_add_pd(dx2_01, dy2), reach2))) |
                static_cast<unsigned>(_mm_movemask_pd(_mm_cmplt_pd(_mm_add_pd(dx2_23, dy2), reach2))) << 2;
            mask.SetRun(x0, py, bits & columns);
        };
        row(y0, _mm_unpacklo_pd(dy2_01, dy2_01));
        if (y0 + 1 <= y1)
            row(y0 + 1, _mm_unpackhi_pd(dy2_01, dy2_01));
        if (y0 + 2 <= y1)
            row(y0 + 2, _mm_unpacklo_pd(dy2_23, dy2_23));
        if (y0 + 3 <= y1)
            row(y0 + 3, _mm_unpackhi_pd(dy2_23, dy2_23));
        return true;
    }
#endif

    // Rounding down of a value well inside the int range.
    static int FloorNear(double v)
    {
        const int i = static_cast<int>(v);
        return i - (v < i);
    }

    int m_W, m_H;
    double m_Wd, m_Hd;
    float m_Wf, m_Hf, m_R, m_T;
    double m_R2, m_RT2;  // computed in single precision, compared in double
    double m_Reach2;     // the larger of the two
    double m_ReachX, m_ReachY;
    bool m_LooseBox;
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
    const double slope = (minor2 - minor1) / (major2 - major1);  // divided in float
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

}  // namespace raster
