// A caller with an EGL context of its own stitches twice; run as a child process
// so that its threads are only its own.
//
//   CallersContextChild device-es|surfaceless-gl|none outFile
//
// Makes its own context current (on the software device with OpenGL ES, on the
// surfaceless platform with desktop OpenGL, or none), draws into it, then stitches
// a small tile twice, each time in a scope of its own. Exits 0 when the current
// display, context, surfaces and client API are as before each time, the context
// still draws, and the threads are as before but for the renderer's own (started
// with the first stitch, none more with the second); writes the stitched tile's
// pixels to outFile. Otherwise one line on standard error and a status of 1.
#include <MVCImage.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <dirent.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// The process's threads, and those of them that are the renderer's drawing threads.
struct Threads {
    int all = 0;
    int drawing = 0;
};

Threads CountThreads()
{
    Threads t;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* task = readdir(tasks)) {
            if (task->d_name[0] == '.')
                continue;
            ++t.all;
            char name[32] = {};
            const std::string path = std::string("/proc/self/task/") + task->d_name + "/comm";
            if (FILE* comm = std::fopen(path.c_str(), "r")) {
                if (std::fgets(name, sizeof name, comm) && std::strncmp(name, "llvmpipe-", 9) == 0)
                    ++t.drawing;
                std::fclose(comm);
            }
        }
        closedir(tasks);
    }
    return t;
}

int Processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// What the thread has current.
struct Current {
    EGLDisplay display;
    EGLContext context;
    EGLSurface draw;
    EGLSurface read;
    EGLenum api;

    bool operator==(const Current& o) const
    {
        return display == o.display && context == o.context && draw == o.draw && read == o.read && api == o.api;
    }
};

Current Now()
{
    return {eglGetCurrentDisplay(), eglGetCurrentContext(), eglGetCurrentSurface(EGL_DRAW),
            eglGetCurrentSurface(EGL_READ), eglQueryAPI()};
}

// The entry points through the loader, so that they serve OpenGL ES and desktop OpenGL alike.
struct Calls {
    void (*clearColor)(GLfloat, GLfloat, GLfloat, GLfloat);
    void (*clear)(GLbitfield);
    void (*readPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
};

Calls LookUp()
{
    Calls c;
    c.clearColor = reinterpret_cast<decltype(c.clearColor)>(eglGetProcAddress("glClearColor"));
    c.clear = reinterpret_cast<decltype(c.clear)>(eglGetProcAddress("glClear"));
    c.readPixels = reinterpret_cast<decltype(c.readPixels)>(eglGetProcAddress("glReadPixels"));
    if (!c.clearColor || !c.clear || !c.readPixels)
        Fail("no glClearColor, glClear or glReadPixels");
    return c;
}

// Clears the caller's surface to a grey of `level` and reads it back.
void DrawAndCheck(const Calls& gl, int level, const char* when)
{
    gl.clearColor(level / 255.0f, level / 255.0f, level / 255.0f, 1.0f);
    gl.clear(GL_COLOR_BUFFER_BIT);
    unsigned char pixel[4] = {0, 0, 0, 0};
    gl.readPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    if (pixel[0] != level || pixel[1] != level || pixel[2] != level)
        Fail(std::string("the caller's context does not draw ") + when + ": read " + std::to_string(pixel[0]));
}

EGLDisplay SoftwareDevice()
{
    auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    auto queryDeviceString =
        reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    EGLDeviceEXT devices[16];
    EGLint count = 0;
    if (!queryDevices || !queryDeviceString || !queryDevices(16, devices, &count))
        Fail("no EGL devices");
    for (EGLint i = 0; i < count; ++i) {
        const char* exts = queryDeviceString(devices[i], EGL_EXTENSIONS);
        if (exts && std::strstr(exts, "EGL_MESA_device_software"))
            return eglGetPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
    }
    Fail("no software EGL device");
}

// The caller's own context with a 4 x 4 pixel-buffer surface, current on this thread.
void MakeOwnContext(EGLDisplay display, EGLenum api)
{
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
        Fail("the caller's display cannot be initialised");
    const bool es = api == EGL_OPENGL_ES_API;
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE,
                                    es ? EGL_OPENGL_ES2_BIT : EGL_OPENGL_BIT,
                                    EGL_SURFACE_TYPE,
                                    EGL_PBUFFER_BIT,
                                    EGL_RED_SIZE,
                                    8,
                                    EGL_GREEN_SIZE,
                                    8,
                                    EGL_BLUE_SIZE,
                                    8,
                                    EGL_NONE};
    EGLConfig config = nullptr;
    EGLint numConfigs = 0;
    if (!eglChooseConfig(display, configAttribs, &config, 1, &numConfigs) || numConfigs < 1)
        Fail("no configuration for the caller's context");
    const EGLint surfaceAttribs[] = {EGL_WIDTH, 4, EGL_HEIGHT, 4, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(display, config, surfaceAttribs);
    const EGLint esAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    if (surface == EGL_NO_SURFACE || !eglBindAPI(api))
        Fail("no surface or API for the caller's context");
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, es ? esAttribs : nullptr);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, surface, surface, context))
        Fail("the caller's context cannot be made current");
}

