/*
 * Exercises ParticleFilter through its public calls. Each test builds a config with configWith,
 * seeds the cloud or lets an observation seed it, and then checks particles(), estimate() or
 * confidence() after seedCloud, predict, applyObservation or updateEstimate. Observations come
 * from observationAt with per-axis sigmas. Several tests compare poses before and after by index,
 * so they rely on the cloud keeping its order when nothing is injected or resampled. The seed
 * tests rely on the default rng_seed making runs repeatable, and the last two tests turn recovery
 * on by setting both recovery alphas.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "particle_filter.hpp"

using namespace libtrq::localization;
using libtrq::foundation::Pose;

namespace {

// Used as sigmas: the tests expect both infinity and NaN to leave that axis unmeasured.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Changes only the cloud size, the share of particles redrawn at each observation and the
// effective-sample-size ratio that triggers a resample; every other field keeps its default.
LocalizationConfig configWith(int count, double injection = 0.35, double resample = 0.5) {
  LocalizationConfig c;
  c.particle_count = count;
  c.observation_injection_ratio = injection;
  c.resample_effective_sample_ratio = resample;
  return c;
}

// The trailing empty list leaves the observation without surface readings; tests push to it when
// they need them.
Observation observationAt(Pose pose, std::array<double, 3> sigma) { return Observation{pose, sigma, {}}; }

// Copies the poses in cloud order so a later state can be compared index by index.
std::vector<Pose> poses(const ParticleFilter& f) {
  std::vector<Pose> out;
  for (const Particle& p : f.particles()) {
    out.push_back(p.pose);
  }
  return out;
}

class ParticleCountTest : public ::testing::TestWithParam<int> {};

// Zero and negative counts are expected to act as a count of one, so all three parameters share
// one outcome.
TEST_P(ParticleCountTest, NonPositiveCountsKeepOneParticleThatObservationsNeverMove) {
  ParticleFilter f(configWith(GetParam()), std::nullopt);
  f.seedCloud(Pose{1.0F, 2.0F, 0.5F, 0.25F}, 1e-4, 1e-4, 1e-4);
  ASSERT_EQ(f.particles().size(), 1U);
  const Pose before = f.particles()[0].pose;
  f.applyObservation(observationAt(Pose{3.0F, 3.0F, 0.0F, 1.0F}, {0.01, 0.01, 0.01}));
  ASSERT_EQ(f.particles().size(), 1U);
  EXPECT_EQ(f.particles()[0].pose, before);  // ESS 1 is not below 0.5; k = round(0.35) = 0
  EXPECT_EQ(f.particles()[0].weight, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Counts, ParticleCountTest, ::testing::Values(0, -5, 1));

TEST(ParticleFilter, SeedingSetsTheEstimateToThePoseIncludingZ) {
  ParticleFilter f(configWith(16), std::nullopt);
  f.seedCloud(Pose{1.0F, -2.0F, 0.3F, 0.5F}, 0.1, 0.1, 0.1);
  EXPECT_EQ(f.estimate(), (Pose{1.0F, -2.0F, 0.3F, 0.5F}));
  for (const Particle& p : f.particles()) {
    EXPECT_EQ(p.pose.z, 0.3F);
    EXPECT_DOUBLE_EQ(p.weight, 1.0 / 16);
  }
}

// With no finite sigma nothing is injected and every likelihood is equal: poses stay put, weights
// become 1/32 and the estimate is the plain mean.
TEST(ParticleFilter, UnmeasuredObservationKeepsPosesAndLevelsWeights) {
  ParticleFilter f(configWith(32), std::nullopt);
  f.seedCloud(Pose{0.5F, 0.5F, 0.0F, 0.0F}, 0.2, 0.2, 0.2);
  const std::vector<Pose> before = poses(f);
  f.applyObservation(observationAt(Pose{3.0F, 3.0F, 0.0F, 1.0F}, {kInf, kNaN, kInf}));
  EXPECT_EQ(poses(f), before);
  double sx = 0.0;
  for (const Particle& p : f.particles()) {
    EXPECT_DOUBLE_EQ(p.weight, 1.0 / 32);
    sx += p.pose.x;
  }
  EXPECT_NEAR(f.estimate().x, sx / 32, 1e-6);
}

TEST(ParticleFilter, FiniteXOnlyRedrawsOnlyTheXOfTheFrontParticles) {
  // Resample ratio 0 keeps resampling off, so only the injection can move particles.
  ParticleFilter f(configWith(128, 0.35, 0.0), std::nullopt);
  f.seedCloud(Pose{0.0F, 0.0F, 0.0F, 0.0F}, 0.05, 0.05, 0.05);
  const std::vector<Pose> before = poses(f);
  f.applyObservation(observationAt(Pose{5.0F, 7.0F, 0.0F, 2.0F}, {1e-6, kInf, kInf}));
  const std::vector<Pose> after = poses(f);
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].y, before[i].y);
    EXPECT_EQ(after[i].heading, before[i].heading);
    // The injection redraws round(0.35 * 128) = round(44.8) = 45 particles from the front of the
    // cloud, and only along the measured x axis.
    if (i < 45) {
      EXPECT_NEAR(after[i].x, 5.0F, 1e-4F) << i;
    } else {
      EXPECT_EQ(after[i].x, before[i].x) << i;
    }
  }
}

// One parameter set: cloud size, injection ratio and the number of particles expected to land near
// the observed x = 10.
struct InjectionCase {
  int count;
  double ratio;
  std::size_t redrawn;
};

void PrintTo(const InjectionCase& c, std::ostream* os) { *os << c.count << " x " << c.ratio; }

class InjectionCountTest : public ::testing::TestWithParam<InjectionCase> {};

// Seeded at the origin with a tiny spread, a particle ends beyond x = 5 only if it was redrawn at
// the observation.
TEST_P(InjectionCountTest, RoundsHalfAwayFromZeroAndClamps) {
  const InjectionCase& c = GetParam();
  ParticleFilter f(configWith(c.count, c.ratio, 0.0), std::nullopt);
  f.seedCloud(Pose{}, 1e-4, 1e-4, 1e-4);
  f.applyObservation(observationAt(Pose{10.0F, 0.0F, 0.0F, 0.0F}, {1e-6, kInf, kInf}));
  std::size_t redrawn = 0;
  for (const Particle& p : f.particles()) {
    redrawn += p.pose.x > 5.0F ? 1 : 0;
  }
  EXPECT_EQ(redrawn, c.redrawn);
}

INSTANTIATE_TEST_SUITE_P(Ratios, InjectionCountTest,
                         ::testing::Values(InjectionCase{2, 0.25, 1}, InjectionCase{2, 0.24, 0},
                                           InjectionCase{10, 0.05, 1}, InjectionCase{10, -1.0, 0},
                                           InjectionCase{10, kNaN, 0}, InjectionCase{10, 1.0, 10},
                                           InjectionCase{10, 3.0, 10}));

// Injection is off, so uniform weights after one observation can only come from a resample; the
// test expects that for 1.5 and never for 0.
TEST(ParticleFilter, ResampleRatioAboveOneAlwaysResamplesAndZeroNever) {
  for (const double ratio : {1.5, 0.0}) {
    ParticleFilter f(configWith(64, 0.0, ratio), std::nullopt);
    f.seedCloud(Pose{}, 0.1, 0.1, 0.1);
    f.applyObservation(observationAt(Pose{0.05F, 0.0F, 0.0F, 0.0F}, {0.1, 0.1, 0.1}));
    bool uniform = true;
    for (const Particle& p : f.particles()) {
      uniform = uniform && p.weight == 1.0 / 64;
    }
    EXPECT_EQ(uniform, ratio > 1.0) << ratio;
  }
}

TEST(ParticleFilter, ResamplingCopiesHeavyParticlesInSourceOrder) {
  ParticleFilter f(configWith(8, 0.0, 2.0), std::nullopt);
  // Only x is spread (1 m) while y and heading are nearly fixed, so a tight x fix on particle 3
  // leaves it almost all the weight, and ratio 2.0 forces the resample.
  f.seedCloud(Pose{}, 1.0, 1e-6, 1e-6);
  const std::vector<Pose> before = poses(f);
  f.applyObservation(observationAt(before[3], {1e-3, kInf, kInf}));
  for (const Pose& p : poses(f)) {
    EXPECT_EQ(p, before[3]);  // particle 3 holds all the weight
  }
}

// A 0.05 spread around 3.13 puts some headings past pi, where they wrap to near -pi. A plain
// average of both sides would land near 0, so a magnitude above 3.05 shows that headings are
// averaged on the circle.
TEST(ParticleFilter, HeadingsAcrossTheSeamAverageNearPi) {
  ParticleFilter f(configWith(200), std::nullopt);
  f.seedCloud(Pose{0.0F, 0.0F, 0.0F, 3.13F}, 1e-4, 1e-4, 0.05);
  bool both_sides = false;
  for (const Particle& p : f.particles()) {
    both_sides = both_sides || p.pose.heading < 0.0F;
  }
  ASSERT_TRUE(both_sides);
  f.updateEstimate();
  EXPECT_GT(std::fabs(f.estimate().heading), 3.05F);
}

// All process noise is zeroed so predict becomes exact and the estimate can be checked by hand.
TEST(ParticleFilter, PredictAddsTheUnrotatedDeltaAndWrapsHeadings) {
  LocalizationConfig c = configWith(50);
  c.process_translation_noise_m = 0.0;
  c.process_translation_noise_per_m = 0.0;
  c.process_heading_noise_rad = 0.0;
  c.process_heading_noise_per_rad = 0.0;
  ParticleFilter f(c, std::nullopt);
  f.seedCloud(Pose{1.0F, 1.0F, 0.0F, 3.1F}, 1e-6, 1e-6, 1e-6);
  // Although the heading is 3.1, x is expected to rise by the full 0.5 and y not at all. The
  // heading 3.1 + 0.2 = 3.3 wraps to 3.3 - 2 pi, about -2.983.
  f.predict(Pose{0.5F, 0.0F, 0.0F, 0.2F});
  EXPECT_NEAR(f.estimate().x, 1.5F, 1e-4F);
  EXPECT_NEAR(f.estimate().y, 1.0F, 1e-4F);
  EXPECT_NEAR(f.estimate().heading, 3.3 - 2 * M_PI, 1e-4);
}

// No seedCloud call: the first observation is expected to seed the cloud around its own pose.
TEST(ParticleFilter, EmptyCloudIsSeededAroundTheObservation) {
  ParticleFilter f(configWith(20), std::nullopt);
  f.applyObservation(observationAt(Pose{1.0F, 2.0F, 0.0F, 0.5F}, {0.001, 0.001, 0.001}));
  EXPECT_NEAR(f.estimate().x, 1.0F, 0.01F);
  EXPECT_NEAR(f.estimate().y, 2.0F, 0.01F);
  EXPECT_NEAR(f.estimate().heading, 0.5F, 0.01F);
}

TEST(ParticleFilter, DetectedLineOnAMapWithoutLinesFallsBackToUniformWeights) {
  // A map with no segments: a detected line fits no particle better than another, so the weights
  // stay at 1/16.
  ParticleFilter f(configWith(16, 0.0, 0.0), libtrq::map::WorldMap{100.0F, 100.0F, {}});
  f.seedCloud(Pose{0.5F, 0.5F, 0.0F, 0.0F}, 0.1, 0.1, 0.1);
  Observation o = observationAt(Pose{0.5F, 0.5F, 0.0F, 0.0F}, {0.1, 0.1, 0.1});
  o.surface_measurements.push_back({});
  f.applyObservation(o);
  for (const Particle& p : f.particles()) {
    EXPECT_DOUBLE_EQ(p.weight, 1.0 / 16);
  }
}

// Both filters use the same default seed, so any difference could only come from the surface
// reading, which without a map must change nothing.
TEST(ParticleFilter, SurfaceReadingsAreIgnoredWithoutAMap) {
  ParticleFilter plain(configWith(16), std::nullopt);
  ParticleFilter with_readings(configWith(16), std::nullopt);
  Observation o = observationAt(Pose{0.5F, 0.5F, 0.0F, 0.0F}, {0.1, 0.1, 0.1});
  plain.applyObservation(o);
  o.surface_measurements.push_back({});
  with_readings.applyObservation(o);
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(plain.particles()[i].pose, with_readings.particles()[i].pose);
    EXPECT_EQ(plain.particles()[i].weight, with_readings.particles()[i].weight);
  }
}

}  // namespace

namespace {

// A fixed sequence: seeding, five small predicts, an observation whose heading -3.1 lies near the
// seam from the predicted heading of about 3.15, and one more predict.
void scriptedRun(ParticleFilter& f) {
  f.seedCloud(Pose{0.2F, 0.3F, 0.0F, 3.0F}, 0.02, 0.02, 0.05);
  for (int i = 0; i < 5; ++i) {
    f.predict(Pose{0.01F, -0.005F, 0.0F, 0.03F});
  }
  f.applyObservation(observationAt(Pose{0.25F, 0.28F, 0.0F, -3.1F}, {0.01, 0.02, 0.05}));
  f.predict(Pose{0.0F, 0.02F, 0.0F, -0.01F});
}

TEST(ParticleFilter, SameSeedAndInputsGiveTheSameCloud) {
  ParticleFilter a(configWith(128), std::nullopt);
  ParticleFilter b(configWith(128), std::nullopt);
  LocalizationConfig other_seed = configWith(128);
  // Only the seed differs, so the third cloud must diverge from the first.
  other_seed.rng_seed = 7;
  ParticleFilter c(other_seed, std::nullopt);
  scriptedRun(a);
  scriptedRun(b);
  scriptedRun(c);
  EXPECT_EQ(poses(a), poses(b));
  EXPECT_EQ(a.estimate(), b.estimate());
  EXPECT_NE(poses(a), poses(c));
}

}  // namespace

// Injection is off, so any particle far from here after the jump came from the recovery redraw.
TEST(ParticleFilter, RecoveryRedrawsWhereTheReadingsFit) {
  LocalizationConfig c = configWith(2000, 0.0);
  c.recovery_alpha_slow = 0.01;
  c.recovery_alpha_fast = 0.1;
  ParticleFilter f(c, libtrq::map::WorldMap{200.0F, 100.0F, {}});
  const Pose here{0.5F, 0.5F, 0.0F, 0.0F};
  const Pose there{1.5F, 0.5F, 0.0F, 0.0F};
  f.seedCloud(here, 0.02, 0.02, 0.05);
  // Thirty fixes at the same pose let the slow and fast likelihood averages settle together, so
  // nothing is redrawn yet.
  for (int i = 0; i < 30; ++i) {
    f.applyObservation(observationAt(here, {0.02, 0.02, kInf}));
  }
  EXPECT_EQ(f.confidence().recovery_share, 0.0);
  // A fix 1 m away drops the likelihood at once; the fast average falls below the slow one and
  // more than half the cloud is redrawn.
  f.applyObservation(observationAt(there, {0.02, 0.02, kInf}));
  ASSERT_GT(f.confidence().recovery_share, 0.5);
  // Uniform draws over the 2 m x 1 m table would put 1.6 % of the redrawn particles within
  // 10 cm of the fix; drawn by the readings, nearly all are.
  int redrawn = 0;
  int near_fix = 0;
  for (const Pose& p : poses(f)) {
    // A particle counts as redrawn when it lies more than 0.3 m from here, since the tracked cloud
    // was seeded with a 2 cm spread.
    if (std::hypot(p.x - here.x, p.y - here.y) > 0.3) {
      ++redrawn;
      near_fix += std::hypot(p.x - there.x, p.y - there.y) < 0.1 ? 1 : 0;
    }
  }
  ASSERT_GT(redrawn, 1000);
  EXPECT_GT(near_fix, 0.95 * redrawn) << near_fix << " of " << redrawn;
}

TEST(ParticleFilter, RecoveryTakesANewReadingAtTheTruePoseForNoLoss) {
  // A line that comes under a sensor scores ln(1 / sigma) = -1.1 even for particles right on
  // it; measured against the best the reading allows, the cloud on the line loses nothing.
  LocalizationConfig c = configWith(500, 0.0);
  c.recovery_alpha_slow = 0.01;
  c.recovery_alpha_fast = 0.1;
  const libtrq::map::WorldMap table{200.0F, 100.0F, {{libtrq::map::LINE, 0.0F, 50.0F, 200.0F, 50.0F, 1.0F}}};
  ParticleFilter f(c, table);
  f.seedCloud(Pose{0.5F, 0.5F, 0.0F, 0.0F}, 0.001, 0.001, 0.01);
  // A NaN pose with infinite sigmas measures nothing; it lets the averages settle before the line
  // readings begin.
  const Observation nothing = observationAt(Pose{kNaN, kNaN, 0.0F, kNaN}, {kInf, kInf, kInf});
  Observation on_line = nothing;
  on_line.surface_measurements = {{Observation::SurfaceKind::LINE, {}, true, 3.0}};
  for (int i = 0; i < 30; ++i) {
    f.applyObservation(nothing);
  }
  double largest_share = 0.0;
  for (int i = 0; i < 30; ++i) {
    // Each reading reports the line under the sensor, and that line runs under the whole cloud
    // along y = 0.5 m, so it must never trigger a redraw.
    f.applyObservation(on_line);
    largest_share = std::max(largest_share, f.confidence().recovery_share);
  }
  EXPECT_EQ(largest_share, 0.0);
  EXPECT_NEAR(f.estimate().y, 0.5F, 0.005F);
}

