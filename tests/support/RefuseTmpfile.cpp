// Preloaded into a child process (LD_PRELOAD) to refuse files without a name
// (O_TMPFILE) with EOPNOTSUPP, as a file system without them does; every other
// open goes through unchanged.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>

#include <cstdarg>

namespace {

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);

// O_TMPFILE includes O_DIRECTORY's bits, so every one of its bits must be present; a plain
// O_DIRECTORY open passes through. errno is set here so the wrapper's -1 comes with EOPNOTSUPP.
bool Refused(int flags)
{
    if ((flags & O_TMPFILE) != O_TMPFILE)
        return false;
    errno = EOPNOTSUPP;
    return true;
}

// The mode argument exists only with O_CREAT or O_TMPFILE.
mode_t ModeOf(int flags, va_list args)
{
    // Reading an absent variadic argument is undefined, so the mode is fetched only when one of
    // these flags promises it, as an int because of default promotion; otherwise 0 is passed on,
    // which the real call ignores.
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

}  // namespace

// Each expansion defines a C function with the library's own name, so the preload wins; dlsym with
// RTLD_NEXT finds the next definition once and keeps it in a function-local static.
#define REFUSE_OPEN(name)                                                                   \
    extern "C" int name(const char* path, int flags, ...)                                   \
    {                                                                                       \
        static const OpenFn real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, #name));       \
        va_list args;                                                                       \
        va_start(args, flags);                                                              \
        const mode_t mode = ModeOf(flags, args);                                            \
        va_end(args);                                                                       \
        return Refused(flags) ? -1 : real(path, flags, mode);                               \
    }
#define REFUSE_OPENAT(name)                                                                 \
    extern "C" int name(int folder, const char* path, int flags, ...)                       \
    {                                                                                       \
        static const OpenAtFn real = reinterpret_cast<OpenAtFn>(dlsym(RTLD_NEXT, #name));   \
        va_list args;                                                                       \
        va_start(args, flags);                                                              \
        const mode_t mode = ModeOf(flags, args);                                            \
        va_end(args);                                                                       \
        return Refused(flags) ? -1 : real(folder, path, flags, mode);                       \
    }

// The 64-bit names are wrapped too, since a program can reach either spelling depending on how it
// was built.
REFUSE_OPEN(open)
REFUSE_OPEN(open64)
REFUSE_OPENAT(openat)
REFUSE_OPENAT(openat64)
