#include "OffscreenBuffer.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace offscreen {

namespace {

// The framebuffer-object entry points (OpenGL 3.0); looked up once, since the
// GL library need not export them.
struct FramebufferCalls {
    PFNGLGENFRAMEBUFFERSPROC genFramebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus = nullptr;
    PFNGLGENRENDERBUFFERSPROC genRenderbuffers = nullptr;
    PFNGLDELETERENDERBUFFERSPROC deleteRenderbuffers = nullptr;
    PFNGLBINDRENDERBUFFERPROC bindRenderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC renderbufferStorageMultisample = nullptr;
    PFNGLBLITFRAMEBUFFERPROC blitFramebuffer = nullptr;

    bool complete() const
    {
        return genFramebuffers && deleteFramebuffers && bindFramebuffer && framebufferRenderbuffer &&
               checkFramebufferStatus && genRenderbuffers && deleteRenderbuffers && bindRenderbuffer &&
               renderbufferStorageMultisample && blitFramebuffer;
    }
};

template <typename F>
void Lookup(F& fn, const char* name)
{
    fn = reinterpret_cast<F>(eglGetProcAddress(name));
}

const FramebufferCalls& Calls()
{
    static const FramebufferCalls calls = [] {
        FramebufferCalls c;
        Lookup(c.genFramebuffers, "glGenFramebuffers");
        Lookup(c.deleteFramebuffers, "glDeleteFramebuffers");
        Lookup(c.bindFramebuffer, "glBindFramebuffer");
        Lookup(c.framebufferRenderbuffer, "glFramebufferRenderbuffer");
        Lookup(c.checkFramebufferStatus, "glCheckFramebufferStatus");
        Lookup(c.genRenderbuffers, "glGenRenderbuffers");
        Lookup(c.deleteRenderbuffers, "glDeleteRenderbuffers");
        Lookup(c.bindRenderbuffer, "glBindRenderbuffer");
        Lookup(c.renderbufferStorageMultisample, "glRenderbufferStorageMultisample");
        Lookup(c.blitFramebuffer, "glBlitFramebuffer");
        return c;
    }();
    return calls;
}

bool HasExtension(const char* list, const char* name)
{
    if (!list)
        return false;
    const size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0'))
            return true;
    return false;
}

// The process's one EGL display: Mesa's software device when there is one, else
// the surfaceless platform (the default display needs a display server).
// Initialised on first use and kept for the life of the process.
struct Display {
    EGLDisplay display = EGL_NO_DISPLAY;
    std::string error;
};

const Display& SharedDisplay()
{
    static const Display shared = [] {
        Display d;
        const char* clientExts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
        auto queryDeviceString =
            reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay) {
            d.error = "EGL offers no platform displays (eglGetPlatformDisplayEXT)";
            return d;
        }
        if (queryDevices && queryDeviceString && HasExtension(clientExts, "EGL_EXT_platform_device")) {
            EGLint count = 0;
            if (queryDevices(0, nullptr, &count) && count > 0) {
                std::vector<EGLDeviceEXT> devices(static_cast<size_t>(count));
                queryDevices(count, devices.data(), &count);
                for (EGLint i = 0; i < count && d.display == EGL_NO_DISPLAY; ++i) {
                    const char* exts = queryDeviceString(devices[static_cast<size_t>(i)], EGL_EXTENSIONS);
                    if (!HasExtension(exts, "EGL_MESA_device_software"))
                        continue;
                    EGLDisplay candidate =
                        getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[static_cast<size_t>(i)], nullptr);
                    if (candidate != EGL_NO_DISPLAY && eglInitialize(candidate, nullptr, nullptr))
                        d.display = candidate;
                }
            }
        }
        if (d.display == EGL_NO_DISPLAY && HasExtension(clientExts, "EGL_MESA_platform_surfaceless")) {
            EGLDisplay candidate = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            if (candidate != EGL_NO_DISPLAY && eglInitialize(candidate, nullptr, nullptr))
                d.display = candidate;
        }
        if (d.display == EGL_NO_DISPLAY)
            d.error = "no EGL display could be initialised (is libgl1-mesa-dri installed?)";
        return d;
    }();
    return shared;
}

}  // namespace

void PrepareDisplay()
{
    SharedDisplay();
}

QGLPixelBuffer::QGLPixelBuffer(int width, int height, const QGLFormat& format, void* shareWidget)
    : m_Width(width), m_Height(height)
{
    if (shareWidget)
        m_Error = "sharing a context with a widget is not supported";
    else
        m_Valid = Create(format);
}

