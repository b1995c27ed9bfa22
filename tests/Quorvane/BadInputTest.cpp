// Bad command lines and bad input of every kind, one table: each row states a
// command line once, with the ending it must come to, the size of outFile when
// it completes, and what it must say on standard output and standard error.
// Every row is also held to the rule of OutcomeRule.h (no new or changed file
// unless the run completes, one clear line when it fails), and the prediction
// that the random sweep relies on is checked against the row.

#include "OutcomeRule.h"
#include "ToolFixture.h"

#include <OrderlyStop.h>
#include <Workers.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Kind = Prediction::Kind;

// What one output stream must hold.
struct Said {
    enum Rule {
        Anything,
        Exactly,
        Begins,      // starts with `text`
        ToolError,   // one "Quorvane: " line that names `text` in quotes (a file), when given
        NoneOrNames  // nothing, or one line that holds `text`
    };
    Rule rule = Anything;
    std::string text;
};

Said Exactly(const std::string& text)
{
    return {Said::Exactly, text};
}
Said Nothing()
{
    return {Said::Exactly, ""};
}
Said Anything()
{
    return {};
}
Said ToolErrorAbout(const std::string& file)
{
    return {Said::ToolError, "\"" + file + "\""};
}
Said NothingOrALineNaming(const std::string& text)
{
    return {Said::NoneOrNames, text};
}
Said ToolError()
{
    return {Said::ToolError, ""};
}
// The orderly stop's report of main.
Said StopAt(int line, const std::string& condition)
{
    return Exactly(StopReport(line, condition));
}

const char* const kNoImage = "tileableImage.width()>0 && tileableImage.height()>0";
const Said kParameterLine{Said::Begins, "Tiling Texture: "};
const Said kProgress = Exactly("Stitching To Itself: 1\nStitching To Itself: 2\nStitching To Itself: 3\n"
                               "Stitching To Itself: 4\nStitching To Itself: 5\nStitching To Itself: 6\n"
                               "Stitching To Itself: 7\nStitching To Itself: DONE!\n");

// Empty when `got` keeps the rule; otherwise what is wrong.
std::string Mismatch(const Said& said, const std::string& got, const char* stream)
{
    bool holds = true;
    switch (said.rule) {
    case Said::Anything:
        break;
    case Said::Exactly:
        holds = got == said.text;
        break;
    case Said::Begins:
        holds = got.rfind(said.text, 0) == 0;
        break;
    case Said::ToolError:
        holds = got.rfind("Quorvane: ", 0) == 0 && std::count(got.begin(), got.end(), '\n') == 1 &&
                got.back() == '\n' && got.find(said.text) != std::string::npos;
        break;
    case Said::NoneOrNames:
        holds = got.empty() || (std::count(got.begin(), got.end(), '\n') == 1 && got.back() == '\n' &&
                                got.find(said.text) != std::string::npos);
        break;
    }
    if (holds)
        return std::string();
    const std::string expected = said.rule == Said::ToolError     ? "one \"Quorvane: \" line naming " + said.text
                                 : said.rule == Said::NoneOrNames ? "nothing or one line naming " + said.text
                                 : said.rule == Said::Begins      ? "a start of \"" + said.text + "\""
                                                                  : "\"" + said.text + "\"";
    return std::string(stream) + " is \"" + got + "\", expected " + expected;
}

struct Case {
    const char* group;
    std::string name;
    std::vector<std::string> args;  // after the program name; outFile is args[2]
    Kind expect;
    QSize size;  // of outFile when the run completes
    Said out;    // standard output
    Said err;    // standard error
};

std::string Arg(const std::vector<std::string>& args, size_t i)
{
    return i < args.size() ? args[i] : std::string();
}

// Most failing cases write to an existing image, which must stay byte-identical.
const std::string kOld = Workbench::kOldOutput;

std::vector<std::string> Tile(std::string w, std::string h, std::string x, std::string y, std::string b)
{
    return {"Tile", "tex.png", kOld, w, h, x, y, b};
}
std::vector<std::string> Stitch(std::string w, std::string h)
{
    return {"ToroidalStitch", "tex.png", kOld, w, h};
}
std::vector<std::string> TileTo(std::string out)
{
    return {"Tile", "tex.png", out, "12", "12", "1", "1", "2"};
}
std::vector<std::string> StitchTo(std::string out)
{
    return {"ToroidalStitch", "tex.png", out, "12", "12"};
}

// The groups of rows, each run as a test of its own.
constexpr const char* kWords = "CommandWordsAndCounts";
constexpr const char* kTextures = "TextureFiles";
constexpr const char* kNumbers = "NumberArguments";
constexpr const char* kOutputs = "Outputs";
constexpr const char* kFullSize = "FullSizeStitch";

