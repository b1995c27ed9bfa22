// The command line's good roads: target sizes and texture formats. Wrong
// command lines and bad input of every kind are the table of BadInputTest.cpp.
#include "ToolFixture.h"

#include <OrderlyStop.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(PatternTexture(512, 256).save(QString::fromStdString(texture))); }

    ScratchDir dir;
    std::string texture = dir.file("t.png");
};

struct SizeCase {
    int texWidth, texHeight;
    const char *newWidth, *newHeight;
    const char* scaleText;  // as the parameter line prints it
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
            EXPECT_EQ(r.exitStatus, kOrderlyStopStatus) << c.newWidth;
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

}  // namespace