bool QGLPixelBuffer::Create(const QGLFormat& format)
{
    if (m_Width < 1 || m_Height < 1) {
        m_Error = "a buffer needs at least one pixel in each direction";
        return false;
    }
    const Display& shared = SharedDisplay();
    if (shared.display == EGL_NO_DISPLAY) {
        m_Error = shared.error;
        return false;
    }
    EGLDisplay display = shared.display;
    m_Display = display;
    const char* displayExts = eglQueryString(display, EGL_EXTENSIONS);
    if (!HasExtension(displayExts, "EGL_KHR_surfaceless_context")) {
        m_Error = "the EGL display cannot make a context current without a surface";
        return false;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        m_Error = "the EGL display offers no desktop OpenGL";
        return false;
    }

    // Immediate mode and GLU need a compatibility profile.
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint numConfigs = 0;
    if (!eglChooseConfig(display, configAttribs, &config, 1, &numConfigs) || numConfigs < 1) {
        m_Error = "the EGL display has no OpenGL configuration";
        return false;
    }
    const EGLint contextAttribs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                     EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (context == EGL_NO_CONTEXT) {
        m_Error = "no OpenGL compatibility context could be created";
        return false;
    }
    m_Context = context;
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        m_Error = "the OpenGL context could not be made current";
        return false;
    }

    const FramebufferCalls& gl = Calls();
    if (!gl.complete()) {
        m_Error = "the OpenGL implementation lacks framebuffer objects";
        return false;
    }
    GLint maxSize = 0, maxSamples = 0, maxViewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
    const GLint limitW = std::min(maxSize, maxViewport[0]);
    const GLint limitH = std::min(maxSize, maxViewport[1]);
    if (m_Width > limitW || m_Height > limitH) {
        m_Error = "a buffer of " + std::to_string(m_Width) + " x " + std::to_string(m_Height) +
                  " pixels exceeds the renderer's limit of " + std::to_string(limitW) + " x " + std::to_string(limitH);
        return false;
    }
    m_Samples = format.sampleBuffers() ? std::max(0, std::min(format.samples(), maxSamples)) : 0;

    auto makeTarget = [&](unsigned& fbo, unsigned& colour, int samples) {
        gl.genFramebuffers(1, &fbo);
        gl.genRenderbuffers(1, &colour);
        gl.bindRenderbuffer(GL_RENDERBUFFER, colour);
        gl.renderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, m_Width, m_Height);
        gl.bindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        return glGetError() == GL_NO_ERROR && gl.checkFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    };
    while (glGetError() != GL_NO_ERROR) {
    }
    if (m_Samples > 0 && !makeTarget(m_ResolveFbo, m_ResolveColour, 0)) {
        m_Error = "the single-sample framebuffer is incomplete (out of memory?)";
        return false;
    }
    if (!makeTarget(m_DrawFbo, m_DrawColour, m_Samples)) {
        m_Error = "the " + std::to_string(m_Samples) + "-sample framebuffer is incomplete (out of memory?)";
        return false;
    }
    // Start from opaque black, so that pixels no primitive covers read back the same every time.
    glViewport(0, 0, m_Width, m_Height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return true;
}

QGLPixelBuffer::~QGLPixelBuffer()
{
    if (!m_Context)
        return;
    EGLDisplay display = m_Display;
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_Context)) {
        const FramebufferCalls& gl = Calls();
        if (gl.complete()) {
            gl.bindFramebuffer(GL_FRAMEBUFFER, 0);
            const GLuint fbos[] = {m_DrawFbo, m_ResolveFbo};
            const GLuint colours[] = {m_DrawColour, m_ResolveColour};
            gl.deleteFramebuffers(2, fbos);
            gl.deleteRenderbuffers(2, colours);
        }
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(display, m_Context);
}

bool QGLPixelBuffer::makeCurrent()
{
    if (!m_Valid || !eglMakeCurrent(m_Display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_Context))
        return false;
    Calls().bindFramebuffer(GL_FRAMEBUFFER, m_DrawFbo);
    // A context without a surface starts with an empty viewport.
    glViewport(0, 0, m_Width, m_Height);
    return true;
}

void QGLPixelBuffer::doneCurrent()
{
    if (m_Context && eglGetCurrentContext() == m_Context)
        eglMakeCurrent(m_Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

QImage QGLPixelBuffer::toImage()
{
    if (!m_Valid)
        return QImage();
    if (eglGetCurrentContext() != m_Context && !makeCurrent())
        return QImage();
    const FramebufferCalls& gl = Calls();
    GLuint readFbo = m_DrawFbo;
    if (m_Samples > 0) {
        // Multisampled pixels cannot be read directly: resolve them first.
        gl.bindFramebuffer(GL_READ_FRAMEBUFFER, m_DrawFbo);
        gl.bindFramebuffer(GL_DRAW_FRAMEBUFFER, m_ResolveFbo);
        gl.blitFramebuffer(0, 0, m_Width, m_Height, 0, 0, m_Width, m_Height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        readFbo = m_ResolveFbo;
    }
    QImage image(m_Width, m_Height, QImage::Format_RGB32);
    if (image.isNull())
        return image;  // no memory for the pixels
    gl.bindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    // BGRA bytes are 0xAARRGGBB words on a little-endian machine, as QImage keeps them.
    glReadPixels(0, 0, m_Width, m_Height, GL_BGRA, GL_UNSIGNED_BYTE, image.bits());
    gl.bindFramebuffer(GL_FRAMEBUFFER, m_DrawFbo);

    // OpenGL hands the bottom row first; the image wants the top row first.
    // RGB32 pixels must also be opaque (they are: every colour is drawn with alpha 1).
    const size_t rowWords = static_cast<size_t>(m_Width);
    std::unique_ptr<quint32[]> row(new (std::nothrow) quint32[rowWords]);
    if (!row)
        return QImage();
    auto opaque = [rowWords](quint32* to, const quint32* from) {
        for (size_t x = 0; x < rowWords; ++x)
            to[x] = from[x] | 0xFF000000u;
    };
    for (int top = 0, bottom = m_Height - 1; top <= bottom; ++top, --bottom) {
        auto* a = reinterpret_cast<quint32*>(image.scanLine(top));
        auto* b = reinterpret_cast<quint32*>(image.scanLine(bottom));
        std::memcpy(row.get(), a, sizeof(quint32) * rowWords);
        opaque(a, b);
        opaque(b, row.get());
    }
    return image;
}

}  // namespace offscreen
