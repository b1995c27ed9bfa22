#pragma once

#include <QImage>

#include <cstddef>
#include <string>

// A small off-screen OpenGL pixel buffer that runs without a display server.
//
// It offers the part of Qt's QGLFormat / QGLPixelBuffer that the stitch uses:
// a format asking for multisampling, a buffer of a given size whose context can be
// made current, and a read-back into a QImage (top row first). Underneath: EGL on
// Mesa's software device (or its surfaceless platform), a compatibility-profile
// context without a surface, and a framebuffer object with a multisampled colour
// renderbuffer that toImage resolves into a single-sample one before reading.
// The classes live in their own namespace so they never clash with Qt's.
namespace offscreen {

// Initialises the library's EGL display now rather than with the first buffer, so
// that the renderer's driver can be loaded while the caller does other work.
// Thread-safe; a buffer created meanwhile waits for it.
void PrepareDisplay();

// How many drawing threads the renderer starts with its first context (none when
// it draws on the caller's thread), as the process's settings and processors say.
std::size_t RendererDrawingThreads();

// Keeps the calling thread's EGL state (current display, context, draw and read
// surfaces, bound client API) and puts it back when it goes, whatever the library
// made current meanwhile. `leaving` (an EGLContext) is one that is destroyed
// meanwhile: when it is the current one, the thread is left with no context.
class CurrentContextGuard {
public:
    explicit CurrentContextGuard(void* leaving = nullptr);
    ~CurrentContextGuard();
    CurrentContextGuard(const CurrentContextGuard&) = delete;
    CurrentContextGuard& operator=(const CurrentContextGuard&) = delete;

private:
    void* m_Display;  // EGLDisplay
    void* m_Context;  // EGLContext
    void* m_Draw;     // EGLSurface
    void* m_Read;     // EGLSurface
    unsigned m_Api;   // EGLenum
};

// The requested pixel format; only multisampling is configurable.
class QGLFormat {
public:
    QGLFormat() = default;

    void setSampleBuffers(bool enable) { m_SampleBuffers = enable; }
    bool sampleBuffers() const { return m_SampleBuffers; }
    // Samples per pixel when sample buffers are enabled.
    void setSamples(int numSamples) { m_Samples = numSamples; }
    int samples() const { return m_Samples; }

private:
    bool m_SampleBuffers = false;
    int m_Samples = 4;
};

// An off-screen buffer of width x height RGBA8 pixels with its own OpenGL context.
// Creation never throws: check isValid() (and errorString() for the reason).
class QGLPixelBuffer {
public:
    // shareWidget is accepted for the familiar signature and must be null.
    QGLPixelBuffer(int width, int height, const QGLFormat& format, void* shareWidget = nullptr);
    ~QGLPixelBuffer();
    QGLPixelBuffer(const QGLPixelBuffer&) = delete;
    QGLPixelBuffer& operator=(const QGLPixelBuffer&) = delete;

    bool isValid() const { return m_Valid; }
    const std::string& errorString() const { return m_Error; }
    int width() const { return m_Width; }
    int height() const { return m_Height; }
    // Samples per pixel actually granted (0 without multisampling).
    int samples() const { return m_Samples; }

    // Binds desktop OpenGL, makes the context current on this thread, binds the
    // buffer as the drawing target and sets the viewport to the whole buffer.
    // False on failure.
    bool makeCurrent();
    // Releases the context from this thread, so that another can make it current.
    void doneCurrent();
    // The buffer's pixels, resolved to one sample each, top row first, as an
    // opaque Format_RGB32 image. A null image when the buffer is not valid or
    // there is no memory for the pixels.
    QImage toImage();

private:
    bool Create(const QGLFormat& format);
    bool CreateContext();
    bool CreateTargets(const QGLFormat& format);

    int m_Width = 0;
    int m_Height = 0;
    int m_Samples = 0;
    bool m_Valid = false;
    std::string m_Error;

    void* m_Display = nullptr;  // EGLDisplay
    void* m_Context = nullptr;  // EGLContext
    unsigned m_DrawFbo = 0;     // multisampled drawing target
    unsigned m_DrawColour = 0;
    unsigned m_ResolveFbo = 0;  // single-sample copy read by toImage
    unsigned m_ResolveColour = 0;
};

}  // namespace offscreen
