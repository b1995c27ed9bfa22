/*
 * Maps anonymous read-write memory that starts on a 2 MB boundary, with its length rounded up to a
 * multiple of 2 MB, and advises the kernel to back it with transparent huge pages. Unmap applies
 * the same rounding, so it must get the byte count that was passed to Map.
 */
#include "HugePages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace hugepages {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

std::size_t MappedLength(std::size_t bytes)
{
    // Rounds up to a multiple of 2 MB; the mask works only because kHugePage is a power of two.
    // For example, 3 MB becomes 4 MB.
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

}  // namespace

void* Map(std::size_t bytes)
{
    // Zero bytes counts as one, so the mapping is never empty and takes a single 2 MB page.
    const std::size_t length = MappedLength(std::max<std::size_t>(bytes, 1));
    // Over-map by one huge page and trim, so that the mapping starts on a 2 MB line.
    void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    char* const first = static_cast<char*>(raw);
    char* const begin = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(first) + kHugePage - 1) &
                                                ~std::uintptr_t(kHugePage - 1));
    char* const end = begin + length;
    // Unmaps the unaligned head and then the tail, so exactly `length` bytes remain from `begin`.
    if (begin != first)
        munmap(first, static_cast<std::size_t>(begin - first));
    if (end != first + length + kHugePage)
        munmap(end, static_cast<std::size_t>(first + length + kHugePage - end));
    madvise(begin, length, MADV_HUGEPAGE);
    return begin;
}

void Unmap(void* p, std::size_t bytes) noexcept
{
    // Uses the same max and rounding as Map, so the whole mapping is released.
    munmap(p, MappedLength(std::max<std::size_t>(bytes, 1)));
}

}  // namespace hugepages
