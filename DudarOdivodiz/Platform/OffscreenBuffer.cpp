#include "OffscreenBuffer.h"

#include "Workers.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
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

// The renderer's driver, Mesa's software one, in the dri folder beside the EGL
// library; empty when that library cannot be found.
std::string DriverPath()
{
    Dl_info info;
    void* entry = dlsym(RTLD_DEFAULT, "eglGetDisplay");
    if (!entry || !dladdr(entry, &info) || !info.dli_fname)
        return std::string();
    const std::string library = info.dli_fname;
    const size_t slash = library.rfind('/');
    return slash == std::string::npos ? std::string() : library.substr(0, slash) + "/dri/swrast_dri.so";
}

// Why no display could be initialised. EGL says no more than that, and the usual
// causes are a driver that is not installed and an address space too small to
// load it (it brings LLVM along): the driver is looked for and loaded once more.
std::string WhyNoDisplay()
{
    const std::string driver = DriverPath();
    if (driver.empty())
        return "no EGL display could be initialised (is libgl1-mesa-dri installed?)";
    if (access(driver.c_str(), R_OK) != 0)
        return "no EGL display could be initialised: the renderer's driver " + driver +
               " is missing (is libgl1-mesa-dri installed?)";
    dlerror();
    if (void* loaded = dlopen(driver.c_str(), RTLD_LAZY | RTLD_LOCAL)) {
        dlclose(loaded);
        return "no EGL display could be initialised";
    }
    const char* why = dlerror();
    const std::string reason = why ? why : "";
    if (reason.find(std::strerror(ENOMEM)) != std::string::npos ||
        reason.find("failed to map segment") != std::string::npos)
        return "not enough memory to load the renderer's driver (" + driver + ")";
    return "the renderer's driver could not be loaded: " + reason;
}

// Whether `bytes` of address space can still be had (as thread stacks and the
// driver's mappings take it), tried with a mapping that is given back at once.
bool RoomFor(size_t bytes)
{
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return false;
    munmap(p, bytes);
    return true;
}

// The renderer's drawing threads in the process ("llvmpipe-<n>").
size_t DrawingThreads()
{
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* task = readdir(tasks)) {
            if (task->d_name[0] == '.')
                continue;
            const std::string path = std::string("/proc/self/task/") + task->d_name + "/comm";
            char name[32] = {};
            if (FILE* comm = std::fopen(path.c_str(), "r")) {
                if (std::fgets(name, sizeof name, comm) && std::strncmp(name, "llvmpipe-", 9) == 0)
                    ++count;
                std::fclose(comm);
            }
        }
        closedir(tasks);
    }
    return count;
}

// The ids of the process's threads, in the order the system lists them.
std::vector<std::string> TaskIds()
{
    std::vector<std::string> ids;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* task = readdir(tasks))
            if (task->d_name[0] != '.')
                ids.emplace_back(task->d_name);
        closedir(tasks);
    }
    return ids;
}

// Whether every thread of the process that is not among `before` has been on a
// processor (the first figure of its schedstat, nanoseconds run; a kernel without
// that file never says so). The renderer's drawing threads take their names first
// thing when they run: measured, they were all named by the time all had run.
bool NewThreadsHaveRun(const std::vector<std::string>& before)
{
    for (const std::string& id : TaskIds()) {
        if (std::find(before.begin(), before.end(), id) != before.end())
            continue;
        unsigned long long ran = 0;
        if (FILE* stat = std::fopen(("/proc/self/task/" + id + "/schedstat").c_str(), "r")) {
            if (std::fscanf(stat, "%llu", &ran) != 1)
                ran = 0;
            std::fclose(stat);
        }
        if (ran == 0)
            return false;
    }
    return true;
}

// How many drawing threads the renderer starts, its setting read as it reads it
// (measured with Mesa's llvmpipe): LP_NUM_THREADS in C's number syntax (leading
// blanks, a sign, 0x for hex, a leading 0 for octal, whatever follows the number
// ignored), kept in an unsigned int, and at most 32; a value without digits
// leaves the default, one per processor it may run on, and none on a single
// processor (it draws on the caller's thread then).
size_t ExpectedDrawingThreads()
{
    constexpr unsigned kMostThreads = 32;
    const unsigned processors = static_cast<unsigned>(workers::AvailableProcessors());
    unsigned threads = processors > 1 ? processors : 0;
    if (const char* asked = std::getenv("LP_NUM_THREADS")) {
        char* end = nullptr;
        const long value = std::strtol(asked, &end, 0);
        if (end != asked)
            threads = static_cast<unsigned>(value);
    }
    return std::min(threads, kMostThreads);
}

