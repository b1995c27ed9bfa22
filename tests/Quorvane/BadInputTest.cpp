// Bad input of every kind: each run keeps the rule of OutcomeRule.h, and ends
// the way the table says.

#include "OutcomeRule.h"
#include "ToolFixture.h"

#include <gtest/gtest.h>

#include <QImageReader>

#include <string>
#include <vector>

namespace {

using Kind = Prediction::Kind;

struct Case {
    const char* name;
    std::vector<std::string> args; // after the program name; outFile is args[2]
    Kind expect;
    QSize size; // of outFile when the run completes
};

// Every child gets this long; the slowest case (one real stitch) takes about a
// second in a Release build and well under a minute with sanitizers.
constexpr double kTimeoutSeconds = 120;

void RunCases(const Workbench& bench, const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        const Prediction expected{c.expect, c.size};
        // The sweep trusts the same reading of the command line: keep it honest.
        if (c.expect != Kind::Either) {
            EXPECT_EQ(Predict(c.args, bench.LoadedSize(c.args[1]), bench.Writable(c.args[2])).kind, c.expect)
                << c.name;
        }

        const FolderState before = CaptureFolder(bench.work());
        const ChildResult run = RunTool(c.args, bench.work(), kTimeoutSeconds);
        const Verdict verdict = Judge(run, expected, bench.work(), c.args[2], c.args[0] == "ToroidalStitch",
                                      before, CaptureFolder(bench.work()));
        EXPECT_EQ(verdict.broken, "") << c.name;
        bench.Restore(before);
    }
}

// Most failing cases write to an existing image, which must stay byte-identical.
const std::string kOld = Workbench::kOldOutput;

TEST(BadInput, TextureFiles)
{
    Workbench bench;
    // The header alone claims the size: it must pass the reader's first look.
    ASSERT_EQ(QImageReader(QString::fromStdString(bench.file("huge.png"))).size(), QSize(60000, 60000));
    std::vector<Case> cases = {
        {"empty file", {"Tile", "empty.png", kOld, "12", "12", "1", "1", "2"}, Kind::Fails, {}},
        {"random bytes", {"Tile", "noise.png", kOld, "12", "12", "1", "1", "2"}, Kind::Fails, {}},
        {"random bytes behind a PNG signature", {"Tile", "noise-png.png", kOld, "12", "12", "1", "1", "2"},
         Kind::Fails, {}},
        {"random bytes behind a JPEG marker", {"Tile", "noise-jpeg.jpg", kOld, "12", "12", "1", "1", "2"},
         Kind::Fails, {}},
        {"PNG header claiming 60000 x 60000", {"Tile", "huge.png", kOld, "12", "12", "1", "1", "2"}, Kind::Fails, {}},
        {"PNG header claiming 60000 x 60000, stitched", {"ToroidalStitch", "huge.png", kOld, "12", "12"},
         Kind::Fails, {}},
        {"a folder", {"Tile", "folder.png", kOld, "12", "12", "1", "1", "2"}, Kind::Fails, {}},
        {"a name that does not exist", {"Tile", "missing.png", kOld, "12", "12", "1", "1", "2"}, Kind::Fails, {}},
        {"missing in the data folder", {"ToroidalStitch", "-missing.png", kOld, "12", "12"}, Kind::Fails, {}},
        {"empty name", {"Tile", "", kOld, "12", "12", "1", "1", "2"}, Kind::Fails, {}},
        {"spaces and non-ASCII characters", {"Tile", "brïck wall ü.png", "tuile à é.png", "12", "12", "2", "1", "2"},
         Kind::Completes, {24, 8}},
        {"found in the data folder", {"Tile", "-tex.png", "o.png", "12", "12", "1", "1", "2"}, Kind::Completes,
         {12, 8}},
        {"cut PNG stitched", {"ToroidalStitch", "cut60.png", kOld, "12", "12"}, Kind::Fails, {}},
    };
    // Cut short anywhere: the run fails, or (when the decoder makes do with what
    // it has, as JPEG does) completes with a whole image.
    for (const std::string& name : bench.textures)
        if (name.rfind("cut", 0) == 0)
            cases.push_back({"cut file", {"Tile", name, kOld, "12", "12", "1", "1", "2"}, Kind::Either, {12, 8}});
    for (Case& c : cases)
        if (c.expect == Kind::Either)
            c.name = c.args[1].c_str();
    RunCases(bench, cases);
}

