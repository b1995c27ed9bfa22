#pragma once

#include <cstdint>
#include <optional>

// A fixed seed for the Poisson-disk sampler that CVLibRoutines::FindFeaturePnts
// creates to extend a short list of corners, so that tests can repeat a run.
// Without one (the default) the sampler seeds itself from the wall clock.
namespace FeatureSamplerSeed {

// Seeds every sampler created from now on with `seed` (nullopt: the wall clock
// again) and returns the setting it replaces.
std::optional<std::uint32_t> Set(std::optional<std::uint32_t> seed);

}  // namespace FeatureSamplerSeed
