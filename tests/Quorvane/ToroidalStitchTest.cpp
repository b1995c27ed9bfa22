// The ToroidalStitch command, run as a separate program.
#include "ToolFixture.h"

#include "../DudarOdivodiz/MVCImageTestSupport.h"

#include <gtest/gtest.h>

#include <MVCImage.h>

#include <QImage>

#include <sys/stat.h>

#include <string>

namespace {

const std::string kProgress =
    "Stitching To Itself: 1\nStitching To Itself: 2\nStitching To Itself: 3\nStitching To Itself: 4\n"
    "Stitching To Itself: 5\nStitching To Itself: 6\nStitching To Itself: 7\nStitching To Itself: DONE!\n";

ChildResult Stitch(const ScratchDir& dir, const std::string& texture, const std::string& outFile,
                   const std::string& size = "1")
{
    return RunChild(QUORVANE_BIN, {QUORVANE_BIN, "ToroidalStitch", texture, outFile, size, size}, dir.path(), 120);
}

long long ModifiedNanos(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

TEST(ToroidalStitch, SampleTextureRunsToTheEnd)
{
    ScratchDir dir;
    const ChildResult run = Stitch(dir, EXAMPLES_DIR "/brick.png", "stitched.png");
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, kProgress);
    EXPECT_EQ(run.err, "");

    const QImage source(EXAMPLES_DIR "/brick.png");
    const QImage stitched(QString::fromStdString(dir.file("stitched.png")));
    const QImage mesh(QString::fromStdString(dir.file("Mesh.png")));
    const QImage interpolant(QString::fromStdString(dir.file("Interpolant.png")));
    ASSERT_EQ(stitched.size(), source.size());
    EXPECT_EQ(mesh.size(), source.size());
    EXPECT_EQ(interpolant.size(), source.size());
    EXPECT_NE(stitched.convertToFormat(QImage::Format_RGB32), source.convertToFormat(QImage::Format_RGB32));
    // Written in this order: "Mesh.png", "Interpolant.png", outFile.
    EXPECT_LE(ModifiedNanos(dir.file("Mesh.png")), ModifiedNanos(dir.file("Interpolant.png")));
    EXPECT_LE(ModifiedNanos(dir.file("Interpolant.png")), ModifiedNanos(dir.file("stitched.png")));

    // The result does not depend on the run, and an outFile named like an
    // intermediate image ends up holding the stitched tile: it is written last.
    ScratchDir again;
    const ChildResult second = Stitch(again, EXAMPLES_DIR "/brick.png", "Interpolant.png");
    ASSERT_EQ(second.exitStatus, 0) << second.err;
    EXPECT_EQ(ReadFileBytes(again.file("Interpolant.png")), ReadFileBytes(dir.file("stitched.png")));
}

// Every image the command writes is the library's stitch of the texture as the
// tool prepares it: loaded, converted to 32-bit pixels, scaled with the aspect
// ratio kept and smooth filtering.
TEST(ToroidalStitch, WritesTheLibrarysStitchOfTheScaledTexture)
{
    ScratchDir inputs;
    const std::string alphaTexture = inputs.file("alpha.png");
    ASSERT_TRUE(PhotoLikeTexture(120, 80, 5, true).save(QString::fromStdString(alphaTexture)));
    struct Case {
        std::string texture, newWidth, newHeight;
        QSize target;  // what the two size arguments come to
    };
    const Case cases[] = {
        // Grey on file, scaled down, and large enough for the full set of weights.
        {EXAMPLES_DIR "/brick.png", "300", "300", {300, 300}},
        // Alpha, not square, and fitted by its width ("1" is the loaded height).
        {alphaTexture, "100", "1", {100, 80}},
    };
    for (const Case& c : cases) {
        ScratchDir toolDir;
        const ChildResult run =
            RunChild(QUORVANE_BIN, {QUORVANE_BIN, "ToroidalStitch", c.texture, "out.png", c.newWidth, c.newHeight},
                     toolDir.path(), 120);
        ASSERT_EQ(run.exitStatus, 0) << c.texture << run.err;

        QImage texture(QString::fromStdString(c.texture));
        texture = texture.convertToFormat(texture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        const QImage scaled =
            texture.scaled(c.target.width(), c.target.height(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        InScratchDir libraryDir;  // the stitch writes its inspection images here
        ASSERT_TRUE(libraryDir.ok());
        MVCImage stitcher;
        const QImage expected = stitcher.StitchTileToItself(scaled);

        EXPECT_EQ(PixelDifference(LoadImage(toolDir.file("out.png")), expected), "") << c.texture;
        for (const char* name : {"Mesh.png", "Interpolant.png"})
            EXPECT_EQ(PixelDifference(LoadImage(toolDir.file(name)), LoadImage(libraryDir.dir().file(name))), "")
                << c.texture << ": " << name;
    }
}

TEST(ToroidalStitch, ScaledTextureKeepsTheScaledSize)
{
    ScratchDir dir;
    const ChildResult run = Stitch(dir, EXAMPLES_DIR "/brick.png", "small.png", "100");
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, kProgress);
    EXPECT_EQ(QImage(QString::fromStdString(dir.file("small.png"))).size(), QSize(100, 100));
}

TEST(ToroidalStitch, TilesTooSmallForAMeshEndInTheTriangulation)
{
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{1, 2}, std::pair{2, 1}}) {
        ScratchDir texDir, dir;
        QImage texture(w, h, QImage::Format_RGB32);
        texture.fill(qRgb(1, 2, 3));
        const std::string texFile = texDir.file("tiny.png");
        ASSERT_TRUE(texture.save(QString::fromStdString(texFile)));
        const ChildResult run = Stitch(dir, texFile, "out.png");
        ASSERT_TRUE(run.exited) << w << " x " << h;
        EXPECT_EQ(run.exitStatus, 1) << w << " x " << h;
        EXPECT_EQ(run.out, "Stitching To Itself: 1\nStitching To Itself: 2\n"
                           "Error:  Input must have at least three input vertices.\n")
            << w << " x " << h;
        EXPECT_EQ(run.err, "Quorvane: cannot save \"out.png\": the stitch ended in the triangulation\n")
            << w << " x " << h;
        EXPECT_FALSE(FileExists(dir.file("Mesh.png")));
        EXPECT_FALSE(FileExists(dir.file("Interpolant.png")));
        EXPECT_FALSE(FileExists(dir.file("out.png")));
    }
}

TEST(ToroidalStitch, UnwritableIntermediateImagesOnlyWarn)
{
    ScratchDir dir;
    // Directories in the way of the two inspection images.
    ASSERT_EQ(mkdir(dir.file("Mesh.png").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("Interpolant.png").c_str(), 0755), 0);
    const ChildResult run = Stitch(dir, EXAMPLES_DIR "/brick.png", "stitched.png", "64");
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, kProgress);
    EXPECT_EQ(run.err, "[WARNING] Could not save \"Mesh.png\" in the working directory; the stitch goes on.\n"
                       "[WARNING] Could not save \"Interpolant.png\" in the working directory; the stitch goes on.\n");
    EXPECT_EQ(QImage(QString::fromStdString(dir.file("stitched.png"))).size(), QSize(64, 64));
}

}  // namespace