// The whole table. tex.png is 24 x 16: a target of 12 x 12 gives a tile of 12 x 8.
std::vector<Case> Table(const Workbench& bench)
{
    const std::string bin = QUORVANE_BIN;
    const std::string usage = "Usage: " + bin +
                              " Tile textureFile outFile newWidth newHeight numXTiles numYTiles boundarySize\n"
                              "\tor " +
                              bin + " ToroidalStitch textureFile outFile newWidth newHeight\n";
    // The table is laid out a row a case, which the formatter would spread out.
    // clang-format off
    std::vector<Case> cases = {
        // The command word and the argument count; the word is examined only after loading and scaling.
        {kWords, "no arguments: the usage lines, then the stop", {}, Kind::Fails, {}, Exactly(usage),
         StopAt(20, "argc>=6")},
        {kWords, "one argument", {"Tile"}, Kind::Fails, {}, Nothing(), StopAt(20, "argc>=6")},
        {kWords, "four arguments", {"Tile", "tex.png", "o.png", "10"}, Kind::Fails, {}, Nothing(),
         StopAt(20, "argc>=6")},
        {kWords, "missing texture and wrong word", {"Nope", "missing.png", "o.png", "10", "10"}, Kind::Fails, {},
         Nothing(), StopAt(25, kNoImage)},
        {kWords, "Tile with five", {"Tile", "tex.png", "o.png", "10", "10"}, Kind::Fails, {}, Nothing(),
         StopAt(41, "argc==9")},
        {kWords, "Tile with seven", {"Tile", "tex.png", "o.png", "10", "10", "1", "1"}, Kind::Fails, {}, Nothing(),
         StopAt(41, "argc==9")},
        {kWords, "Tile with nine", {"Tile", "tex.png", "o.png", "10", "10", "1", "1", "0", "x"}, Kind::Fails, {},
         Nothing(), StopAt(41, "argc==9")},
        {kWords, "ToroidalStitch with six", {"ToroidalStitch", "tex.png", "o.png", "10", "10", "1"}, Kind::Fails,
         {}, Nothing(), StopAt(114, "argc==6")},
        {kWords, "wrong case", {"tile", "tex.png", "o.png", "10", "10", "1", "1", "0"}, Kind::Fails, {}, Nothing(),
         StopAt(120, "false")},
        {kWords, "trailing blank", {"Tile ", "tex.png", "o.png", "10", "10", "1", "1", "0"}, Kind::Fails, {},
         Nothing(), StopAt(120, "false")},

        // Texture files.
        {kTextures, "empty file", {"Tile", "empty.png", kOld, "12", "12", "1", "1", "2"}, Kind::Fails, {},
         Nothing(), StopAt(25, kNoImage)},
        {kTextures, "random bytes", {"Tile", "noise.png", kOld, "12", "12", "1", "1", "2"}, Kind::Fails, {},
         Nothing(), StopAt(25, kNoImage)},
        {kTextures, "random bytes behind a PNG signature", {"Tile", "noise-png.png", kOld, "12", "12", "1", "1", "2"},
         Kind::Fails, {}, Nothing(), StopAt(25, kNoImage)},
        {kTextures, "random bytes behind a JPEG marker",
         {"Tile", "noise-jpeg.jpg", kOld, "12", "12", "1", "1", "2"}, Kind::Fails, {}, Nothing(),
         StopAt(25, kNoImage)},
        {kTextures, "PNG header claiming 60000 x 60000", {"Tile", "huge.png", kOld, "12", "12", "1", "1", "2"},
         Kind::Fails, {}, Nothing(), StopAt(25, kNoImage)},
        {kTextures, "PNG header claiming 60000 x 60000, stitched", {"ToroidalStitch", "huge.png", kOld, "12", "12"},
         Kind::Fails, {}, Nothing(), StopAt(25, kNoImage)},
        {kTextures, "a folder", {"Tile", "folder.png", kOld, "12", "12", "1", "1", "2"}, Kind::Fails, {}, Nothing(),
         StopAt(25, kNoImage)},
        {kTextures, "a name that does not exist", {"Tile", "missing.png", kOld, "12", "12", "1", "1", "2"},
         Kind::Fails, {}, Nothing(), StopAt(25, kNoImage)},
        {kTextures, "missing in the data folder", {"ToroidalStitch", "-missing.png", kOld, "12", "12"}, Kind::Fails,
         {}, Nothing(), StopAt(25, kNoImage)},
        {kTextures, "a lone dash names the data folder itself", {"Tile", "-", kOld, "12", "12", "1", "1", "0"},
         Kind::Fails, {}, Nothing(), StopAt(25, kNoImage)},
        {kTextures, "empty name", {"Tile", "", kOld, "12", "12", "1", "1", "2"}, Kind::Fails, {}, Nothing(),
         StopAt(25, kNoImage)},
        {kTextures, "cut PNG stitched", {"ToroidalStitch", "cut60.png", kOld, "12", "12"}, Kind::Fails, {}, Nothing(),
         StopAt(25, kNoImage)},
        {kTextures, "spaces and non-ASCII characters",
         {"Tile", "brïck wall ü.png", "tuile à é.png", "12", "12", "2", "1", "2"}, Kind::Completes, {24, 8},
         Exactly("Tiling Texture: brïck wall ü.png Scale=[12, 12], numTiles=[2, 1], boundary=2\n"), Nothing()},
        {kTextures, "found in the data folder", {"Tile", "-tex.png", "o.png", "12", "12", "1", "1", "2"},
         Kind::Completes, {12, 8},
         Exactly("Tiling Texture: ../../../data/tex.png Scale=[12, 12], numTiles=[1, 1], boundary=2\n"), Nothing()},

        // Numbers. A size that cannot be one fails before the parameter line; a tile
        // without pixels, or an output too large, after it.
        {kNumbers, "empty sizes", Tile("", "", "1", "1", "0"), Kind::Fails, {}, kParameterLine, ToolErrorAbout(kOld)},
        {kNumbers, "empty sizes, stitched", Stitch("", ""), Kind::TriangulationStop, {}, Anything(),
         ToolErrorAbout(kOld)},
        {kNumbers, "target width of zero", Tile("0", "12", "1", "1", "0"), Kind::Fails, {}, kParameterLine,
         ToolErrorAbout(kOld)},
        {kNumbers, "nan", Tile("nan", "12", "1", "1", "0"), Kind::Fails, {}, Nothing(), ToolError()},
        {kNumbers, "nan, stitched", Stitch("12", "nan"), Kind::Fails, {}, Nothing(), ToolError()},
        {kNumbers, "inf", Tile("inf", "12", "1", "1", "0"), Kind::Fails, {}, Nothing(), ToolError()},
        {kNumbers, "-inf", Tile("12", "-inf", "1", "1", "0"), Kind::Fails, {}, Nothing(), ToolError()},
        {kNumbers, "1e400", Tile("1e400", "12", "1", "1", "0"), Kind::Fails, {}, Nothing(), ToolError()},
        {kNumbers, "1e400 high", Tile("12", "1e400", "1", "1", "0"), Kind::Fails, {}, Nothing(), ToolError()},
        {kNumbers, "-1e400, stitched", Stitch("-1e400", "12"), Kind::Fails, {}, Nothing(), ToolError()},
        {kNumbers, "-0", Tile("-0", "12", "1", "1", "0"), Kind::Fails, {}, kParameterLine, ToolErrorAbout(kOld)},
        {kNumbers, "-0, stitched", Stitch("12", "-0"), Kind::TriangulationStop, {}, Anything(), ToolErrorAbout(kOld)},
        {kNumbers, "0x10 as a size is sixteen", Tile("0x10", "0x10", "1", "1", "0x10"), Kind::Completes, {16, 10},
         Exactly("Tiling Texture: tex.png Scale=[16, 16], numTiles=[1, 1], boundary=0\n"), Nothing()},
        {kNumbers, "0x10 as a tile count is zero", Tile("12", "12", "0x10", "1", "0"), Kind::Fails, {}, kParameterLine,
         ToolErrorAbout(kOld)},
        {kNumbers, "tiny fraction", Tile("1e-300", "12", "1", "1", "0"), Kind::Fails, {}, kParameterLine,
         ToolErrorAbout(kOld)},
        {kNumbers, "negative size", Tile("-5", "12", "1", "1", "0"), Kind::Fails, {}, kParameterLine,
         ToolErrorAbout(kOld)},
        {kNumbers, "negative size, stitched", Stitch("12", "-0.5"), Kind::TriangulationStop, {}, Anything(),
         ToolErrorAbout(kOld)},
        {kNumbers, "largest int width, fitted by height", Tile("2147483647", "8", "1", "1", "0"), Kind::Completes,
         {12, 8}, Exactly("Tiling Texture: tex.png Scale=[2.14748e+09, 8], numTiles=[1, 1], boundary=0\n"),
         Nothing()},
        {kNumbers, "largest int width plus the boundary", Tile("2147483647", "8", "1", "1", "2"), Kind::Fails, {},
         kParameterLine, ToolError()},
        {kNumbers, "width beyond int", Tile("2147483648", "12", "1", "1", "0"), Kind::Fails, {}, Nothing(),
         ToolError()},
        {kNumbers, "3e9", Tile("3e9", "12", "1", "1", "0"), Kind::Fails, {}, Nothing(), ToolError()},
        {kNumbers, "width beyond int, stitched", Stitch("12", "3e9"), Kind::Fails, {}, Nothing(), ToolError()},
        {kNumbers, "a size no image can have", Tile("1e9", "1e9", "1", "1", "0"), Kind::Fails, {}, Nothing(),
         ToolError()},
        {kNumbers, "a size no image can have, stitched", Stitch("1e9", "1e9"), Kind::Fails, {}, Nothing(),
         ToolError()},
        {kNumbers, "zero tiles across", Tile("12", "12", "0", "1", "2"), Kind::Fails, {}, kParameterLine,
         ToolErrorAbout(kOld)},
        {kNumbers, "negative tiles down", Tile("12", "12", "1", "-2", "2"), Kind::Fails, {}, kParameterLine,
         ToolErrorAbout(kOld)},
        {kNumbers, "tile count that is no number", Tile("12", "12", "x", "1", "0"), Kind::Fails, {}, kParameterLine,
         ToolErrorAbout(kOld)},
        {kNumbers, "huge tile count", Tile("12", "12", "99999999999999999999", "1", "0"), Kind::Fails, {},
         kParameterLine, ToolErrorAbout(kOld)},
        {kNumbers, "output wider than any image", Tile("12", "12", "99999999999", "1", "0"), Kind::Fails, {},
         kParameterLine, ToolErrorAbout(kOld)},
        {kNumbers, "tile count just beyond int", Tile("12", "12", "1", "2147483648", "0"), Kind::Fails, {},
         kParameterLine, ToolErrorAbout(kOld)},
        {kNumbers, "hugely negative tile count", Tile("12", "12", "-99999999999999999999", "1", "0"), Kind::Fails, {},
         kParameterLine, ToolErrorAbout(kOld)},
        {kNumbers, "tile count times width beyond int", Tile("12", "12", "200000000", "1", "0"), Kind::Fails, {},
         kParameterLine, ToolErrorAbout(kOld)},
        {kNumbers, "tile counts beyond memory", Tile("12", "12", "1000000", "1000000", "0"), Kind::Fails, {},
         kParameterLine, ToolErrorAbout(kOld)},
        {kNumbers, "empty tile count", Tile("12", "12", "1", "", "0"), Kind::Fails, {}, kParameterLine,
         ToolErrorAbout(kOld)},
        {kNumbers, "huge boundary", Tile("12", "12", "1", "1", "99999999999999999999"), Kind::Fails, {},
         kParameterLine, ToolError()},
        {kNumbers, "boundary of a billion", Tile("12", "12", "1", "1", "1000000000"), Kind::Fails, {}, kParameterLine,
         ToolError()},
        {kNumbers, "boundary beyond memory", Tile("12", "12", "1", "1", "1000000"), Kind::Fails, {}, kParameterLine,
         ToolError()},
        {kNumbers, "hugely negative boundary is none", Tile("12", "12", "1", "1", "-99999999999999999999"),
         Kind::Completes, {12, 8},
         Exactly("Tiling Texture: tex.png Scale=[12, 12], numTiles=[1, 1], boundary=-2147483648\n"), Nothing()},
        {kNumbers, "negative boundary is none", Tile("12", "12", "2", "3", "-16"), Kind::Completes, {24, 24},
         kParameterLine, Nothing()},
        {kNumbers, "empty boundary is none", Tile("12", "12", "1", "1", ""), Kind::Completes, {12, 8}, kParameterLine,
         Nothing()},
        {kNumbers, "nan boundary is none", Tile("12", "12", "1", "1", "nan"), Kind::Completes, {12, 8},
         kParameterLine, Nothing()},
        {kNumbers, "leading blanks and trailing text", Tile(" 12px", "\t12", " 2", "1x", "3 "), Kind::Completes,
         {24, 8}, Exactly("Tiling Texture: tex.png Scale=[12, 12], numTiles=[2, 1], boundary=3\n"), Nothing()},
        {kNumbers, "margins wider than the tile", {"Tile", "dot.png", "o.png", "9", "5", "2", "3", "7"},
         Kind::Completes, {10, 15}, kParameterLine, Nothing()},
        {kNumbers, "one pixel high", Tile("24", "1.5", "1", "1", "4"), Kind::Completes, {1, 1}, kParameterLine,
         Nothing()},
        {kNumbers, "one pixel, stitched", Stitch("1.5", "1.5"), Kind::TriangulationStop, {}, Anything(),
         ToolErrorAbout(kOld)},

        // Outputs. Where an existing file is named, it must stay as it was.
        {kOutputs, "folder that does not exist", TileTo("nowhere/o.png"), Kind::Fails, {}, kParameterLine,
         ToolErrorAbout("nowhere/o.png")},
        {kOutputs, "folder that does not exist, stitched", StitchTo("nowhere/o.png"), Kind::Fails, {}, kProgress,
         ToolErrorAbout("nowhere/o.png")},
        {kOutputs, "path that is a folder", TileTo("outdir.png"), Kind::Fails, {}, kParameterLine,
         ToolErrorAbout("outdir.png")},
        {kOutputs, "suffix no writer knows", TileTo(Workbench::kOldUnknownSuffix), Kind::Fails, {}, kParameterLine,
         ToolErrorAbout(Workbench::kOldUnknownSuffix)},
        {kOutputs, "suffix no writer knows, stitched", StitchTo("o.xyz"), Kind::Fails, {}, kProgress,
         ToolErrorAbout("o.xyz")},
        {kOutputs, "no suffix", TileTo(Workbench::kOldNoSuffix), Kind::Fails, {}, kParameterLine,
         ToolErrorAbout(Workbench::kOldNoSuffix)},
        {kOutputs, "no name at all", TileTo(""), Kind::Fails, {}, kParameterLine, ToolErrorAbout("")},
        {kOutputs, "existing file replaced", TileTo(kOld), Kind::Completes, {12, 8}, kParameterLine, Nothing()},
        {kOutputs, "existing file replaced, stitched", StitchTo(kOld), Kind::Completes, {12, 8}, kProgress, Nothing()},
        {kOutputs, "upper-case suffix", TileTo("o.PNG"), Kind::Completes, {12, 8}, kParameterLine, Nothing()},
        {kOutputs, "existing file kept when the stitch cannot triangulate",
         {"ToroidalStitch", "dot.png", kOld, "1", "1"}, Kind::TriangulationStop, {}, Anything(),
         ToolErrorAbout(kOld)},

        // One stitch of the full-size weights (a texture of at least 251 x 251), whose
        // result must still be whole and of the scaled size.
        {kFullSize, "sample texture into an existing file",
         {"ToroidalStitch", EXAMPLES_DIR "/brick.png", kOld, "256", "1"}, Kind::Completes, {256, 256}, kProgress,
         Nothing()},
    };
    // clang-format on
    // Cut short anywhere: the run fails, or (when the decoder makes do with what
    // it has, as JPEG does) completes with a whole image.
    for (const std::string& name : bench.textures)
        if (name.rfind("cut", 0) == 0)
            cases.push_back({kTextures,
                             name,
                             {"Tile", name, kOld, "12", "12", "1", "1", "2"},
                             Kind::Either,
                             {12, 8},
                             Anything(),
                             Anything()});
    return cases;
}

