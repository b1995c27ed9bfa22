// The huge-page mappings and the worker threads.
#include <HugePages.h>
#include <Workers.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Whether an address lies in a mapping of this process.
bool Mapped(const void* p)
{
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    std::ifstream maps("/proc/self/maps");
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::string rest;
    // Each maps line starts with "begin-end" in hex: the dash is read into a char and getline
    // drops the rest of the line, so the loop ends at the end of the file or at a line that
    // doesn't parse.
    while (maps >> std::hex >> begin >> dash >> end && std::getline(maps, rest))
        if (at >= begin && at < end)
            return true;
    return false;
}

TEST(HugePages, MappingsAreAlignedWritableAndGoBack)
{
    // Three MiB plus five bytes is not a whole number of 2 MiB pages, so writing the last byte
    // reaches into a partly used final page.
    constexpr std::size_t kBytes = (3u << 20) + 5;
    char* p = static_cast<char*>(hugepages::Map(kBytes));
    // 2u << 20 is 2 MiB, the huge-page alignment the mapping must start on.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % (2u << 20), 0u);
    p[0] = 1;
    p[kBytes - 1] = 2;
    EXPECT_TRUE(Mapped(p + kBytes - 1));
    hugepages::Unmap(p, kBytes);
    EXPECT_FALSE(Mapped(p));
}

TEST(Workers, EveryBodyRunsTheLowestNumberedFailureIsRethrownAndNoThreadStays)
{
    EXPECT_GE(workers::AvailableProcessors(), 1);
    const int before = workers::LiveThreads();
    std::vector<int> ran(6, 0);
    workers::Run(6, [&](int w) { ran[static_cast<std::size_t>(w)] = 1; });
    EXPECT_EQ(ran, std::vector<int>(6, 1));
    // Worker 4 fails first in time; worker 1's failure is the one reported, whatever the timing.
    std::atomic<bool> fourFailed(false);
    try {
        workers::Run(6, [&](int w) {
            if (w == 4) {
                fourFailed = true;
                throw std::runtime_error("worker 4");
            }
            if (w == 1) {
                // Worker 1 waits until worker 4 has thrown, so worker 4's failure always comes
                // first in time, yet the lower number must win.
                while (!fourFailed)
                    std::this_thread::yield();
                throw std::runtime_error("worker 1");
            }
        });
        ADD_FAILURE() << "nothing rethrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "worker 1");
    }
    // Run must join every thread even when bodies throw, so the live count returns to where it
    // started.
    EXPECT_EQ(workers::LiveThreads(), before);
}

TEST(Workers, BackgroundJobRunsOnceAndItsFailureReachesJoin)
{
    const int before = workers::LiveThreads();
    int runs = 0;
    {
        workers::Background job([&] { ++runs; });
        job.Join();
        EXPECT_EQ(runs, 1);
    }
    workers::Background failing([] { throw std::runtime_error("job"); });
    EXPECT_THROW(failing.Join(), std::runtime_error);
    EXPECT_NO_THROW(failing.Join());  // reported once
    {
        workers::Background unjoined([&] { ++runs; }, 0);
    }  // joined as it goes
    // One run from the joined job and one from the job joined when its scope ended.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(workers::LiveThreads(), before);
}

}  // namespace
