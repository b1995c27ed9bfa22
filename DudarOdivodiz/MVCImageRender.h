#pragma once

#include "OffscreenBuffer.h"
#include "Workers.h"

#include <memory>

class MVCImage;

// The pixel buffer of MVCImage::InitializeBuffer in two steps, so that the stitch
// can have the renderer started on another thread while it builds the mesh.
namespace mvcrender {

// The W x H 4-sample buffer, the renderer's first-use work already done (one
// throw-away triangle drawn and resolved, then the buffer cleared again), and its
// context released from the calling thread. Check isValid().
std::unique_ptr<offscreen::QGLPixelBuffer> CreateBuffer(int width, int height);

// Makes `buffer` the image's pixel buffer, current on this thread, with the
// projection in the tile's pixel coordinates; stops the process when the buffer
// is not valid.
void SetUpBuffer(MVCImage& image, std::unique_ptr<offscreen::QGLPixelBuffer> buffer);

// CreateBuffer on a thread of its own, started at once (or at once on the calling
// thread, where no thread can be had); always joined.
class BufferInBackground {
public:
    BufferInBackground(int width, int height);
    BufferInBackground(const BufferInBackground&) = delete;
    BufferInBackground& operator=(const BufferInBackground&) = delete;

    // Waits for the buffer; rethrows what its creation threw.
    std::unique_ptr<offscreen::QGLPixelBuffer> Take();

private:
    std::unique_ptr<offscreen::QGLPixelBuffer> m_Buffer;
    // The renderer's own code runs there: the system's default stack. Last, so
    // that it is joined before the buffer goes.
    workers::Background m_Thread;
};

}  // namespace mvcrender