// Every child gets this long; the slowest case (one real stitch) takes about a
// second in a Release build and well under a minute with sanitizers.
constexpr double kTimeoutSeconds = 120;

class BadInput : public ::testing::TestWithParam<const char*> {};

TEST_P(BadInput, EachRowEndsAsStatedAndKeepsTheRule)
{
    Workbench bench;
    // The header alone claims the size: it must pass the reader's first look.
    ASSERT_EQ(QImageReader(QString::fromStdString(bench.file("huge.png"))).size(), QSize(60000, 60000));
    for (const Case& c : Table(bench)) {
        if (std::string(c.group) != GetParam())
            continue;
        const std::string outFile = Arg(c.args, 2);
        // The sweep trusts the same reading of the command line: keep it honest.
        if (c.expect != Kind::Either) {
            EXPECT_EQ(Predict(c.args, bench.LoadedSize(Arg(c.args, 1)), bench.Writable(outFile)).kind, c.expect)
                << c.name;
        }

        const FolderState before = CaptureFolder(bench.work());
        const ChildResult run = RunTool(c.args, bench.work(), kTimeoutSeconds);
        const Verdict verdict = Judge(run, Prediction{c.expect, c.size}, bench.work(), outFile,
                                      Arg(c.args, 0) == "ToroidalStitch", before, CaptureFolder(bench.work()));
        EXPECT_EQ(verdict.broken, "") << c.name;
        if (verdict.ending == Ending::Refused) {
            EXPECT_EQ(run.exitStatus, kOrderlyStopStatus) << c.name;
        }
        EXPECT_EQ(Mismatch(c.out, run.out, "standard output"), "") << c.name;
        EXPECT_EQ(Mismatch(c.err, run.err, "standard error"), "") << c.name;
        bench.Restore(before);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BadInput, ::testing::Values(kWords, kTextures, kNumbers, kOutputs, kFullSize),
                         [](const ::testing::TestParamInfo<const char*>& group) { return std::string(group.param); });

// Outputs that are not a plain new or old file, names that are not UTF-8, and
// runs short of threads or memory: the image lands where the user said, whole, or
// the run says why not in one line, touching nothing else; never a signal or a hang.
struct NodeCase {
    std::string name;
    // Lays out what the row needs in the work folder; false when the machine
    // cannot (the row is then skipped).
    std::function<bool(const Workbench&)> setUp;
    std::vector<std::string> args;
    Kind expect;
    QSize size;
    Said out;
    Said err;
    std::string outFileAfter;                                 // its entry in CaptureFolder, when checked
    std::function<std::string(const Workbench&)> check = {};  // further faults, empty when none
    ChildSetting setting = {};                                // threads refused, an address-space cap
    bool addressSpace = false;                                // the setting caps the address space
};

bool Link(const Workbench& bench, const std::string& target, const std::string& name)
{
    return symlink(target.c_str(), bench.file(name).c_str()) == 0;
}

std::string Expect(bool holds, const std::string& what)
{
    return holds ? std::string() : what;
}

// The tmpfs that the full-disk row mounts; unmounted by the row's end.
std::string g_Mounted;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

constexpr unsigned long kNobody = 65534;

// At most `threads` threads besides the main one, as a process limit allows.
ChildSetting Threads(int threads)
{
    ChildSetting setting{{{"LD_PRELOAD", REFUSE_THREADS_LIB}, {"REFUSE_THREADS_BEYOND", std::to_string(threads)}}, 0};
    // The sanitizer's runtime would insist on coming first among the preloaded.
    if (kAddressSanitizer) {
        const char* options = std::getenv("ASAN_OPTIONS");
        setting.environment.emplace_back("ASAN_OPTIONS",
                                         std::string(options ? options : "") + ":verify_asan_link_order=0");
    }
    return setting;
}

// An address space of `megabytes`; none under AddressSanitizer, whose shadow memory
// needs more (the row is skipped there).
ChildSetting AddressSpace(unsigned long long megabytes)
{
    return {{}, megabytes << 20};
}

// The threads that the user nobody runs now, over the whole system.
int NobodysThreads()
{
    namespace fs = std::filesystem;
    int threads = 0;
    std::error_code error;
    for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
        std::ifstream status(process.path() / "status");
        std::string line;
        unsigned long uid = 0, count = 0;
        bool nobody = false;
        while (std::getline(status, line)) {
            if (std::sscanf(line.c_str(), "Uid: %lu", &uid) == 1)
                nobody = uid == kNobody;
            else if (std::sscanf(line.c_str(), "Threads: %lu", &count) == 1 && nobody)
                threads += static_cast<int>(count);
        }
    }
    return threads;
}

