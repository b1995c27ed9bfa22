#include "ToolFixture.h"

#include <OrderlyStop.h>

#include <gtest/gtest.h>

namespace {

// The worked example: a 512 x 256 texture, target 256 x 256, boundary 16. The
// tile is 256 x 128; the larger scaling is 272 x 136, so the column margin is
// 16 and the row margin 8.
class TileExample : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(texture.save(QString::fromStdString(dir.file("t.png")))); }

    QImage Run(const std::string& tilesX, const std::string& tilesY, const std::string& boundary)
    {
        const ChildResult r = RunTool({"Tile", "t.png", "o.png", "256", "256", tilesX, tilesY, boundary}, dir.path());
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.out, "Tiling Texture: t.png Scale=[256, 256], numTiles=[" + tilesX + ", " + tilesY +
                             "], boundary=" + boundary + "\n");
        return LoadImage(dir.file("o.png"));
    }

    ScratchDir dir;
    QImage texture = PatternTexture(512, 256);
    QImage scaled = texture.scaled(256, 256, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage larger = texture.scaled(272, 272, Qt::KeepAspectRatio, Qt::SmoothTransformation);
};

QRgb Blend(QRgb own, QRgb other, double t)
{
    return qRgb(int(qRed(own) * t + qRed(other) * (1 - t)), int(qGreen(own) * t + qGreen(other) * (1 - t)),
                int(qBlue(own) * t + qBlue(other) * (1 - t)));
}

TEST_F(TileExample, CrossFadesRowsThenColumnsWithTheLargerScaling)
{
    ASSERT_EQ(scaled.size(), QSize(256, 128));
    ASSERT_EQ(larger.size(), QSize(272, 136));
    const QImage tile = Run("1", "1", "16");
    ASSERT_EQ(tile.size(), QSize(256, 128));

    for (int y = 0; y < 128; ++y)  // column 0 continues the tile's right edge (t = 0)
        EXPECT_EQ(tile.pixel(0, y), larger.pixel(256, y)) << y;
    for (int x = 16; x < 256; ++x)  // beyond the column margin row 0 continues the bottom edge
        EXPECT_EQ(tile.pixel(x, 0), larger.pixel(x, 128)) << x;
    for (int y = 8; y < 128; ++y)  // outside both margins the tile is the larger scaling's own part
        for (int x = 16; x < 256; ++x)
            ASSERT_EQ(tile.pixel(x, y), larger.pixel(x, y)) << x << "," << y;

    // Inside the margins: rows first (t = y / 8), then columns (t = x / 16) over the faded rows.
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 16; ++x) {
            const QRgb own = y < 8 ? Blend(larger.pixel(x, y), larger.pixel(x, 128 + y), y / 8.0) : larger.pixel(x, y);
            ASSERT_EQ(tile.pixel(x, y), Blend(own, larger.pixel(256 + x, y), x / 16.0)) << x << "," << y;
        }
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(tile.pixel(100, y), Blend(larger.pixel(100, y), larger.pixel(100, 128 + y), y / 8.0)) << y;
}

TEST_F(TileExample, RepeatsTheSameTileInEveryBlock)
{
    const QImage single = Run("1", "1", "16");
    const QImage tiled = Run("3", "2", "16");
    ASSERT_EQ(tiled.size(), QSize(3 * 256, 2 * 128));
    for (int y = 0; y < tiled.height(); ++y)
        for (int x = 0; x < tiled.width(); ++x)
            ASSERT_EQ(tiled.pixel(x, y), single.pixel(x % 256, y % 128)) << x << "," << y;
}

TEST_F(TileExample, NoBoundaryRepeatsThePlainScaledTexture)
{
    const QImage tiled = Run("2", "2", "0");
    ASSERT_EQ(tiled.size(), QSize(512, 256));
    for (int y = 0; y < tiled.height(); ++y)
        for (int x = 0; x < tiled.width(); ++x)
            ASSERT_EQ(tiled.pixel(x, y), scaled.pixel(x % 256, y % 128)) << x << "," << y;
}

