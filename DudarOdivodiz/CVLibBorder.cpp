#include "CVLib.h"

#include "StopSites.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace {

// The claimed slots along one image edge: slot k covers the stretch (k - 1, k]
// of the edge, slot 0 only its start. Only claimed slots are held, so the
// record does not grow with the edge's length (an image side of 1e300 pixels,
// or an infinite one, has as many slots as its points claim).
using EdgeSlots = std::set<double>;

// Takes the slot of `along` on an edge; reports whether it was taken already.
bool ClaimSlot(EdgeSlots& edge, double along)
{
    return !edge.insert(std::ceil(along)).second;
}

// Sorts a coordinate list and removes the inner entries that crowd their
// neighbours; the first and the last entries always stay.
//   remove a[i] when a[i+1] - a[i-1] < d, a[i+1] - a[i] < d/2 or a[i] - a[i-1] < d/2,
// comparing against the entries as they stand after earlier removals.
void SortAndThin(std::vector<double>& coords, double minDistance)
{
    std::sort(coords.begin(), coords.end());
    if (coords.size() < 3)
        return;
    std::vector<double> kept;
    kept.reserve(coords.size());
    kept.push_back(coords.front());
    for (std::size_t i = 1; i + 1 < coords.size(); ++i) {
        const double before = kept.back();
        const double here = coords[i];
        const double after = coords[i + 1];
        const bool crowded =
            after - before < minDistance || after - here < minDistance / 2 || here - before < minDistance / 2;
        if (!crowded)
            kept.push_back(here);
    }
    kept.push_back(coords.back());
    coords.swap(kept);
}

}  // namespace

void CVLibRoutines::ProjectToBoundaryVertices(std::vector<double>& vertices, double width, double height,
                                              double minDistance)
{
    const double snap = std::min({4 * minDistance, width / 25, height / 25});

    EdgeSlots topSlots, bottomSlots, leftSlots, rightSlots;
    bool heldTopLeft = false, heldBottomLeft = false, heldTopRight = false, heldBottomRight = false;

    // Points that stay are compacted towards the front, in their order.
    std::size_t kept = 0;
    for (std::size_t i = 0; i + 1 < vertices.size(); i += 2) {
        double vx = vertices[i];
        double vy = vertices[i + 1];
        Require(vx >= 0 && vx <= width && vy >= 0 && vy <= height, stopsites::kPointOutsideImage);

        // Side slots go by y before any vertical snap; top and bottom slots by
        // x after the sideways snap. Every test runs, claiming every free slot.
        bool taken = false;
        if (width - vx < snap) {
            vx = width;
            taken |= ClaimSlot(rightSlots, vy);
        }
        if (vx < snap) {
            vx = 0;
            taken |= ClaimSlot(leftSlots, vy);
        }
        if (height - vy < snap) {
            vy = height;
            taken |= ClaimSlot(bottomSlots, vx);
        }
        if (vy < snap) {
            vy = 0;
            taken |= ClaimSlot(topSlots, vx);
        }
        if (taken)
            continue;

        heldTopLeft |= vx == 0 && vy == 0;
        heldBottomLeft |= vx == 0 && vy == height;
        heldTopRight |= vx == width && vy == 0;
        heldBottomRight |= vx == width && vy == height;
        vertices[kept] = vx;
        vertices[kept + 1] = vy;
        kept += 2;
    }
    vertices.resize(kept);

    auto append = [&vertices](double x, double y) {
        vertices.push_back(x);
        vertices.push_back(y);
    };
    if (!heldTopLeft)
        append(0, 0);
    if (!heldBottomLeft)
        append(0, height);
    if (!heldTopRight)
        append(width, 0);
    if (!heldBottomRight)
        append(width, height);
}

void CVLibRoutines::AddBoundaryVertices(std::vector<double>& vertices, std::vector<int>& cornerIndices, double width,
                                        double height, double minDistance)
{
    std::vector<double> xCoords{0, width};
    std::vector<double> yCoords{0, height};
    for (std::size_t i = 0; i + 1 < vertices.size(); i += 2) {
        xCoords.push_back(vertices[i]);
        yCoords.push_back(vertices[i + 1]);
    }
    SortAndThin(xCoords, minDistance);
    SortAndThin(yCoords, minDistance);

    GetRidOfRedundant(vertices, xCoords, yCoords, width, height, minDistance);

    auto append = [&vertices](double x, double y) {
        vertices.push_back(x);
        vertices.push_back(y);
    };
    // The top and bottom samples of the first x: (0, 0) and (0, height).
    const int first = static_cast<int>(vertices.size() / 2);
    cornerIndices.push_back(first);
    cornerIndices.push_back(first + 1);
    for (double x : xCoords) {
        append(x, 0);
        append(x, height);
    }
    // Those of the last x: (width, 0) and (width, height).
    const int afterLast = static_cast<int>(vertices.size() / 2);
    cornerIndices.push_back(afterLast - 2);
    cornerIndices.push_back(afterLast - 1);
    for (std::size_t j = 1; j + 1 < yCoords.size(); ++j) {
        append(0, yCoords[j]);
        append(width, yCoords[j]);
    }
}

void CVLibRoutines::GetRidOfRedundant(std::vector<double>& vertices, const std::vector<double>& xCoords,
                                      const std::vector<double>& yCoords, double width, double height, double radius)
{
    const double radiusSquared = radius * radius;
    auto closer = [radiusSquared](double x, double y, double sx, double sy) {
        return (x - sx) * (x - sx) + (y - sy) * (y - sy) < radiusSquared;
    };
    auto nearBorderSample = [&](double x, double y) {
        for (double sx : xCoords)
            if (closer(x, y, sx, 0) || closer(x, y, sx, height))
                return true;
        for (double sy : yCoords)
            if (closer(x, y, 0, sy) || closer(x, y, width, sy))
                return true;
        return false;
    };

    std::size_t kept = 0;
    for (std::size_t i = 0; i + 1 < vertices.size(); i += 2) {
        if (nearBorderSample(vertices[i], vertices[i + 1]))
            continue;
        vertices[kept] = vertices[i];
        vertices[kept + 1] = vertices[i + 1];
        kept += 2;
    }
    vertices.resize(kept);
}