TEST(BadInput, NumberArguments)
{
    Workbench bench;
    auto tile = [](std::string w, std::string h, std::string x, std::string y, std::string b) {
        return std::vector<std::string>{"Tile", "tex.png", kOld, w, h, x, y, b};
    };
    auto stitch = [](std::string w, std::string h) {
        return std::vector<std::string>{"ToroidalStitch", "tex.png", kOld, w, h};
    };
    // tex.png is 24 x 16: a target of 12 x 12 gives a tile of 12 x 8.
    const std::vector<Case> cases = {
        {"empty sizes", tile("", "", "1", "1", "0"), Kind::Fails, {}},
        {"empty sizes, stitched", stitch("", ""), Kind::TriangulationStop, {}},
        {"nan", tile("nan", "12", "1", "1", "0"), Kind::Fails, {}},
        {"nan, stitched", stitch("12", "nan"), Kind::Fails, {}},
        {"inf", tile("inf", "12", "1", "1", "0"), Kind::Fails, {}},
        {"-inf", tile("12", "-inf", "1", "1", "0"), Kind::Fails, {}},
        {"1e400", tile("1e400", "12", "1", "1", "0"), Kind::Fails, {}},
        {"-1e400, stitched", stitch("-1e400", "12"), Kind::Fails, {}},
        {"-0", tile("-0", "12", "1", "1", "0"), Kind::Fails, {}},
        {"-0, stitched", stitch("12", "-0"), Kind::TriangulationStop, {}},
        {"0x10 as a size is sixteen", tile("0x10", "0x10", "1", "1", "0x10"), Kind::Completes, {16, 10}},
        {"0x10 as a tile count is zero", tile("12", "12", "0x10", "1", "0"), Kind::Fails, {}},
        {"tiny fraction", tile("1e-300", "12", "1", "1", "0"), Kind::Fails, {}},
        {"negative size", tile("-5", "12", "1", "1", "0"), Kind::Fails, {}},
        {"negative size, stitched", stitch("12", "-0.5"), Kind::TriangulationStop, {}},
        {"largest int width, fitted by height", tile("2147483647", "8", "1", "1", "0"), Kind::Completes, {12, 8}},
        {"largest int width plus the boundary", tile("2147483647", "8", "1", "1", "2"), Kind::Fails, {}},
        {"width beyond int", tile("2147483648", "12", "1", "1", "0"), Kind::Fails, {}},
        {"width beyond int, stitched", stitch("12", "3e9"), Kind::Fails, {}},
        {"a size no image can have", tile("1e9", "1e9", "1", "1", "0"), Kind::Fails, {}},
        {"a size no image can have, stitched", stitch("1e9", "1e9"), Kind::Fails, {}},
        {"huge tile count", tile("12", "12", "99999999999999999999", "1", "0"), Kind::Fails, {}},
        {"tile count just beyond int", tile("12", "12", "1", "2147483648", "0"), Kind::Fails, {}},
        {"hugely negative tile count", tile("12", "12", "-99999999999999999999", "1", "0"), Kind::Fails, {}},
        {"tile count times width beyond int", tile("12", "12", "200000000", "1", "0"), Kind::Fails, {}},
        {"tile counts beyond memory", tile("12", "12", "1000000", "1000000", "0"), Kind::Fails, {}},
        {"empty tile count", tile("12", "12", "1", "", "0"), Kind::Fails, {}},
        {"huge boundary", tile("12", "12", "1", "1", "99999999999999999999"), Kind::Fails, {}},
        {"boundary of a billion", tile("12", "12", "1", "1", "1000000000"), Kind::Fails, {}},
        {"boundary beyond memory", tile("12", "12", "1", "1", "1000000"), Kind::Fails, {}},
        {"hugely negative boundary is none", tile("12", "12", "1", "1", "-99999999999999999999"), Kind::Completes,
         {12, 8}},
        {"negative boundary is none", tile("12", "12", "2", "3", "-16"), Kind::Completes, {24, 24}},
        {"empty boundary is none", tile("12", "12", "1", "1", ""), Kind::Completes, {12, 8}},
        {"nan boundary is none", tile("12", "12", "1", "1", "nan"), Kind::Completes, {12, 8}},
        {"leading blanks and trailing text", tile(" 12px", "\t12", " 2", "1x", "3 "), Kind::Completes, {24, 8}},
        {"margins wider than the tile", {"Tile", "dot.png", "o.png", "9", "5", "2", "3", "7"}, Kind::Completes,
         {10, 15}},
        {"one pixel high", tile("24", "1.5", "1", "1", "4"), Kind::Completes, {1, 1}},
        {"one pixel, stitched", stitch("1.5", "1.5"), Kind::TriangulationStop, {}},
    };
    RunCases(bench, cases);
}

TEST(BadInput, Outputs)
{
    Workbench bench;
    auto tile = [](std::string out) { return std::vector<std::string>{"Tile", "tex.png", out, "12", "12", "1", "1", "2"}; };
    auto stitch = [](std::string out) { return std::vector<std::string>{"ToroidalStitch", "tex.png", out, "12", "12"}; };
    const std::vector<Case> cases = {
        {"folder that does not exist", tile("nowhere/o.png"), Kind::Fails, {}},
        {"folder that does not exist, stitched", stitch("nowhere/o.png"), Kind::Fails, {}},
        {"path that is a folder", tile("outdir.png"), Kind::Fails, {}},
        {"suffix no writer knows", tile("o.xyz"), Kind::Fails, {}},
        {"suffix no writer knows, stitched", stitch("o.xyz"), Kind::Fails, {}},
        {"no name at all", tile(""), Kind::Fails, {}},
        {"existing file replaced", tile(kOld), Kind::Completes, {12, 8}},
        {"existing file replaced, stitched", stitch(kOld), Kind::Completes, {12, 8}},
        {"upper-case suffix", tile("o.PNG"), Kind::Completes, {12, 8}},
        {"existing file kept when the tile has no pixels",
         {"Tile", "tex.png", kOld, "12", "12", "0", "1", "2"}, Kind::Fails, {}},
        {"existing file kept when the stitch cannot triangulate", {"ToroidalStitch", "dot.png", kOld, "1", "1"},
         Kind::TriangulationStop, {}},
    };
    RunCases(bench, cases);
}

// One stitch of the full-size weights (a texture of at least 251 x 251), whose
// result must still be whole and of the scaled size.
TEST(BadInput, FullSizeStitchIntoAnExistingFile)
{
    Workbench bench;
    const std::string brick = EXAMPLES_DIR "/brick.png";
    RunCases(bench, {{"sample texture", {"ToroidalStitch", brick, kOld, "256", "1"}, Kind::Completes, {256, 256}}});
}

} // namespace
