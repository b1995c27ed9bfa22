#include "SafeSave.h"

#include <QtGlobal>

#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <random>
#include <sys/stat.h>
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

// Follows symbolic links from `path` to the node they lead to. Returns false with
// errno set when a step fails otherwise than by the last name not existing;
// `exists` tells whether the end of the chain is there (then `st` describes it).
bool FollowLinks(QByteArray& path, bool& exists, struct stat& st)
{
    for (int depth = 0; depth <= kMostLinks; ++depth) {
        if (lstat(path.constData(), &st) != 0) {
            exists = false;
            return errno == ENOENT && !path.isEmpty();
        }
        exists = true;
        if (!S_ISLNK(st.st_mode))
            return true;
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

// Creates a fresh temporary file in `folder` for the file named `base`; mode 0666
// less the umask, as any new file gets.
int CreateTemporary(const QByteArray& folder, const QByteArray& base, QByteArray& name, QString* error)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937 random(seed() ^ unsigned(getpid()) ^ unsigned(std::time(nullptr)));
    bool shortName = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray suffix(6, 'x');
        for (char& c : suffix)
            c = kLetters[random() % (sizeof(kLetters) - 1)];
        // Hidden beside the target; a name too long for that gets a short one.
        name = folder + "/." + (shortName ? QByteArrayLiteral("save") : base) + '.' + suffix;
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        if (errno == ENAMETOOLONG && !shortName) {
            shortName = true;
            continue;
        }
        if (errno != EEXIST) {
            SetError(error, SystemReason(errno));
            return -1;
        }
    }
    SetError(error, SystemReason(EEXIST));
    return -1;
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
    QByteArray target = path;
    bool exists = false;
    struct stat st;
    if (!FollowLinks(target, exists, st)) {
        SetError(error, SystemReason(errno));
        return false;
    }
    if (exists && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        m_Fd = OpenNode(target, error);
        if (m_Fd < 0)
            return false;
        m_Device = std::make_unique<FdDevice>(m_Fd, false);
    } else if (exists && !S_ISREG(st.st_mode)) {
        SetError(error, RefusedNode(st.st_mode));
        return false;
    } else {
        const int slash = target.lastIndexOf('/');
        m_Fd = CreateTemporary(FolderOf(target), target.mid(slash + 1), m_Temporary, error);
        if (m_Fd < 0)
            return false;
        // The replaced file's permissions stay; where they cannot be set, the new
        // file's default ones do.
        if (exists)
            (void)fchmod(m_Fd, st.st_mode & 07777);
        m_Target = target;
        m_Device = std::make_unique<FdDevice>(m_Fd, true);
    }
    m_Device->open(QIODevice::WriteOnly | QIODevice::Unbuffered);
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
    if (m_Temporary.isEmpty()) {
        closeFd();
        return true;
    }
    if (m_Sync && fsync(m_Fd) != 0) {
        SetError(error, SystemReason(errno));
        cancel();
        return false;
    }
    const int fd = m_Fd;
    m_Fd = -1;
    if (::close(fd) != 0 || rename(m_Temporary.constData(), m_Target.constData()) != 0) {
        SetError(error, SystemReason(errno));
        cancel();
        return false;
    }
    m_Temporary.clear();
    closeFd();
    return true;
}

void Save::cancel()
{
    closeFd();
    if (!m_Temporary.isEmpty())
        unlink(m_Temporary.constData());
    m_Temporary.clear();
}

void Save::closeFd()
{
    if (m_Device)
        m_Device->close();
    m_Device.reset();
    if (m_Fd >= 0)
        ::close(m_Fd);
    m_Fd = -1;
}

}  // namespace safesave
