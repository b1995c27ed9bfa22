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

std::size_t MappedLength(std::size_t bytes)
{
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

std::size_t Aligned(std::size_t bytes)
{
    return (bytes + 15) & ~std::size_t(15);
}

// A region's mapping and what still holds it.
struct Mapping {
    char* begin;
    std::size_t bytes;
    // Blocks carved minus blocks freed; a scope adds its blocks when it ends, so
    // this may be negative until then.
    std::ptrdiff_t live;
    int holders;  // the Region object and the scopes carving from it
};

// Every mapping, under one lock: a free looks its block up here. There are only a
// few at a time. The list is never destroyed, so that worker threads still
// running while the process exits find it intact.
std::mutex g_Lock;
std::vector<Mapping>& g_Mappings = *new std::vector<Mapping>;

// The caller holds g_Lock.
std::vector<Mapping>::iterator FindMapping(const void* p)
{
    const char* c = static_cast<const char*>(p);
    return std::find_if(g_Mappings.begin(), g_Mappings.end(),
                        [c](const Mapping& m) { return c >= m.begin && c < m.begin + m.bytes; });
}

// Drops one holder and `carved` blocks' worth of the mapping at `begin`, and
// releases it when nothing holds it any more.
void Release(const char* begin, std::ptrdiff_t carved)
{
    const std::lock_guard<std::mutex> lock(g_Lock);
    const auto it = FindMapping(begin);
    it->live += carved;
    if (--it->holders > 0 || it->live != 0)
        return;
    Unmap(it->begin, it->bytes);
    g_Mappings.erase(it);
}

// The carving state of this thread's scope.
struct Carver {
    char* region = nullptr;  // the region's start, null outside a scope
    char* next = nullptr;
    char* end = nullptr;
    std::ptrdiff_t carved = 0;
};
thread_local Carver t_Carver;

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

Region::Region(std::size_t bytes) : m_Begin(static_cast<char*>(Map(bytes))), m_Bytes(MappedLength(bytes))
{
    const std::lock_guard<std::mutex> lock(g_Lock);
    try {
        g_Mappings.push_back(Mapping{m_Begin, m_Bytes, 0, 1});
    } catch (...) {
        Unmap(m_Begin, m_Bytes);
        throw;
    }
}

Region::~Region()
{
    Release(m_Begin, 0);
}

BlockScope::BlockScope(Region& region, std::size_t offset, std::size_t bytes) : m_Outermost(!t_Carver.region)
{
    if (!m_Outermost)
        return;
    {
        const std::lock_guard<std::mutex> lock(g_Lock);
        ++FindMapping(region.m_Begin)->holders;
    }
    offset = std::min(offset, region.m_Bytes);
    t_Carver.region = region.m_Begin;
    t_Carver.next = region.m_Begin + offset;
    t_Carver.end = region.m_Begin + offset + std::min(bytes, region.m_Bytes - offset);
    t_Carver.carved = 0;
}

BlockScope::~BlockScope()
{
    if (!m_Outermost)
        return;
    const Carver carver = t_Carver;
    t_Carver = Carver{};
    Release(carver.region, carver.carved);
}

void* AllocateBlock(std::size_t bytes)
{
    Carver& carver = t_Carver;
    const std::size_t length = Aligned(bytes);
    if (!carver.region || length == 0 || length > static_cast<std::size_t>(carver.end - carver.next))
        return ::operator new(bytes);
    void* p = carver.next;
    carver.next += length;
    ++carver.carved;
    return p;
}

void FreeBlock(void* p, std::size_t bytes) noexcept
{
    if (!p)
        return;
    {
        const std::lock_guard<std::mutex> lock(g_Lock);
        const auto it = FindMapping(p);
        if (it != g_Mappings.end()) {
            if (--it->live == 0 && it->holders == 0) {
                Unmap(it->begin, it->bytes);
                g_Mappings.erase(it);
            }
            return;
        }
    }
    ::operator delete(p, bytes);
}

}  // namespace hugepages
