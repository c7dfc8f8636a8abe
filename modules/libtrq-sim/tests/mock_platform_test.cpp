#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "libtrq/sim/mock_platform.hpp"
#include "libtrq/sim/platform_port.hpp"

using namespace libtrq::sim;
using libtrq::map::WorldMap;

namespace {

class MockPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform.setClock([this] { return now; });
  }

  void configure(const Pose2D& start) { platform.attachSim(RobotConfig{}, SimMotorMap{}, WorldMap{}, start); }

  void driveForward() {
    platform.setMotor(0, 2, 400);
    platform.setMotor(1, 2, 400);
  }

  MockPlatform platform;
  double now = 100.0;
};

TEST_F(MockPlatformTest, WithoutAWorldEverythingReadsZeroOrStock) {
  EXPECT_FALSE(platform.hasSim());
  platform.tickSim(0.1F);
  platform.attachLineSensor(0, 0.0F, 0.0F, "");
  platform.attachDistanceSensor(1, 0.0F, 0.0F, 0.0F, 100.0F, "");
  const MockOdometry odometry = platform.readOdometry();
  EXPECT_EQ(odometry.x_m, 0.0F);
  EXPECT_EQ(odometry.y_m, 0.0F);
  EXPECT_EQ(odometry.heading_rad, 0.0F);
  EXPECT_EQ(odometry.yaw_rate_rad_s, 0.0F);
  EXPECT_EQ(platform.simPose().x, 0.0F);
  EXPECT_EQ(platform.simYawRate(), 0.0F);
  EXPECT_EQ(platform.getAnalog(0), 512);
  EXPECT_EQ(platform.getAnalog(5), 512);
  EXPECT_EQ(platform.getAnalog(6), 0);
  EXPECT_EQ(platform.getAnalog(255), 0);
}

TEST_F(MockPlatformTest, OdometryIsRelativeToTheStartPose) {
  configure(Pose2D(50.0F, 30.0F, 0.0F));
  EXPECT_EQ(platform.readOdometry().x_m, 0.0F);
  driveForward();
  for (int i = 0; i < 4; ++i) {
    platform.tickSim(0.1F);
  }
  const Pose2D pose = platform.simPose();
  const MockOdometry odometry = platform.readOdometry();
  EXPECT_FLOAT_EQ(odometry.x_m, (pose.x - 50.0F) * 0.01F);
  EXPECT_EQ(odometry.y_m, 0.0F);
}

TEST_F(MockPlatformTest, OdometryFrameTurnsWithTheOriginHeading) {
  configure(Pose2D(50.0F, 30.0F, 1.5707964F));
  driveForward();
  platform.tickSim(0.1F);
  const MockOdometry odometry = platform.readOdometry();
  EXPECT_NEAR(odometry.x_m, 0.05689F, 1e-5F);
  EXPECT_NEAR(odometry.y_m, 0.0F, 1e-6F);
  EXPECT_NEAR(odometry.heading_rad, 0.0F, 1e-6F);
}

TEST_F(MockPlatformTest, ResetOriginZeroesTheOdometry) {
  configure(Pose2D(50.0F, 30.0F, 0.4F));
  platform.setMotor(1, 2, 400);
  platform.tickSim(0.2F);
  ASSERT_NE(platform.readOdometry().x_m, 0.0F);
  platform.resetOrigin();
  const MockOdometry odometry = platform.readOdometry();
  EXPECT_EQ(odometry.x_m, 0.0F);
  EXPECT_EQ(odometry.y_m, 0.0F);
  EXPECT_EQ(odometry.heading_rad, 0.0F);
  EXPECT_NE(odometry.yaw_rate_rad_s, 0.0F);
}

TEST_F(MockPlatformTest, MotorWritesReachTheWorld) {
  configure(Pose2D());
  const MockMotorState write = motorWriteForPercent(-30);
  EXPECT_EQ(write.direction, 1);
  EXPECT_EQ(write.duty, 120);
  platform.setMotor(0, write.direction, write.duty);
  EXPECT_EQ(platform.motorState(0).direction, 1);
  EXPECT_EQ(platform.motorState(0).duty, 120);
  platform.tickSim(0.1F);
  // only the left wheel, backwards at 30 %: the robot turns left
  EXPECT_NEAR(platform.simYawRate(), 7.585F * 0.3F / 2.0F, 1e-3F);

  platform.setMotor(4, 2, 200);
  EXPECT_EQ(platform.motorState(4).duty, 0);
  platform.setMotor(0, 7, 400);  // unknown direction stops the motor
  platform.setMotor(1, 0, 400);
  for (int i = 0; i < 50; ++i) {
    platform.tickSim(0.1F);
  }
  EXPECT_NEAR(platform.simYawRate(), 0.0F, 1e-3F);
}

