#include "ToolFixture.h"

#include <gtest/gtest.h>

#include <QImageWriter>

#include <filesystem>
#include <fstream>

namespace {

constexpr int kStopStatus = 3;

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(PatternTexture(512, 256).save(QString::fromStdString(texture)));
    }

    ScratchDir dir;
    std::string texture = dir.file("t.png");
};

TEST_F(CommandLine, NoArgumentsPrintsUsageThenStops)
{
    const ChildResult r = RunTool({}, dir.path());
    const std::string bin = QUORVANE_BIN;
    EXPECT_EQ(r.out, "Usage: " + bin + " Tile textureFile outFile newWidth newHeight numXTiles numYTiles boundarySize\n" +
                         "\tor " + bin + " ToroidalStitch textureFile outFile newWidth newHeight\n");
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitStatus, kStopStatus);
    EXPECT_EQ(r.err, StopReport(20, "argc>=6"));
}

struct StopCase {
    const char* name;
    std::vector<std::string> args; // "TEX" stands for the valid texture
    int line;
    const char* condition;
};

TEST_F(CommandLine, EveryWrongCommandLineEndsInItsStop)
{
    const std::vector<StopCase> cases = {
        {"one argument", {"Tile"}, 20, "argc>=6"},
        {"four arguments", {"Tile", "TEX", "o.png", "10"}, 20, "argc>=6"},
        {"missing texture and wrong word", {"Nope", "missing.png", "o.png", "10", "10"}, 25,
         "tileableImage.width()>0 && tileableImage.height()>0"},
        {"lone dash names the data folder", {"Tile", "-", "o.png", "10", "10", "1", "1", "0"}, 25,
         "tileableImage.width()>0 && tileableImage.height()>0"},
        {"a file that is no image", {"Tile", "notimage.png", "o.png", "10", "10", "1", "1", "0"}, 25,
         "tileableImage.width()>0 && tileableImage.height()>0"},
        {"Tile with five", {"Tile", "TEX", "o.png", "10", "10"}, 41, "argc==9"},
        {"Tile with seven", {"Tile", "TEX", "o.png", "10", "10", "1", "1"}, 41, "argc==9"},
        {"Tile with nine", {"Tile", "TEX", "o.png", "10", "10", "1", "1", "0", "x"}, 41, "argc==9"},
        {"ToroidalStitch with six", {"ToroidalStitch", "TEX", "o.png", "10", "10", "1"}, 114, "argc==6"},
        {"wrong case", {"tile", "TEX", "o.png", "10", "10", "1", "1", "0"}, 120, "false"},
        {"trailing blank", {"Tile ", "TEX", "o.png", "10", "10", "1", "1", "0"}, 120, "false"},
    };
    std::ofstream(dir.file("notimage.png")) << "not an image";
    for (const StopCase& c : cases) {
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a == "TEX")
                a = texture;
        const ChildResult r = RunTool(args, dir.path());
        EXPECT_TRUE(r.exited) << c.name;
        EXPECT_EQ(r.exitStatus, kStopStatus) << c.name;
        EXPECT_EQ(r.err, StopReport(c.line, c.condition)) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_FALSE(FileExists(dir.file("o.png"))) << c.name;
    }
}

TEST_F(CommandLine, LeadingDashNamesAFileInTheDataFolder)
{
    std::filesystem::create_directories(dir.file("data"));
    std::filesystem::create_directories(dir.file("a/b/c"));
    std::filesystem::copy_file(texture, dir.file("data/tex.png"));
    const ChildResult r = RunTool({"Tile", "-tex.png", "o.png", "1", "1", "1", "1", "0"}, dir.file("a/b/c"));
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "Tiling Texture: ../../../data/tex.png Scale=[512, 256], numTiles=[1, 1], boundary=0\n");
    EXPECT_EQ(LoadImage(dir.file("a/b/c/o.png")).size(), QSize(512, 256));
}

struct SizeCase {
    int texWidth, texHeight;
    const char *newWidth, *newHeight;
    const char* scaleText; // as the parameter line prints it
    QSize expected;
};

// Fractions, pixels and the kept aspect ratio, read off the parameter line and
// the size of a single tile with no boundary.
TEST_F(CommandLine, TargetSizeFollowsFractionsAndAspectRatio)
{
    const std::vector<SizeCase> cases = {
        {512, 256, "300", "300", "Scale=[300, 300]", {300, 150}},
        {512, 256, "1", "1", "Scale=[512, 256]", {512, 256}},
        {511, 300, "0.5", "1", "Scale=[255.5, 300]", QSize(511, 300).scaled(255, 300, Qt::KeepAspectRatio)},
        // one pixel across; what the scaling makes of the zero-high fit is the image class's choice
        {512, 256, "1.5", "1", "Scale=[1.5, 256]",
         PatternTexture(512, 256).scaled(1, 256, Qt::KeepAspectRatio, Qt::SmoothTransformation).size()},
        {512, 256, "1500000", "0.25", "Scale=[1.5e+06, 64]", {128, 64}},
        {512, 256, "123.4567", "1", "Scale=[123.457, 256]", {123, 61}},
        {512, 256, "  64abc", "0x40", "Scale=[64, 64]", {64, 32}},
    };
    for (const SizeCase& c : cases) {
        ASSERT_TRUE(PatternTexture(c.texWidth, c.texHeight).save(QString::fromStdString(texture)));
        std::filesystem::remove(dir.file("o.png"));
        const ChildResult r = RunTool({"Tile", texture, "o.png", c.newWidth, c.newHeight, "1", "1", "0"}, dir.path());
        const std::string line = "Tiling Texture: " + texture + " " + c.scaleText + ", numTiles=[1, 1], boundary=0\n";
        EXPECT_EQ(r.out, line) << c.newWidth;
        if (c.expected.width() > 0 && c.expected.height() > 0) {
            EXPECT_EQ(r.exitStatus, 0) << c.newWidth << r.err;
            EXPECT_EQ(LoadImage(dir.file("o.png")).size(), c.expected) << c.newWidth;
        } else {
            EXPECT_EQ(r.exitStatus, kStopStatus) << c.newWidth;
            EXPECT_FALSE(FileExists(dir.file("o.png")));
        }
    }
}

