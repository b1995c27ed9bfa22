// The tool's images do not depend on how many processors it runs on: a run held
// to one processor writes the same pixels as a run that may use them all.
#include "ToolFixture.h"

#include <gtest/gtest.h>

#include <sched.h>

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

}  // namespace