struct WriteCase {
  std::int32_t percent;
  std::uint8_t direction;
  std::int32_t duty;
};

class MotorWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(MotorWriteTest, SignSetsDirectionAndDutyIsFourTimesThePercent) {
  const MockMotorState write = motorWriteForPercent(GetParam().percent);
  EXPECT_EQ(write.direction, GetParam().direction);
  EXPECT_EQ(write.duty, GetParam().duty);
}

INSTANTIATE_TEST_SUITE_P(Table, MotorWriteTest,
                         ::testing::Values(WriteCase{0, 0, 0}, WriteCase{50, 2, 200}, WriteCase{-100, 1, 400},
                                           WriteCase{250, 2, 400}, WriteCase{INT32_MIN, 1, 400}));

// Drives the platform's world and a reference world alike, so auto-ticks can be checked
// against explicit ticks of known length.
class AutoTickTest : public MockPlatformTest {
 protected:
  void SetUp() override {
    MockPlatformTest::SetUp();
    const Pose2D start(10.0F, 10.0F, 0.0F);
    configure(start);
    driveForward();
    reference.set_pose(start);
    reference.set_motor_command(0, 100);
    reference.set_motor_command(1, 100);
  }

  void expectAdvancedBy(float dt) {
    reference.tick(dt);
    EXPECT_EQ(platform.simPose().x, reference.pose().x);
  }

  SimWorld reference;
};

TEST_F(AutoTickTest, OffByDefault) {
  now += 1.0;
  platform.readOdometry();
  platform.getAnalog(0);
  platform.gyroZ();
  EXPECT_EQ(platform.simPose().x, 10.0F);
}

TEST_F(AutoTickTest, EveryReadAdvancesByTheElapsedTime) {
  now += 5.0;
  platform.setAutoTick(true);  // time counts from here
  platform.getAnalog(0);
  EXPECT_EQ(platform.simPose().x, 10.0F);
  now += 0.02;
  platform.getAnalog(0);
  expectAdvancedBy(static_cast<float>(0.02));
  now += 0.01;
  platform.gyroZ();
  expectAdvancedBy(static_cast<float>(0.01));
  now += 0.03;
  platform.readOdometry();
  expectAdvancedBy(static_cast<float>(0.03));
  platform.readOdometry();  // no time passed
  expectAdvancedBy(0.0F);
}

TEST_F(AutoTickTest, LongPauseIsCappedAndTheRestDropped) {
  platform.setAutoTick(true);
  now += 0.5;
  platform.readOdometry();
  expectAdvancedBy(0.05F);
  now += 0.01;
  platform.readOdometry();
  expectAdvancedBy(static_cast<float>(0.01));
}

TEST_F(AutoTickTest, NonPositiveCapIsIgnored) {
  platform.setAutoTickMaxStep(0.02F);
  platform.setAutoTickMaxStep(0.0F);
  platform.setAutoTickMaxStep(-1.0F);
  platform.setAutoTick(true);
  now += 0.5;
  platform.getAnalog(1);
  expectAdvancedBy(0.02F);
}

TEST_F(MockPlatformTest, SensorsAnswerAnalogReadsBelowPortSix) {
  configure(Pose2D(10.0F, 10.0F, 0.0F));
  platform.attachLineSensor(2, 0.0F, 0.0F, "left");
  platform.attachLineSensor(6, 0.0F, 0.0F, "unreachable");
  EXPECT_EQ(platform.getAnalog(2), 1023);
  EXPECT_EQ(platform.getAnalog(6), 0);
  EXPECT_EQ(platform.getAnalog(3), 512);
}

TEST_F(MockPlatformTest, SecondConfigureReplacesTheWorld) {
  configure(Pose2D(10.0F, 10.0F, 0.0F));
  platform.attachLineSensor(2, 0.0F, 0.0F, "");
  driveForward();
  platform.tickSim(0.1F);
  configure(Pose2D(70.0F, 20.0F, 1.0F));
  EXPECT_EQ(platform.getAnalog(2), 512);
  EXPECT_EQ(platform.simPose().x, 70.0F);
  platform.tickSim(0.1F);
  EXPECT_EQ(platform.simPose().x, 70.0F);  // the new world's wheels are at rest
  platform.detachSim();
  EXPECT_FALSE(platform.hasSim());
  EXPECT_EQ(platform.readOdometry().x_m, 0.0F);
}

