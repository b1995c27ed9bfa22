// Saving outFile, in child processes: a run stopped by a signal while it writes
// leaves nothing beside outFile, whether the file system has files without a name
// or not; an existing file keeps its protection, owner and group; links that name
// no path (/dev/stdout, /proc/self/fd/N) go where the kernel resolves them.

#include "OutcomeRule.h"
#include "ToolFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double kTimeoutSeconds = 120.0;
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// Files without a name refused, as on a file system that has none.
ChildSetting WithoutTmpfile()
{
    ChildSetting setting;
    setting.environment = {{"LD_PRELOAD", REFUSE_TMPFILE_LIB}};
    // The sanitizer's runtime would insist on coming first among the preloaded.
    if (kAddressSanitizer) {
        const char* options = std::getenv("ASAN_OPTIONS");
        setting.environment.emplace_back("ASAN_OPTIONS",
                                         std::string(options ? options : "") + ":verify_asan_link_order=0");
    }
    return setting;
}

// A 2048 x 2048 photograph-like texture, made once: its Tile of 2 x 2 takes long
// enough to write that a signal reliably finds the output open.
const std::string& LargeTexture()
{
    static ScratchDir dir;
    static const std::string path = [] {
        const std::string file = dir.file("large.png");
        PhotoLikeTexture(2048, 2048, 7).save(QString::fromStdString(file));
        return file;
    }();
    return path;
}

// The descriptor of the output the tool has open in `dir`, by its link's text in
// /proc ("<dir>/#123 (deleted)" for a file without a name); empty while none is.
std::string OpenOutput(int pid, const std::string& dir)
{
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        const std::string text = fs::read_symlink(entry.path(), ignored).string();
        if (text.rfind(dir + "/", 0) == 0)
            return text;
    }
    return std::string();
}

struct StopCase {
    std::string name;
    int signal;
    bool named;     // the file system refuses files without a name
    bool existing;  // an old outFile is there, which must stay as it was
};

TEST(Save, StoppedRunLeavesNothingBehind)
{
    const std::vector<StopCase> cases = {
        {"SIGINT, a new file", SIGINT, false, false},
        {"SIGTERM over an existing file", SIGTERM, false, true},
        {"SIGHUP, a new file", SIGHUP, false, false},
        {"SIGKILL over an existing file", SIGKILL, false, true},
        {"SIGINT over an existing file, named temporary file", SIGINT, true, true},
        {"SIGTERM, a new file, named temporary file", SIGTERM, true, false},
        {"SIGHUP over an existing file, named temporary file", SIGHUP, true, true},
    };
    for (const StopCase& c : cases) {
        ScratchDir dir;
        if (c.existing)
            PatternTexture(3, 3).save(QString::fromStdString(dir.file("big.png")));
        const FolderState before = CaptureFolder(dir.path());
        ChildSetting setting = c.named ? WithoutTmpfile() : ChildSetting();
        std::string seen;
        setting.watch = [&](int pid) {
            seen = OpenOutput(pid, dir.path());
            return !seen.empty() && kill(pid, c.signal) == 0;
        };
        const ChildResult run =
            RunTool({"Tile", LargeTexture(), "big.png", "2048", "2048", "2", "2", "16"}, dir.path(), kTimeoutSeconds,
                    setting);
        EXPECT_FALSE(run.exited) << c.name << ": the run ended before the signal came, status " << run.exitStatus;
        EXPECT_EQ(run.signal, c.signal) << c.name << ": " << run.err;
        // The kind of temporary file the signal found: the row tests what it says.
        const bool withoutName = seen.find(" (deleted)") != std::string::npos;
        EXPECT_EQ(withoutName, !c.named) << c.name << ": the output open was " << seen;
        EXPECT_TRUE(CaptureFolder(dir.path()) == before) << c.name << ": the folder changed";
    }
}

