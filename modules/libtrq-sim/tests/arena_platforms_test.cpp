/*
 * Checks how ArenaPlatforms exposes each robot of a shared Arena as a MockPlatform. A one-robot
 * platform must step exactly like a standalone MockPlatform with its own sim. Platforms are made
 * once per robot and looked up by index, time moves only through ArenaPlatforms::tick, and a
 * platform whose arena was released throws. Motor commands written through the arena or the
 * platform must read back alike on both sides. A reader thread polling odometry while the owner
 * ticks must never see x decrease. Every test builds its arena with arenaWith on the empty 400 by
 * 300 table kTable.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "libtrq/sim/arena.hpp"
#include "libtrq/sim/arena_platforms.hpp"
#include "libtrq/sim/mock_platform.hpp"

using namespace libtrq::sim;
using libtrq::hal::mock::FORWARD;
using libtrq::map::WorldMap;

namespace {

// One table for every test, so the arena and the standalone platform in the first test drive on
// the same map.
const WorldMap kTable{400.0F, 300.0F, {}};

// Adds one default robot per start pose, named "robot 0", "robot 1" and so on by index. The name
// check and the expected error text below depend on that naming. The arena is a shared_ptr because
// ArenaPlatforms::of takes it that way, and a platform can still be called after the caller drops
// its copy.
std::shared_ptr<Arena> arenaWith(const std::vector<Pose2D>& starts) {
  auto arena = std::make_shared<Arena>(kTable);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    arena->add_robot("robot " + std::to_string(i), RobotConfig{}, SimMotorMap{}, starts[i]);
  }
  return arena;
}

// Both platforms get the same changing commands every step and are compared with EXPECT_EQ on
// floats, so the arena path must reproduce the standalone sim exactly. setMotor takes four times
// the percent (4 * 17 lands as 17 below), so motor 0 falls from 90 % to 41 % and motor 1 rises
// from 30 % to 79 % over the 50 steps.
TEST(ArenaPlatforms, OneRobotPlatformStepsAsAPlatformOfItsOwn) {
  const Pose2D start(80.0F, 90.0F, 0.3F);
  const auto arena = arenaWith({start});
  const auto on_arena = ArenaPlatforms::of(arena)->platform(0);
  MockPlatform alone("alone");
  alone.attachSim(RobotConfig{}, SimMotorMap{}, kTable, start);
  for (int step = 0; step < 50; ++step) {
    // Both platforms get the write before either ticks, so both ticks run on identical commands.
    for (MockPlatform* platform : {on_arena.get(), &alone}) {
      platform->setMotor(0, FORWARD, 4 * (90 - step));
      platform->setMotor(1, FORWARD, 4 * (30 + step));
    }
    ArenaPlatforms::tick(*arena, 0.04F);
    alone.tickSim(0.04F);
  }
  const MockOdometry a = on_arena->readOdometry();
  const MockOdometry b = alone.readOdometry();
  EXPECT_EQ(a.x_m, b.x_m);
  EXPECT_EQ(a.y_m, b.y_m);
  EXPECT_EQ(a.heading_rad, b.heading_rad);
  EXPECT_EQ(a.yaw_rate_rad_s, b.yaw_rate_rad_s);
  // Without this check, two robots that never moved would also pass the equalities above.
  EXPECT_GT(std::hypot(a.x_m, a.y_m), 0.3F);  // it did drive
}

// of() gives back the same registry for the same arena, and platform(i) the same object each time.
// With two robots, index 2 is out_of_range.
TEST(ArenaPlatforms, OnePlatformPerRobotForTheArenasLife) {
  const auto arena = arenaWith({Pose2D(50.0F, 50.0F, 0.0F), Pose2D(150.0F, 50.0F, 0.0F)});
  const auto platforms = ArenaPlatforms::of(arena);
  EXPECT_EQ(ArenaPlatforms::of(arena), platforms);
  EXPECT_EQ(platforms->platform(1), platforms->platform(1));
  EXPECT_NE(platforms->platform(0), platforms->platform(1));
  EXPECT_EQ(platforms->platform(1)->name(), "robot 1");
  EXPECT_THROW(platforms->platform(2), std::out_of_range);
}

// A platform on an arena may not advance, detach or re-attach its own sim; each attempt throws
// logic_error. Its IO tape still records one sample per arena tick, which is two here.
TEST(ArenaPlatforms, TimeBelongsToTheArena) {
  const auto arena = arenaWith({Pose2D(50.0F, 50.0F, 0.0F)});
  const auto platform = ArenaPlatforms::of(arena)->platform(0);
  EXPECT_THROW(platform->tickSim(0.1F), std::logic_error);
  EXPECT_THROW(platform->setAutoTick(true), std::logic_error);
  EXPECT_THROW(platform->detachSim(), std::logic_error);
  EXPECT_THROW(platform->attachSim(RobotConfig{}, SimMotorMap{}, kTable, Pose2D()), std::logic_error);
  const auto tape = platform->startIoTape();
  ArenaPlatforms::tick(*arena, 0.1F);
  ArenaPlatforms::tick(*arena, 0.1F);
  EXPECT_EQ(platform->ioTapeSize(tape), 2U);
}

// After the last shared_ptr to the arena is reset, the platform can still be called, but reads,
// motor writes and analog reads throw runtime_error naming the robot.
TEST(ArenaPlatforms, APlatformOutlivingItsArenaThrows) {
  auto arena = arenaWith({Pose2D(50.0F, 50.0F, 0.0F)});
  const auto platform = ArenaPlatforms::of(arena)->platform(0);
  arena.reset();
  try {
    platform->readOdometry();
    FAIL() << "read a gone arena";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Platform 'robot 0': its arena is gone");
  }
  EXPECT_THROW(platform->setMotor(0, FORWARD, 100), std::runtime_error);
  EXPECT_THROW(platform->getAnalog(0), std::runtime_error);
}

// The platform reads back the command that drives its robot, whoever wrote it: the robot's
// program through the platform, a script on the arena, before or after the platform was made.
TEST(ArenaPlatforms, PlatformAndArenaAgreeOnTheMotorCommands) {
  const auto arena = arenaWith({Pose2D(50.0F, 50.0F, 0.0F), Pose2D(150.0F, 50.0F, 0.0F)});
  // Commands set through the arena before any platform exists must show up on the platform made
  // later. The 250 is stored as 100, as the read of port 0 below shows.
  ArenaPlatforms::setMotorCommand(*arena, 1, 2, -35);  // no platform yet
  ArenaPlatforms::setMotorCommand(*arena, 1, 0, 250);  // clamped to 100
  const auto platforms = ArenaPlatforms::of(arena);
  const auto first = platforms->platform(0);
  const auto second = platforms->platform(1);
  // Turns a platform's recorded motor write back into percent, so both sides are compared in the
  // same unit.
  const auto percent = [](MockPlatform& platform, std::uint8_t port) {
    return libtrq::hal::mock::percentOfMotorWrite(platform.motorState(port));
  };
  EXPECT_EQ(percent(*second, 0), 100);
  EXPECT_EQ(percent(*second, 2), -35);
  ArenaPlatforms::setMotorCommand(*arena, 0, 1, 42);  // with the platform made
  EXPECT_EQ(percent(*first, 1), 42);
  // The program's write of 4 * 17 shows up in the arena as 17 % on port 0, beside the 42 % the
  // arena wrote on port 1.
  first->setMotor(0, FORWARD, 4 * 17);  // the program's write
  EXPECT_EQ((arena->robot(0).motor_percent), (std::array<std::int32_t, 4>{17, 42, 0, 0}));
  EXPECT_EQ((arena->robot(1).motor_percent), (std::array<std::int32_t, 4>{100, 0, -35, 0}));
  const auto tape = second->startIoTape();
  ArenaPlatforms::tick(*arena, 0.01F);
  // The first tape sample after the tick carries the commands in force, the clamped 100 included.
  EXPECT_EQ((second->ioTapeSamples(tape).front().motor_percent), (std::array<std::int32_t, 4>{100, 0, -35, 0}));
  EXPECT_THROW(ArenaPlatforms::setMotorCommand(*arena, 2, 0, 10), std::out_of_range);
}

// A reader without any other lock (a localization worker) reads the odometry while the owner
// ticks the arena and changes it directly: every reading is one whole tick, in tick order.
TEST(ArenaPlatformThreads, ReadersSeeWholeTicksWhileTheArenaSteps) {
  // Robot 0 drives straight along +x at 60 %, so its odometry x should never drop between two
  // readings. Robot 1 flips between +40 % and -40 % every tick to keep the arena changing. The
  // reader counts every reading lower than the one before it.
  const auto arena = arenaWith({Pose2D(50.0F, 150.0F, 0.0F), Pose2D(50.0F, 50.0F, 0.0F)});
  const auto platforms = ArenaPlatforms::of(arena);
  const auto reader_platform = platforms->platform(0);
  const auto tape = reader_platform->startIoTape();
  std::atomic<bool> done{false};
  std::atomic<int> backwards{0};
  std::thread reader([&] {
    float last_x = 0.0F;
    while (!done) {
      const float x = reader_platform->readOdometry().x_m;
      if (x < last_x) {
        ++backwards;
      }
      last_x = x;
    }
  });
  constexpr int kTicks = 1500;
  for (int i = 0; i < kTicks; ++i) {
    {
      // The direct arena writes happen under the lock that lockFor returns. The block ends before
      // tick, so the lock is not held across it.
      const auto held = ArenaPlatforms::lockFor(*arena);
      arena->set_motor_command(0, 0, 60);
      arena->set_motor_command(0, 1, 60);
      arena->set_motor_command(1, 0, i % 2 == 0 ? 40 : -40);
    }
    ArenaPlatforms::tick(*arena, 0.001F);
  }
  done = true;
  reader.join();
  EXPECT_EQ(backwards.load(), 0);
  // Exactly one tape sample per tick shows that no tick was skipped or recorded twice while the
  // reader ran.
  EXPECT_EQ(reader_platform->ioTapeSize(tape), static_cast<std::size_t>(kTicks));
  EXPECT_GT(reader_platform->readOdometry().x_m, 0.0F);
}

}  // namespace