// A command that the row's tool runs under, put before it: set by the row's
// setup, cleared by its end.
std::vector<std::string> g_RunWith;

// Runs the row's tool as nobody under a process limit (prlimit --nproc) that
// leaves it `threads` threads besides its main one. Only root can, and the work
// folder is opened to nobody; false (the row is left out) otherwise.
bool AsNobodyWith(const Workbench& bench, int threads)
{
    namespace fs = std::filesystem;
    if (geteuid() != 0 || access("/usr/bin/prlimit", X_OK) != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        return false;
    const fs::path top = fs::temp_directory_path();
    for (fs::path folder = bench.work(); folder.has_relative_path() && folder != top; folder = folder.parent_path())
        if (chmod(folder.c_str(), 0777) != 0)
            return false;
    const std::string limit = std::to_string(NobodysThreads() + 1 + threads);
    g_RunWith = {"/usr/bin/prlimit",
                 "--nproc=" + limit,
                 "/usr/bin/setpriv",
                 "--reuid=" + std::to_string(kNobody),
                 "--regid=" + std::to_string(kNobody),
                 "--clear-groups",
                 "--"};
    return true;
}

// The control group that a row's tool runs in; removed by the row's end.
std::string g_Group;

// Runs the row's tool in a control group of its own whose pids.max leaves it
// `threads` threads besides its main one: where the pids controller's tree (the
// older layout's, or the unified one with pids enabled below its top) takes a new
// group, which needs root; false (the row is left out) otherwise.
bool InGroupWith(int threads)
{
    std::string top = "/sys/fs/cgroup/pids";
    if (access((top + "/cgroup.procs").c_str(), W_OK) != 0) {
        top = "/sys/fs/cgroup";
        std::ifstream enabled(top + "/cgroup.subtree_control");
        std::string controllers((std::istreambuf_iterator<char>(enabled)), std::istreambuf_iterator<char>());
        if (controllers.find("pids") == std::string::npos)
            return false;
    }
    const std::string group = top + "/quorvane-test-" + std::to_string(getpid());
    if (mkdir(group.c_str(), 0755) != 0)
        return false;
    g_Group = group;
    std::ofstream(group + "/pids.max") << threads + 1;
    g_RunWith = {"/bin/sh", "-c", "echo $$ > '" + group + "/cgroup.procs' && exec \"$@\"", "sh"};
    return true;
}

// Room for a stitch of a small tile: it has survived from about 300 MB and 20 MB
// more per processor, and the precheck asks for about 320 and 12 per processor
// (what it asked for before, 400 and 16 per processor and the weights, refused
// this on every processor count).
unsigned long long SmallStitchMegabytes()
{
    return 360 + 16ull * static_cast<unsigned>(workers::AvailableProcessors());
}

// A cap that a 64 x 64 stitch fits only where the renderer draws on the stitch's
// thread: it has survived from 320 MB on 1, 2 and 8 processors, and with drawing
// threads it asks for 356 MB on two processors and more on more.
constexpr unsigned long long kSerialStitchMegabytes = 335;

// A texture of 4096 x 4096 pixels in one colour: a small file whose image takes 64 MB.
bool LargeTexture(const Workbench& bench)
{
    QImage image(4096, 4096, QImage::Format_RGB32);
    image.fill(qRgb(90, 120, 150));
    return image.save(QString::fromStdString(bench.file("large.png")));
}

// Stitches `args` again with nothing refused and compares the pixels: a run short
// of threads must write the same image.
std::string SameAsUnhindered(const std::vector<std::string>& args, const std::string& outFile, const Workbench& bench)
{
    ScratchDir dir;
    std::vector<std::string> again = args;
    again[2] = "free.png";
    const ChildResult run = RunTool(again, dir.path(), kTimeoutSeconds);
    if (!run.exited || run.exitStatus != 0)
        return "the unhindered run failed: " + run.err;
    const std::string diff = PixelDifference(LoadImage(bench.file(outFile)), LoadImage(dir.file("free.png")));
    return diff.empty() ? std::string() : "pixels differ from an unhindered run: " + diff;
}

TEST(BadInput, OutputNodesNamesThreadsAndMemory)
{
    namespace fs = std::filesystem;
    const std::string latin = "t\xe9.png";  // not UTF-8
    const std::string outLatin = "o\xe9.png";
    const std::string brick = EXAMPLES_DIR "/brick.png";
    // clang-format off
    const std::vector<NodeCase> cases = {
        {"an output name that is not UTF-8 lands under those bytes", nullptr, TileTo(outLatin), Kind::Completes,
         {12, 8}, kParameterLine, Nothing(), ""},
        {"a texture name that is not UTF-8 loads and is shown as given",
         [&](const Workbench& b) { return fs::copy_file(b.file("tex.png"), b.file(latin)); },
         {"Tile", latin, "o.png", "12", "12", "1", "1", "2"}, Kind::Completes, {12, 8},
         Exactly("Tiling Texture: " + latin + " Scale=[12, 12], numTiles=[1, 1], boundary=2\n"), Nothing(), ""},
        {"a FIFO that nobody reads is refused and stays a FIFO",
         [](const Workbench& b) { return mkfifo(b.file("fifo.png").c_str(), 0644) == 0; }, TileTo("fifo.png"),
         Kind::Fails, {}, kParameterLine,
         Exactly("Quorvane: cannot save \"fifo.png\": it is a FIFO that nobody reads\n"), "<fifo>"},
        {"a link to /dev/full reports the full device and stays a link",
         [](const Workbench& b) { return access("/dev/full", W_OK) == 0 && Link(b, "/dev/full", "full.png"); },
         TileTo("full.png"), Kind::Fails, {}, kParameterLine,
         Exactly("Quorvane: cannot save \"full.png\": No space left on device\n"), "<link to /dev/full>",
         [](const Workbench&) { struct stat st; return Expect(stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode),
                                                             "/dev/full is no longer a device"); }},
        {"a link to /dev/null completes and stays a link",
         [](const Workbench& b) { return Link(b, "/dev/null", "null.png"); }, StitchTo("null.png"),
         Kind::Completes, {}, kProgress, Nothing(), "<link to /dev/null>"},
        {"a link to a file replaces the file, keeps its mode and stays a link",
         [](const Workbench& b) { return chmod(b.file(kOld).c_str(), 0640) == 0 && Link(b, kOld, "link.png"); },
         TileTo("link.png"), Kind::Completes, {12, 8}, kParameterLine, Nothing(), "<link to " + kOld + ">",
         [](const Workbench& b) {
             struct stat st;
             return Expect(ReadImageBytes(b.file(kOld)).size() == QSize(12, 8), "the link's target was not replaced") +
                    Expect(stat(b.file(kOld).c_str(), &st) == 0 && (st.st_mode & 07777) == 0640,
                           "the replaced file lost its mode");
         }},
        {"a full file system names the system's reason and leaves nothing",
         [](const Workbench& b) {
             fs::create_directory(b.file("full"));
             if (mount("tmpfs", b.file("full").c_str(), "tmpfs", 0, "size=200k") != 0)
                 return false;
             g_Mounted = b.file("full");
             return true;
         },
         {"Tile", brick, "full/new.png", "512", "512", "2", "2", "16"}, Kind::Fails, {}, kParameterLine,
         Exactly("Quorvane: cannot save \"full/new.png\": No space left on device\n"), ""},

        // Threads refused as a process limit refuses them, and a capped address space.
        {"no thread to be had: one line before anything, the old file kept", nullptr,
         {"ToroidalStitch", brick, kOld, "256", "256"}, Kind::Fails, {}, Nothing(),
         Exactly("Quorvane: cannot start a thread for the image work: Resource temporarily unavailable\n"), "", {},
         Threads(0)},
        {"one thread: the stitch completes with the pixels of an unhindered run", nullptr,
         {"ToroidalStitch", brick, "o.png", "256", "256"}, Kind::Completes, {256, 256}, kProgress, Nothing(), "",
         [=](const Workbench& b) { return SameAsUnhindered({"ToroidalStitch", brick, "o.png", "256", "256"}, "o.png", b); },
         Threads(1)},
        {"five threads: the stitch completes with the pixels of an unhindered run", nullptr,
         {"ToroidalStitch", brick, "o.png", "256", "256"}, Kind::Completes, {256, 256}, kProgress, Nothing(), "",
         [=](const Workbench& b) { return SameAsUnhindered({"ToroidalStitch", brick, "o.png", "256", "256"}, "o.png", b); },
         Threads(5)},
        {"one thread: a Tile whose scaling and conversion use Qt's pool completes", nullptr,
         {"Tile", brick, "o.png", "400", "400", "1", "1", "16"}, Kind::Completes, {400, 400}, kParameterLine, Nothing(),
         "", {}, Threads(1)},
        // A 256 x 256 stitch has survived from 800 MB on one processor, from more on more.
        {"an address space just too small for the stitch: one line, the old file kept", nullptr,
         {"ToroidalStitch", brick, kOld, "256", "256"}, Kind::Fails, {}, Exactly("Stitching To Itself: 1\n"),
         Exactly("MVCImage: not enough memory to stitch the 256 x 256 image\n"), "", {}, AddressSpace(780), true},
        {"a 64 x 64 stitch in a small address space completes with the pixels of an unhindered run", nullptr,
         {"ToroidalStitch", brick, "o.png", "64", "64"}, Kind::Completes, {64, 64}, kProgress, Nothing(), "",
         [=](const Workbench& b) { return SameAsUnhindered({"ToroidalStitch", brick, "o.png", "64", "64"}, "o.png", b); },
         AddressSpace(SmallStitchMegabytes()), true},
        {"a 64 x 64 stitch under a cap that fits it only with serial drawing completes with the pixels of an "
         "unhindered run", nullptr,
         {"ToroidalStitch", brick, "o.png", "64", "64"}, Kind::Completes, {64, 64}, kProgress, Nothing(), "",
         [=](const Workbench& b) { return SameAsUnhindered({"ToroidalStitch", brick, "o.png", "64", "64"}, "o.png", b); },
         AddressSpace(kSerialStitchMegabytes), true},
        // Loading it has failed under every cap up to 150 MB.
        {"a texture whose image does not fit the address space: one line naming memory, the old file kept",
         LargeTexture, {"Tile", "large.png", kOld, "64", "64", "1", "1", "4"}, Kind::Fails, {}, Nothing(),
         Exactly("Quorvane: cannot read \"large.png\": not enough memory\n"), "", {}, AddressSpace(120), true},
        {"a Tile of 2048 x 2048 in 500 MB of address space completes", nullptr,
         {"Tile", brick, "o.png", "1024", "1024", "2", "2", "16"}, Kind::Completes, {2048, 2048}, kParameterLine,
         Nothing(), "", {}, AddressSpace(500), true},
        {"a Tile of 256 x 256 in 95,000 KB of address space completes, or its one line names memory", nullptr,
         {"Tile", brick, "o.png", "256", "256", "1", "1", "16"}, Kind::Either, {256, 256}, kParameterLine,
         NothingOrALineNaming("memory"), "", {}, {{}, 95000ULL << 10}, true},
        {"a thread setting of the user's own that threads cannot meet: the renderer's refusal, the old file kept",
         nullptr, {"ToroidalStitch", brick, kOld, "256", "256"}, Kind::Fails, {},
         Exactly("Stitching To Itself: 1\nStitching To Itself: 2\n"),
         Exactly("MVCImage: cannot create the 256 x 256 off-screen pixel buffer: the renderer's threads could not be "
                 "started: Resource temporarily unavailable\n"), "", {},
         [] { ChildSetting s = Threads(5); s.environment.emplace_back("LP_NUM_THREADS", "8"); return s; }()},
        {"a process limit as nobody: the stitch completes with the pixels of an unhindered run",
         [](const Workbench& b) { return AsNobodyWith(b, 5); },
         {"ToroidalStitch", brick, "o.png", "256", "256"}, Kind::Completes, {256, 256}, kProgress, Nothing(), "",
         [=](const Workbench& b) { return SameAsUnhindered({"ToroidalStitch", brick, "o.png", "256", "256"}, "o.png", b); }},
        {"a control group's pids.max: the stitch completes with the pixels of an unhindered run",
         [](const Workbench&) { return InGroupWith(5); },
         {"ToroidalStitch", brick, "o.png", "256", "256"}, Kind::Completes, {256, 256}, kProgress, Nothing(), "",
         [=](const Workbench& b) { return SameAsUnhindered({"ToroidalStitch", brick, "o.png", "256", "256"}, "o.png", b); }},
        {"a control group's pids.max that leaves no thread: the system's reason, the old file kept",
         [](const Workbench&) { return InGroupWith(0); }, TileTo(kOld), Kind::Fails, {}, Nothing(),
         Exactly("Quorvane: cannot start a thread for the image work: Resource temporarily unavailable\n"), ""},
        {"a process limit as nobody that leaves no thread: the system's reason, the old file kept",
         [](const Workbench& b) { return AsNobodyWith(b, 0); }, TileTo(kOld), Kind::Fails, {}, Nothing(),
         Exactly("Quorvane: cannot start a thread for the image work: Resource temporarily unavailable\n"), ""},
    };
    // clang-format on
    std::vector<std::string> skipped;
    for (const NodeCase& c : cases) {
        Workbench bench;
        if ((c.addressSpace && kAddressSanitizer) || (c.setUp && !c.setUp(bench))) {
            skipped.push_back(c.name);
            continue;
        }
        const std::string outFile = c.args[2];
        const FolderState before = CaptureFolder(bench.work());
        std::vector<std::string> command = g_RunWith;
        command.push_back(QUORVANE_BIN);
        command.insert(command.end(), c.args.begin(), c.args.end());
        const ChildResult run = RunChild(command[0], command, bench.work(), kTimeoutSeconds, c.setting);
        g_RunWith.clear();
        if (!g_Group.empty()) {
            EXPECT_EQ(rmdir(g_Group.c_str()), 0) << c.name;
            g_Group.clear();
        }
        const FolderState after = CaptureFolder(bench.work());
        const Verdict verdict = Judge(run, Prediction{c.expect, c.size}, bench.work(), outFile,
                                      c.args[0] == "ToroidalStitch", before, after);
        EXPECT_EQ(verdict.broken, "") << c.name;
        if (c.expect == Kind::Either && run.exitStatus == 0) {
            EXPECT_EQ(run.err, "") << c.name;
        } else {
            EXPECT_EQ(run.exitStatus, c.expect == Kind::Completes ? 0 : kOrderlyStopStatus) << c.name;
        }
        EXPECT_EQ(Mismatch(c.out, run.out, "standard output"), "") << c.name;
        EXPECT_EQ(Mismatch(c.err, run.err, "standard error"), "") << c.name;
        if (!c.outFileAfter.empty()) {
            EXPECT_EQ(after.count(outFile) ? after.at(outFile) : "<missing>", c.outFileAfter) << c.name;
        }
        if (c.check) {
            EXPECT_EQ(c.check(bench), "") << c.name;
        }
        if (!g_Mounted.empty()) {
            EXPECT_EQ(umount2(g_Mounted.c_str(), MNT_DETACH), 0) << c.name;
            g_Mounted.clear();
        }
    }
    if (!skipped.empty()) {
        std::string names;
        for (const std::string& name : skipped)
            names += "\n  " + name;
        // The other rows ran and count; the ones left out are named.
        std::cout << "[ LEFT OUT ] rows this machine or build cannot run (mount -t tmpfs, a run as nobody and "
                     "a control group of the test's own need root, an address-space cap leaves no room for "
                     "AddressSanitizer):"
                  << names << std::endl;
    }
}


