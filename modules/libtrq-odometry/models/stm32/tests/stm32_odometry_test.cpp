/*
 * Tests Stm32Odometry against fakes. FakeImu counts waits and reports a settable heading.
 * FakeKinematics returns a fixed matrix. FakeBridge returns a settable snapshot, counts reads and
 * records each handshake call as a string. A global environment runs all tests in a temporary
 * working directory, and the fixture builds one odometry per test, so the constructor's "send"
 * call is already recorded when a test body starts.
 */
#include "libtrq/odometry/stm32/stm32_odometry.hpp"

#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace libtrq;
using odometry::stm32::Stm32Odometry;
using odometry::stm32::Stm32OdometryConfig;

/// The odometry logs its warnings under the working directory; keep them out of the build tree.
class TemporaryWorkingDirectory : public testing::Environment {
 public:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    // The process id in the name keeps parallel runs of this binary apart.
    directory_ = std::filesystem::temp_directory_path() / ("stm32_odometry_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory_);
    std::filesystem::current_path(directory_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(directory_);
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path directory_;
};

// Registered during static initialisation; googletest takes ownership of the environment.
[[maybe_unused]] testing::Environment* const working_directory =
    testing::AddGlobalTestEnvironment(new TemporaryWorkingDirectory);

struct FakeImu : hal::imu::IMU {
  bool ready = true;
  float heading = 0.0F;
  int waits = 0;
  bool waitForReady(std::int32_t) override {
    ++waits;
    return ready;
  }
  float getHeading() override { return heading; }
};

struct FakeKinematics : kinematics::IKinematics {
  // vx[0] is 1 and wz[3] is 12, which FakeBridge records as "send 1.000000 12.000000".
  kinematics::KinematicsMatrix getKinematicsMatrix() override { return {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}; }
};

struct FakeBridge : hal::odometry_bridge::OdometryBridge {
  hal::odometry_bridge::OdometrySnapshot snapshot{};
  bool confirms = true;
  int reads = 0;
  std::vector<std::string> calls;
  hal::odometry_bridge::OdometrySnapshot readOdometry() override {
    ++reads;
    return snapshot;
  }
  void finishReset() override { calls.emplace_back("finish"); }
  bool waitForResetConfirmation(std::int32_t timeout_ms) override {
    calls.push_back("wait " + std::to_string(timeout_ms));
    return confirms;
  }
  void sendKinematicsMatrix(const kinematics::KinematicsRow& vx, const kinematics::KinematicsRow&,
                            const kinematics::KinematicsRow& wz) override {
    // Only vx[0] and wz[3] are recorded; std::to_string prints floats with six decimals.
    calls.push_back("send " + std::to_string(vx[0]) + " " + std::to_string(wz[3]));
  }
  void requestOdometryReset() override { calls.emplace_back("request"); }
};

class Stm32OdometryTest : public testing::Test {
 protected:
  void moveTo(float x, float y, float heading = 0.0F) { bridge->snapshot = {x, y, heading, 0.0F}; }
  double pathAfterUpdateAt(float x, float y, double dt = 0.01) {
    moveTo(x, y);
    odometry.update(dt);
    return odometry.get_path_length();
  }

  std::shared_ptr<FakeImu> imu = std::make_shared<FakeImu>();
  std::shared_ptr<FakeBridge> bridge = std::make_shared<FakeBridge>();
  // Constructed with default settings before each test body, so one IMU wait and one matrix send
  // have already happened.
  Stm32Odometry odometry{imu, std::make_shared<FakeKinematics>(), bridge, Stm32OdometryConfig{}};
};

// dt varies (negative, huge, zero) to show that it is ignored. The path runs 0, then 5 from (0,0)
// to (3,4), then 5 again because the position did not change, then 9 after the segment of 4 down
// to (3,0).
TEST_F(Stm32OdometryTest, PathLengthIsPolylineOverUpdates) {
  EXPECT_EQ(pathAfterUpdateAt(0, 0), 0.0);
  EXPECT_EQ(pathAfterUpdateAt(3, 4, -7.0), 5.0);
  EXPECT_EQ(pathAfterUpdateAt(3, 4, 1e300), 5.0);
  EXPECT_EQ(pathAfterUpdateAt(3, 0, 0.0), 9.0);
}

// After the reset, (0,0) adds nothing even though the last position was (3,4); then (0,2) adds 2,
// giving 7.
TEST_F(Stm32OdometryTest, ResetStartsANewPolylineWithoutPhantomSegment) {
  pathAfterUpdateAt(0, 0);
  pathAfterUpdateAt(3, 4);
  odometry.reset();
  EXPECT_EQ(pathAfterUpdateAt(0, 0), 5.0);  // the STM32 restarted at the origin
  EXPECT_EQ(pathAfterUpdateAt(0, 2), 7.0);
}

// NaN and -inf reads are skipped, so (3,4) is measured from (0,0). After the reset, a NaN read
// leaves no last position, and the next segment starts at (0,0).
TEST_F(Stm32OdometryTest, NonFinitePositionIsAFailedReadThatKeepsTheLastPosition) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  pathAfterUpdateAt(0, 0);
  EXPECT_EQ(pathAfterUpdateAt(kNaN, 4), 0.0);
  EXPECT_EQ(pathAfterUpdateAt(3, -kInf), 0.0);
  EXPECT_EQ(pathAfterUpdateAt(3, 4), 5.0);  // measured from (0, 0), the last good position
  odometry.reset();
  EXPECT_EQ(pathAfterUpdateAt(kNaN, kNaN), 5.0);  // no last position yet: nothing recorded
  pathAfterUpdateAt(0, 0);
  EXPECT_EQ(pathAfterUpdateAt(0, 1), 6.0);
}

TEST_F(Stm32OdometryTest, DistanceFromOriginAndPose) {
  moveTo(3, 4, 4.0F);
  const auto distance = odometry.get_distance_from_origin();
  EXPECT_EQ(distance.forward, 3.0);
  EXPECT_EQ(distance.lateral, 4.0);
  EXPECT_EQ(distance.straight_line, 5.0);
  EXPECT_EQ(odometry.get_pose(), (foundation::Pose{3, 4, 0, 4.0F}));
}

struct HeadingCase {
  float reported;
  double wrapped;
  friend void PrintTo(const HeadingCase& c, std::ostream* os) { *os << c.reported; }
};

class HeadingWrap : public Stm32OdometryTest, public testing::WithParamInterface<HeadingCase> {};

TEST_P(HeadingWrap, IntoHalfOpenRange) {
  moveTo(0, 0, GetParam().reported);
  EXPECT_DOUBLE_EQ(odometry.get_heading(), GetParam().wrapped);
  EXPECT_EQ(odometry.get_pose().heading, GetParam().reported);
}

INSTANTIATE_TEST_SUITE_P(Table, HeadingWrap,
                         testing::Values(HeadingCase{4.0F, 4.0 - 6.283185307179586},
                                         HeadingCase{7.0F, 7.0 - 6.283185307179586}, HeadingCase{-0.5F, -0.5},
                                         HeadingCase{-4.0F, -4.0 + 6.283185307179586},
                                         // float(pi) lies above pi in double: it wraps to just above -pi
                                         HeadingCase{3.1415927F, 3.1415927410125732 - 6.283185307179586}));

// The 1e-12 tolerance checks that the double target is used as given.
TEST_F(Stm32OdometryTest, HeadingErrorTakesTheShortWay) {
  moveTo(0, 0, 0.5F);
  EXPECT_NEAR(odometry.get_heading_error(-0.5), -1.0, 1e-6);
  // the target keeps its double precision: 0.1 narrowed to float would be off by 1.5e-9
  EXPECT_NEAR(odometry.get_heading_error(0.1), 0.1 - 0.5, 1e-12);
  moveTo(0, 0, 3.0F);
  EXPECT_NEAR(odometry.get_heading_error(-3.0), 2 * M_PI - 6.0, 1e-6);
  moveTo(0, 0, -3.0F);
  EXPECT_NEAR(odometry.get_heading_error(3.0), 6.0 - 2 * M_PI, 1e-6);
}

TEST_F(Stm32OdometryTest, AbsoluteHeadingComesFromImuOnly) {
  moveTo(0, 0, 1.0F);
  imu->heading = 12.5F;
  const int reads = bridge->reads;
  EXPECT_EQ(odometry.get_absolute_heading(), 12.5F);
  EXPECT_EQ(bridge->reads, reads);
}

// Both handshakes are identical whether or not the STM32 confirms. The three waits are one from
// construction and one per reset.
TEST_F(Stm32OdometryTest, ResetRunsHandshakeAndResendsMatrix) {
  bridge->confirms = false;
  odometry.reset();
  bridge->confirms = true;
  odometry.reset();
  const std::vector<std::string> handshake{"request", "send 1.000000 12.000000", "wait 500", "finish"};
  std::vector<std::string> expected{"send 1.000000 12.000000"};
  expected.insert(expected.end(), handshake.begin(), handshake.end());
  expected.insert(expected.end(), handshake.begin(), handshake.end());
  EXPECT_EQ(bridge->calls, expected);
  EXPECT_EQ(imu->waits, 3);
}

// The failure lambda returns the exception text or "no error". With all three pointers null, imu
// is reported first. After all four failures no IMU wait, bridge call or read has happened.
TEST(Stm32OdometryConstruction, ChecksPointersInOrderBeforeAnyCall) {
  auto imu = std::make_shared<FakeImu>();
  auto bridge = std::make_shared<FakeBridge>();
  auto kinematics = std::make_shared<FakeKinematics>();
  const auto failure = [](auto make) {
    try {
      make();
    } catch (const std::invalid_argument& error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(failure([] { Stm32Odometry(nullptr, nullptr, nullptr, {}); }), "imu cannot be null");
  EXPECT_EQ(failure([&] { Stm32Odometry(imu, nullptr, bridge, {}); }), "kinematics cannot be null");
  EXPECT_EQ(failure([&] { Stm32Odometry(imu, kinematics, nullptr, {}); }), "bridge cannot be null");
  EXPECT_EQ(failure([&] { Stm32Odometry(imu, kinematics, bridge, {1000, "roll"}); }),
            "Invalid turn axis mode 'roll'. Expected one of: [-]world_z, [-]body_x, [-]body_y, [-]body_z");
  EXPECT_EQ(imu->waits, 0);
  EXPECT_TRUE(bridge->calls.empty());
  EXPECT_EQ(bridge->reads, 0);
}

// A timeout of 5 with "-body_y" yields BODY_Y with sign -1. The matrix is still sent, and
// snapshots can be read, although the IMU never became ready.
TEST(Stm32OdometryConstruction, ImuNotReadyStillYieldsUsableOdometry) {
  auto imu = std::make_shared<FakeImu>();
  imu->ready = false;
  auto bridge = std::make_shared<FakeBridge>();
  Stm32Odometry odometry(imu, std::make_shared<FakeKinematics>(), bridge, {5, "-body_y"});
  EXPECT_EQ(imu->turn_axis_setting.mode, hal::imu::TurnAxisMode::BODY_Y);
  EXPECT_EQ(imu->turn_axis_setting.sign, -1.0F);
  EXPECT_EQ(bridge->calls, std::vector<std::string>{"send 1.000000 12.000000"});
  bridge->snapshot = {1, 2, 0, 0};
  EXPECT_EQ(odometry.get_pose().y, 2.0F);
}

}  // namespace
