#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "geometry.hpp"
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

// A percentage written directly leaves the platform exactly as the hardware layer's write of it
// does: device table, tape and the world it drives.
TEST(MockPlatformPercentTest, PercentWriteMatchesTheHardwareWriteOfIt) {
  for (const std::int32_t percent : {INT32_MIN, -250, -101, -100, -37, -1, 0, 1, 63, 100, 101, INT32_MAX}) {
    MockPlatform by_percent;
    MockPlatform by_write;
    const Pose2D start(50.0F, 50.0F, 0.0F);
    for (MockPlatform* platform : {&by_percent, &by_write}) {
      platform->attachSim(RobotConfig{}, SimMotorMap{}, WorldMap{}, start);
    }
    const auto percent_tape = by_percent.startIoTape();
    const auto write_tape = by_write.startIoTape();
    const MockMotorState write = motorWriteForPercent(percent);
    by_percent.setMotorPercent(0, percent);
    by_percent.setMotorPercent(1, 40);
    by_write.setMotor(0, write.direction, write.duty);
    by_write.setMotor(1, 2, 160);
    by_percent.setMotorPercent(4, percent);  // ignored, as the hardware write to that port is
    by_write.setMotor(4, write.direction, write.duty);
    for (int i = 0; i < 5; ++i) {
      by_percent.tickSim(0.1F);
      by_write.tickSim(0.1F);
    }
    EXPECT_EQ(by_percent.motorState(0).direction, write.direction) << percent;
    EXPECT_EQ(by_percent.motorState(0).duty, write.duty) << percent;
    const auto percent_samples = by_percent.ioTapeSamples(percent_tape);
    const auto write_samples = by_write.ioTapeSamples(write_tape);
    ASSERT_EQ(percent_samples.size(), 5U);
    ASSERT_EQ(write_samples.size(), 5U);
    EXPECT_EQ(percent_samples.back().motor_percent, write_samples.back().motor_percent) << percent;
    EXPECT_EQ(percent_samples.back().motor_percent[0], std::clamp(percent, -100, 100)) << percent;
    EXPECT_EQ(by_percent.simPose().x, by_write.simPose().x) << percent;
    EXPECT_EQ(by_percent.simPose().y, by_write.simPose().y) << percent;
    EXPECT_EQ(by_percent.simPose().theta, by_write.simPose().theta) << percent;
  }
}

struct WriteCase {
  std::int32_t percent;
  std::uint8_t direction;
  std::int32_t duty;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.percent << " percent"; }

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

// All ports at once read what each port reads alone: simulated sensors where attached, the stock
// value elsewhere, and the stock value everywhere without a world.
TEST_F(MockPlatformTest, AllPortsAtOnceReadWhatEachPortReads) {
  EXPECT_EQ(platform.getAnalogs(), (std::array<std::uint16_t, 6>{512, 512, 512, 512, 512, 512}));
  configure(Pose2D(10.0F, 10.0F, 0.0F));
  platform.attachLineSensor(2, 0.0F, 0.0F, "left");
  platform.attachDistanceSensor(4, 0.0F, 0.0F, 0.0F, 100.0F, "front");
  const std::array<std::uint16_t, 6> all = platform.getAnalogs();
  for (std::uint8_t port = 0; port < 6; ++port) {
    EXPECT_EQ(all[port], platform.getAnalog(port)) << int(port);
  }
  EXPECT_EQ(all[2], 1023);
  EXPECT_EQ(all[3], 512);
}

TEST_F(AutoTickTest, AllPortsAtOnceAutoTickLikeOneRead) {
  platform.setAutoTick(true);
  now += 0.02;
  platform.getAnalogs();
  expectAdvancedBy(static_cast<float>(0.02));
}

// A tape holds, per tick after its start, the motor commands and what getAnalogs reads then.
TEST_F(MockPlatformTest, ATapeSamplesEveryTickFromItsStartUntilItStops) {
  configure(Pose2D(10.0F, 10.0F, 0.0F));
  platform.attachDistanceSensor(1, 0.0F, 0.0F, 0.0F, 100.0F, "front");
  platform.tickSim(0.1F);
  const std::shared_ptr<const MockPlatform::IoTape> tape = platform.startIoTape();
  std::vector<MockPlatform::IoSample> expected;
  for (const std::int32_t duty : {200, 400, 0}) {
    platform.setMotor(0, 2, duty);
    platform.tickSim(0.1F);
    const std::int32_t percent = libtrq::hal::mock::percentOfMotorWrite(platform.motorState(0));
    expected.push_back(MockPlatform::IoSample{{percent, 0, 0, 0}, platform.getAnalogs()});
  }
  const std::shared_ptr<const MockPlatform::IoTape> second = platform.startIoTape();
  platform.tickSim(0.1F);
  platform.stopIoTape(tape);
  platform.tickSim(0.1F);
  const MockPlatform::IoTape samples = platform.ioTapeSamples(tape);
  ASSERT_EQ(samples.size(), 4U);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(samples[i].motor_percent, expected[i].motor_percent) << i;
    EXPECT_EQ(samples[i].analog, expected[i].analog) << i;
  }
  EXPECT_NE(samples[0].motor_percent[0], samples[1].motor_percent[0]);
  EXPECT_EQ(platform.ioTapeSize(second), 2U);
  platform.stopIoTape(second);
}