// A negative boundary is taken as none: the copy a tile is cut from cannot be
// smaller than the tile.
TEST_F(TileExample, NegativeBoundaryActsAsNone)
{
    Run("2", "1", "0");
    const std::string none = ReadFileBytes(dir.file("o.png"));
    Run("2", "1", "-40");
    EXPECT_EQ(ReadFileBytes(dir.file("o.png")), none);
}

// A very flat texture: the larger scaling grows by a whole pixel only across,
// so only columns are blended.
TEST(Tile, FlatTextureBlendsOnlyColumns)
{
    ScratchDir dir;
    const QImage texture = PatternTexture(400, 4);
    ASSERT_TRUE(texture.save(QString::fromStdString(dir.file("flat.png"))));
    const ChildResult r = RunTool({"Tile", "flat.png", "o.png", "1", "1", "1", "1", "2"}, dir.path());
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const QImage larger = texture.scaled(402, 6, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    ASSERT_EQ(larger.size(), QSize(402, 4));
    const QImage tile = LoadImage(dir.file("o.png"));
    ASSERT_EQ(tile.size(), QSize(400, 4));
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(tile.pixel(0, y), larger.pixel(400, y));
        EXPECT_EQ(tile.pixel(1, y), Blend(larger.pixel(1, y), larger.pixel(401, y), 0.5));
        for (int x = 2; x < 400; ++x)
            ASSERT_EQ(tile.pixel(x, y), larger.pixel(x, y));
    }
}

// For Tile the first scaling is only sized, not computed: its failures still
// come where the computed one's came, before the argument count and the command
// word are looked at and before the parameter line; sizes are checked height first.
TEST(Tile, FailuresComeInTheirOrder)
{
    ScratchDir dir;
    ASSERT_TRUE(PatternTexture(24, 16).save(QString::fromStdString(dir.file("t.png"))));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out, err;
    };
    // 24 x 16 into 1e9 x 1e9: wider than any image can be, refused without allocating.
    const std::string noMemory =
        "Quorvane: cannot scale the texture to 1000000000 x 666666666 pixels: not enough memory\n";
    // clang-format off
    const std::vector<Case> cases = {
        {"a first scaling no image can have", {"Tile", "t.png", "o.png", "1e9", "1e9", "1", "1", "0"}, "", noMemory},
        {"the same with too few arguments", {"Tile", "t.png", "o.png", "1e9", "1e9"}, "", noMemory},
        {"the same with another word", {"Tiles", "t.png", "o.png", "1e9", "1e9", "1", "1", "0"}, "", noMemory},
        {"two sizes that are no number", {"Tile", "t.png", "o.png", "nan", "nan", "1", "1", "0"}, "",
         "Quorvane: invalid newHeight nan: not a finite number within the int range\n"},
        {"two larger sizes beyond int", {"Tile", "t.png", "o.png", "2147483000", "10", "1", "1", "2147483647"},
         "Tiling Texture: t.png Scale=[2.14748e+09, 10], numTiles=[1, 1], boundary=2147483647\n",
         "Quorvane: invalid height 2.14748e+09: not a finite number within the int range\n"},
        {"an output name holding %1", {"Tile", "t.png", "%1.png", "12", "12", "0", "1", "0"},
         "Tiling Texture: t.png Scale=[12, 12], numTiles=[0, 1], boundary=0\n",
         "Quorvane: cannot save \"%1.png\": the image would have no pixels (0 x 8)\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const ChildResult r = RunTool(c.args, dir.path());
        EXPECT_TRUE(r.exited) << c.name;
        EXPECT_EQ(r.exitStatus, kOrderlyStopStatus) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_FALSE(FileExists(dir.file(c.args[2]))) << c.name;
    }
}

}  // namespace
