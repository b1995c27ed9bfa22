#pragma once

#include <cstddef>

// Fresh memory in 2 MB pages, straight from the system.
//
// The stitch's weights (half a gigabyte) and the triangulation's scratch are
// written once into memory that nobody has touched; faulting it in 4 KB at a
// time costs a fault per page. Memory from here is mapped by itself, advised for
// transparent huge pages and given back to the system when released, so the
// process's allocator and its settings are left as they were.
namespace hugepages {

// A 2 MB-aligned mapping of at least `bytes` (rounded up to 2 MB); throws
// std::bad_alloc when the system refuses. Release it with Unmap and the same size.
void* Map(std::size_t bytes);
void Unmap(void* p, std::size_t bytes) noexcept;

// A mapping that many small lists are carved from, for lists that are made
// together and may be freed by any thread. It goes back to the system once the
// Region object is gone and the last of its blocks is freed.
class Region {
public:
    explicit Region(std::size_t bytes);
    ~Region();
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    std::size_t size() const { return m_Bytes; }

private:
    friend class BlockScope;
    char* m_Begin;
    std::size_t m_Bytes;
};

// While a BlockScope lives on a thread, the blocks that thread asks for are carved
// one after another from bytes [offset, offset + bytes) of a region, so the lists
// lie in an order of the caller's choosing whichever thread makes them, and the
// thread that first writes them takes the kernel's clearing of their pages. A
// block that no longer fits, and any block outside a scope, comes from operator
// new. A scope inside another one on the same thread does nothing.
class BlockScope {
public:
    BlockScope(Region& region, std::size_t offset, std::size_t bytes);
    ~BlockScope();
    BlockScope(const BlockScope&) = delete;
    BlockScope& operator=(const BlockScope&) = delete;

private:
    bool m_Outermost;
};

// A block of `bytes` (see BlockScope); any thread may free it, with the same size.
// Throws std::bad_alloc.
void* AllocateBlock(std::size_t bytes);
void FreeBlock(void* p, std::size_t bytes) noexcept;

}  // namespace hugepages
