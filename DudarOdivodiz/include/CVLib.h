#pragma once

#include <QImage>

#include <vector>

class R3Mesh;

// Routines on flat point lists (x, y pairs in pixel units of an image) and
// triangle index lists (three 0-based point indices per triangle): triangulation,
// mesh drawing, feature points, border vertices, incremental insertion, conversion
// to and from the mesh kit, and vertex orderings by decimation.
// Routines that produce lists append to the caller's vectors and never clear them.
class CVLibRoutines {
public:
    // How FindFeatureMesh turns its points into triangles; any other value: none.
    enum PointsToMeshMethod : int { IncrementalMesh = 0, DelaunayMesh = 1 };
    // How SortVerticesByImportance orders the vertices; any other value: no change.
    enum SortingMeshVerticesMethod : int { SortByDecimation = 1 };

    // --- Triangulation -------------------------------------------------------

    // Appends the Delaunay triangles of the points (Org, Dest, Apex; each triple
    // with positive signed area in the list's own coordinates). Fewer than three
    // points end the process with exit status 1.
    static void GetDelaunayTriangulation(std::vector<double>& vertices, std::vector<int>& triangles);

    // --- Mesh and point drawing ----------------------------------------------

    // Draws every triangle edge as a red line of thickness 1/W.
    static void DrawMesh(QImage& image, std::vector<double>& vertices, std::vector<int>& triangles);
    // Draws every point as a blue disc of radius 2/max(W, H).
    static void DrawPoints(QImage& image, std::vector<double>& vertices);

    // --- Feature points --------------------------------------------------------

    // Appends up to numFeatures corners found with falling quality levels; on return
    // numFeatures is the count of the last detector call. With extendWithPoisson a
    // short list is extended by Poisson-disk sampling seeded with the corners.
    static void FindFeaturePnts(QImage& image, int& numFeatures, std::vector<double>& vertices, double minDistance,
                                bool extendWithPoisson);

    // --- Border vertices -------------------------------------------------------

    // Snaps points near an edge onto it (one per unit slot), then appends the
    // missing image corners.
    static void ProjectToBoundaryVertices(std::vector<double>& vertices, double width, double height,
                                          double minDistance);
    // Appends thinned border samples and the indices of the four corner points,
    // after removing points too close to those samples.
    static void AddBoundaryVertices(std::vector<double>& vertices, std::vector<int>& cornerIndices, double width,
                                    double height, double minDistance);
    // Removes every point closer than radius to a border sample.
    static void GetRidOfRedundant(std::vector<double>& vertices, const std::vector<double>& xCoords,
                                  const std::vector<double>& yCoords, double width, double height, double radius);

    // --- Incremental vertex insertion -----------------------------------------

    // True when P lies inside triangle ABC or on its boundary.
    static bool CheckInTriangle(double ax, double ay, double bx, double by, double cx, double cy, double px, double py);
    // Euclidean distance from P to the segment AB.
    static double DistanceToEdge(double ax, double ay, double bx, double by, double px, double py);
    // Inserts point k into the triangle list by splitting the triangle that holds it
    // (and its neighbour across an interior nearest edge), or snaps it to the border.
    static void AddVertexToTriangles(int k, std::vector<int>& triangles, std::vector<double>& vertices,
                                     double snapThreshold, double width, double height);

    // --- Mesh-kit conversion ---------------------------------------------------

    // A new mesh (owned by the caller) in the plane z = 0.
    static R3Mesh* ConvertToR3Mesh(std::vector<double>& vertices, std::vector<int>& triangles);
    // Appends the mesh's vertex positions and face corner ids to the two lists.
    static void ConvertFromR3Mesh(R3Mesh* mesh, std::vector<double>& vertices, std::vector<int>& triangles);

    // --- Vertex ordering by decimation -----------------------------------------

    // Reorders the points most important first and renumbers the triangles.
    static void SortVerticesByImportance(QImage& image, std::vector<double>& vertices, std::vector<int>& triangles,
                                         SortingMeshVerticesMethod method);
    // Shortest-edge collapse ordering; vertexOrder must be empty on entry.
    static void SortVerticesByDecimation(QImage& image, std::vector<double>& vertices, std::vector<int>& triangles,
                                         std::vector<int>& vertexOrder);
    // The decimated mesh of the latest decimation call (null before the first).
    static R3Mesh* m_pTempMeshPointer;

    // --- Feature mesh ------------------------------------------------------------

    // Builds a mesh over the image's features (or over the caller's points) and
    // writes its debug images into the working directory.
    static void FindFeatureMesh(QImage image, int& numFeatures, std::vector<double>& vertices,
                                std::vector<int>& triangles, PointsToMeshMethod method, bool extendWithPoisson);

    // --- Image-based decimation --------------------------------------------------

    // Collapses the edges of least colour difference, one picture per collapse.
    static void ImageBasedDecimation(QImage& image, std::vector<double>& vertices, std::vector<int>& triangles,
                                     int unused);
    // Squared colour difference (0 to 3) of the pixels at the two ends.
    static double GetEdgeWeight(QImage& image, double x1, double y1, double x2, double y2);
};

// A numeric key with the index of the item it belongs to and a payload pointer
// that the entry neither owns nor dereferences.
class SortableEntry {
public:
    SortableEntry(double value, int index, void* data);

    double m_Value;
    int m_Index;
    void* m_pData;
};

// Ascending order of the keys: true when a's key is strictly smaller than b's.
bool SortingFunction(SortableEntry a, SortableEntry b);
