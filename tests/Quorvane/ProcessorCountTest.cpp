// The tool's images do not depend on how many processors it runs on: a run held
// to one processor writes the same pixels as a run that may use them all, and
// the renderer's thread setting, however it is written, changes nothing either.
#include "ToolFixture.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// While it lives, this thread (and every child it starts) may run only on the
// first processor it was allowed before.
class OnOneProcessor {
public:
    OnOneProcessor()
    {
        CPU_ZERO(&m_Before);
        m_Ok = sched_getaffinity(0, sizeof m_Before, &m_Before) == 0;
        int first = 0;
        while (m_Ok && first < CPU_SETSIZE && !CPU_ISSET(first, &m_Before))
            ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        m_Ok = m_Ok && first < CPU_SETSIZE && sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OnOneProcessor()
    {
        if (m_Ok)
            sched_setaffinity(0, sizeof m_Before, &m_Before);
    }
    bool ok() const { return m_Ok; }

private:
    cpu_set_t m_Before;
    bool m_Ok = false;
};

struct Case {
    const char* name;
    QSize texture;                     // large enough that work split among threads would show
    std::vector<std::string> args;     // "TEX" stands for the texture, outFile is "out.png"
    std::vector<std::string> written;  // every image the run writes
};

TEST(ProcessorCount, OneProcessorWritesTheSamePixelsAsAll)
{
    // clang-format off
    const Case cases[] = {
        {"ToroidalStitch", {600, 500}, {"ToroidalStitch", "TEX", "out.png", "1", "1"},
         {"out.png", "Mesh.png", "Interpolant.png"}},
        {"Tile", {1600, 1200}, {"Tile", "TEX", "out.png", "1", "1", "2", "1", "16"}, {"out.png"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        ScratchDir inputs, pinned, unpinned;
        const std::string texture = inputs.file("photo.png");
        ASSERT_TRUE(PhotoLikeTexture(c.texture.width(), c.texture.height(), 17).save(QString::fromStdString(texture)));
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a == "TEX")
                a = texture;

        ChildResult onOne;
        {
            OnOneProcessor one;
            ASSERT_TRUE(one.ok()) << "cannot hold the test to one processor";
            ASSERT_EQ(RunChild("/usr/bin/nproc", {"nproc"}).out, "1\n") << "the child is not held to one";
            onOne = RunTool(args, pinned.path());
        }
        const ChildResult onAll = RunTool(args, unpinned.path());
        ASSERT_EQ(onOne.exitStatus, 0) << c.name << onOne.err;
        ASSERT_EQ(onAll.exitStatus, 0) << c.name << onAll.err;
        EXPECT_EQ(onOne.out, onAll.out) << c.name;
        for (const std::string& name : c.written)
            EXPECT_EQ(PixelDifference(LoadImage(pinned.file(name)), LoadImage(unpinned.file(name))), "")
                << c.name << ": " << name;
    }
}

// Runs a 64 x 64 stitch of `texture` in a folder of its own; the seconds it took.
double TimedStitch(const std::string& texture, const ChildSetting& setting, ChildResult& run, std::string& bytes)
{
    ScratchDir dir;
    const auto start = std::chrono::steady_clock::now();
    run = RunTool({"ToroidalStitch", texture, "out.png", "64", "64"}, dir.path(), 120.0, setting);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    bytes = ReadFileBytes(dir.file("out.png"));
    return took.count();
}

// LP_NUM_THREADS as the renderer reads it (C's number syntax, its own cap, no
// digits as unset): the library once counted 010 as ten drawing threads where the
// renderer starts eight, waited ten seconds for the other two and gave up.
TEST(ProcessorCount, RendererThreadSettingsWriteTheBytesOfAnUnsetOneInTheUsualTime)
{
    ScratchDir inputs;
    const std::string texture = inputs.file("photo.png");
    ASSERT_TRUE(PhotoLikeTexture(64, 64, 5).save(QString::fromStdString(texture)));
    // The unset run is the measure; the test's own setting is put back afterwards.
    std::optional<std::string> own;
    if (const char* value = std::getenv("LP_NUM_THREADS"))
        own = value;
    unsetenv("LP_NUM_THREADS");
    ChildResult unset;
    std::string unsetBytes;
    const double usual = TimedStitch(texture, ChildSetting(), unset, unsetBytes);
    if (own)
        setenv("LP_NUM_THREADS", own->c_str(), 1);
    ASSERT_EQ(unset.exitStatus, 0) << unset.err;
    ASSERT_FALSE(unsetBytes.empty());

    // Octal, octal past the processors, hex, leading blanks, past the cap, negative
    // (unsigned: past the cap), no digits, none, one, two, and empty.
    const char* const settings[] = {"010", "012", "0x4", " 4", "99", "-1", "abc", "0", "1", "2", ""};
    for (const char* setting : settings) {
        ChildResult run;
        std::string bytes;
        const double took = TimedStitch(texture, {{{"LP_NUM_THREADS", setting}}, 0}, run, bytes);
        EXPECT_EQ(run.exitStatus, 0) << "LP_NUM_THREADS=\"" << setting << "\": " << run.err;
        EXPECT_TRUE(bytes == unsetBytes) << "LP_NUM_THREADS=\"" << setting << "\" wrote other bytes";
        // The fault waited ten seconds on top of the usual time; five seconds of
        // slack allow for a loaded machine and still show it.
        EXPECT_LT(took, usual + 5.0) << "LP_NUM_THREADS=\"" << setting << "\" took " << took << " s against " << usual
                                     << " s unset";
    }
}

}  // namespace
