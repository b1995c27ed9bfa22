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

// While a BlockScope lives on a thread, the blocks that thread asks for are carved
// one after another from mappings of its own: a thread's blocks lie together, and
// the thread that first writes them also takes the kernel's clearing of their
// pages. A mapping goes back to the system once its scope has ended and its last
// block is freed. Outside a scope, blocks come from operator new; a scope inside
// another one does nothing.
class BlockScope {
public:
    BlockScope();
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
