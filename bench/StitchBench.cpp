// Times one toroidal stitch stage by stage and prints the figures.
//
//   StitchBench [texture [size]]   (default: the sample texture at its own size)
//
// The stitch itself runs once, unchanged; its progress lines are time-stamped as
// they are printed, which splits it into its steps. The parts of the mesh step
// (triangulation, drawing, the save of "Mesh.png", the buffer) and of the
// rendering step are then timed again on their own, on the same data.
// Runs in a fresh temporary directory, since the stitch writes its images there;
// the input as stitched is left there as "texture.png", the result as "out.png".

#include <CVLib.h>
#include <LineCapture.h>
#include <MVCImage.h>
#include <OffscreenBuffer.h>
#include <PngWriter.h>

#include <QImage>
#include <QString>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Resident memory of this process now, in MB.
double ResidentMB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// A progress line, when it reached standard output and the resident memory then.
struct Stamp {
    std::string line;
    Clock::time_point when;
    double residentMB;
};

template <typename F>
double Time(F&& f)
{
    const auto a = Clock::now();
    f();
    return Seconds(a, Clock::now());
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string texture = argc > 1 ? argv[1] : std::string(EXAMPLES_DIR "/brick.png");
    QImage image(QString::fromStdString(texture));
    if (image.isNull()) {
        std::cerr << "StitchBench: cannot read " << texture << std::endl;
        return 2;
    }
    const bool grey = image.isGrayscale();
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (argc > 2) {
        const int size = std::atoi(argv[2]);
        image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // A grey texture stays grey on file, so that the peers work on one channel as the tool's user would.
    const QImage onFile = grey ? image.convertToFormat(QImage::Format_Grayscale8) : image;
    char dir[] = "/tmp/stitchbench.XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) {
        std::cerr << "StitchBench: no temporary directory" << std::endl;
        return 2;
    }

    onFile.save("texture.png");  // the input as stitched, for the seam figures and the peers

    std::vector<Stamp> stamps;
    LineCapture capture([&stamps](const std::string& line) { stamps.push_back({line, Clock::now(), ResidentMB()}); });
    std::streambuf* console = std::cout.rdbuf(&capture);
    const auto start = Clock::now();
    MVCImage stitcher;
    QImage result = stitcher.StitchTileToItself(image);
    const auto stitched = Clock::now();
    std::cout.rdbuf(console);

    const double saveOut = Time([&] { pngwrite::Write(result, QStringLiteral("out.png")); });
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);

    // The parts of the mesh step and of the rendering step, again on their own.
    std::vector<double> points;
    for (const MVCMeshVertex& v : stitcher.m_MeshVertices) {
        points.push_back(v.m_X);
        points.push_back(v.m_Y);
    }
    std::vector<int> triangles;
    const double triangulate = Time([&] { CVLibRoutines::GetDelaunayTriangulation(points, triangles); });
    QImage meshImage = image.copy();
    const double draw = Time([&] { CVLibRoutines::DrawMesh(meshImage, points, triangles); });
    const double saveMesh = Time([&] { pngwrite::Write(meshImage, QStringLiteral("Mesh-again.png")); });
    QImage interpolant;
    const double render = Time([&] { interpolant = stitcher.RenderMeshMVCInterpolant(); });
    const double saveInterpolant = Time([&] { pngwrite::Write(interpolant, QStringLiteral("Interpolant-again.png")); });
    const double buffer = Time([&] { stitcher.InitializeBuffer(); });

    std::printf("texture %s, %d x %d, %zu boundary and %zu interior vertices, %zu triangles\n", texture.c_str(),
                image.width(), image.height(), stitcher.m_BoundaryIndices.size(),
                stitcher.m_MeshVertices.size() - stitcher.m_BoundaryIndices.size(), stitcher.m_Triangles.size() / 3);
    std::printf("%-44s %8s %12s\n", "stitch step (as run)", "seconds", "resident MB");
    auto previous = start;
    // What each progress line closes; the interior offsets are blended while the
    // weights are computed, so step 6 has nothing left to do.
    const char* what[] = {"",
                          "boundary polygon",
                          "mesh, triangulation, Mesh.png, pixel buffer",
                          "weights and interior offsets",
                          "boundary offsets",
                          "(interior offsets)",
                          "rendering, Interpolant.png",
                          "decoding"};
    std::size_t k = 0;
    for (const Stamp& stamp : stamps) {
        std::printf("  up to \"%s\"%*s %8.3f %12.0f   %s\n", stamp.line.c_str(),
                    static_cast<int>(30 - stamp.line.size()), "", Seconds(previous, stamp.when), stamp.residentMB,
                    k < sizeof what / sizeof what[0] ? what[k] : "");
        previous = stamp.when;
        ++k;
    }
    std::printf("  %-42s %8.3f\n", "whole stitch", Seconds(start, stitched));
    std::printf("  %-42s %8.3f\n", "save of the result (out.png)", saveOut);
    std::printf("%-44s %8s\n", "parts, timed again on their own", "seconds");
    std::printf("  %-42s %8.3f\n", "triangulation", triangulate);
    std::printf("  %-42s %8.3f\n", "mesh drawing", draw);
    std::printf("  %-42s %8.3f\n", "save of Mesh.png", saveMesh);
    std::printf("  %-42s %8.3f\n", "pixel buffer set-up", buffer);
    std::printf("  %-42s %8.3f\n", "rendering and read-back", render);
    std::printf("  %-42s %8.3f\n", "save of Interpolant.png", saveInterpolant);
    std::printf("peak resident memory: %.0f MB\n", usage.ru_maxrss / 1024.0);
    std::printf("outputs in %s\n", dir);
    return 0;
}