// One save of a small Tile under outFile, with the file and the user that run it.
struct FileCase {
    std::string name;
    bool needsRoot;  // other users' files, or a run as nobody
    bool asNobody;   // the tool runs as nobody:nogroup
    std::function<bool(const ScratchDir&)> setUp;
    std::string outFile;
    int status;
    std::string err;     // standard error, exactly
    std::string target;  // the one entry of the folder a completed run changes
    std::function<std::string(const ScratchDir&, const ChildResult&)> check = {};
};

std::string Expect(bool holds, const std::string& what)
{
    return holds ? std::string() : what;
}

// The owner, group and permission bits of `path`, or "missing".
std::string Owned(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return "missing";
    char text[64];
    std::snprintf(text, sizeof(text), "%u:%u %04o", unsigned(st.st_uid), unsigned(st.st_gid),
                  unsigned(st.st_mode & 07777));
    return text;
}

std::string OwnedAs(uid_t uid, gid_t gid, unsigned mode)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%u:%u %04o", unsigned(uid), unsigned(gid), mode);
    return text;
}

// An old image at `name` with this owner, group and mode.
bool OldFile(const ScratchDir& dir, const std::string& name, uid_t uid, gid_t gid, mode_t mode)
{
    const std::string path = dir.file(name);
    return PatternTexture(3, 3).save(QString::fromStdString(path)) && chown(path.c_str(), uid, gid) == 0 &&
           chmod(path.c_str(), mode) == 0;
}

// The descriptor a row hands to the tool (inherited, not closed on exec); closed after the row.
int g_Handed = -1;

// `file` (made here when it is not there yet) opened, then removed when asked,
// and a link `link` to its descriptor as the tool will see it.
bool HandDescriptor(const ScratchDir& dir, const std::string& file, bool remove, const std::string& link)
{
    if (!FileExists(dir.file(file)) && !PatternTexture(3, 3).save(QString::fromStdString(dir.file(file))))
        return false;
    g_Handed = open(dir.file(file).c_str(), O_RDONLY);
    if (g_Handed < 0 || (remove && unlink(dir.file(file).c_str()) != 0))
        return false;
    return symlink(("/proc/self/fd/" + std::to_string(g_Handed)).c_str(), dir.file(link).c_str()) == 0;
}

const std::string kParameterLine = "Tiling Texture: tex.png Scale=[12, 12], numTiles=[1, 1], boundary=2\n";

