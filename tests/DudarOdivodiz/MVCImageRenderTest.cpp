// The off-screen buffer and the rendering of the offsets as an image.
#include "MVCImageTestSupport.h"

#include <OffscreenBuffer.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A tile with its mesh laid over it (in a scratch directory: it writes "Mesh.png").
class Rendering : public testing::Test {
protected:
    void Lay(int w, int h)
    {
        ASSERT_TRUE(m_Scratch.ok());
        m.m_SourceImage = QImage(w, h, QImage::Format_RGB32);
        m.m_SourceImage.fill(Qt::black);
        std::vector<int> boundary = m.CreateRectangleBoundary(m.m_BoundaryResolution);
        m.OverlayRectangleMesh(boundary, m.m_GridResolution, m.m_GridResolution);
    }
    void SetAll(double r, double g, double b)
    {
        for (MVCMeshVertex& v : m.m_MeshVertices) {
            v.m_OffsetR = r;
            v.m_OffsetG = g;
            v.m_OffsetB = b;
        }
    }
    MVCMeshVertex& At(double x, double y)
    {
        for (MVCMeshVertex& v : m.m_MeshVertices)
            if (v.m_X == x && v.m_Y == y)
                return v;
        ADD_FAILURE() << "no vertex at " << x << ", " << y;
        return m.m_MeshVertices.front();
    }

    InScratchDir m_Scratch;
    MVCImage m;
};

TEST_F(Rendering, EqualOffsetsGiveOneColourOfTheTilesSize)
{
    Lay(37, 23);
    SetAll(-255, 255, 0);
    const QImage image = m.RenderMeshMVCInterpolant();
    ASSERT_EQ(image.size(), QSize(37, 23));
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            const QRgb p = image.pixel(x, y);
            ASSERT_EQ(qRed(p), 0) << x << ", " << y;
            ASSERT_EQ(qGreen(p), 255) << x << ", " << y;
            ASSERT_TRUE(qBlue(p) == 127 || qBlue(p) == 128) << x << ", " << y << ": " << qBlue(p);
            ASSERT_EQ(qAlpha(p), 255);
        }
}

TEST_F(Rendering, ImageIsNeitherMirroredNorUpsideDown)
{
    Lay(40, 30);
    SetAll(0, 0, 0);
    At(0, 0).m_OffsetR = 255;    // top-left corner
    At(40, 30).m_OffsetG = 255;  // bottom-right corner
    At(40, 0).m_OffsetB = 255;   // top-right corner
    const QImage image = m.RenderMeshMVCInterpolant();
    ASSERT_EQ(image.size(), QSize(40, 30));
    EXPECT_GT(qRed(image.pixel(0, 0)), 140);
    EXPECT_LE(qRed(image.pixel(39, 29)), 128);
    EXPECT_LE(qRed(image.pixel(0, 29)), 128);
    EXPECT_GT(qGreen(image.pixel(39, 29)), 140);
    EXPECT_LE(qGreen(image.pixel(0, 0)), 128);
    EXPECT_GT(qBlue(image.pixel(39, 0)), 140);
    EXPECT_LE(qBlue(image.pixel(0, 29)), 128);
    // Far from the three corners every channel reads the middle value.
    const QRgb centre = image.pixel(20, 15);
    EXPECT_TRUE(qRed(centre) == 127 || qRed(centre) == 128);
    EXPECT_TRUE(qGreen(centre) == 127 || qGreen(centre) == 128);
}

TEST_F(Rendering, RenderingTwiceGivesTheSameImage)
{
    Lay(64, 48);
    for (MVCMeshVertex& v : m.m_MeshVertices) {
        v.m_OffsetR = v.m_X * 3 - 96;
        v.m_OffsetG = 100 - v.m_Y * 4;
        v.m_OffsetB = (static_cast<int>(v.m_X + v.m_Y) % 2) ? 50 : -50;
    }
    const QImage first = m.RenderMeshMVCInterpolant();
    const QImage second = m.RenderMeshMVCInterpolant();
    EXPECT_EQ(first, second);
    // Linear in x: the red channel rises from left to right.
    EXPECT_LT(qRed(first.pixel(2, 24)), qRed(first.pixel(61, 24)));
}

TEST(OffscreenBuffer, SizesThatCannotBeBuffersAreRefused)
{
    offscreen::QGLFormat format;
    format.setSampleBuffers(true);
    format.setSamples(4);
    for (const auto& [w, h] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-3, 5}, std::pair{1000000, 2}}) {
        offscreen::QGLPixelBuffer buffer(w, h, format);
        EXPECT_FALSE(buffer.isValid()) << w << " x " << h;
        EXPECT_FALSE(buffer.errorString().empty());
        EXPECT_FALSE(buffer.makeCurrent());
        EXPECT_TRUE(buffer.toImage().isNull());
    }
    offscreen::QGLPixelBuffer good(8, 4, format);
    ASSERT_TRUE(good.isValid()) << good.errorString();
    EXPECT_EQ(good.samples(), 4);
    EXPECT_EQ(good.toImage().size(), QSize(8, 4));
}

