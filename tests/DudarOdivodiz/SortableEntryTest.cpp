/*
 * Checks that SortingFunction orders SortableEntry values by key alone with a strict less-than,
 * ignoring index and payload. It also checks that std::sort with it carries each entry's index and
 * payload along with its key.
 */
#include <gtest/gtest.h>

#include <CVLib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

TEST(SortableEntry, ComparesByKeyAloneAndStrictly)
{
    int a = 0, b = 0;
    // NaN compares false both ways, so neither entry is placed before the other.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        SortableEntry x, y;
        bool xBeforeY, yBeforeX;
    } cases[] = {
        {{1.0, 0, nullptr}, {2.0, 0, nullptr}, true, false},
        {{2.0, 0, nullptr}, {2.0, 0, nullptr}, false, false},
        {{2.0, 1, &a}, {2.0, 9, &b}, false, false},  // index and payload play no part
        {{nan, 0, nullptr}, {1.0, 0, nullptr}, false, false},
        {{nan, 0, nullptr}, {nan, 0, nullptr}, false, false},
        {{-std::numeric_limits<double>::infinity(), 0, nullptr}, {-1e308, 0, nullptr}, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SortingFunction(c.x, c.y), c.xBeforeY) << c.x.m_Value << " vs " << c.y.m_Value;
        EXPECT_EQ(SortingFunction(c.y, c.x), c.yBeforeX) << c.y.m_Value << " vs " << c.x.m_Value;
    }
}

TEST(SortableEntry, SortingKeepsEachIndexAndPayloadWithItsKey)
{
    int payload[4];
    std::vector<SortableEntry> entries = {
        {3.5, 0, &payload[0]}, {-1.0, 1, &payload[1]}, {2.0, 2, &payload[2]}, {0.0, 3, &payload[3]}};
    std::sort(entries.begin(), entries.end(), SortingFunction);
    // Keys -1.0, 0.0, 2.0, 3.5 belong to indices 1, 3, 2, 0, which gives this order.
    const int expected[4] = {1, 3, 2, 0};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(entries[static_cast<size_t>(k)].m_Index, expected[k]);
        EXPECT_EQ(entries[static_cast<size_t>(k)].m_pData, &payload[expected[k]]);
    }
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), SortingFunction));
}

}  // namespace
