/*
 * Checks the mock driver with and without a MockPlatformPort attached. It covers stock readings
 * when detached, every read served by the port when attached, motor percents turned into direction
 * and duty writes, and exact clamping of motor percents of any integer type. A fixture detaches
 * the port after each test so stock values return.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "libtrq/hal/mock_driver.hpp"

using namespace libtrq::hal;

namespace {

// One motor write as the port's callback receives it.
struct MotorWrite {
  std::uint8_t port;
  std::uint8_t direction;
  std::int32_t duty;
};

// The port callbacks capture nothing, so they record into these globals; tests reset them before
// use.
std::vector<MotorWrite> g_writes;
int g_resets = 0;

// Builds a port that answers 100 + port for analog reads, a fixed odometry snapshot, and 1.5 for
// the gyro, and that records motor writes and reset requests.
mock::MockPlatformPort recordingPort() {
  return mock::MockPlatformPort{
      mock::kMockPlatformPortVersion,
      [](std::uint8_t port, std::uint8_t direction, std::int32_t duty) {
        g_writes.push_back({port, direction, duty});
      },
      [](std::uint8_t port) { return static_cast<std::uint16_t>(100 + port); },
      [] { return odometry_bridge::OdometrySnapshot{0.1F, 0.2F, 0.3F, 0.4F}; },
      [] { ++g_resets; },
      [] { return 1.5F; }};
}

class MockDriverTest : public ::testing::Test {
 protected:
  // Detaching after each test keeps one test's port from serving the next test's reads.
  void TearDown() override { mock::attachPlatform(nullptr); }
};

// Analog ports 0 to 5 read a stock 512 and port 6 reads 0; the reset wait reports a confirmation.
TEST_F(MockDriverTest, DetachedPlatformAnswersStockValues) {
  mock::MockOdometryBridge bridge;
  EXPECT_EQ(mock::getAnalog(0), 512);
  EXPECT_EQ(mock::getAnalog(5), 512);
  EXPECT_EQ(mock::getAnalog(6), 0);
  EXPECT_EQ(mock::gyroZ(), 0.0F);
  EXPECT_EQ(bridge.readOdometry().x_m, 0.0F);
  EXPECT_TRUE(bridge.waitForResetConfirmation(500));
  mock::Motor(3).setSpeed(50);  // nowhere to go, must not fail
}

TEST_F(MockDriverTest, AttachedPlatformServesEveryRead) {
  // Static, so the port stays alive until TearDown detaches it; a local would be destroyed at the
  // end of the test body while still attached.
  static const mock::MockPlatformPort port = recordingPort();
  mock::attachPlatform(&port);
  mock::MockOdometryBridge bridge;
  mock::MockImu imu;
  EXPECT_EQ(mock::getAnalog(2), 102);
  EXPECT_EQ(mock::gyroZ(), 1.5F);
  EXPECT_EQ(bridge.readOdometry().y_m, 0.2F);
  // The IMU heading is the snapshot's third field, 0.3.
  EXPECT_EQ(imu.getHeading(), 0.3F);
  g_resets = 0;
  bridge.requestOdometryReset();
  EXPECT_EQ(g_resets, 1);
}

// Duty is four times the clamped magnitude. -30 gives REVERSE with duty 120, 0 gives STOP with 0,
// and 250, clamped to 100, gives FORWARD with 400.
TEST_F(MockDriverTest, MotorWritesDirectionAndDuty) {
  static const mock::MockPlatformPort port = recordingPort();
  mock::attachPlatform(&port);
  g_writes.clear();
  mock::Motor motor(1);
  motor.setSpeed(-30);
  motor.setSpeed(0);
  motor.setSpeed(250);
  ASSERT_EQ(g_writes.size(), 3U);
  EXPECT_EQ(g_writes[0].direction, mock::REVERSE);
  EXPECT_EQ(g_writes[0].duty, 120);
  EXPECT_EQ(g_writes[1].direction, mock::STOP);
  EXPECT_EQ(g_writes[1].duty, 0);
  EXPECT_EQ(g_writes[2].direction, mock::FORWARD);
  EXPECT_EQ(g_writes[2].duty, 400);
  EXPECT_EQ(g_writes[2].port, 1);
}

// Motor ports run from 0 to 3.
TEST_F(MockDriverTest, MotorRejectsPortsAboveThree) { EXPECT_THROW(mock::Motor(4), std::invalid_argument); }

}  // namespace

// The clamp takes whatever integer a caller holds (a numpy int64 or uint64 from the batch
// bindings included) and compares it exactly: nothing wraps on the way to int32.
TEST(MotorPercentTest, ClampsEveryIntegerTypeExactly) {
  // These asserts are evaluated at compile time; a cast to int32 before comparing would turn 2^32
  // + 50 into 50.
  static_assert(mock::clampMotorPercent(std::int64_t{4294967296 + 50}) == 100, "2^32 + 50 must not wrap to 50");
  static_assert(mock::clampMotorPercent(std::uint64_t{18446744073709551615U}) == 100, "a huge unsigned is above 100");
  static_assert(mock::clampMotorPercent(std::int64_t{-4294967296 - 50}) == -100, "-2^32 - 50 must not wrap");
  struct Case {
    std::int64_t percent;
    std::int32_t clamped;
  };
  for (const Case c : {Case{INT64_MIN, -100}, Case{INT32_MIN, -100}, Case{-101, -100}, Case{-100, -100},
                       Case{-99, -99}, Case{-1, -1}, Case{0, 0}, Case{1, 1}, Case{99, 99}, Case{100, 100},
                       Case{101, 100}, Case{INT32_MAX, 100}, Case{INT64_MAX, 100}}) {
    EXPECT_EQ(mock::clampMotorPercent(c.percent), c.clamped) << c.percent;
    // Each case is also checked as int32 when it fits, and as uint64 when it is non-negative, so
    // every type must give the same result.
    if (c.percent >= INT32_MIN && c.percent <= INT32_MAX) {
      EXPECT_EQ(mock::clampMotorPercent(static_cast<std::int32_t>(c.percent)), c.clamped) << c.percent;
    }
    if (c.percent >= 0) {
      EXPECT_EQ(mock::clampMotorPercent(static_cast<std::uint64_t>(c.percent)), c.clamped) << c.percent;
    }
  }
}

// A platform that holds the percentage already may skip the duty: decoding the write of a
// percentage gives back exactly the clamped percentage, for every int32.
TEST(MotorPercentTest, DecodingTheWriteOfAPercentGivesTheClampedPercent) {
  // Every percent from -1000 to 1000, plus the int32 extremes, must come back through
  // motorWriteForPercent and then percentOfMotorWrite as its clamped value.
  std::vector<std::int32_t> percents{INT32_MIN, INT32_MIN + 1, -65536, INT32_MAX - 1, INT32_MAX};
  for (std::int32_t p = -1000; p <= 1000; ++p) {
    percents.push_back(p);
  }
  for (const std::int32_t percent : percents) {
    EXPECT_EQ(mock::percentOfMotorWrite(mock::motorWriteForPercent(percent)), mock::clampMotorPercent(percent))
        << percent;
  }
}
