#pragma once

// A window on the corner detector calls that CVLibRoutines::FindFeaturePnts
// makes, for tests and diagnostics. No observer is installed by default.
namespace FeatureDetectorProbe {

// Told the quality level of each detector call and the number of corners found.
using Observer = void (*)(double qualityLevel, int cornersFound);

// Installs `observer` (null: none) and returns the one it replaces.
Observer SetObserver(Observer observer);

} // namespace FeatureDetectorProbe
