#pragma once

// The rule every run of the tool keeps, whatever its input: it ends either with
// exit status 0 and a complete, loadable outFile of the size the command line
// gives, or with a non-zero status, one clear line on standard error, and no new
// or changed file. Never a signal, never a hang.

#include "ChildProcess.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <map>
#include <string>
#include <vector>

// What a command line must lead to, worked out from the texture as the image
// class loads it in this process.
struct Prediction {
    enum Kind {
        Completes,          // status 0 and outFile of `size`
        Fails,              // non-zero status with one line on standard error
        TriangulationStop,  // status 1 after the triangulation's line: fewer than three mesh points
        Either,             // completes with `size` or fails (a damaged file that may still load)
    };
    Kind kind = Fails;
    QSize size;
    bool heavy = false;  // an image between 64 MB and a terabyte on the way: slow, and up to the machine
};

// `args` is the command line after the program name. `loaded` is the texture's
// size as the image class reads it (invalid when it cannot be read);
// `outWritable` tells whether an image can be saved under outFile at all.
Prediction Predict(const std::vector<std::string>& args, QSize loaded, bool outWritable);

// Every file below a folder, by path relative to it, with its bytes; a folder,
// a symbolic link, a FIFO or another node by what it is (never read).
using FolderState = std::map<std::string, std::string>;
FolderState CaptureFolder(const std::string& dir);

// The image in the file at `path` (its bytes, whatever their encoding), read as
// QImageReader reads it by name; `error` gets the reader's reason.
QImage ReadImageBytes(const std::string& path, QString* error = nullptr);

enum class Ending { Completed, Refused, TriangulationStop, Crashed, Hung, Other };

struct Verdict {
    Ending ending = Ending::Other;
    std::string broken;  // what the run did against the rule or the prediction; empty when nothing
};

// Judges one run in `dir` (its working folder) from the folder before and after.
// `outFile` is relative to `dir`; a stitch may also write "Mesh.png" and
// "Interpolant.png" there.
Verdict Judge(const ChildResult& run, const Prediction& expected, const std::string& dir, const std::string& outFile,
              bool stitch, const FolderState& before, const FolderState& after);

// Folder of textures, damaged files and outputs that the bad-input cases name.
// The tool runs in work(), three levels below the folder's "data" (for "-name").
class Workbench {
public:
    Workbench();
    const std::string& work() const { return m_Work; }
    std::string file(const std::string& name) const { return m_Work + "/" + name; }
    // The size the image class reads from a texture name as the tool resolves it
    // (none for a file that the tool takes as unreadable for missing pixels).
    QSize LoadedSize(const std::string& textureArg) const;
    // Whether outFile can hold an image (existing folder, a writer for its suffix).
    bool Writable(const std::string& outFile) const;
    // Puts back the outputs a run may have changed, so the next run starts alike.
    void Restore(const FolderState& before) const;
    // Texture names that load or that may load, and names that never do.
    std::vector<std::string> textures;
    // The existing output that a failed run must leave byte-identical.
    static constexpr const char* kOldOutput = "old.png";
    // Existing files under names no image writer takes, which a run must not touch.
    static constexpr const char* kOldUnknownSuffix = "old.xyz";
    static constexpr const char* kOldNoSuffix = "old";

private:
    ScratchDir m_Dir;
    std::string m_Work;
    mutable std::map<std::string, QSize> m_Loaded;
};
