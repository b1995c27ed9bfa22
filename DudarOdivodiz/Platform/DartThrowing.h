#pragma once

#include <cstdint>
#include <random>
#include <vector>

// A small Poisson-disk sampler on the square [-1, 1] x [-1, 1]: points are kept
// at least two radii apart. With a tiled domain, distances wrap around across
// opposite edges of the square, so the point set repeats seamlessly.

// A point of the sampling square.
struct Vec2 {
    Vec2() = default;
    Vec2(float px, float py) : x(px), y(py) {}
    float x = 0.0f;
    float y = 0.0f;
};

// The point list shared by the samplers, with its random generator.
class PDSampler {
public:
    // radius: half the smallest allowed spacing; isTiled: distances wrap around.
    // The generator is seeded from the wall clock.
    PDSampler(float radius, bool isTiled);

    // Appends pt to the point list as it is, with no spacing test.
    void addPoint(const Vec2& pt);
    // Restarts the random generator from a seed of the caller's (repeatable runs).
    void seed(std::uint32_t value);

    // Distance between a and b, measured across the wrap-around when tiled.
    float distance(const Vec2& a, const Vec2& b) const;

    std::vector<Vec2> points;

protected:
    // A uniformly distributed point of the square.
    Vec2 randomPoint();

    float m_Radius;
    bool m_IsTiled;

private:
    std::mt19937 m_Generator;
    std::uniform_real_distribution<float> m_Coordinate;
};

// Dart throwing: random points are accepted when no point of the list lies
// closer than two radii; sampling ends after a run of consecutive rejections
// as long as max(minMaxThrows, multiplier * number of points).
class DartThrowing : public PDSampler {
public:
    DartThrowing(float radius, bool isTiled, int minMaxThrows, int multiplier);

    // Throws darts until the run of rejections is long enough (see above), or
    // until the list holds kMaxPoints points (a radius of 0 or less rejects nothing).
    void complete();

    static constexpr std::size_t kMaxPoints = std::size_t(1) << 20;

private:
    int m_MinMaxThrows;
    int m_Multiplier;
};
