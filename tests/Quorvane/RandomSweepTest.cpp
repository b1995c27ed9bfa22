// A seeded random sweep of command lines over both commands, mixing good and
// bad textures, numbers and outputs. Every run must keep the rule of
// OutcomeRule.h and end as the command line predicts; the counts are printed.
// The sweep is split into shards so that CTest can run them side by side.

#include "OutcomeRule.h"
#include "ToolFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kShards = 8;
constexpr int kCasesPerShard = 300;
// A tiny run takes well under a second even with sanitizers.
constexpr double kTimeoutSeconds = 60;

// Texts for the two sizes: pixels, fractions, and what atof makes of oddities.
// clang-format off
const std::vector<std::string> kSizeTexts = {
    "1", "0.5", "0.25", "1.5", "2", "3", "7", "12", "16", "20", "31", " 9", "9px", "0x10", "0", "-0",
    "-1", "-7", "-0.5", "", "abc", "nan", "-nan", "inf", "-inf", "1e400", "-1e400", "1e-300",
    "2147483647", "2147483648", "-2147483649", "3e9", "1e9", "99999999999999999999", "0.000001"};
// clang-format on

// Texts for the tile counts and the boundary: whole numbers as atoi reads them.
// clang-format off
const std::vector<std::string> kWholeTexts = {
    "1", "2", "3", "0", "-1", "-3", "5", "16", "0x10", "", "x", " 2", "2.9", "nan", "-0", "1e3",
    "2147483647", "2147483648", "-2147483648", "-2147483649", "99999999999999999999", "200000000",
    "1000000", "1000000000"};
// clang-format on

// No PPM: the image class writes PPM files of any size but reads none beyond
// 32767 pixels each way, so a tall output could not be checked.
const std::vector<std::string> kGoodOutputs = {"o.png", "o.jpg", "o.bmp", "o.PNG", Workbench::kOldOutput, "Mesh.png"};
const std::vector<std::string> kBadOutputs = {"o.xyz", "o", "", "nowhere/o.png", "outdir.png", "o.png/"};

// Most arguments are sound, so that most runs reach the commands' own work and
// a good share completes; the rest come from the lists of oddities above.
class Generator {
public:
    Generator(unsigned seed, std::vector<std::string> all, std::vector<std::string> loadable)
        : m_Random(seed), m_All(std::move(all)), m_Loadable(std::move(loadable))
    {
    }

    std::vector<std::string> Next()
    {
        const bool stitch = Chance(0.25);
        std::vector<std::string> args{stitch ? "ToroidalStitch" : "Tile"};
        if (Chance(0.03))
            args[0] = Pick({"tile", "Tile ", "Toroidal", ""});
        args.push_back(Chance(0.7) ? Pick(m_Loadable) : Pick(m_All));
        args.push_back(Chance(0.85) ? Pick(kGoodOutputs) : Pick(kBadOutputs));
        args.push_back(Size());
        args.push_back(Size());
        if (!stitch) {
            args.push_back(Chance(0.9) ? std::to_string(Between(1, 3)) : Pick(kWholeTexts));
            args.push_back(Chance(0.9) ? std::to_string(Between(1, 3)) : Pick(kWholeTexts));
            args.push_back(Chance(0.85) ? std::to_string(Between(-3, 8)) : Pick(kWholeTexts));
        }
        // Now and then one argument too few or too many.
        if (Chance(0.03))
            args.pop_back();
        else if (Chance(0.03))
            args.push_back("1");
        return args;
    }

private:
    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(m_Random) < p; }
    int Between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_Random); }
    std::string Pick(const std::vector<std::string>& from) { return from[size_t(Between(0, int(from.size()) - 1))]; }
    // Pixels, fractions, or an oddity.
    std::string Size()
    {
        if (Chance(0.12))
            return Pick(kSizeTexts);
        char text[32];
        if (Chance(0.3))
            std::snprintf(text, sizeof text, "%.3g", std::uniform_real_distribution<double>(0.05, 1)(m_Random));
        else
            std::snprintf(text, sizeof text, "%d", Between(1, 40));
        return text;
    }

    std::mt19937 m_Random;
    std::vector<std::string> m_All, m_Loadable;
};

struct Counts {
    int cases = 0, completed = 0, refused = 0, triangulation = 0, crashed = 0, hung = 0, broken = 0;
};

class RandomSweep : public ::testing::TestWithParam<int> {};

TEST_P(RandomSweep, EveryRunKeepsTheRule)
{
    Workbench bench;
    std::vector<std::string> loadable;
    for (const std::string& name : bench.textures)
        if (bench.LoadedSize(name).isValid())
            loadable.push_back(name);
    Generator generator(7919u * unsigned(GetParam() + 1), bench.textures, loadable);
    Counts counts;
    while (counts.cases < kCasesPerShard) {
        const std::vector<std::string> args = generator.Next();
        const Prediction expected = Predict(args, bench.LoadedSize(args[1]), bench.Writable(args[2]));
        if (expected.heavy)
            continue;  // a real job of gigabytes: slow, and up to the machine
        ++counts.cases;

        const FolderState before = CaptureFolder(bench.work());
        const ChildResult run = RunTool(args, bench.work(), kTimeoutSeconds);
        const Verdict verdict = Judge(run, expected, bench.work(), args[2], args[0] == "ToroidalStitch", before,
                                      CaptureFolder(bench.work()));
        bench.Restore(before);

        switch (verdict.ending) {
        case Ending::Completed:
            ++counts.completed;
            break;
        case Ending::Refused:
            ++counts.refused;
            break;
        case Ending::TriangulationStop:
            ++counts.triangulation;
            break;
        case Ending::Crashed:
            ++counts.crashed;
            break;
        case Ending::Hung:
            ++counts.hung;
            break;
        case Ending::Other:
            break;
        }
        if (!verdict.broken.empty()) {
            ++counts.broken;
            std::string line;
            for (const std::string& a : args)
                line += " '" + a + "'";
            ADD_FAILURE() << "Quorvane" << line << ": " << verdict.broken;
        }
    }
    std::printf("sweep shard %d: %d cases, %d exits 0, %d orderly stops or errors, %d triangulation stops, "
                "%d crashes, %d hangs, %d rule violations\n",
                GetParam(), counts.cases, counts.completed, counts.refused, counts.triangulation, counts.crashed,
                counts.hung, counts.broken);
    EXPECT_EQ(counts.crashed, 0);
    EXPECT_EQ(counts.hung, 0);
}

INSTANTIATE_TEST_SUITE_P(Shards, RandomSweep, ::testing::Range(0, kShards));

}  // namespace
