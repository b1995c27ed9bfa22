#pragma once

// A window on the corner detector calls that CVLibRoutines::FindFeaturePnts
// makes, for tests and diagnostics. No observer is installed by default.
namespace FeatureDetectorProbe {

// What one detector call was given and what it found.
struct DetectorCall {
    double qualityLevel;
    int maxCorners;
    double minDistance;
    int blockSize;
    int cornersFound;
};

// Told of each detector call, after it returns.
using Observer = void (*)(const DetectorCall& call);

// Installs `observer` (null: none) and returns the one it replaces.
Observer SetObserver(Observer observer);

}  // namespace FeatureDetectorProbe
