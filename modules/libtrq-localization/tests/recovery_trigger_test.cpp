// Recovery on a robot's own readings: what triggers a redraw and what does not, and the
// estimate it reports from the heaviest mode of the cloud.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dominant_mode.hpp"
#include "particle_filter.hpp"

namespace libtrq::localization {
namespace {

using foundation::Pose;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kPi = 3.141592653589793;

/// n particles on a ring of radius r (m) around `centre`, headings spread by +-dh, each of `weight`.
void addRing(std::vector<Particle>& cloud, Pose centre, int n, double r, double dh, double weight) {
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * kPi * i / n;
    const double h = centre.heading + dh * std::cos(3.0 * a);
    cloud.push_back(Particle{Pose{static_cast<float>(centre.x + r * std::cos(a)), static_cast<float>(centre.y + r * std::sin(a)),
                                  0.0F, static_cast<float>(std::remainder(h, 2.0 * kPi))},
                             weight});
  }
}

double headingError(double a, double b) { return std::fabs(std::remainder(a - b, 2.0 * kPi)); }

TEST(DominantMode, FindsTheHeaviestModeWhereTheMeanFallsBetween) {
  struct Case {
    std::string name;
    std::vector<Particle> cloud;
    Pose expected;
  };
  const Pose a{0.5F, 0.5F, 0.0F, 0.3F};
  const Pose b{1.5F, 0.8F, 0.0F, -2.0F};
  const Pose seam{1.0F, 1.0F, 0.0F, 3.1F};
  std::vector<Case> cases;
  {
    Case c{"one compact cloud gives its own mean", {}, a};
    addRing(c.cloud, a, 36, 0.03, 0.05, 1.0);
    cases.push_back(c);
  }
  {
    // 60 % of the weight at a, 40 % at b: the plain mean lies half a metre from either.
    Case c{"the heavier of two clusters", {}, a};
    addRing(c.cloud, a, 30, 0.03, 0.05, 2.0);
    addRing(c.cloud, b, 40, 0.03, 0.05, 1.0);
    cases.push_back(c);
  }
  {
    // More particles at b, yet less weight: weight decides, not the count.
    Case c{"weight, not count", {}, a};
    addRing(c.cloud, a, 10, 0.03, 0.05, 1.0);
    addRing(c.cloud, b, 30, 0.03, 0.05, 0.2);
    cases.push_back(c);
  }
  {
    // A cluster on a cell edge in x and y and across the heading seam at +-pi: the cells
    // split it, the shifts gather it back, its heading a circular mean.
    Case c{"a cluster split by cell edges and the heading seam", {}, seam};
    addRing(c.cloud, seam, 40, 0.04, 0.2, 1.0);
    addRing(c.cloud, b, 12, 0.03, 0.05, 1.0);
    cases.push_back(c);
  }
  {
    // A recovery redraw: half the cloud scattered over the table around the tracked robot.
    Case c{"a tracked cloud among scattered redraws", {}, a};
    addRing(c.cloud, a, 50, 0.02, 0.03, 1.0);
    for (int i = 0; i < 50; ++i) {
      c.cloud.push_back(Particle{Pose{static_cast<float>(0.04 * i), static_cast<float>(1.2 - 0.02 * i), 0.0F,
                                      static_cast<float>(-3.0 + 0.12 * i)},
                                 1.0});
    }
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    const std::optional<Pose> mode = DominantMode::of(c.cloud);
    ASSERT_TRUE(mode.has_value()) << c.name;
    EXPECT_NEAR(mode->x, c.expected.x, 0.005) << c.name;
    EXPECT_NEAR(mode->y, c.expected.y, 0.005) << c.name;
    EXPECT_LT(headingError(mode->heading, c.expected.heading), 0.01) << c.name;
  }
}

TEST(DominantMode, NoneForACloudWithoutWeight) {
  EXPECT_FALSE(DominantMode::of({}).has_value());
  EXPECT_FALSE(DominantMode::of({Particle{Pose{1.0F, 1.0F, 0.0F, 0.0F}, 0.0}}).has_value());
}

LocalizationConfig recoveryConfig(bool recovery) {
  LocalizationConfig c;
  c.particle_count = 1000;
  c.observation_injection_ratio = 0.0;
  if (recovery) {
    c.recovery_alpha_slow = 0.01;
    c.recovery_alpha_fast = 0.1;
  }
  return c;
}

TEST(RecoveryEstimate, IsTheHeaviestModeWithRecoveryAndTheMeanWithout) {
  std::vector<Particle> cloud;
  const Pose here{0.5F, 0.5F, 0.0F, 0.0F};
  addRing(cloud, here, 60, 0.02, 0.02, 1.0);
  addRing(cloud, Pose{1.5F, 0.5F, 0.0F, 0.0F}, 40, 0.02, 0.02, 1.0);
  const map::WorldMap table{200.0F, 100.0F, {}};
  ParticleFilter with(recoveryConfig(true), table);
  ParticleFilter without(recoveryConfig(false), table);
  with.setParticles(cloud);
  without.setParticles(cloud);
  EXPECT_NEAR(with.estimate().x, 0.5F, 0.002F);
  EXPECT_NEAR(without.estimate().x, 0.9F, 0.002F);  // 0.6 * 0.5 + 0.4 * 1.5
  // The reported confidence keeps the whole cloud's spread: the estimate is sure, the cloud not.
  EXPECT_GT(with.confidence().covariance[0][0], 0.2);
}

Observation readingsOnly() {
  return Observation{Pose{kNaN, kNaN, 0.0F, kNaN}, {kInf, kInf, kInf}, {}, {}};
}

/// A range sensor at the robot's centre looking backwards (-x for a robot heading +x), 100 cm max.
Observation::RangeMeasurement rearRange(float range_cm) { return {{}, static_cast<float>(kPi), range_cm, 100.0F}; }

TEST(RecoveryTrigger, ReadingsThatFindNothingHoldBackTheRedraw) {
  // The cloud tracks a robot at (0.5, 0.5) m heading +x on a 2 m x 1 m table, with a painted
  // line along y = 0.5 m under it: its rear sensor sees the border 50 cm behind, its line
  // sensor the line. Then the robot is carried to (1.5, 0.3) m, where neither finds anything;
  // the cloud still expects both. Those readings fit much of the open table, so they are no
  // sign of being lost and redraw nothing; readings that find something where the cloud
  // expects otherwise do redraw.
  const map::WorldMap table{200.0F, 100.0F, {{map::LINE, 0.0F, 50.0F, 200.0F, 50.0F, 1.0F}}};
  const Pose here{0.5F, 0.5F, 0.0F, 0.0F};
  Observation tracked = readingsOnly();
  tracked.range_measurements = {rearRange(50.0F)};
  tracked.surface_measurements = {{Observation::SurfaceKind::LINE, {}, true, 3.0}};

  struct Case {
    std::string name;
    Observation after;
    bool redraws;
  };
  std::vector<Case> cases;
  Observation nothing_behind = readingsOnly();
  nothing_behind.range_measurements = {rearRange(100.0F)};
  cases.push_back({"range at its maximum", nothing_behind, false});
  Observation beyond = readingsOnly();
  beyond.range_measurements = {rearRange(130.0F)};
  cases.push_back({"range beyond its maximum", beyond, false});
  Observation no_line = readingsOnly();
  no_line.surface_measurements = {{Observation::SurfaceKind::LINE, {}, false, 3.0}};
  cases.push_back({"no line under the sensor", no_line, false});
  Observation neither = nothing_behind;
  neither.surface_measurements = no_line.surface_measurements;
  cases.push_back({"neither a wall nor a line", neither, false});
  Observation wall_nearer = readingsOnly();
  wall_nearer.range_measurements = {rearRange(20.0F)};
  cases.push_back({"a wall nearer than expected", wall_nearer, true});
  Observation wall_and_no_line = neither;
  wall_and_no_line.range_measurements = {rearRange(20.0F)};
  cases.push_back({"a wall seen, no line", wall_and_no_line, true});

  for (const Case& c : cases) {
    ParticleFilter f(recoveryConfig(true), table);
    f.seedCloud(here, 0.01, 0.01, 0.02);
    for (int i = 0; i < 30; ++i) {
      f.applyObservation(tracked);
      ASSERT_EQ(f.confidence().recovery_share, 0.0) << c.name;
    }
    double largest_share = 0.0;
    for (int i = 0; i < 5; ++i) {
      f.applyObservation(c.after);
      largest_share = std::max(largest_share, f.confidence().recovery_share);
    }
    if (c.redraws) {
      EXPECT_GT(largest_share, 0.3) << c.name;
    } else {
      EXPECT_EQ(largest_share, 0.0) << c.name;
      // Held back, not ignored: the readings still weigh the cloud, which keeps tracking.
      EXPECT_LT(std::hypot(f.estimate().x - here.x, f.estimate().y - here.y), 0.05) << c.name;
    }
  }
}

TEST(RecoveryTrigger, FindsSomethingOnlyForAFixADetectionOrARangeWithinReach) {
  struct Case {
    std::string name;
    Observation observation;
    bool finds;
  };
  Observation heading_fix = readingsOnly();
  heading_fix.sigma = {kInf, kInf, 0.1};
  Observation wall = readingsOnly();
  wall.surface_measurements = {{Observation::SurfaceKind::WALL, {}, true, 1.0}};
  Observation no_wall = readingsOnly();
  no_wall.surface_measurements = {{Observation::SurfaceKind::WALL, {}, false, 1.0}};
  Observation just_within = readingsOnly();
  just_within.range_measurements = {rearRange(100.0F), rearRange(99.9F)};
  const std::vector<Case> cases = {{"no readings", readingsOnly(), false},
                                   {"a heading fix alone", heading_fix, true},
                                   {"a wall touched", wall, true},
                                   {"no wall touched", no_wall, false},
                                   {"one of two ranges within reach", just_within, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(ParticleFilter::findsSomething(c.observation), c.finds) << c.name;
  }
}

TEST(RecoveryResampling, ATrackingCloudIsResampledOnlyWhenItDegenerates) {
  // A wide pose fix weighs the tracked cloud almost evenly (effective sample size near the
  // count): the particles stay where they are, with their weights, as without recovery.
  // A fix far off redraws, and the cloud is resampled to even weights around it.
  const map::WorldMap table{200.0F, 100.0F, {}};
  const Pose here{0.5F, 0.5F, 0.0F, 0.0F};
  ParticleFilter f(recoveryConfig(true), table);
  f.seedCloud(here, 0.01, 0.01, 0.02);
  std::vector<Pose> before;
  for (const Particle& p : f.particles()) {
    before.push_back(p.pose);
  }
  f.applyObservation(Observation{here, {0.5, 0.5, 1.0}, {}, {}});
  ASSERT_EQ(f.confidence().recovery_share, 0.0);
  bool uneven = false;
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(f.particles()[i].pose, before[i]) << i;
    uneven = uneven || f.particles()[i].weight != f.particles()[0].weight;
  }
  EXPECT_TRUE(uneven);  // weighed by the fix, not resampled
  for (int i = 0; i < 10 && f.confidence().recovery_share == 0.0; ++i) {
    f.applyObservation(Observation{Pose{1.5F, 0.5F, 0.0F, 0.0F}, {0.02, 0.02, 0.05}, {}, {}});
  }
  ASSERT_GT(f.confidence().recovery_share, 0.0);
  for (const Particle& p : f.particles()) {
    EXPECT_DOUBLE_EQ(p.weight, 1.0 / 1000);
  }
}

}  // namespace
}  // namespace libtrq::localization
