#pragma once

#include <cstddef>

// Fresh memory in 2 MB pages, straight from the system.
//
// The triangulation's scratch is written once into memory that nobody has
// touched; faulting it in 4 KB at a time costs a fault per page. Memory from here
// is mapped by itself, advised for transparent huge pages and given back to the
// system when released, so the process's allocator is left as it was.
namespace hugepages {

// A 2 MB-aligned mapping of at least `bytes` (rounded up to 2 MB); throws
// std::bad_alloc when the system refuses. Release it with Unmap and the same size.
void* Map(std::size_t bytes);
void Unmap(void* p, std::size_t bytes) noexcept;

}  // namespace hugepages