// With its first context the renderer starts its drawing threads, a pool of as
// many and a shader-cache thread: their stacks must fit before that context is made.
bool RoomForRendererThreads()
{
    rlimit stack = {};
    const size_t stackBytes = getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY
                                  ? static_cast<size_t>(stack.rlim_cur)
                                  : size_t(8) << 20;
    return RoomFor((2 * ExpectedDrawingThreads() + 1) * (stackBytes + (size_t(64) << 10)));
}

// The library's EGL display: Mesa's software device when there is one, else the
// surfaceless platform (the default display needs a display server). It is asked
// for with an empty attribute list rather than none, for which Mesa hands out a
// display apart from the one that a caller asking for the same device gets: the
// caller's eglTerminate never reaches the library's buffers, and the library's
// renderer never touches the caller's. Initialised on first use and kept for the
// life of the process, with the renderer's threads (terminating it when the last
// buffer goes would cost every run of the tool several milliseconds).
struct Display {
    std::mutex lock;
    EGLDisplay display = EGL_NO_DISPLAY;
    bool rendererStarted = false;  // its first context has been asked for
    std::string error;
};

Display& TheDisplay()
{
    // Never destroyed: a buffer may still go after the static destructors have run.
    static Display* const shared = new Display;
    return *shared;
}

bool Initialise(Display& d, EGLDisplay candidate)
{
    if (candidate == EGL_NO_DISPLAY || !eglInitialize(candidate, nullptr, nullptr))
        return false;
    d.display = candidate;
    return true;
}

// Opens the display, or says why there is none; called with the lock held.
void Open(Display& d)
{
    const EGLint ownAttribs[] = {EGL_NONE};
    const char* clientExts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    auto queryDeviceString =
        reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        d.error = "EGL offers no platform displays (eglGetPlatformDisplayEXT)";
        return;
    }
    if (queryDevices && queryDeviceString && HasExtension(clientExts, "EGL_EXT_platform_device")) {
        EGLint count = 0;
        if (queryDevices(0, nullptr, &count) && count > 0) {
            std::vector<EGLDeviceEXT> devices(static_cast<size_t>(count));
            queryDevices(count, devices.data(), &count);
            for (EGLint i = 0; i < count && d.display == EGL_NO_DISPLAY; ++i) {
                EGLDeviceEXT device = devices[static_cast<size_t>(i)];
                if (HasExtension(queryDeviceString(device, EGL_EXTENSIONS), "EGL_MESA_device_software"))
                    Initialise(d, getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, device, ownAttribs));
            }
        }
    }
    if (d.display == EGL_NO_DISPLAY && HasExtension(clientExts, "EGL_MESA_platform_surfaceless"))
        Initialise(d, getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, ownAttribs));
    d.error = d.display == EGL_NO_DISPLAY ? WhyNoDisplay() : std::string();
}

const char* const kNoRoomForThreads = "not enough memory to start the renderer's threads";
const char* const kRendererThreadsRefused = "the renderer's threads could not be started: ";

// The display for a new buffer, or EGL_NO_DISPLAY with the reason in `error`.
// When the buffer is to make the display's first context, which starts the
// renderer's threads, `firstContext` holds the lock until it has seen them start.
EGLDisplay AcquireDisplay(std::string& error, std::unique_lock<std::mutex>& firstContext)
{
    Display& d = TheDisplay();
    std::unique_lock<std::mutex> hold(d.lock);
    if (d.display == EGL_NO_DISPLAY)
        Open(d);
    if (d.display != EGL_NO_DISPLAY && !d.rendererStarted) {
        d.rendererStarted = true;
        if (!RoomForRendererThreads())
            d.error = kNoRoomForThreads;
        else
            firstContext = std::move(hold);
    }
    if (d.display == EGL_NO_DISPLAY || !d.error.empty()) {
        error = d.error;
        return EGL_NO_DISPLAY;
    }
    return d.display;
}

// The process's threads just before the display's first context.
struct ThreadsBefore {
    size_t drawing = 0;
    std::vector<std::string> ids;
};