// Palette, grey, alpha and JPEG textures are read as 32-bit pixels: with no
// boundary and the loaded size the output is the texture itself.
TEST_F(CommandLine, RealFormatsKeepTheirColours)
{
    QImage colours = PatternTexture(64, 48);
    struct Format {
        const char* file;
        QImage image;
    };
    QImage rgba = colours.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < rgba.height(); ++y)
        for (int x = 0; x < rgba.width(); ++x)
            rgba.setPixel(x, y, (rgba.pixel(x, y) & 0x00ffffffu) | 0xff000000u);
    const std::vector<Format> formats = {
        {"palette.png", colours.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither)},
        {"grey.png", colours.convertToFormat(QImage::Format_Grayscale8)},
        {"rgba.png", rgba},
        {"photo.jpg", colours},
    };
    for (const Format& f : formats) {
        ASSERT_TRUE(f.image.save(QString::fromStdString(dir.file(f.file))));
        const QImage loaded = LoadImage(dir.file(f.file)).convertToFormat(QImage::Format_RGB32);
        const ChildResult r = RunTool({"Tile", f.file, "o.png", "1", "1", "2", "1", "0"}, dir.path());
        ASSERT_EQ(r.exitStatus, 0) << f.file << r.err;
        const QImage out = LoadImage(dir.file("o.png"));
        ASSERT_EQ(out.size(), QSize(128, 48)) << f.file;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 128; ++x)
                ASSERT_EQ(out.pixel(x, y), loaded.pixel(x % 64, y)) << f.file << " at " << x << "," << y;
    }
}

struct FailCase {
    const char* name;
    std::vector<std::string> args; // after "Tile TEX"
    bool printsParameterLine;
};

// Whenever outFile is not written the run says why on one line and fails; an
// existing file at that path stays byte-identical.
TEST_F(CommandLine, OutputThatCannotBeWrittenFailsAndKeepsTheOldFile)
{
    std::filesystem::create_directories(dir.file("taken.png"));
    const std::vector<FailCase> cases = {
        {"folder that does not exist", {"nowhere/o.png", "64", "64", "1", "1", "0"}, true},
        {"path is a directory", {"taken.png", "64", "64", "1", "1", "0"}, true},
        {"suffix no writer knows", {"o.xyz", "64", "64", "1", "1", "0"}, true},
        {"no suffix", {"o", "64", "64", "1", "1", "0"}, true},
        {"zero tiles across", {"o.png", "64", "64", "0", "1", "0"}, true},
        {"negative tiles down", {"o.png", "64", "64", "1", "-2", "0"}, true},
        {"tile count that is no number", {"o.png", "64", "64", "x", "1", "0"}, true},
        {"target width of zero", {"o.png", "0", "64", "1", "1", "0"}, true},
        {"negative target", {"o.png", "-5", "64", "1", "1", "0"}, true},
        {"output wider than any image", {"o.png", "64", "64", "99999999999", "1", "0"}, true},
        {"target that is no number", {"o.png", "nan", "64", "1", "1", "0"}, false},
        {"infinite target", {"o.png", "inf", "64", "1", "1", "0"}, false},
        {"target beyond double", {"o.png", "64", "1e400", "1", "1", "0"}, false},
        {"target beyond int", {"o.png", "3e9", "64", "1", "1", "0"}, false},
    };
    const std::string old = "previous contents";
    for (const FailCase& c : cases) {
        const std::string out = c.args[0];
        if (out != "taken.png" && out.find('/') == std::string::npos)
            std::ofstream(dir.file(out)) << old;
        std::vector<std::string> args{"Tile", texture};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ChildResult r = RunTool(args, dir.path());
        EXPECT_TRUE(r.exited) << c.name;
        EXPECT_NE(r.exitStatus, 0) << c.name;
        EXPECT_EQ(r.out.rfind("Tiling Texture: ", 0) == 0, c.printsParameterLine) << c.name << ": " << r.out;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        EXPECT_EQ(r.err.rfind("Quorvane: ", 0), 0u) << c.name << ": " << r.err;
        if (c.printsParameterLine) {
            EXPECT_NE(r.err.find(out), std::string::npos) << c.name << ": " << r.err;
        }
        if (out != "taken.png" && out.find('/') == std::string::npos) {
            EXPECT_EQ(ReadFileBytes(dir.file(out)), old) << c.name;
        }
        EXPECT_FALSE(FileExists(dir.file("nowhere")));
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().find(".png."), std::string::npos)
                << c.name << ": temporary file left behind: " << entry.path();
    }
}

TEST_F(CommandLine, NamesWithSpacesAndNonAsciiCharacters)
{
    const std::string name = dir.file("brïck wall ü.png");
    std::filesystem::copy_file(texture, name);
    const ChildResult r = RunTool({"Tile", name, "tuile à.png", "32", "32", "1", "1", "0"}, dir.path());
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "Tiling Texture: " + name + " Scale=[32, 32], numTiles=[1, 1], boundary=0\n");
    EXPECT_EQ(LoadImage(dir.file("tuile à.png")).size(), QSize(32, 16));
}

} // namespace
