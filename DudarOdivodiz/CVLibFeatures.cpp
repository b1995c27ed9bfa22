#include "CVLib.h"

#include "DartThrowing.h"
#include "FeatureDetectorProbe.h"
#include "FeatureSamplerSeed.h"
#include "StopSites.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <iostream>

namespace {

FeatureDetectorProbe::Observer g_DetectorObserver = nullptr;
std::optional<std::uint32_t> g_SamplerSeed;

// The falling quality levels of the detector: 1.0, 0.95, ... while above 0.
constexpr double kFirstQuality = 1.0;
constexpr double kQualityStep = 0.05;
constexpr double kHarrisK = 0.04;

}  // namespace

FeatureDetectorProbe::Observer FeatureDetectorProbe::SetObserver(Observer observer)
{
    Observer previous = g_DetectorObserver;
    g_DetectorObserver = observer;
    return previous;
}

std::optional<std::uint32_t> FeatureSamplerSeed::Set(std::optional<std::uint32_t> seed)
{
    const std::optional<std::uint32_t> previous = g_SamplerSeed;
    g_SamplerSeed = seed;
    return previous;
}

void CVLibRoutines::FindFeaturePnts(QImage& image, int& numFeatures, std::vector<double>& vertices, double minDistance,
                                    bool extendWithPoisson)
{
    const int width = image.width();
    const int height = image.height();

    cv::Mat grey(height, width, CV_8UC1);
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            const double g = qGray(image.pixel(x, y));
            Require(g <= 255 && g >= 0, stopsites::kGreyOutOfRange);
            grey.at<uchar>(y, x) = static_cast<uchar>(g);
        }
    }

    // No room can be made for a negative count: it asks for nothing.
    const int requested = std::max(numFeatures, 0);
    // A spacing below 0, or one that is not a number, asks for no spacing at
    // all: the detector takes neither, and the block size must be a number.
    if (!(minDistance >= 0))
        minDistance = 0;
    // Beyond width + height any spacing leaves a single corner, as infinity
    // would; the detector cannot take such values (nor the int block size).
    minDistance = std::min(minDistance, double(width) + double(height));
    const int blockSize = static_cast<int>(std::max(minDistance / 2, 3.0));

    std::vector<cv::Point2f> corners;
    numFeatures = 0;
    double quality = kFirstQuality;
    while (quality > 0 && numFeatures < requested) {
        // Each level works on the whole image afresh; only the last result counts.
        corners.clear();
        cv::goodFeaturesToTrack(grey, corners, requested, quality, minDistance, cv::noArray(), blockSize, false,
                                kHarrisK);
        numFeatures = static_cast<int>(corners.size());
        if (g_DetectorObserver)
            g_DetectorObserver({quality, requested, minDistance, blockSize, numFeatures});
        quality = quality - kQualityStep;
    }

    if (numFeatures < requested && extendWithPoisson) {
        std::cout << "[WARNING] More points than features: " << numFeatures << " / " << requested;

        // The image maps onto the sampler's square [-1, 1]^2, x right and y down.
        const double hw = width / 2.0;
        const double hh = height / 2.0;
        DartThrowing sampler(static_cast<float>(minDistance / std::min(hw, hh)), true, requested, 10);
        if (g_SamplerSeed)
            sampler.seed(*g_SamplerSeed);
        for (int i = 0; i < numFeatures; ++i)
            sampler.addPoint(Vec2(static_cast<float>(corners[std::size_t(i)].x / hw - 1),
                                  static_cast<float>(corners[std::size_t(i)].y / hh - 1)));
        sampler.complete();
        for (const Vec2& p : sampler.points) {
            vertices.push_back((double(p.x) + 1) * hw);
            vertices.push_back((double(p.y) + 1) * hh);
        }

        std::cout << ". Extended to=" << sampler.points.size() << " / " << requested << std::endl;
    } else {
        for (int i = 0; i < numFeatures; ++i) {
            vertices.push_back(double(corners[std::size_t(i)].x));
            vertices.push_back(double(corners[std::size_t(i)].y));
        }
    }
}
