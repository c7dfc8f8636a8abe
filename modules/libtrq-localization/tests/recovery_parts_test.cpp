// The pieces behind global starts, recovery and the adaptive cloud size, each against values
// worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "fast_draws.hpp"
#include "kld_sampling.hpp"
#include "likelihood_averages.hpp"
#include "pose_sampler.hpp"
#include "random.hpp"
#include "range_map.hpp"
#include "surface_likelihood.hpp"
#include "surface_map.hpp"

namespace libtrq::localization {
namespace {

TEST(KldSampleBound, MatchesTheWilsonHilfertyFormula) {
  struct Case {
    std::size_t bins;
    double expected;
  };
  // k = bins - 1; n = k / (2 eps) * (1 - 2 / (9k) + sqrt(2 / (9k)) z)^3 with eps 0.05, z 2.326
  // (the exact chi-square quantile gives 66.3, 216.7 and 1358.1 for the last three).
  const std::vector<Case> cases = {{1, 1.0}, {2, 65.8404}, {10, 216.9395}, {101, 1358.1405}};
  for (const Case& c : cases) {
    EXPECT_NEAR(kldSampleBound(c.bins, 0.05, 2.326), c.expected, 1e-3 * c.expected) << c.bins << " bins";
  }
}

TEST(KldHistogram, CountsEachBinOnce) {
  KldHistogram histogram(0.05, 0.1);
  EXPECT_TRUE(histogram.add(foundation::Pose{0.01F, 0.01F, 0.0F, 0.01F}));
  EXPECT_FALSE(histogram.add(foundation::Pose{0.04F, 0.02F, 0.0F, 0.09F}));   // same bin
  EXPECT_TRUE(histogram.add(foundation::Pose{0.06F, 0.02F, 0.0F, 0.05F}));    // next in x
  EXPECT_TRUE(histogram.add(foundation::Pose{-0.01F, 0.02F, 0.0F, 0.05F}));   // below zero in x
  EXPECT_TRUE(histogram.add(foundation::Pose{0.01F, 0.01F, 0.0F, -0.05F}));   // other heading bin
  EXPECT_EQ(histogram.occupied(), 4U);
}

TEST(LikelihoodAverages, RedrawOnlyWhenTheShortTermFallsBelowTheLongTerm) {
  LikelihoodAverages averages(0.1, 0.5);
  EXPECT_EQ(averages.update(0.0), 0.0);  // fast 0.5, slow 0.1: the fast one leads at first
  for (int i = 0; i < 60; ++i) {
    averages.update(0.0);  // a steady likelihood: both settle at 1
  }
  EXPECT_NEAR(averages.redrawShare(), 0.0, 1e-3);
  const double share = averages.update(std::log(0.1));  // the likelihood drops tenfold
  // fast: 0.5 * 1 + 0.5 * 0.1 = 0.55; slow: 0.9 * 1 + 0.1 * 0.1 = 0.91 (up to the settling error)
  EXPECT_NEAR(share, 1.0 - 0.55 / 0.91, 2e-3);
  averages.reset();
  EXPECT_EQ(averages.redrawShare(), 0.0);
}

TEST(LikelihoodAverages, SurvivesLikelihoodsThatUnderflow) {
  LikelihoodAverages averages(0.01, 0.2);
  for (int i = 0; i < 500; ++i) {
    averages.update(-1e4);  // e^-10000 is 0 in a double
  }
  EXPECT_NEAR(averages.redrawShare(), 0.0, 1e-6);
  for (int i = 0; i < 20; ++i) {
    averages.update(-2e4);
  }
  EXPECT_GT(averages.redrawShare(), 0.9);
}

TEST(PoseSampler, DrawsOnlyFreePointsWithinTheZoneAndHeadings) {
  map::WorldMap table{100.0F, 100.0F, {map::MapSegment{map::WALL, 50.0F, 0.0F, 50.0F, 100.0F, 20.0F}}};
  const PoseSampler sampler({StartZone{"across", 0.2, 0.2, 0.8, 0.4, 1.0, 1.5}}, table);
  Engine engine(7);
  for (int i = 0; i < 2000; ++i) {
    const foundation::Pose p = sampler.draw([&] { return uniformDouble(engine); });
    ASSERT_TRUE(p.x >= 0.2F && p.x <= 0.8F && p.y >= 0.2F && p.y <= 0.4F) << p.x << ", " << p.y;
    ASSERT_FALSE(p.x > 0.4F && p.x < 0.6F) << "inside the wall at x = " << p.x;
    ASSERT_TRUE(p.heading >= 1.0F && p.heading <= 1.5F) << p.heading;
  }
}

TEST(PoseSampler, RefusesZonesItCannotDrawFrom) {
  map::WorldMap table{100.0F, 100.0F, {map::MapSegment{map::WALL, 50.0F, 0.0F, 50.0F, 100.0F, 20.0F}}};
  const std::vector<StartZone> bad = {{"walled", 0.45, 0.1, 0.55, 0.9}, {"off", 0.9, 0.1, 1.1, 0.2},
                                      {"empty", 0.1, 0.1, 0.1, 0.2}};
  for (const StartZone& zone : bad) {
    EXPECT_THROW(PoseSampler({zone}, table), std::invalid_argument) << zone.name;
  }
  EXPECT_THROW(PoseSampler({}, std::nullopt), std::invalid_argument);
}

TEST(RangeMap, CastsToThickWallFacesAndBorders) {
  const RangeMap ranges(map::WorldMap{200.0F, 100.0F, {map::MapSegment{map::WALL, 150.0F, 0.0F, 150.0F, 60.0F, 10.0F}}});
  struct Case {
    MapPoint origin;
    double c, s, expected;
  };
  const std::vector<Case> cases = {
      {{55.0F, 30.0F}, 1.0, 0.0, 90.0},   // the near face at x = 145
      {{55.0F, 80.0F}, 1.0, 0.0, 145.0},  // above the wall: the right border
      {{175.0F, 30.0F}, -1.0, 0.0, 20.0}, // the far face at x = 155
      {{150.0F, 80.0F}, 0.0, -1.0, 20.0}, // the wall's top end at y = 60
      {{10.0F, 10.0F}, 0.0, 1.0, 90.0},   // the top border
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ranges.cast(c.origin, c.c, c.s, 300.0), c.expected, 1e-4) << c.origin.x << ", " << c.origin.y;
  }
  EXPECT_EQ(ranges.cast({55.0F, 30.0F}, 1.0, 0.0, 45.0), 45.0);  // capped at the sensor's range
}

TEST(CounterDraws, InverseNormalMatchesTheQuantiles) {
  struct Case {
    double p, quantile;
  };
  // Quantiles of the standard normal distribution, both tails and the middle region.
  const std::vector<Case> cases = {{0.5, 0.0},
                                   {0.975, 1.959963984540054},
                                   {0.025, -1.959963984540054},
                                   {0.001, -3.090232306167814},
                                   {0.9999, 3.719016485455709},
                                   {0.8413447460685429, 1.0}};
  for (const Case& c : cases) {
    EXPECT_NEAR(CounterDraws::inverseNormal(c.p), c.quantile, 2e-9 * (1.0 + std::fabs(c.quantile))) << c.p;
  }
}

TEST(CounterDraws, DependOnlyOnKeyIndexAndLane) {
  const CounterDraws a(42);
  const CounterDraws b(42);
  const CounterDraws other(43);
  EXPECT_EQ(a.uniform(7, 1), b.uniform(7, 1));
  EXPECT_NE(a.uniform(7, 1), a.uniform(7, 2));
  EXPECT_NE(a.uniform(7, 1), a.uniform(8, 1));
  EXPECT_NE(a.uniform(7, 1), other.uniform(7, 1));
  for (std::uint64_t i = 0; i < 1000; ++i) {
    const double u = a.uniform(i, 0);
    ASSERT_TRUE(u > 0.0 && u < 1.0) << u;
  }
}

TEST(LikelihoodAverages, StartAtTheLevelObservedSoACloudLostEarlyIsNoticed) {
  // Started at 0, a slow average of rate 0.001 would lie 1000 times below the level for the
  // first observations, and nothing would be redrawn however far the likelihood fell. Here
  // each is the plain mean until 1 / alpha observations: the slow one of all 41, the fast one
  // of the first 10, then it follows at 0.1.
  const double kept = std::pow(0.9, 20);
  struct Case {
    LikelihoodAverages::Averaging averaging;
    double fast, slow;  // as likelihoods
  };
  const std::vector<Case> cases = {
      {LikelihoodAverages::Averaging::kLikelihood, std::exp(-1.0) * kept + std::exp(-20.0) * (1.0 - kept),
       (21.0 * std::exp(-1.0) + 20.0 * std::exp(-20.0)) / 41.0},
      {LikelihoodAverages::Averaging::kLogLikelihood, std::exp(-1.0 * kept - 20.0 * (1.0 - kept)),
       std::exp((-21.0 - 400.0) / 41.0)},
  };
  for (const Case& c : cases) {
    LikelihoodAverages averages(0.001, 0.1, c.averaging);
    averages.learn(-1.0);
    EXPECT_NEAR(averages.redrawShare(), 0.0, 1e-12);
    for (int i = 0; i < 20; ++i) {
      averages.learn(-1.0);
    }
    for (int i = 0; i < 20; ++i) {
      averages.learn(-20.0);
    }
    EXPECT_NEAR(averages.redrawShare(), 1.0 - c.fast / c.slow, 1e-9) << static_cast<int>(c.averaging);
    EXPECT_GT(averages.redrawShare(), 0.7);
  }
}

TEST(LikelihoodAverages, GeometricMeansSeeACloudThatFitsOnlyByLuck) {
  // After a steady fit, every other observation fits (0) and every other one is 10 nats worse:
  // the arithmetic mean stays near half the level, the geometric one falls to e^-5 of it.
  const auto share_after = [](LikelihoodAverages::Averaging averaging) {
    LikelihoodAverages averages(0.01, 0.1, averaging);
    for (int i = 0; i < 200; ++i) {
      averages.learn(0.0);
    }
    for (int i = 0; i < 30; ++i) {
      averages.learn(i % 2 == 0 ? 0.0 : -10.0);
    }
    return averages.redrawShare(0.6);
  };
  EXPECT_LT(share_after(LikelihoodAverages::Averaging::kLikelihood), 0.1);
  EXPECT_GT(share_after(LikelihoodAverages::Averaging::kLogLikelihood), 0.9);
}

TEST(LikelihoodAverages, ToleratedDropDelaysTheRedraw) {
  LikelihoodAverages averages(0.01, 0.5, LikelihoodAverages::Averaging::kLogLikelihood);
  for (int i = 0; i < 300; ++i) {
    averages.learn(0.0);
  }
  averages.learn(-1.0);  // fast: -0.5; slow: -0.01
  const double ratio = std::exp(-0.5 - -0.01);
  EXPECT_NEAR(averages.redrawShare(), 1.0 - ratio, 1e-9);
  EXPECT_NEAR(averages.redrawShare(0.7), 1.0 - ratio / 0.7, 1e-9);
  EXPECT_EQ(averages.redrawShare(0.6), 0.0);  // within what is tolerated
}

TEST(PeakLikelihood, IsTheScoreOfAPoseThatExplainsEveryReading) {
  const map::WorldMap table{200.0F, 100.0F, {map::MapSegment{map::LINE, 0.0F, 50.0F, 200.0F, 50.0F, 1.0F}}};
  const RangeMap ranges(table);
  const SurfaceMap surfaces(table);
  Observation o;
  // At (55, 50) cm heading 0: the right border 145 cm ahead, the top border 50 cm to the left
  // (beyond a 45 cm sensor's range), the line under the sensor, no line 10 cm to the right.
  o.range_measurements = {{{0.0F, 0.0F}, 0.0F, 145.0F, 300.0F}, {{0.0F, 0.0F}, 1.5707964F, 45.0F, 45.0F}};
  o.surface_measurements = {{Observation::SurfaceKind::LINE, {0.0F, 0.0F}, true, 2.0},
                            {Observation::SurfaceKind::LINE, {0.0F, -10.0F}, false, 2.0}};
  const Particle exact{{0.55F, 0.5F, 0.0F, 0.0F}, 1.0};
  const Particle off{{0.6F, 0.52F, 0.0F, 0.1F}, 1.0};
  EXPECT_NEAR(rangeLogLikelihood(ranges, exact, o, 2.0, 0.05), rangePeakLogLikelihood(o, 2.0, 0.05), 1e-6);
  EXPECT_NEAR(surfaceLogLikelihood(surfaces, exact, o), surfacePeakLogLikelihood(o), 1e-3);
  EXPECT_LT(rangeLogLikelihood(ranges, off, o, 2.0, 0.05), rangePeakLogLikelihood(o, 2.0, 0.05) - 1.0);
  EXPECT_LT(surfaceLogLikelihood(surfaces, off, o), surfacePeakLogLikelihood(o) - 1.0);
}

}  // namespace
}  // namespace libtrq::localization
