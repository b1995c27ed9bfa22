#pragma once

#include "ChildProcess.h"

#include <MVCImage.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

// Runs the body of a test inside a fresh scratch directory (the stitch writes
// "Mesh.png" and "Interpolant.png" into the working directory).
class InScratchDir {
public:
    InScratchDir()
    {
        char cwd[4096];
        m_Previous = getcwd(cwd, sizeof cwd) ? cwd : ".";
        m_Ok = chdir(m_Dir.path().c_str()) == 0;
    }
    ~InScratchDir()
    {
        if (chdir(m_Previous.c_str()) != 0)
            m_Ok = false;
    }
    bool ok() const { return m_Ok; }
    const ScratchDir& dir() const { return m_Dir; }

private:
    ScratchDir m_Dir;
    std::string m_Previous;
    bool m_Ok = false;
};

// The boundary vertices and interior grid of a W x H tile as the mesh step lays
// them out, without triangulating or drawing (enough for the weights).
inline void LayOutVertices(MVCImage& m, int W, int H)
{
    m.m_SourceImage = QImage(W, H, QImage::Format_RGB32);
    const std::vector<int> boundary = m.CreateRectangleBoundary(m.m_BoundaryResolution);
    for (size_t k = 0; k < boundary.size() / 2; ++k) {
        m.m_BoundaryIndices.push_back(static_cast<int>(k));
        m.m_MeshVertices.push_back(MVCMeshVertex(boundary[2 * k], boundary[2 * k + 1]));
    }
    const int numX = std::min(m.m_GridResolution, W - 1);
    const int numY = std::min(m.m_GridResolution, H - 1);
    for (int i = 1; i <= numX; ++i)
        for (int j = 1; j <= numY; ++j)
            m.m_MeshVertices.push_back(MVCMeshVertex(W * i / (numX + 1), H * j / (numY + 1)));
}

// The normalised mean value coordinates of vertex i exactly as the textbook
// formula reads: unit directions, two arc cosines and two tangents per weight.
inline std::vector<double> ReferenceWeights(const MVCImage& m, size_t i)
{
    const size_t nb = m.m_BoundaryIndices.size();
    const MVCMeshVertex& p = m.m_MeshVertices[i];
    auto at = [&](size_t j) -> const MVCMeshVertex& {
        return m.m_MeshVertices[static_cast<size_t>(m.m_BoundaryIndices[j])];
    };
    std::vector<double> w;
    double total = 0;
    for (size_t j = 0; j < nb; ++j) {
        const MVCMeshVertex& v = at(j);
        const MVCMeshVertex& u = at((j + nb - 1) % nb);
        const MVCMeshVertex& t = at((j + 1) % nb);
        const double dx = v.m_X - p.m_X, dy = v.m_Y - p.m_Y, r = std::sqrt(dx * dx + dy * dy);
        const double tx = t.m_X - p.m_X, ty = t.m_Y - p.m_Y, rt = std::sqrt(tx * tx + ty * ty);
        const double ux = u.m_X - p.m_X, uy = u.m_Y - p.m_Y, ru = std::sqrt(ux * ux + uy * uy);
        const double aPrev = std::acos((dx / r) * (ux / ru) + (dy / r) * (uy / ru));
        const double aNext = std::acos((dx / r) * (tx / rt) + (dy / r) * (ty / rt));
        w.push_back((std::tan(aPrev / 2) + std::tan(aNext / 2)) / r);
        total += w.back();
    }
    for (double& x : w)
        x /= total;
    return w;
}