TEST(MVCImageRenderDeathTest, ABufferBeyondTheRenderersLimitStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MVCImage m;
    m.m_SourceImage = QImage(1000000, 2, QImage::Format_Mono);
    ASSERT_FALSE(m.m_SourceImage.isNull());
    EXPECT_EXIT(m.InitializeBuffer(), testing::ExitedWithCode(3),
                "^MVCImage: cannot create the 1000000 x 2 off-screen pixel buffer: .*limit");
}

// Address space in use by this process, in bytes.
std::size_t MappedBytes()
{
    std::size_t pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%zu", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    return pages * 4096;
}

// Without memory for the pixels the read-back hands back a null image instead of
// writing through a null pointer. The address-space limit that makes allocations
// fail would also starve AddressSanitizer's own mappings, so the test runs in
// ordinary builds only.
#if !defined(__SANITIZE_ADDRESS__)
TEST(OffscreenBufferDeathTest, NoMemoryForTheReadBackGivesANullImage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto readBackWithoutMemory = [] {
        offscreen::QGLFormat format;
        format.setSampleBuffers(true);
        offscreen::QGLPixelBuffer buffer(1024, 1024, format);
        const QImage first = buffer.toImage();  // the renderer's code for the read-back is made here
        if (!buffer.isValid() || first.isNull())
            std::_Exit(10);
        // No more address space, and what is free in the heap taken up.
        const rlimit limit = {MappedBytes(), RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &limit);
        for (int i = 0; i < 100000 && std::malloc(16 << 10); ++i) {
        }
        std::_Exit(buffer.toImage().isNull() ? 0 : 11);
    };
    EXPECT_EXIT(readBackWithoutMemory(), testing::ExitedWithCode(0), "");
}

// With too little address space left to load the renderer's driver (it brings
// LLVM along, well over 100 MB), the report says so rather than naming a missing
// package. The limit would starve AddressSanitizer as well.
TEST(OffscreenBufferDeathTest, NoMemoryForTheDriverIsTheReason)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto createWithoutMemory = [] {
        MVCImage m;
        m.m_SourceImage = QImage(64, 64, QImage::Format_RGB32);
        const rlimit limit = {MappedBytes() + (size_t(32) << 20), RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &limit);
        m.InitializeBuffer();
    };
    EXPECT_EXIT(createWithoutMemory(), testing::ExitedWithCode(3),
                "MVCImage: cannot create the 64 x 64 off-screen pixel buffer: not enough memory to load the "
                "renderer's driver");
}

// The driver loaded, but no room left for the stacks of the renderer's threads
// (made large here, so that any machine runs short): the buffer says so instead
// of waiting for ever for a thread that could not start.
TEST(OffscreenBufferDeathTest, NoMemoryForTheRenderersThreadsIsTheReason)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto createWithoutMemory = [] {
        offscreen::PrepareDisplay();
        const rlimit stack = {size_t(1) << 30, RLIM_INFINITY};
        setrlimit(RLIMIT_STACK, &stack);
        const rlimit limit = {MappedBytes() + (size_t(512) << 20), RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &limit);
        MVCImage m;
        m.m_SourceImage = QImage(64, 64, QImage::Format_RGB32);
        m.InitializeBuffer();
    };
    EXPECT_EXIT(createWithoutMemory(), testing::ExitedWithCode(3),
                "^MVCImage: cannot create the 64 x 64 off-screen pixel buffer: not enough memory to start the "
                "renderer's threads");
}
#endif

// A caller with its own context current (on the software device with OpenGL ES,
// on the surfaceless platform with desktop OpenGL) finds it current again after
// each stitch, with its client API, and drawing; only the renderer's own threads
// stay; the stitched pixels are those of a caller without a context.
TEST(CallersContext, IsAsTheStitchFoundIt)
{
    ScratchDir dir;
    std::string reference;
    for (const char* mode : {"none", "device-es", "surfaceless-gl"}) {
        const std::string out = dir.file(std::string(mode) + ".raw");
        const ChildResult run = RunChild(CALLERS_CONTEXT_CHILD, {CALLERS_CONTEXT_CHILD, mode, out}, dir.path());
        ASSERT_TRUE(run.exited) << mode << ": " << run.err;
        EXPECT_EQ(run.exitStatus, 0) << mode << ": " << run.err;
        const std::string pixels = ReadFileBytes(out);
        EXPECT_EQ(pixels.size(), 12u * 9u * 4u) << mode;
        if (reference.empty())
            reference = pixels;
        EXPECT_TRUE(pixels == reference) << mode << ": the stitch's pixels differ";
    }
}

}  // namespace
