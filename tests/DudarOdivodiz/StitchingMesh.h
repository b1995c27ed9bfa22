#pragma once

#include <algorithm>
#include <vector>

// The flat point list of the stitching mesh of a W x H tile: the boundary polygon
// with at most n points per edge (clockwise on the image, from (W, 0)), then the
// nx x ny interior grid, column by column, all in whole pixels.
inline std::vector<double> StitchingMeshPoints(int W, int H, int n, int nx, int ny)
{
    std::vector<double> points;
    auto add = [&points](int x, int y) {
        points.push_back(x);
        points.push_back(y);
    };
    const int numBndVX = std::min(n, W - 1);
    const int numBndVY = std::min(n, H - 1);
    for (int i = 0; i < numBndVY; ++i)
        add(W, H * i / numBndVY);
    for (int j = 0; j < numBndVX; ++j)
        add(W - W * j / numBndVX, H);
    for (int k = 0; k < numBndVY; ++k)
        add(0, H - H * k / numBndVY);
    for (int l = 0; l < numBndVX; ++l)
        add(W * l / numBndVX, 0);
    const int numX = std::min(nx, W - 1);
    const int numY = std::min(ny, H - 1);
    for (int i = 1; i <= numX; ++i)
        for (int j = 1; j <= numY; ++j)
            add(W * i / (numX + 1), H * j / (numY + 1));
    return points;
}
