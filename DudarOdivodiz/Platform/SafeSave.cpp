#include "SafeSave.h"

#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <pthread.h>
#include <random>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// Writes are gathered into blocks of this size before they go to the system.
constexpr qint64 kBufferBytes = 64 * 1024;
// Links followed before the path is taken as a loop, as the kernel does.
constexpr int kMostLinks = 40;

QString SystemReason(int error)
{
    return qt_error_string(error);
}

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// The folder part of a path ("." for a bare name, "/" for a name in the root).
QByteArray FolderOf(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// Whether the link at `path` lies in /proc, where a link's text may name no path
// ("pipe:[123]", "/x/gone.png (deleted)") and only the kernel knows where it leads.
bool InProc(const QByteArray& path)
{
    struct statfs fs;
    return statfs(FolderOf(path).constData(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Follows symbolic links from `path` by their text to the name at the end of the
// chain. Returns false with errno set when a step fails otherwise than by the last
// name not existing; `exists` tells whether the end is there (then `st` describes
// it), `metProc` whether a link in /proc was read.
bool FollowLinks(QByteArray& path, bool& exists, struct stat& st, bool& metProc)
{
    metProc = false;
    for (int depth = 0; depth <= kMostLinks; ++depth) {
        if (lstat(path.constData(), &st) != 0) {
            exists = false;
            return errno == ENOENT && !path.isEmpty();
        }
        exists = true;
        if (!S_ISLNK(st.st_mode))
            return true;
        metProc = metProc || InProc(path);
        QByteArray target(PATH_MAX, '\0');
        const ssize_t length = readlink(path.constData(), target.data(), std::size_t(target.size()));
        if (length < 0)
            return false;
        target.truncate(int(length));
        path = target.startsWith('/') ? target : FolderOf(path) + '/' + target;
    }
    errno = ELOOP;
    return false;
}

// Where the name given leads. The kernel resolves it first: what it reaches is
// the node written to. A regular file is replaced under the name it has in its
// folder, found by following the links' text, which must lead to that very file;
// where it does not (a descriptor link in /proc to a deleted file), the file is
// refused. A name that leads nowhere is created at the end of its chain of
// ordinary links, never under a /proc link's text.
bool FindTarget(const QByteArray& given, QByteArray& target, bool& exists, struct stat& st, QString* error)
{
    target = given;
    // No link: the node itself.
    if (lstat(given.constData(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        exists = true;
        return true;
    }
    bool metProc = false;
    struct stat end;
    if (::stat(given.constData(), &st) == 0) {
        exists = true;
        if (!S_ISREG(st.st_mode))
            return true;
        bool endExists = false;
        if (FollowLinks(target, endExists, end, metProc) && endExists && S_ISREG(end.st_mode) &&
            end.st_dev == st.st_dev && end.st_ino == st.st_ino)
            return true;
        SetError(error, QStringLiteral("it is a regular file reached only through a descriptor link"));
        return false;
    }
    exists = false;
    if (errno != ENOENT || given.isEmpty()) {
        SetError(error, SystemReason(given.isEmpty() ? ENOENT : errno));
        return false;
    }
    bool endExists = false;
    if (!FollowLinks(target, endExists, end, metProc)) {
        SetError(error, SystemReason(errno));
        return false;
    }
    if (endExists || metProc) {
        SetError(error, SystemReason(ENOENT));
        return false;
    }
    return true;
}

// Why a node is neither written through nor replaced.
QString RefusedNode(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder");
    const char* kind = S_ISBLK(mode) ? "a block device" : S_ISSOCK(mode) ? "a socket" : "no regular file";
    return QStringLiteral("it is %1; only a regular file, a FIFO or a character device is written").arg(kind);
}

// Opens a FIFO or a character device for writing without waiting for a reader:
// a FIFO that nobody reads is refused rather than left hanging.
int OpenNode(const QByteArray& path, QString* error)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        SetError(error, errno == ENXIO ? QStringLiteral("it is a FIFO that nobody reads") : SystemReason(errno));
        return -1;
    }
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        SetError(error, QStringLiteral("it changed while it was opened"));
        ::close(fd);
        return -1;
    }
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        SetError(error, SystemReason(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

// The names saves have on disk, for a signal handler: a slot goes from free to
// being made (its thread holds the stop signals meanwhile) to on disk, and back
// to free when the name is gone; a handler claims a slot on disk, removes the
// name and marks it removed, and the slot is then never used again.
enum NameState : int { kFree, kMaking, kOnDisk, kClaimed, kRemoved };
constexpr int kNameSlots = 16;
struct NameSlot {
    std::atomic<int> state{kFree};
    int folder = -1;
    char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler reads the slots");
NameSlot g_Names[kNameSlots];
// Set by RemoveTemporaryNames: the process is about to end, no new names.
std::atomic<bool> g_Ending{false};

// Holds SIGINT, SIGTERM and SIGHUP on this thread while a name is being made, so
// that a handler waiting for the name never runs on the thread that makes it.
class StopSignalsHeld {
public:
    StopSignalsHeld()
    {
        sigset_t stops;
        sigemptyset(&stops);
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&stops, signal);
        pthread_sigmask(SIG_BLOCK, &stops, &m_Old);
    }
    ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &m_Old, nullptr); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t m_Old;
};

// Makes `name` in `folder` with `make` (true when it made it) and records it;
// `slot` is -1 when every slot is taken (the name then goes unrecorded) or when
// nothing was made. Once the process is ending, nothing is made: the thread
// waits for the end (at most a second) and fails with EINTR.
template <class Make>
bool MakeRecorded(int folder, const QByteArray& name, int& slot, Make make)
{
    StopSignalsHeld held;
    slot = -1;
    for (int i = 0; i < kNameSlots && slot < 0; ++i) {
        int expected = kFree;
        if (g_Names[i].state.compare_exchange_strong(expected, kMaking))
            slot = i;
    }
    if (slot >= 0) {
        g_Names[slot].folder = folder;
        std::memcpy(g_Names[slot].name, name.constData(), std::size_t(name.size()) + 1);
    }
    if (g_Ending.load()) {
        if (slot >= 0)
            g_Names[slot].state.store(kFree);
        slot = -1;
        for (int waited = 0; waited < 100; ++waited)
            poll(nullptr, 0, 10);
        errno = EINTR;
        return false;
    }
    const bool made = make();
    const int reason = errno;
    if (slot >= 0)
        g_Names[slot].state.store(made ? kOnDisk : kFree);
    if (!made)
        slot = -1;
    errno = reason;
    return made;
}

// Drops the record of a name that is gone. False when a signal handler has
// claimed it: the process is ending, and the slot and its folder stay as they are.
bool Forget(int slot)
{
    if (slot < 0)
        return true;
    int expected = kOnDisk;
    return g_Names[slot].state.compare_exchange_strong(expected, kFree);
}

// A random hidden name beside `base` (or a short one when that would be too
// long for a name), for a temporary file.
QByteArray TemporaryName(const QByteArray& base, std::mt19937& random)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray suffix(6, 'x');
    for (char& c : suffix)
        c = kLetters[random() % (sizeof(kLetters) - 1)];
    const QByteArray stem = base.size() + 9 > NAME_MAX ? QByteArrayLiteral("save") : base;
    return '.' + stem + '.' + suffix;
}

std::mt19937 Seeded()
{
    std::random_device seed;
    return std::mt19937(seed() ^ unsigned(getpid()) ^ unsigned(std::time(nullptr)));
}

// Makes a fresh name in `folder` with `make(name)`, trying new names while one
// is taken; records it in `slot`.
template <class Make>
bool MakeFreshName(int folder, const QByteArray& base, QByteArray& name, int& slot, Make make)
{
    std::mt19937 random = Seeded();
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = TemporaryName(base, random);
        if (MakeRecorded(folder, name, slot, [&] { return make(name); }))
            return true;
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

// The errors by which a file system (or an old kernel) refuses a file without a name.
bool WithoutNameRefused(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// Writes to a FIFO whose reader has gone fail with EPIPE instead of ending the
// process: SIGPIPE is held for the calling thread and a signal raised by these
// writes is taken back.
class PipeSignalHeld {
public:
    PipeSignalHeld()
    {
        sigemptyset(&m_Pipe);
        sigaddset(&m_Pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_Pipe, &m_Old);
        sigset_t pending;
        sigpending(&pending);
        m_WasPending = sigismember(&pending, SIGPIPE) == 1;
    }
    ~PipeSignalHeld()
    {
        if (m_Raised && !m_WasPending) {
            const timespec none{};
            sigtimedwait(&m_Pipe, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &m_Old, nullptr);
    }
    void raised() { m_Raised = true; }

private:
    sigset_t m_Pipe, m_Old;
    bool m_WasPending = false;
    bool m_Raised = false;
};

}  // namespace

namespace safesave {

void RemoveTemporaryNames() noexcept
{
    g_Ending.store(true);
    for (NameSlot& slot : g_Names) {
        // A name another thread is making (or another handler removing) is
        // waited for, a few seconds at most.
        for (int waited = 0; waited < 3000; ++waited) {
            const int state = slot.state.load();
            if (state != kMaking && state != kClaimed)
                break;
            poll(nullptr, 0, 1);
        }
        int expected = kOnDisk;
        if (slot.state.compare_exchange_strong(expected, kClaimed)) {
            unlinkat(slot.folder, slot.name, 0);
            slot.state.store(kRemoved);
        }
    }
}

FdDevice::FdDevice(int fd, bool seekable) : m_Fd(fd), m_Seekable(seekable)
{
    m_Buffer.reserve(int(kBufferBytes));
}

FdDevice::~FdDevice() = default;

bool FdDevice::seek(qint64 pos)
{
    if (!m_Seekable || !flushBuffer())
        return false;
    if (lseek(m_Fd, off_t(pos), SEEK_SET) < 0)
        return false;
    return QIODevice::seek(pos);
}

bool FdDevice::flushBuffer()
{
    if (failed())
        return false;
    const bool ok = writeAll(m_Buffer.constData(), m_Buffer.size());
    m_Buffer.clear();
    return ok;
}

qint64 FdDevice::readData(char*, qint64)
{
    return -1;
}

qint64 FdDevice::writeData(const char* data, qint64 size)
{
    if (failed())
        return -1;
    if (m_Buffer.size() + size > kBufferBytes && !flushBuffer())
        return -1;
    if (size >= kBufferBytes)
        return writeAll(data, size) ? size : -1;
    m_Buffer.append(data, int(size));
    return size;
}

bool FdDevice::writeAll(const char* data, qint64 size)
{
    if (size <= 0)
        return true;
    PipeSignalHeld held;
    // A short count is no failure: the rest is written again, and a full disk then
    // answers with its own reason.
    while (size > 0) {
        const ssize_t written = ::write(m_Fd, data, std::size_t(size));
        if (written > 0) {
            data += written;
            size -= written;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        const int reason = written < 0 ? errno : ENOSPC;
        if (reason == EPIPE)
            held.raised();
        m_Failure = SystemReason(reason);
        setErrorString(m_Failure);
        return false;
    }
    return true;
}

Save::~Save()
{
    cancel();
}

bool Save::open(const QByteArray& path, bool sync, QString* error)
{
    cancel();
    m_Sync = sync;
    QByteArray target;
    bool exists = false;
    struct stat st;
    if (!FindTarget(path, target, exists, st, error))
        return false;
    if (exists && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        // The name given, as the kernel resolves it: /dev/stdout reaches the pipe.
        m_Fd = OpenNode(path, error);
        if (m_Fd < 0)
            return false;
        m_Device = std::make_unique<FdDevice>(m_Fd, false);
    } else if (exists && !S_ISREG(st.st_mode)) {
        SetError(error, RefusedNode(st.st_mode));
        return false;
    } else {
        m_Replaces = exists;
        m_OldUid = st.st_uid;
        m_OldGid = st.st_gid;
        m_OldMode = st.st_mode & 07777;
        if (!openFile(target, error)) {
            cancel();
            return false;
        }
        m_Device = std::make_unique<FdDevice>(m_Fd, true);
    }
    m_Device->open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    return true;
}

bool Save::openFile(const QByteArray& target, QString* error)
{
    m_Name = target.mid(target.lastIndexOf('/') + 1);
    m_Folder = ::open(FolderOf(target).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // An existing file is written only where opening it for writing is allowed
    // (a rename would not ask): root still may, as with the shell's ">".
    if (m_Folder < 0 || (m_Replaces && faccessat(m_Folder, m_Name.constData(), W_OK, AT_EACCESS) != 0)) {
        SetError(error, SystemReason(errno));
        return false;
    }
    // Mode 0666 less the umask, as any new file gets.
    m_Fd = openat(m_Folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (m_Fd < 0 && WithoutNameRefused(errno)) {
        const bool made = MakeFreshName(m_Folder, m_Name, m_Temporary, m_Slot, [&](const QByteArray& name) {
            m_Fd = openat(m_Folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            return m_Fd >= 0;
        });
        if (!made)
            m_Temporary.clear();
    }
    if (m_Fd < 0) {
        SetError(error, SystemReason(errno));
        return false;
    }
    return true;
}

QIODevice& Save::device()
{
    return *m_Device;
}

QString Save::failure() const
{
    return m_Device ? m_Device->failure() : QString();
}

bool Save::commit(QString* error)
{
    if (!m_Device) {
        SetError(error, SystemReason(EBADF));
        return false;
    }
    if (!m_Device->flushBuffer()) {
        SetError(error, m_Device->failure());
        cancel();
        return false;
    }
    if (m_Folder < 0) {
        closeFd();
        return true;
    }
    // After the writes: a write by a caller without the right to keep them
    // would clear the set-id bits again.
    if (m_Replaces)
        takeOwnerAndMode();
    if (m_Sync && fsync(m_Fd) != 0) {
        SetError(error, SystemReason(errno));
        cancel();
        return false;
    }
    bool placed = false;
    if (m_Temporary.isEmpty()) {
        placed = linkIn(error);
    } else {
        // A named file is closed first: some file systems report a lost write only then.
        const int fd = m_Fd;
        m_Fd = -1;
        if (::close(fd) != 0)
            SetError(error, SystemReason(errno));
        else
            placed = replaceTarget(error);
    }
    if (!placed) {
        cancel();
        return false;
    }
    closeFd();
    return true;
}

void Save::takeOwnerAndMode()
{
    struct stat now;
    mode_t mode = m_OldMode;
    if (fstat(m_Fd, &now) == 0 && (now.st_uid != m_OldUid || now.st_gid != m_OldGid) &&
        fchown(m_Fd, m_OldUid, m_OldGid) != 0) {
        // As cp does: the group alone where the caller belongs to it, and no
        // set-id bits for an owner or group they were not given with.
        (void)fchown(m_Fd, uid_t(-1), m_OldGid);
        mode &= ~mode_t(S_ISUID | S_ISGID);
    }
    // Where the mode cannot be set, the new file's default one stays.
    (void)fchmod(m_Fd, mode);
}

bool Save::linkIn(QString* error)
{
    char self[64];
    std::snprintf(self, sizeof(self), "/proc/self/fd/%d", m_Fd);
    auto link = [&](const QByteArray& name) {
        if (linkat(AT_FDCWD, self, m_Folder, name.constData(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        // Without /proc, a caller allowed to may link the descriptor itself.
        return errno == ENOENT && linkat(m_Fd, "", m_Folder, name.constData(), AT_EMPTY_PATH) == 0;
    };
    // No file in the way: the complete file takes the name at once.
    if (!m_Replaces && link(m_Name))
        return true;
    if (!m_Replaces && errno != EEXIST) {
        SetError(error, SystemReason(errno));
        return false;
    }
    if (!MakeFreshName(m_Folder, m_Name, m_Temporary, m_Slot, link)) {
        m_Temporary.clear();
        SetError(error, SystemReason(errno));
        return false;
    }
    return replaceTarget(error);
}

bool Save::replaceTarget(QString* error)
{
    if (renameat(m_Folder, m_Temporary.constData(), m_Folder, m_Name.constData()) != 0) {
        SetError(error, SystemReason(errno));
        return false;
    }
    m_Temporary.clear();
    if (!Forget(m_Slot))
        m_Folder = -1;  // a handler that ends the process holds it
    m_Slot = -1;
    return true;
}

void Save::cancel()
{
    closeFd();
}

void Save::forgetTemporary()
{
    if (!m_Temporary.isEmpty())
        unlinkat(m_Folder, m_Temporary.constData(), 0);
    m_Temporary.clear();
    if (!Forget(m_Slot))
        m_Folder = -1;  // a handler that ends the process holds it
    m_Slot = -1;
}

void Save::closeFd()
{
    if (m_Device)
        m_Device->close();
    m_Device.reset();
    if (m_Fd >= 0)
        ::close(m_Fd);
    m_Fd = -1;
    if (m_Folder >= 0)
        forgetTemporary();
    if (m_Folder >= 0)
        ::close(m_Folder);
    m_Folder = -1;
    m_Replaces = false;
    m_Name.clear();
}

}  // namespace safesave
