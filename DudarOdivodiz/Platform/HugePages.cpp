#include "HugePages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace hugepages {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// What a scope carves from at a time, and the largest block it carves: larger
// ones get a mapping of their own.
constexpr std::size_t kRegionBytes = std::size_t(32) << 20;
constexpr std::size_t kLargestCarved = kRegionBytes / 8;

std::size_t MappedLength(std::size_t bytes)
{
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

std::size_t Aligned(std::size_t bytes)
{
    return (bytes + 15) & ~std::size_t(15);
}

// A mapping being carved by a scope, or waiting for its last blocks to be freed.
struct Region {
    char* begin;
    // Blocks carved minus blocks freed; the carved ones are added when carving
    // ends, so this may stay negative until then.
    std::ptrdiff_t live;
    bool carving;  // its scope still carves from it
};

// Every region, under one lock: a free looks its block up here. There are at
// most a few dozen at a time. The list is never destroyed, so that worker threads
// still running while the process exits find it intact.
std::mutex g_Lock;
std::vector<Region>& g_Regions = *new std::vector<Region>;

// Regions are not sorted; a linear search over a few dozen is cheap against the
// block it frees. The caller holds g_Lock.
std::vector<Region>::iterator FindRegion(const void* p)
{
    const char* c = static_cast<const char*>(p);
    return std::find_if(g_Regions.begin(), g_Regions.end(),
                        [c](const Region& r) { return c >= r.begin && c < r.begin + kRegionBytes; });
}

// The caller holds g_Lock.
void DropIfDone(std::vector<Region>::iterator region)
{
    if (region->live != 0 || region->carving)
        return;
    Unmap(region->begin, kRegionBytes);
    g_Regions.erase(region);
}

// The carving state of this thread's scope.
struct Carver {
    bool active = false;
    char* region = nullptr;
    char* next = nullptr;
    char* end = nullptr;
    std::ptrdiff_t carved = 0;  // blocks carved from `region`
};
thread_local Carver t_Carver;

void EndCarving(const Carver& carver)
{
    if (!carver.region)
        return;
    const std::lock_guard<std::mutex> lock(g_Lock);
    const auto it = FindRegion(carver.region);
    it->live += carver.carved;
    it->carving = false;
    DropIfDone(it);
}

}  // namespace

void* Map(std::size_t bytes)
{
    const std::size_t length = MappedLength(std::max<std::size_t>(bytes, 1));
    // Over-map by one huge page and trim, so that the mapping starts on a 2 MB line.
    void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    char* const first = static_cast<char*>(raw);
    char* const begin = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(first) + kHugePage - 1) &
                                                ~std::uintptr_t(kHugePage - 1));
    char* const end = begin + length;
    if (begin != first)
        munmap(first, static_cast<std::size_t>(begin - first));
    if (end != first + length + kHugePage)
        munmap(end, static_cast<std::size_t>(first + length + kHugePage - end));
    madvise(begin, length, MADV_HUGEPAGE);
    return begin;
}

void Unmap(void* p, std::size_t bytes) noexcept
{
    munmap(p, MappedLength(std::max<std::size_t>(bytes, 1)));
}

BlockScope::BlockScope() : m_Outermost(!t_Carver.active)
{
    t_Carver.active = true;
}

BlockScope::~BlockScope()
{
    if (!m_Outermost)
        return;
    EndCarving(t_Carver);
    t_Carver = Carver{};
}

void* AllocateBlock(std::size_t bytes)
{
    Carver& carver = t_Carver;
    const std::size_t length = Aligned(bytes);
    if (!carver.active || length > kLargestCarved || length == 0)
        return ::operator new(bytes);
    if (static_cast<std::size_t>(carver.end - carver.next) < length) {
        char* const region = static_cast<char*>(Map(kRegionBytes));
        {
            const std::lock_guard<std::mutex> lock(g_Lock);
            g_Regions.reserve(g_Regions.size() + 1);
            g_Regions.push_back(Region{region, 0, true});
        }
        EndCarving(carver);
        carver.region = region;
        carver.next = region;
        carver.end = region + kRegionBytes;
        carver.carved = 0;
    }
    ++carver.carved;
    void* p = carver.next;
    carver.next += length;
    return p;
}

void FreeBlock(void* p, std::size_t bytes) noexcept
{
    if (!p)
        return;
    {
        const std::lock_guard<std::mutex> lock(g_Lock);
        const auto it = FindRegion(p);
        if (it != g_Regions.end()) {
            --it->live;
            DropIfDone(it);
            return;
        }
    }
    ::operator delete(p, bytes);
}

}  // namespace hugepages