// Whether all the renderer's drawing threads run; one that could not start would
// be waited for for ever by the first drawing, in this and every later context.
// A thread takes its name only once it runs, which on a busy machine can take a
// while: the names are waited for until every thread started since `before` has
// run, and a moment more (one may be stopped between its start and its name);
// ten seconds at most, for threads that never get a processor. The renderer stops
// starting them at the first it cannot: fewer than its setting asks for means the
// system refused one, for want of memory when a stack of the size they get can
// no longer be mapped. Called with the lock held.
bool DrawingThreadsStarted(const ThreadsBefore& before, std::string& error)
{
    using Clock = std::chrono::steady_clock;
    const size_t wanted = before.drawing + ExpectedDrawingThreads();
    const Clock::time_point start = Clock::now();
    bool allRan = false;
    Clock::time_point ran;
    while (DrawingThreads() < wanted) {
        const Clock::time_point now = Clock::now();
        if (!allRan && NewThreadsHaveRun(before.ids)) {
            allRan = true;
            ran = now;
        }
        if ((allRan && now - ran > std::chrono::milliseconds(100)) || now - start > std::chrono::seconds(10)) {
            error = workers::RoomForStack(0) ? std::string(kRendererThreadsRefused) + std::strerror(EAGAIN)
                                             : std::string(kNoRoomForThreads);
            TheDisplay().error = error;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A colour renderbuffer of `samples` per pixel (0: one) attached to a new framebuffer.
bool MakeTarget(const FramebufferCalls& gl, unsigned& fbo, unsigned& colour, int samples, int width, int height)
{
    gl.genFramebuffers(1, &fbo);
    gl.genRenderbuffers(1, &colour);
    gl.bindRenderbuffer(GL_RENDERBUFFER, colour);
    gl.renderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, width, height);
    gl.bindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    return glGetError() == GL_NO_ERROR && gl.checkFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

}  // namespace

size_t RendererDrawingThreads()
{
    return ExpectedDrawingThreads();
}

void PrepareDisplay()
{
    Display& d = TheDisplay();
    const std::lock_guard<std::mutex> hold(d.lock);
    if (d.display == EGL_NO_DISPLAY)
        Open(d);
}

CurrentContextGuard::CurrentContextGuard(void* leaving)
    : m_Display(eglGetCurrentDisplay()), m_Context(eglGetCurrentContext()), m_Draw(eglGetCurrentSurface(EGL_DRAW)),
      m_Read(eglGetCurrentSurface(EGL_READ)), m_Api(eglQueryAPI())
{
    if (leaving && m_Context == leaving) {
        m_Display = EGL_NO_DISPLAY;
        m_Context = EGL_NO_CONTEXT;
        m_Draw = m_Read = EGL_NO_SURFACE;
    }
}

CurrentContextGuard::~CurrentContextGuard()
{
    const bool same = eglGetCurrentContext() == m_Context && eglGetCurrentDisplay() == m_Display &&
                      eglGetCurrentSurface(EGL_DRAW) == m_Draw && eglGetCurrentSurface(EGL_READ) == m_Read;
    if (!same) {
        // What is current now goes under the API it was made current with; then
        // the kept API is bound again, for which the kept context is made current.
        EGLDisplay now = eglGetCurrentDisplay();
        if (now != EGL_NO_DISPLAY)
            eglMakeCurrent(now, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (eglQueryAPI() != m_Api)
        eglBindAPI(m_Api);
    if (!same && m_Context != EGL_NO_CONTEXT)
        eglMakeCurrent(m_Display, m_Draw, m_Read, m_Context);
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
    std::unique_lock<std::mutex> firstContext;
    m_Display = AcquireDisplay(m_Error, firstContext);
    if (m_Display == EGL_NO_DISPLAY)
        return false;
    ThreadsBefore before;
    if (firstContext.owns_lock())
        before = {DrawingThreads(), TaskIds()};
    if (!CreateContext() || (firstContext.owns_lock() && !DrawingThreadsStarted(before, m_Error)))
        return false;
    if (firstContext.owns_lock())
        firstContext.unlock();
    return CreateTargets(format);
}

// A compatibility-profile context without a surface, current on this thread.
bool QGLPixelBuffer::CreateContext()
{
    EGLDisplay display = m_Display;
    if (!HasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context")) {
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
    m_Context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (m_Context == EGL_NO_CONTEXT) {
        m_Context = nullptr;
        m_Error = "no OpenGL compatibility context could be created";
        return false;
    }
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_Context)) {
        m_Error = "the OpenGL context could not be made current";
        return false;
    }
    return true;
}

// The drawing target (multisampled when asked and offered) and its single-sample
// copy, within the renderer's limits, cleared to opaque black.
bool QGLPixelBuffer::CreateTargets(const QGLFormat& format)
{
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

    while (glGetError() != GL_NO_ERROR) {
    }
    if (m_Samples > 0 && !MakeTarget(gl, m_ResolveFbo, m_ResolveColour, 0, m_Width, m_Height)) {
        m_Error = "the single-sample framebuffer is incomplete (out of memory?)";
        return false;
    }
    if (!MakeTarget(gl, m_DrawFbo, m_DrawColour, m_Samples, m_Width, m_Height)) {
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
    if (m_Context) {
        // Whatever the caller had current comes back afterwards, unless it was this buffer.
        const CurrentContextGuard callers(m_Context);
        EGLDisplay display = m_Display;
        if (eglBindAPI(EGL_OPENGL_API) && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_Context)) {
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
}

bool QGLPixelBuffer::makeCurrent()
{
    if (!m_Valid || !eglBindAPI(EGL_OPENGL_API) ||
        !eglMakeCurrent(m_Display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_Context))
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