QImage Tile()
{
    QImage tile(12, 9, QImage::Format_RGB32);
    for (int y = 0; y < tile.height(); ++y)
        for (int x = 0; x < tile.width(); ++x)
            tile.setPixel(x, y, qRgb(20 * x, 25 * y, (x * y * 7) % 256));
    return tile;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        Fail("usage: CallersContextChild device-es|surfaceless-gl|none outFile");
    const std::string mode = argv[1];
    const bool own = mode != "none";
    if (mode == "device-es")
        MakeOwnContext(SoftwareDevice(), EGL_OPENGL_ES_API);
    else if (mode == "surfaceless-gl")
        MakeOwnContext(eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr),
                       EGL_OPENGL_API);
    else if (own)
        Fail("unknown mode " + mode);
    const Calls gl = own ? LookUp() : Calls{};
    if (own)
        DrawAndCheck(gl, 51, "before the stitch");

    const Current before = Now();
    const Threads threadsBefore = CountThreads();
    QImage first;
    {
        MVCImage m;
        first = m.StitchTileToItself(Tile());
        if (!(Now() == before))
            Fail("the stitch did not put back what was current");
    }
    if (!(Now() == before))
        Fail("the stitch's object did not leave what was current as it found it");
    if (own)
        DrawAndCheck(gl, 153, "after the stitch");

    // The renderer's threads, as the README lists them: one drawing thread per
    // processor (none on one), a pool of as many, and one for the shader cache
    // when there is one.
    const Threads threadsAfter = CountThreads();
    const int p = Processors() > 1 ? Processors() : 0;
    const int added = threadsAfter.all - threadsBefore.all;
    if (threadsAfter.drawing - threadsBefore.drawing != p || added < 2 * p || added > 2 * p + 1)
        Fail("the first stitch left " + std::to_string(added) + " threads more (" +
             std::to_string(threadsAfter.drawing - threadsBefore.drawing) + " drawing) on " + std::to_string(p) +
             " processors");
    {
        MVCImage m;
        if (m.StitchTileToItself(Tile()) != first)
            Fail("the second stitch gave other pixels");
    }
    if (!(Now() == before))
        Fail("the second stitch did not leave what was current as it found it");
    if (CountThreads().all != threadsAfter.all)
        Fail("the second stitch left threads behind");
    if (own)
        DrawAndCheck(gl, 204, "after the second stitch");

    std::ofstream out(argv[2], std::ios::binary);
    for (int y = 0; y < first.height(); ++y)
        out.write(reinterpret_cast<const char*>(first.constScanLine(y)), first.width() * 4);
    return out ? 0 : 1;
}
