#pragma once

#include <cstddef>

// Room for the stitch's large working memory in transparent huge pages.
//
// The stitch touches over half a gigabyte of fresh memory (the weights, the
// images, the renderer's buffers). Faulting that in 4 KB pages costs seconds on
// machines where each fault is expensive; while a HugePageHeap lives, malloc
// takes every block from the heap (none from separate mappings), the heap has
// grown by `bytes` in one step and that stretch is advised for huge pages.
// Untouched room costs no memory. Nested rooms do nothing; the outermost one
// restores malloc's defaults when it goes (later frees may then trim the heap).
class HugePageHeap {
public:
    explicit HugePageHeap(std::size_t bytes);
    ~HugePageHeap();
    HugePageHeap(const HugePageHeap&) = delete;
    HugePageHeap& operator=(const HugePageHeap&) = delete;

private:
    bool m_Outermost = false;
};