TEST(Save, ProtectionOwnersAndLinks)
{
    const bool root = geteuid() == 0;
    // clang-format off
    const std::vector<FileCase> cases = {
        {"a write-protected file of the user who runs the tool is refused and kept", true, true,
         [](const ScratchDir& d) { return OldFile(d, "old.png", kNobody, kNoGroup, 0444); }, "old.png", 3,
         "Quorvane: cannot save \"old.png\": Permission denied\n", "",
         [](const ScratchDir& d, const ChildResult&) {
             return Expect(Owned(d.file("old.png")) == OwnedAs(kNobody, kNoGroup, 0444), "the file's mode changed"); }},
        {"root replaces a write-protected file of another user, which keeps owner, group and mode", true, false,
         [](const ScratchDir& d) { return OldFile(d, "old.png", kNobody, kNoGroup, 0444); }, "old.png", 0, "",
         "old.png",
         [](const ScratchDir& d, const ChildResult&) {
             return Expect(Owned(d.file("old.png")) == OwnedAs(kNobody, kNoGroup, 0444),
                           "the file is " + Owned(d.file("old.png"))); }},
        {"a set-id file of another user keeps its bits with its owner", true, false,
         [](const ScratchDir& d) { return OldFile(d, "old.png", kNobody, kNoGroup, 06755); }, "old.png", 0, "",
         "old.png",
         [](const ScratchDir& d, const ChildResult&) {
             return Expect(Owned(d.file("old.png")) == OwnedAs(kNobody, kNoGroup, 06755),
                           "the file is " + Owned(d.file("old.png"))); }},
        {"a set-id file whose owner cannot be kept loses its set-id bits", true, true,
         [](const ScratchDir& d) { return OldFile(d, "old.png", 0, 0, 06777); }, "old.png", 0, "", "old.png",
         [](const ScratchDir& d, const ChildResult&) {
             return Expect(Owned(d.file("old.png")) == OwnedAs(kNobody, kNoGroup, 0777),
                           "the file is " + Owned(d.file("old.png"))); }},
        {"a link to /dev/stdout, standard output a pipe, is written through", false, false,
         [](const ScratchDir& d) { return symlink("/dev/stdout", d.file("so.png").c_str()) == 0; }, "so.png", 0, "",
         "",
         [](const ScratchDir&, const ChildResult& run) {
             QImage image;
             if (run.out.rfind(kParameterLine, 0) == 0) {
                 const std::string png = run.out.substr(kParameterLine.size());
                 image.loadFromData(reinterpret_cast<const uchar*>(png.data()), int(png.size()), "PNG");
             }
             return Expect(image.size() == QSize(12, 8), "standard output holds no 12 x 8 PNG after the line"); }},
        {"a descriptor link to a deleted file is refused and creates no file", false, false,
         [](const ScratchDir& d) { return HandDescriptor(d, "gone.png", true, "fd.png"); }, "fd.png", 3,
         "Quorvane: cannot save \"fd.png\": it is a regular file reached only through a descriptor link\n", ""},
        {"a descriptor link to a file that is still there replaces that file and stays a link", false, false,
         [](const ScratchDir& d) { return OldFile(d, "old.png", getuid(), getgid(), 0640) &&
                                          HandDescriptor(d, "old.png", false, "fd.png"); }, "fd.png", 0, "",
         "old.png",
         [](const ScratchDir& d, const ChildResult&) {
             return Expect(ReadImageBytes(d.file("old.png")).size() == QSize(12, 8), "the file was not replaced") +
                    Expect(Owned(d.file("old.png")) == OwnedAs(getuid(), getgid(), 0640), "the file lost its mode"); }},
    };
    // clang-format on
    std::vector<std::string> leftOut;
    for (const FileCase& c : cases) {
        ScratchDir dir;
        PatternTexture(24, 16).save(QString::fromStdString(dir.file("tex.png")));
        // nobody writes in the folder as anyone may; the file decides.
        if ((c.needsRoot && !root) || chmod(dir.path().c_str(), 0777) != 0 || !c.setUp(dir)) {
            leftOut.push_back(c.name);
            continue;
        }
        const FolderState before = CaptureFolder(dir.path());
        const std::vector<std::string> args{QUORVANE_BIN, "Tile", "tex.png", c.outFile, "12", "12", "1", "1", "2"};
        std::vector<std::string> argv = args;
        if (c.asNobody)
            argv.insert(argv.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
        const ChildResult run = RunChild(c.asNobody ? "/usr/bin/setpriv" : QUORVANE_BIN, argv, dir.path(),
                                         kTimeoutSeconds);
        if (g_Handed >= 0)
            close(g_Handed);
        g_Handed = -1;
        EXPECT_TRUE(run.exited) << c.name << ": signal " << run.signal;
        EXPECT_EQ(run.exitStatus, c.status) << c.name << ": " << run.err;
        EXPECT_EQ(run.err, c.err) << c.name;
        if (c.status == 0 && c.outFile != "so.png") {
            EXPECT_EQ(run.out, kParameterLine) << c.name;
        }
        // Only the one file a completed run replaces may change; nothing is added.
        FolderState after = CaptureFolder(dir.path());
        FolderState expected = before;
        if (!c.target.empty() && after.count(c.target)) {
            EXPECT_EQ(ReadImageBytes(dir.file(c.target)).size(), QSize(12, 8)) << c.name;
            expected[c.target] = after[c.target];
        }
        EXPECT_TRUE(after == expected) << c.name << ": the folder holds other files than expected";
        if (c.check) {
            EXPECT_EQ(c.check(dir, run), "") << c.name;
        }
    }
    if (!leftOut.empty()) {
        std::string names;
        for (const std::string& name : leftOut)
            names += "\n  " + name;
        std::cout << "[ LEFT OUT ] rows this machine cannot run (other users' files and a run as nobody "
                     "need root):"
                  << names
                  << std::endl;
    }
}

}  // namespace
