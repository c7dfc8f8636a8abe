// The fast mode's threads: started on first use only when a cloud is worth sharing, stopped
// with the filter, and without influence on the results.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "particle_filter.hpp"

using namespace libtrq::localization;
using libtrq::foundation::Pose;

namespace {

/// Threads of this process now (Linux lists them under /proc/self/task).
std::ptrdiff_t processThreads() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return std::distance(begin(tasks), end(tasks));
}

LocalizationConfig fastConfig(int particles, int threads) {
  LocalizationConfig config;
  config.particle_count = particles;
  config.fast_mode = true;
  config.fast_mode_threads = threads;
  config.rng_seed = 17;
  return config;
}

/// A few predictions and observations, enough to resample and redraw.
void drive(ParticleFilter& filter) {
  filter.seedCloud(Pose{1.0F, 1.0F, 0.0F, 0.5F}, 0.05, 0.05, 0.1);
  for (int step = 0; step < 4; ++step) {
    filter.predict(Pose{0.01F, 0.002F, 0.0F, 0.03F});
    filter.applyObservation(Observation{Pose{1.0F + 0.01F * static_cast<float>(step), 1.0F, 0.0F, 0.5F},
                                        {0.02, 0.02, 0.05}, {}});
  }
}

struct ThreadCase {
  int particles;
  int threads;
  std::ptrdiff_t started;  // threads the filter keeps once it has worked
};

// Three blocks of 4096 particles run on the caller; a fourth (even of one particle) is worth the pool.

TEST(FastModeThreads, StartedOnFirstUseOnlyForCloudsWorthSharingAndStoppedWithTheFilter) {
  // A sanitizer's runtime starts a helper thread of its own with the first thread: it is counted in.
  std::thread([] {}).join();
  const std::ptrdiff_t before = processThreads();
  for (const ThreadCase& c : {ThreadCase{100000, 1, 0}, ThreadCase{3 * 4096, 2, 0}, ThreadCase{3 * 4096 + 1, 2, 1},
                              ThreadCase{100000, 2, 1}, ThreadCase{100000, 3, 2}}) {
    {
      ParticleFilter filter(fastConfig(c.particles, c.threads), std::nullopt);
      EXPECT_EQ(processThreads(), before) << c.particles << " particles on " << c.threads << " threads, not yet used";
      drive(filter);
      EXPECT_EQ(processThreads(), before + c.started) << c.particles << " particles on " << c.threads << " threads";
    }
    EXPECT_EQ(processThreads(), before) << "after the filter of " << c.particles << " particles on " << c.threads
                                        << " threads is gone";
  }
}

TEST(FastModeThreads, CloudsAreBitForBitThoseOfOneThread) {
  // 5 blocks and a part: the blocks go to whichever thread asks first, differently each time.
  const int particles = 5 * 4096 + 100;
  ParticleFilter one(fastConfig(particles, 1), std::nullopt);
  drive(one);
  for (const int threads : {2, 4}) {
    ParticleFilter shared(fastConfig(particles, threads), std::nullopt);
    drive(shared);
    ASSERT_EQ(shared.particles().size(), one.particles().size());
    EXPECT_EQ(std::memcmp(shared.particles().data(), one.particles().data(), one.particles().size() * sizeof(Particle)), 0)
        << threads << " threads";
    EXPECT_EQ(shared.estimate(), one.estimate()) << threads << " threads";
  }
}

}  // namespace
