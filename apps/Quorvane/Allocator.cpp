// The tool's allocator settings, read by jemalloc when the process starts.
//
// A stitch writes half a gigabyte of weights once, in lists of 8000 bytes made on
// every processor at once. Backing the heap with transparent huge pages makes the
// kernel clear it 2 MB at a time instead of faulting it in 4 KB pages. One arena
// keeps the peak lowest (every thread's freed memory serves every other), and
// slabs of two lists halve the arena's bookkeeping and locking for them.
#include <cstdlib>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "thp:always,narenas:1,slab_sizes:8192-8192:4";
}

namespace {

// jemalloc maps about 8 MB when it starts (two 2 MB blocks and a 4 MB one that it
// trims to an aligned 2 MB, measured), and crashes instead of failing when one of
// those mappings is refused halfway. Under an address-space limit the tool makes
// sure of that room before the first allocation of the process, and starts the
// allocator while it is there; without it, the run ends with one line.
constexpr std::size_t kAllocatorStartBytes = std::size_t(12) << 20;

void StartAllocator(int, char**, char**)
{
    rlimit limit = {};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return;
    void* room = mmap(nullptr, kAllocatorStartBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) {
        static const char line[] = "Quorvane: cannot start: not enough memory\n";
        (void)!write(STDERR_FILENO, line, sizeof line - 1);
        _exit(3);
    }
    munmap(room, kAllocatorStartBytes);
    std::free(std::malloc(1));
}

// Runs before the initialisers of every library the tool loads, the first that
// allocate among them.
__attribute__((section(".preinit_array"), used)) void (*const kStartAllocator)(int, char**, char**) = StartAllocator;

}  // namespace