// Under the tightest limits the libraries themselves may not load (the loader's
// own line, status 127) or the allocator may not start: either way one line and
// an orderly status, never a signal.
TEST(BadInput, ATinyAddressSpaceEndsInOneLineNeverInASignal)
{
    if (kAddressSanitizer)
        GTEST_SKIP() << "an address-space cap leaves no room for AddressSanitizer";
    for (unsigned long long megabytes = 60; megabytes <= 110; megabytes += 2) {
        ScratchDir dir;
        const ChildResult run =
            RunChild(QUORVANE_BIN, {QUORVANE_BIN, "Tile", EXAMPLES_DIR "/brick.png", "o.png", "64", "64", "2", "2", "4"},
                     dir.path(), kTimeoutSeconds, AddressSpace(megabytes));
        const std::string at = std::to_string(megabytes) + " MB";
        ASSERT_TRUE(run.exited) << at << ": signal " << run.signal << (run.timedOut ? " (timed out)" : "");
        if (run.exitStatus == 0)
            continue;
        EXPECT_TRUE(run.exitStatus == kOrderlyStopStatus || run.exitStatus == 127) << at << ": " << run.exitStatus;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << at << ": " << run.err;
        EXPECT_FALSE(FileExists(dir.file("o.png"))) << at;
    }
}

}  // namespace