TEST_F(MockPlatformTest, WallContactOfTheAttachedWorld) {
  EXPECT_FALSE(platform.simWallContact());
  platform.attachSim(RobotConfig{}, SimMotorMap{}, WorldMap{60.0F, 100.0F, {}}, Pose2D(40.0F, 50.0F, 0.0F));
  driveForward();
  platform.tickSim(0.1F);
  EXPECT_FALSE(platform.simWallContact());
  platform.tickSim(0.1F);
  EXPECT_TRUE(platform.simWallContact());  // the table border at x = 60
  platform.detachSim();
  EXPECT_FALSE(platform.simWallContact());
}

TEST(MockPlatformPort, EntriesReachTheProcessWidePlatform) {
  const auto& port = mockPlatformPort();
  MockPlatform& platform = MockPlatform::instance();
  platform.attachSim(RobotConfig{}, SimMotorMap{}, WorldMap{}, Pose2D(0.0F, 0.0F, 0.0F));
  port.set_motor(0, 2, 400);
  port.set_motor(1, 2, 400);
  platform.tickSim(0.1F);
  EXPECT_NEAR(port.read_odometry().x_m, 0.05689F, 1e-5F);
  EXPECT_EQ(port.get_analog(0), 512);
  EXPECT_EQ(port.gyro_z(), 0.0F);
  port.reset_origin();
  EXPECT_EQ(port.read_odometry().x_m, 0.0F);
  platform.detachSim();
}

TEST(MockPlatformThreads, ConcurrentCallersNeitherDeadlockNorRace) {
  MockPlatform platform;
  platform.attachSim(RobotConfig{}, SimMotorMap{}, WorldMap{200.0F, 200.0F, {}}, Pose2D(100.0F, 100.0F, 0.0F));
  platform.attachDistanceSensor(0, 9.0F, 0.0F, 0.0F, 100.0F, "front");
  platform.setAutoTick(true);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      platform.setMotor(static_cast<std::uint8_t>(i % 2), static_cast<std::uint8_t>(1 + i % 2), 4 * (i % 101));
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      platform.readOdometry();
      platform.gyroZ();
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      platform.getAnalog(0);
      platform.getAnalog(4);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    platform.tickSim(0.001F);
    if (i % 500 == 0) {
      platform.resetOrigin();
    }
  }
  stop = true;
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_TRUE(platform.hasSim());
}

// Every odometry read reports one state of the world: a pose and a yaw rate that belong
// together. One thread ticks a robot whose turn keeps changing pace and records each state
// it leaves behind (it is the only writer, so its own reads are whole); the reads of a
// second thread must all be among those states.
TEST(MockPlatformThreads, OdometryReadIsOneSnapshot) {
  MockPlatform platform;
  platform.attachSim(RobotConfig{}, SimMotorMap{}, WorldMap{}, Pose2D(50.0F, 50.0F, 0.0F));
  const auto key = [](const MockOdometry& r) {
    return std::array<float, 4>{r.x_m, r.y_m, r.heading_rad, r.yaw_rate_rad_s};
  };
  std::set<std::array<float, 4>> states{key(platform.readOdometry())};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      // Spin one way, then the other: the yaw rate never settles.
      platform.setMotor(0, (i / 40) % 2 == 0 ? 1 : 2, 400);
      platform.setMotor(1, (i / 40) % 2 == 0 ? 2 : 1, 400);
      states.insert(key(platform.readOdometry()));
      platform.tickSim(0.002F);
      states.insert(key(platform.readOdometry()));
    }
  });
  std::set<std::array<float, 4>> seen;  // checked once the writer is done
  long reads = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < 1000; ++i, ++reads) {
      seen.insert(key(platform.readOdometry()));
    }
  }
  stop = true;
  writer.join();
  const auto torn = std::count_if(seen.begin(), seen.end(), [&](const auto& read) { return !states.contains(read); });
  EXPECT_EQ(torn, 0) << "distinct torn reads, of " << reads << " reads over " << states.size() << " states";
  EXPECT_GT(states.size(), 100U);
}

}  // namespace
