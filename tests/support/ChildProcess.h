#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// What a child process did: how it ended and what it wrote.
struct ChildResult {
    bool exited = false;    // ended through exit (not a signal, not the timeout)
    int exitStatus = -1;    // valid when exited
    int signal = 0;         // the terminating signal, when there was one
    bool timedOut = false;  // killed after the time limit
    std::string out;        // standard output
    std::string err;        // standard error
};

// What a child process gets besides its arguments: variables added to its
// environment and a cap on its address space (0: none), set before it starts;
// and a watch, called with the child's process id about every millisecond while
// it runs until it returns true (to send it a signal at the right moment, say).
struct ChildSetting {
    std::vector<std::pair<std::string, std::string>> environment;
    unsigned long long addressSpaceBytes = 0;
    std::function<bool(int pid)> watch = {};
};

// Runs `program` with `args` (argument 0 is `program` itself) in `workDir`
// (empty: the current directory), with no standard input, and waits at most
// `timeoutSeconds` before killing it.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workDir = std::string(), double timeoutSeconds = 60.0,
                     const ChildSetting& setting = ChildSetting());

// A fresh empty directory below the system's temporary folder, removed with its
// contents when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return m_Path; }
    std::string file(const std::string& name) const { return m_Path + "/" + name; }

private:
    std::string m_Path;
};

// Whole contents of a file ("" when it cannot be read); whether a file exists.
std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