TEST_F(AutoTickTest, AnAutoTickFeedsTheTapesLikeATick) {
  const std::shared_ptr<const MockPlatform::IoTape> tape = platform.startIoTape();
  platform.setAutoTick(true);
  platform.getAnalog(0);  // no time passed: no tick
  now += 0.02;
  platform.getAnalog(0);
  EXPECT_EQ(platform.ioTapeSize(tape), 1U);
  platform.stopIoTape(tape);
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

// A thread that calls `call` over and over until told to stop, recording the results up to a
// bound that keeps memory small.
template <typename Reading>
class CallerThread {
 public:
  template <typename Call>
  explicit CallerThread(Call call)
      : thread_([this, call] {
          while (!stop_) {
            const Reading reading = call();
            if (readings_.size() < kMaxReadings) {
              readings_.push_back(reading);
            }
            started_ = true;
          }
        }) {}

  void waitUntilStarted() const {
    while (!started_) {
      std::this_thread::yield();
    }
  }
  const std::vector<Reading>& stopAndCollect() {
    stop_ = true;
    thread_.join();
    return readings_;
  }

 private:
  static constexpr std::size_t kMaxReadings = 1 << 18;
  std::vector<Reading> readings_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// True when `seen` is a subsequence of `produced`: every reading is a state the writer
// produced, whole, and no reader goes back in time.
template <typename State, typename Same>
bool inProducedOrder(const std::vector<State>& seen, const std::vector<State>& produced, Same same) {
  std::size_t next = 0;
  for (const State& reading : seen) {
    while (next < produced.size() && !same(produced[next], reading)) {
      ++next;
    }
    if (next == produced.size()) {
      return false;
    }
  }
  return true;
}

bool samePose(const Pose2D& a, const Pose2D& b) { return a.x == b.x && a.y == b.y && a.theta == b.theta; }

bool sameOdometryPose(const MockOdometry& a, const MockOdometry& b) {
  return a.x_m == b.x_m && a.y_m == b.y_m && a.heading_rad == b.heading_rad;
}

// While one thread ticks a turning robot, other threads read the pose and the odometry, and
// write and read a motor that drives no wheel. Each reading must be a whole state the ticks
// produced (replayed on a world of the test's own), in tick order; a torn read mixes
// coordinates of two ticks and matches none. TSan checks the same run for data races.
TEST(MockPlatformThreads, ConcurrentReadersSeeOnlyWholeStatesInTickOrder) {
  constexpr int kTicks = 2000;
  constexpr float kDt = 0.001F;
  const WorldMap table{200.0F, 200.0F, {}};
  const Pose2D start(100.0F, 100.0F, 0.0F);  // heading 0: odometry is the offset from here, x0.01

  SimWorld reference;
  reference.configure(RobotConfig{}, SimMotorMap{});
  reference.set_map(table);
  reference.set_pose(start);
  reference.set_motor_command(0, 100);
  reference.set_motor_command(1, 40);
  std::vector<Pose2D> poses{reference.pose()};
  for (int i = 0; i < kTicks; ++i) {
    reference.tick(kDt);
    poses.push_back(reference.pose());
  }
  std::vector<MockOdometry> odometry;
  for (const Pose2D& pose : poses) {
    odometry.push_back(MockOdometry{(pose.x - start.x) * 0.01F, (pose.y - start.y) * 0.01F,
                                    normalizeAngle(pose.theta), 0.0F});
  }
  ASSERT_FALSE(samePose(poses[kTicks / 2], poses.back()));  // the robot really moves

  MockPlatform platform;
  platform.attachSim(RobotConfig{}, SimMotorMap{}, table, start);
  platform.setMotor(0, libtrq::hal::mock::FORWARD, 400);  // 100 %
  platform.setMotor(1, libtrq::hal::mock::FORWARD, 160);  // 40 %

  // Port 3 drives no wheel of a differential robot. Its writes pair direction and duty, so a
  // torn motor state shows.
  platform.setMotor(3, 1, 0);

  CallerThread<Pose2D> pose_reader([&] { return platform.simPose(); });
  CallerThread<MockOdometry> odometry_reader([&] { return platform.readOdometry(); });
  CallerThread<MockMotorState> motor_reader([&] { return platform.motorState(3); });
  std::atomic<int> writes{0};
  CallerThread<int> motor_writer([&] {
    const int step = writes++ % 101;
    platform.setMotor(3, static_cast<std::uint8_t>(1 + step % 2), 4 * step);
    return step;
  });
  pose_reader.waitUntilStarted();
  odometry_reader.waitUntilStarted();
  motor_reader.waitUntilStarted();
  motor_writer.waitUntilStarted();
  for (int i = 0; i < kTicks; ++i) {
    platform.tickSim(kDt);
  }
  motor_writer.stopAndCollect();

  EXPECT_TRUE(inProducedOrder(pose_reader.stopAndCollect(), poses, samePose));
  EXPECT_TRUE(inProducedOrder(odometry_reader.stopAndCollect(), odometry, sameOdometryPose));
  for (const MockMotorState& state : motor_reader.stopAndCollect()) {
    ASSERT_EQ(state.duty % 4, 0);
    ASSERT_EQ(state.direction, 1 + (state.duty / 4) % 2) << "duty " << state.duty;
  }
  EXPECT_TRUE(samePose(platform.simPose(), poses.back()));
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
