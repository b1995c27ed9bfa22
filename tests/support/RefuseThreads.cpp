// Preloaded into a child process (LD_PRELOAD) to refuse threads as a process
// limit does: at most REFUSE_THREADS_BEYOND threads besides the main one may be
// alive at once (0 when unset); a creation beyond that fails with EAGAIN. The
// limit shows as a process limit shows, in RLIMIT_NPROC.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>

namespace {

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<long> g_Alive(0);
pthread_key_t g_Key;
pthread_once_t g_Once = PTHREAD_ONCE_INIT;

long Allowed()
{
    static const long allowed = [] {
        const char* text = std::getenv("REFUSE_THREADS_BEYOND");
        return text ? std::atol(text) : 0L;
    }();
    return allowed;
}

// Runs when a thread ends, however it ends.
void ThreadEnded(void*)
{
    --g_Alive;
}

void MakeKey()
{
    pthread_key_create(&g_Key, ThreadEnded);
}

struct Start {
    void* (*routine)(void*);
    void* arg;
};

void* Started(void* p)
{
    const Start start = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    pthread_setspecific(g_Key, &g_Key);
    return start.routine(start.arg);
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* arg)
{
    static const CreateFn real = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
    pthread_once(&g_Once, MakeKey);
    if (++g_Alive > Allowed()) {
        --g_Alive;
        return EAGAIN;
    }
    Start* start = new Start{routine, arg};
    const int status = real(thread, attr, Started, start);
    if (status != 0) {
        delete start;
        --g_Alive;
    }
    return status;
}

extern "C" int getrlimit(__rlimit_resource_t resource, rlimit* limit) noexcept
{
    using GetFn = int (*)(__rlimit_resource_t, rlimit*);
    static const GetFn real = reinterpret_cast<GetFn>(dlsym(RTLD_NEXT, "getrlimit"));
    if (resource != RLIMIT_NPROC)
        return real(resource, limit);
    limit->rlim_cur = limit->rlim_max = static_cast<rlim_t>(Allowed() + 1);
    return 0;
}

extern "C" int getrlimit64(__rlimit_resource_t resource, rlimit64* limit) noexcept
{
    using GetFn = int (*)(__rlimit_resource_t, rlimit64*);
    static const GetFn real = reinterpret_cast<GetFn>(dlsym(RTLD_NEXT, "getrlimit64"));
    if (resource != RLIMIT_NPROC)
        return real(resource, limit);
    limit->rlim_cur = limit->rlim_max = static_cast<rlim64_t>(Allowed() + 1);
    return 0;
}
