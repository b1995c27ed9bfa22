/*
 * Runs a program as a child process and captures what it writes, with a few file helpers beside
 * it. RunChild makes two pipes, forks, and in the child points standard output and error at the
 * pipes, applies the working directory, environment and address-space cap, then execs. The parent
 * polls both pipes, appending what arrives, until both close or the deadline passes, then reaps
 * the child and decodes its status. ScratchDir makes a fresh directory with mkdtemp and removes it
 * recursively on destruction.
 */
#include "ChildProcess.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One read of up to 64 KiB per call; end of file, or any error other than EINTR or EAGAIN, marks
// the pipe closed so the loop stops polling it.
void Drain(int fd, std::string& into, bool& open)
{
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
        into.append(buf, static_cast<size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        open = false;
}

}  // namespace

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                     double timeoutSeconds, const ChildSetting& setting)
{
    ChildResult result;
    int outPipe[2], errPipe[2];
    // On failure the result keeps its defaults: not exited, exitStatus -1.
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
        return result;

    // The pointers borrow from `args`, which outlives execv; execv needs the trailing nullptr.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = fork();
    // Any failure in the child before or at exec ends it with status 127, which the caller sees as
    // a normal exit with 127.
    if (pid == 0) {
        int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0)
            _exit(127);
        for (const auto& variable : setting.environment)
            setenv(variable.first.c_str(), variable.second.c_str(), 1);
        if (setting.addressSpaceBytes > 0) {
            // Soft and hard limits are equal, so the child cannot raise its own cap.
            const rlimit cap = {setting.addressSpaceBytes, setting.addressSpaceBytes};
            if (setrlimit(RLIMIT_AS, &cap) != 0)
                _exit(127);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent must drop its write ends, or the pipes never reach end of file and the loop runs
    // to the deadline.
    close(outPipe[1]);
    close(errPipe[1]);

    // For example 120.0 seconds gives a deadline 120000 ms from now.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000));
    bool outOpen = true, errOpen = true;
    bool watching = bool(setting.watch);
    while (outOpen || errOpen) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // Once the watch returns true it is not called again.
        if (watching && setting.watch(int(pid)))
            watching = false;
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        fds[0].fd = outOpen ? outPipe[0] : -1;
        fds[1].fd = errOpen ? errPipe[0] : -1;
        // While watching, poll waits 1 ms so the watch runs about every millisecond; otherwise it
        // waits the whole remaining time. An fd of -1 makes poll skip a closed pipe.
        if (poll(fds, 2, watching ? 1 : static_cast<int>(left)) < 0 && errno != EINTR)
            break;
        if (outOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            Drain(outPipe[0], result.out, outOpen);
        if (errOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            Drain(errPipe[0], result.err, errOpen);
    }
    close(outPipe[0]);
    close(errPipe[0]);

    int status = 0;
    // Retried on EINTR; after a timeout this reaps the killed child, whose SIGKILL then lands in
    // `signal`.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!result.timedOut && WIFEXITED(status)) {
        result.exited = true;
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

ScratchDir::ScratchDir()
{
    // TMPDIR is used only when set and non-empty; if mkdtemp fails, m_Path stays empty and the
    // destructor removes nothing.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorvane-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()))
        m_Path = buf.data();
}

ScratchDir::~ScratchDir()
{
    // The error_code overload turns removal failures into silence instead of exceptions.
    std::error_code ignored;
    if (!m_Path.empty())
        std::filesystem::remove_all(m_Path, ignored);
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}
