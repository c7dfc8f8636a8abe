/*
 * Tests the imperfection model: validation of each parameter record, the presets, the keyed
 * counter-based random generator and its uniform and normal draws, the distance sensor's noise,
 * dropout and spurious echoes, and SimWorld and Arena runs with imperfections. The world tests
 * drive the same scripted table and compare runs bit for bit, so seeds, per-effect streams, copies
 * and a rejected record can be checked for exact determinism. Two digests pin the exact output of
 * seeded runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "imperfect_distance.hpp"
#include "libtrq/sim/arena.hpp"
#include "libtrq/sim/imperfections.hpp"
#include "libtrq/sim/sim_world.hpp"
#include "map_fixtures.hpp"
#include "random_stream.hpp"

using namespace libtrq::sim;
using libtrq::sim::testing::line;
using libtrq::sim::testing::wall;

namespace {

struct BadField {
  const char* field;
  // Sets exactly one field of a valid record to a value validate must reject.
  void (*spoil)(Imperfections&);
  // Text the error message must show after "got ".
  const char* value_text;
};

TEST(Imperfections, ValidationNamesTheFieldAndTheValue) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const std::vector<BadField> cases{
      {"motor_gain_std", [](Imperfections& p) { p.motor_gain_std = -0.5F; }, "-0.5"},
      {"slip_std", [](Imperfections& p) { p.slip_std = std::numeric_limits<float>::quiet_NaN(); }, "nan"},
      {"imu_noise_rad", [](Imperfections& p) { p.imu_noise_rad = kInf; }, "inf"},
      {"line_ambient", [](Imperfections& p) { p.line_ambient = -kInf; }, "-inf"},
      {"worn_tape", [](Imperfections& p) { p.worn_tape = 1.5F; }, "1.5"},
      {"dropout_probability", [](Imperfections& p) { p.dropout_probability = -0.25F; }, "-0.25"},
      {"spurious_probability", [](Imperfections& p) { p.spurious_probability = 2.0F; }, "2"},
      {"battery_sag_per_min", [](Imperfections& p) { p.battery_sag_per_min = 1.25F; }, "1.25"},
      {"dead_band_percent", [](Imperfections& p) { p.dead_band_percent = 101.0F; }, "101"},
      {"latency_ticks", [](Imperfections& p) { p.latency_ticks = 1001; }, "1001"},
      {"distance_latency_ticks", [](Imperfections& p) { p.distance_latency_ticks = 5000; }, "5000"},
  };
  for (const BadField& bad : cases) {
    // Each case starts from the typical preset, so the spoiled field is the only one that can
    // fail.
    Imperfections params = Imperfections::typical();
    bad.spoil(params);
    try {
      params.validate();
      // Reached only when validate returned without throwing.
      ADD_FAILURE() << bad.field << " accepted";
    } catch (const std::invalid_argument& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(bad.field), std::string::npos) << message;
      EXPECT_NE(message.find(std::string("got ") + bad.value_text), std::string::npos) << message;
    }
  }
}

TEST(Imperfections, PresetsAreValidAndOrdered) {
  // A default-constructed record counts as ideal too.
  EXPECT_TRUE(Imperfections::ideal().isIdeal());
  EXPECT_TRUE(Imperfections{}.isIdeal());
  for (const Imperfections& preset : {Imperfections::typical(), Imperfections::harsh()}) {
    EXPECT_NO_THROW(preset.validate());
    EXPECT_FALSE(preset.isIdeal());
  }
  const Imperfections typical = Imperfections::typical();
  const Imperfections harsh = Imperfections::harsh();
  EXPECT_LT(typical.slip_std, harsh.slip_std);
  EXPECT_LT(typical.line_noise_std, harsh.line_noise_std);
  EXPECT_LT(typical.dropout_probability, harsh.dropout_probability);
  // Checks part of the text form, with fields in this order and values printed this way.
  EXPECT_NE(typical.toString().find("latency_ticks=1, battery_sag_per_min=0.02"), std::string::npos)
      << typical.toString();
}

// The generator is pinned: a change of these bits changes every imperfect run of every user.
TEST(RandomStream, DrawsArePinnedAndDependOnEveryPartOfTheKey) {
  // Three key parts and the counter each must change the draw; equal keys and counter must give
  // equal bits.
  const RandomStream stream(42, 0, ImperfectionStream::SLIP);
  EXPECT_EQ(stream.bits(0), RandomStream(42, 0, ImperfectionStream::SLIP).bits(0));
  EXPECT_NE(stream.bits(0), RandomStream(43, 0, ImperfectionStream::SLIP).bits(0));
  EXPECT_NE(stream.bits(0), RandomStream(42, 1, ImperfectionStream::SLIP).bits(0));
  EXPECT_NE(stream.bits(0), RandomStream(42, 0, ImperfectionStream::IMU_WALK).bits(0));
  EXPECT_NE(stream.bits(0), stream.bits(1));
  EXPECT_EQ(mixBits(0x9E3779B97F4A7C15ULL), 0xE220A8397B1DCDAFULL);  // SplitMix64's first output for seed 0
}

// The normal draw adds its twelve fields in place; here they are taken one by one.
TEST(RandomStream, NormalIsTheSumOfTwelveTenBitFieldsOfTwoDraws) {
  const RandomStream stream(2026, 4, ImperfectionStream::ODOMETRY_NOISE);
  // 0xFFFFF and the tickCounter value check that doubling the counter for the two words keeps the
  // draws exact at larger counters.
  for (const std::uint64_t counter : std::vector<std::uint64_t>{0, 1, 77, 0xFFFFF, tickCounter(123456, 3)}) {
    std::uint64_t sum = 0;
    // Words 2c and 2c + 1 each give six 10-bit fields from bits 0 to 59.
    for (const std::uint64_t word : {stream.bits(counter * 2U), stream.bits(counter * 2U + 1U)}) {
      for (unsigned field = 0; field < 6U; ++field) {
        sum += (word >> (10U * field)) & 0x3FFU;
      }
    }
    // Each field plus one half, over 1024, is uniform in (0, 1); twelve of them minus 6 give the
    // normal draw. All zero fields give 6/1024 - 6 ≈ -5.994, all 1023 give 12282/1024 - 6 ≈ 5.994,
    // hence the bound of 6 checked below.
    EXPECT_EQ(stream.normal(counter), (static_cast<double>(sum) + 6.0) / 1024.0 - 6.0) << counter;
  }
}

TEST(RandomStream, UniformAndNormalHaveTheirMoments) {
  const RandomStream stream(7, 3, ImperfectionStream::LINE_NOISE);
  constexpr int kDraws = 200000;
  double u_sum = 0.0;
  double n_sum = 0.0;
  double n_sq = 0.0;
  double n_fourth = 0.0;
  for (int i = 0; i < kDraws; ++i) {
    const double u = stream.uniform(static_cast<std::uint64_t>(i));
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    u_sum += u;
    const double z = stream.normal(static_cast<std::uint64_t>(i));
    ASSERT_LE(std::fabs(z), 6.0);
    n_sum += z;
    n_sq += z * z;
    n_fourth += z * z * z * z;
  }
  // Five standard errors: a false alarm about once in three million runs, and the stream is fixed.
  const double n = kDraws;
  // The uniform has variance 1/12, so its mean's standard error is sqrt(1/12/n).
  EXPECT_NEAR(u_sum / n, 0.5, 5.0 * std::sqrt(1.0 / 12.0 / n));
  EXPECT_NEAR(n_sum / n, 0.0, 5.0 / std::sqrt(n));
  // For a normal variable z, z² has variance 2 and z⁴ has variance 105 - 9 = 96, which give the
  // tolerances here and below.
  EXPECT_NEAR(n_sq / n, 1.0, 5.0 * std::sqrt(2.0 / n));
  // Irwin-Hall(12) has kurtosis 3 - 0.1; a uniform or a triangle would be far off.
  EXPECT_NEAR(n_fourth / n, 2.9, 5.0 * std::sqrt(96.0 / n));
}

TEST(DistanceImperfection, NoiseGrowsWithDistance) {
  Imperfections params;
  params.distance_noise = 0.05F;
  // Only distance noise is non-zero, so every other effect stays off.
  const DistanceImperfection sensor(params, 11, 0);
  constexpr int kSamples = 40000;
  for (const float distance : {10.0F, 40.0F}) {
    double sum = 0.0;
    double sq = 0.0;
    for (int tick = 0; tick < kSamples; ++tick) {
      // The second argument is what a dropout reads, as the next test shows.
      const double measured = sensor.measuredDistance(distance, 100.0F, 2, static_cast<std::uint64_t>(tick));
      sum += measured;
      sq += measured * measured;
    }
    const double mean = sum / kSamples;
    const double spread = std::sqrt(sq / kSamples - mean * mean);
    // Noise is proportional to distance: σ is 0.5 at 10 and 2 at 40.
    const double sigma = 0.05 * distance;
    EXPECT_NEAR(mean, distance, 5.0 * sigma / std::sqrt(kSamples));
    // The sample standard deviation has a standard error of about σ / sqrt(2n).
    EXPECT_NEAR(spread, sigma, 5.0 * sigma / std::sqrt(2.0 * kSamples));
  }
}

TEST(DistanceImperfection, DropoutsAndSpuriousEchoesHaveTheirRates) {
  Imperfections params;
  params.dropout_probability = 0.1F;
  params.spurious_probability = 0.05F;
  const DistanceImperfection sensor(params, 12, 1);
  constexpr int kSamples = 40000;
  constexpr float kDistance = 40.0F;
  int dropouts = 0;
  int echoes = 0;
  int below_three_quarters = 0;
  for (int tick = 0; tick < kSamples; ++tick) {
    const float measured = sensor.measuredDistance(kDistance, 100.0F, 0, static_cast<std::uint64_t>(tick));
    // A dropout reads exactly the second argument, 100; any other change is an echo, which must be
    // shorter than the true distance and not negative.
    if (measured == 100.0F) {
      ++dropouts;
    } else if (measured != kDistance) {
      ASSERT_LT(measured, kDistance);
      ASSERT_GE(measured, 0.0F);
      ++echoes;
      below_three_quarters += measured < 0.75F * kDistance ? 1 : 0;
    }
  }
  // Binomial check: the observed rate must lie within five standard errors, sqrt(p(1 - p)/n), of
  // p.
  const auto within = [](int count, int trials, double p) {
    EXPECT_NEAR(count / static_cast<double>(trials), p, 5.0 * std::sqrt(p * (1.0 - p) / trials));
  };
  within(dropouts, kSamples, 0.1);
  within(echoes, kSamples, 0.9 * 0.05);  // an echo only where the sample did not drop out
  // With echoes uniform in [0, 40), three quarters fall below 30.
  within(below_three_quarters, echoes, 0.75);  // echoes spread evenly below the true distance
}

// A scripted drive with turns, a wall and both kinds of sensor, its poses and readings as text bits.
std::vector<std::uint32_t> scriptedRun(SimWorld& world, int ticks) {
  std::vector<std::uint32_t> bits;
  // Stores each float's bit pattern, so runs are compared bitwise, not by float equality.
  const auto push = [&bits](float value) {
    std::uint32_t word;
    std::memcpy(&word, &value, sizeof word);
    bits.push_back(word);
  };
  for (int tick = 0; tick < ticks; ++tick) {
    // Motor 0 switches between 70 and 30 every 20 ticks while motor 1 stays at 60, so the robot
    // keeps changing its turn.
    world.set_motor_command(0, (tick / 20) % 2 == 0 ? 70 : 30);
    world.set_motor_command(1, 60);
    world.tick(0.02F);
    // Each tick pushes nine words: true pose, odometry pose, gyro rate, then the two analog ports.
    for (const Pose2D& pose : {world.pose(), world.odometry_pose()}) {
      push(pose.x);
      push(pose.y);
      push(pose.theta);
    }
    push(world.gyro_yaw_rate());
    // Ports 0 and 1 are the sensors attached in setUpTable.
    bits.push_back(*world.read_analog(0));
    bits.push_back(*world.read_analog(1));
  }
  return bits;
}

// A 200 by 200 table with a 2-wide line along y = 20 and a wall at x = 150; the robot starts on
// the line at (20, 20) heading 0.1 rad toward the wall, with a line sensor on port 0 and a
// distance sensor on port 1.
void setUpTable(SimWorld& world) {
  libtrq::map::WorldMap map;
  map.table_width_cm = 200.0F;
  map.table_height_cm = 200.0F;
  map.segments = {line(0.0F, 20.0F, 200.0F, 20.0F, 2.0F), wall(150.0F, 0.0F, 150.0F, 200.0F)};
  world.set_map(map);
  world.set_pose(Pose2D(20.0F, 20.0F, 0.1F));
  world.attach_line_sensor(0, 5.0F, 0.0F);
  world.attach_distance_sensor(1, 9.0F, 0.0F);
}

TEST(ImperfectWorld, AnIdealRecordStepsAsNoRecord) {
  SimWorld plain;
  setUpTable(plain);
  SimWorld ideal;
  setUpTable(ideal);
  // The typical record is set first, so the test also shows that the ideal record replacing it
  // leaves no trace.
  ideal.set_imperfections(Imperfections::typical(), 5);
  ideal.set_imperfections(Imperfections::ideal(), 5);
  EXPECT_EQ(scriptedRun(plain, 300), scriptedRun(ideal, 300));
}

// FNV-1a over the words of a run: one number that changes with any bit of it.
std::uint64_t digest(const std::vector<std::uint32_t>& words) {
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (const std::uint32_t word : words) {
    // Hashes each word byte by byte, low byte first.
    for (unsigned shift = 0; shift < 32U; shift += 8U) {
      hash = (hash ^ ((word >> shift) & 0xFFU)) * 0x100000001B3ULL;
    }
  }
  return hash;
}

// Short seeded runs with each preset, pinned: every draw, the order effects are applied in and the
// arithmetic of each effect show in these bits, so a change to any of them is a change users see.
TEST(ImperfectWorld, SeededRunsArePinned) {
  // A preset, the digest of its 120-tick run, and the first line reading.
  struct Pinned {
    const char* preset;
    Imperfections params;
    std::uint64_t digest;
    std::uint32_t first_line_reading;
  };
  const std::vector<Pinned> cases{
      {"typical", Imperfections::typical(), 0x490A45D7773EC819ULL, 56U},
      {"harsh", Imperfections::harsh(), 0xB5C1A293ECB5DB1BULL, 170U},
  };
  for (const Pinned& pinned : cases) {
    SimWorld world;
    setUpTable(world);
    // Seed 2026 with robot index 1.
    world.set_imperfections(pinned.params, 2026, 1);
    const std::vector<std::uint32_t> bits = scriptedRun(world, 120);
    // A failure prints the actual digest in hex.
    EXPECT_EQ(digest(bits), pinned.digest) << pinned.preset << std::hex << " 0x" << digest(bits);
    // Word 7 is the first tick's port 0 reading: six pose words and the gyro word come before it.
    EXPECT_EQ(bits[7], pinned.first_line_reading) << pinned.preset;
  }
}

TEST(ImperfectWorld, SameSeedSameBitsOtherSeedOtherBitsCopiesStepOn) {
  SimWorld a;
  setUpTable(a);
  a.set_imperfections(Imperfections::harsh(), 99, 2);
  SimWorld b;
  setUpTable(b);
  b.set_imperfections(Imperfections::harsh(), 99, 2);
  SimWorld c;
  setUpTable(c);
  c.set_imperfections(Imperfections::harsh(), 100, 2);
  const auto first = scriptedRun(a, 150);
  // Copied after a's first 150 ticks, so the copy and a then run the next 150 ticks from the same
  // state and random position.
  SimWorld copy = a;
  EXPECT_EQ(first, scriptedRun(b, 150));
  // Only the seed differs between a and c.
  EXPECT_NE(first, scriptedRun(c, 150));
  EXPECT_EQ(scriptedRun(copy, 150), scriptedRun(a, 150));
}

// Each effect draws from its own stream: the line sensors' parameters move neither the robot nor
// its odometry, and the motion's parameters leave an unmoving robot's line readings alone.
TEST(ImperfectWorld, ChangingOneEffectLeavesTheOthersDraws) {
  Imperfections base = Imperfections::typical();
  Imperfections other_line = base;
  // Only line-sensor fields change, so the motion and distance-sensor draws must stay identical.
  other_line.line_noise_std = 50.0F;
  other_line.line_gain_std = 0.3F;
  SimWorld a;
  setUpTable(a);
  a.set_imperfections(base, 3);
  SimWorld b;
  setUpTable(b);
  b.set_imperfections(other_line, 3);
  for (int tick = 0; tick < 200; ++tick) {
    for (SimWorld* world : {&a, &b}) {
      world->set_motor_command(0, 50);
      world->set_motor_command(1, 55);
      world->tick(0.02F);
      // The line sensor is read in both worlds on every tick, so its differing draws really happen
      // between the compared values.
      world->read_analog(0);
    }
    ASSERT_EQ(a.pose().x, b.pose().x);
    ASSERT_EQ(a.odometry_pose().theta, b.odometry_pose().theta);
    ASSERT_EQ(a.read_analog(1), b.read_analog(1));
  }
  // Shows the robot moved, so the equal poses above carry weight.
  EXPECT_NE(a.pose().x, 20.0F);
}

TEST(ImperfectWorld, InvalidRecordChangesNothing) {
  SimWorld world;
  setUpTable(world);
  world.set_imperfections(Imperfections::typical(), 8);
  Imperfections bad = Imperfections::typical();
  bad.dropout_probability = 1.5F;
  EXPECT_THROW(world.set_imperfections(bad, 9), std::invalid_argument);
  // A rejected record leaves the earlier record and seed 8 in place.
  EXPECT_EQ(world.imperfections(), Imperfections::typical());
  EXPECT_EQ(world.imperfection_seed(), 8U);
}

// An arena's robot 0 with a record steps as a SimWorld with that record and robot index 0, and a
// copy of the arena steps on from the copied state by itself.
TEST(ImperfectArena, OneRobotStepsAsTheWorldAndCopiesStepOnAlone) {
  SimWorld world;
  setUpTable(world);
  world.set_imperfections(Imperfections::harsh(), 31, 0);
  Arena arena(world.map());
  // Robot 0 starts at the world's pose with default config and motor map.
  arena.add_robot("solo", RobotConfig{}, SimMotorMap{}, world.pose());
  // Same port and offsets as setUpTable's line sensor.
  arena.attach_sensor(0, lineSensorSlot(0, 5.0F, 0.0F, ""));
  arena.attach_sensor(0, distanceSensorSlot(1, 9.0F, 0.0F, 0.0F, 100.0F, ""));
  // Same preset and seed as the world, whose robot index is 0.
  arena.set_imperfections(0, Imperfections::harsh(), 31);
  std::optional<Arena> copy;
  for (int tick = 0; tick < 200; ++tick) {
    if (tick == 100) {
      // Copied before tick 100's commands and tick, so the copy replays ticks 100 to 199.
      copy.emplace(arena);
    }
    for (std::uint8_t port = 0; port < 2; ++port) {
      world.set_motor_command(port, port == 0 ? 70 : 40);
      arena.set_motor_command(0, port, port == 0 ? 70 : 40);
    }
    world.tick(0.02F);
    arena.tick(0.02F);
    // Compared every tick, so the first tick that differs is reported.
    ASSERT_EQ(arena.robot(0).pose.x, world.pose().x) << tick;
    ASSERT_EQ(arena.odometry_pose(0).theta, world.odometry_pose().theta) << tick;
    ASSERT_EQ(arena.read_analog(0, 0), world.read_analog(0)) << tick;
    ASSERT_EQ(arena.read_analog(0, 1), world.read_analog(1)) << tick;
  }
  // The copy made at tick 100 replays ticks 100..199 to the same end.
  for (int tick = 100; tick < 200; ++tick) {
    // The same commands the loop above gave on each tick.
    copy->set_motor_command(0, 0, 70);
    copy->set_motor_command(0, 1, 40);
    copy->tick(0.02F);
  }
  EXPECT_EQ(copy->robot(0).pose.x, arena.robot(0).pose.x);
  EXPECT_EQ(copy->odometry_pose(0).y, arena.odometry_pose(0).y);
}

}  // namespace
