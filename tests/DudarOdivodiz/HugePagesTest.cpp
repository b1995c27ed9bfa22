// The huge-page memory facility and the worker threads.
#include <HugePages.h>
#include <Workers.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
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
    while (maps >> std::hex >> begin >> dash >> end && std::getline(maps, rest))
        if (at >= begin && at < end)
            return true;
    return false;
}

int ThreadCount()
{
    int n = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            n += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return n;
}

TEST(HugePages, BlocksLieInTheCallersOrderWhicheverThreadCarvesThemAndGoBackWhenFreed)
{
    constexpr std::size_t kLists = 64, kBytes = 8000, kPerRun = 8;
    std::vector<void*> blocks(kLists, nullptr);
    void* first = nullptr;
    {
        hugepages::Region region(kLists * kBytes);
        std::atomic<std::size_t> nextRun(0);
        // Runs are taken in any order by four threads; run r carves bytes r * kPerRun * kBytes on.
        workers::Run(4, [&](int) {
            for (std::size_t run; (run = nextRun++) < kLists / kPerRun;) {
                const hugepages::BlockScope scope(region, run * kPerRun * kBytes, kPerRun * kBytes);
                for (std::size_t i = run * kPerRun; i < (run + 1) * kPerRun; ++i)
                    blocks[i] = hugepages::AllocateBlock(kBytes);
                // The run is full: a further block comes from the ordinary heap.
                void* extra = hugepages::AllocateBlock(kBytes);
                EXPECT_TRUE(extra < blocks[run * kPerRun] || extra >= static_cast<char*>(blocks[0]) + kLists * kBytes);
                hugepages::FreeBlock(extra, kBytes);
            }
        });
        first = blocks[0];
        for (std::size_t i = 1; i < kLists; ++i)
            EXPECT_EQ(static_cast<char*>(blocks[i]), static_cast<char*>(first) + i * kBytes) << i;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % (2u << 20), 0u);
    }
    // The region object is gone; the mapping stays until its last block is freed, by any thread.
    ASSERT_TRUE(Mapped(first));
    workers::Run(2, [&](int w) {
        for (std::size_t i = static_cast<std::size_t>(w); i < kLists; i += 2)
            hugepages::FreeBlock(blocks[i], kBytes);
    });
    EXPECT_FALSE(Mapped(first));
}

TEST(HugePages, OutsideAScopeBlocksComeFromTheHeap)
{
    void* p = hugepages::AllocateBlock(100);
    ASSERT_NE(p, nullptr);
    static_cast<char*>(p)[99] = 1;
    hugepages::FreeBlock(p, 100);
    hugepages::FreeBlock(nullptr, 100);
}

TEST(Workers, EveryBodyRunsAFailureIsRethrownAndNoThreadStays)
{
    EXPECT_GE(workers::AvailableProcessors(), 1);
    const int before = ThreadCount();
    std::vector<int> ran(6, 0);
    workers::Run(6, [&](int w) { ran[static_cast<std::size_t>(w)] = 1; });
    EXPECT_EQ(ran, std::vector<int>(6, 1));
    EXPECT_THROW(workers::Run(3,
                              [](int w) {
                                  if (w == 2)
                                      throw std::runtime_error("worker 2");
                              }),
                 std::runtime_error);
    EXPECT_EQ(ThreadCount(), before);
}

}  // namespace
