#include "MVCImageMemory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

int g_Depth = 0;

constexpr std::size_t kWorthwhile = 64u << 20;
constexpr std::size_t kProbeSize = 64u << 10;
constexpr std::size_t kMaxProbes = 4096;
// glibc's defaults, restored afterwards.
constexpr int kDefaultTopPad = 128 * 1024;
constexpr int kDefaultMmapMax = 65536;

}  // namespace

HugePageHeap::HugePageHeap(std::size_t bytes)
{
    if (g_Depth++ > 0 || bytes < kWorthwhile || bytes > static_cast<std::size_t>(INT_MAX))
        return;
    char* before = static_cast<char*>(sbrk(0));
    if (before == reinterpret_cast<char*>(-1))
        return;
    m_Outermost = true;
    // Large blocks come from the heap too, and freed room at its top stays.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TOP_PAD, static_cast<int>(bytes));
    // Use up the free room at the top of the heap until malloc has to grow it;
    // the padding then makes it grow by `bytes` at once.
    std::vector<void*> probes;
    probes.reserve(kMaxProbes);
    while (static_cast<char*>(sbrk(0)) == before && probes.size() < kMaxProbes)
        probes.push_back(std::malloc(kProbeSize));
    char* after = static_cast<char*>(sbrk(0));
    for (void* p : probes)
        std::free(p);
    if (after <= before)
        return;
    const std::uintptr_t huge = 2u << 20;
    const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(before) + huge - 1) & ~(huge - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(after) & ~(huge - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

HugePageHeap::~HugePageHeap()
{
    --g_Depth;
    if (!m_Outermost)
        return;
    mallopt(M_TOP_PAD, kDefaultTopPad);
    mallopt(M_MMAP_MAX, kDefaultMmapMax);
}
