// The tool's allocator settings, read by jemalloc when the process starts.
//
// A stitch writes half a gigabyte of weights once, in lists of 8000 bytes made on
// every processor at once. Backing the heap with transparent huge pages makes the
// kernel clear it 2 MB at a time instead of faulting it in 4 KB pages. One arena
// keeps the peak lowest (every thread's freed memory serves every other), and
// slabs of two lists halve the arena's bookkeeping and locking for them.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "thp:always,narenas:1,slab_sizes:8192-8192:4";
}
