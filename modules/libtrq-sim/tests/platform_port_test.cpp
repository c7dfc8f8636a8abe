/*
 * Tests how platform calls are routed per thread. A PlatformActivation, once entered, makes its
 * MockPlatform the current platform for the calling thread until it exits. While one is active,
 * the shared port table from mockPlatformPort() acts on that platform, and otherwise on the
 * process-wide MockPlatform::instance(). Activations must be entered before they are exited and
 * must be exited innermost first on the thread that opened them, and misuse throws. The selection
 * table can capture the current platform as an owning pointer that outlives its span, and
 * PlatformClaim lets only one named holder claim a platform at a time.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "libtrq/sim/current_platform.hpp"
#include "libtrq/sim/mock_platform.hpp"
#include "libtrq/sim/platform_port.hpp"

using namespace libtrq::sim;
using libtrq::hal::mock::MockPlatformPort;
using libtrq::hal::mock::PlatformSelectionPort;
using libtrq::map::WorldMap;

namespace {

const MockPlatformPort& port() { return mockPlatformPort(); }
const PlatformSelectionPort& selection() { return platformSelectionPort(); }

// Attaches a simulation on an empty 300 × 300 map at the given start pose.
std::shared_ptr<MockPlatform> platformAt(const char* name, const Pose2D& start) {
  auto platform = std::make_shared<MockPlatform>(name);
  platform->attachSim(RobotConfig{}, SimMotorMap{}, WorldMap{300.0F, 300.0F, {}}, start);
  return platform;
}

// A platform driven forward for a few ticks, so its odometry differs from a platform at rest.
std::shared_ptr<MockPlatform> movedPlatform(const char* name) {
  auto platform = platformAt(name, Pose2D(100.0F, 100.0F, 0.0F));
  // Unequal duties on the two ports make the platform turn as well as travel, which gives the
  // first test a nonzero gyro reading to compare.
  platform->setMotor(0, libtrq::hal::mock::FORWARD, 320);
  platform->setMotor(1, libtrq::hal::mock::FORWARD, 200);
  for (int i = 0; i < 5; ++i) {
    platform->tickSim(0.05F);
  }
  return platform;
}

class PlatformPortTest : public ::testing::Test {
 protected:
  // Every test shares the process-wide instance, so its sim is detached and all motors stopped
  // here; later checks that expect its duty to be 0 rely on this.
  void TearDown() override {
    MockPlatform::instance().detachSim();
    for (std::uint8_t p = 0; p < kMotorPorts; ++p) {
      MockPlatform::instance().setMotor(p, libtrq::hal::mock::STOP, 0);
    }
  }
};

TEST_F(PlatformPortTest, EveryEntryServesTheCurrentPlatform) {
  const auto moved = movedPlatform("moved");
  ASSERT_GT(moved->readOdometry().x_m, 0.0F);
  ASSERT_NE(moved->gyroZ(), 0.0F);
  PlatformActivation block(moved);
  block.enter();
  port().set_motor(3, libtrq::hal::mock::REVERSE, 100);
  EXPECT_EQ(port().read_odometry().x_m, moved->readOdometry().x_m);
  EXPECT_EQ(port().gyro_z(), moved->gyroZ());
  EXPECT_EQ(port().get_analog(2), MockPlatform::kStockAnalogValue);
  // reset_origin made through the port reaches the moved platform and zeroes its odometry.
  port().reset_origin();
  EXPECT_EQ(moved->readOdometry().x_m, 0.0F);
  block.exit();
  // The REVERSE write made during the span stays on the moved platform, and once the span exits,
  // writes go to the instance instead.
  EXPECT_EQ(moved->motorState(3).duty, 100);
  EXPECT_EQ(MockPlatform::instance().motorState(3).duty, 0);
  port().set_motor(3, libtrq::hal::mock::FORWARD, 40);
  EXPECT_EQ(MockPlatform::instance().motorState(3).duty, 40);
  EXPECT_EQ(moved->motorState(3).duty, 100);
}

TEST_F(PlatformPortTest, NestedSpansRestoreTheOuterPlatform) {
  const auto first = std::make_shared<MockPlatform>("first");
  const auto second = std::make_shared<MockPlatform>("second");
  PlatformActivation outer(first);
  // Constructing an activation does not select anything; only enter() does, which is why the
  // instance is still current.
  PlatformActivation inner(second);
  EXPECT_EQ(&currentPlatform(), &MockPlatform::instance());
  outer.enter();
  inner.enter();
  EXPECT_EQ(&currentPlatform(), second.get());
  inner.exit();
  EXPECT_EQ(&currentPlatform(), first.get());
  outer.exit();
  EXPECT_EQ(&currentPlatform(), &MockPlatform::instance());
}

TEST_F(PlatformPortTest, MisusedSpansThrowAndLeaveTheThreadConsistent) {
  const auto first = std::make_shared<MockPlatform>("first");
  PlatformActivation outer(first);
  PlatformActivation inner(std::make_shared<MockPlatform>("second"));
  EXPECT_THROW(outer.exit(), std::logic_error);
  outer.enter();
  EXPECT_THROW(outer.enter(), std::logic_error);
  inner.enter();
  // Exiting outer while inner is still open throws, yet it still unwinds back to the platform that
  // was current before outer, which leaves inner already closed.
  EXPECT_THROW(outer.exit(), std::logic_error);  // restores what was current before outer
  EXPECT_EQ(&currentPlatform(), &MockPlatform::instance());
  EXPECT_THROW(inner.exit(), std::logic_error);  // already unwound by outer
  EXPECT_EQ(&currentPlatform(), &MockPlatform::instance());
  PlatformActivation again(first);
  again.enter();
  EXPECT_EQ(&currentPlatform(), first.get());
  again.exit();
  // A null platform is rejected when the activation is constructed.
  EXPECT_THROW(PlatformActivation(nullptr), std::invalid_argument);
}

TEST_F(PlatformPortTest, CapturedPlatformOutlivesItsSpanAndItsOwner) {
  auto moved = movedPlatform("moved");
  const float x_m = moved->readOdometry().x_m;
  // Capturing with no span active returns null, and a null handle passed to the selection
  // functions routes to the instance, as the read_odometry(nullptr) call below shows.
  EXPECT_EQ(selection().capture_current(), nullptr);  // the process-wide platform needs no owner
  std::shared_ptr<void> captured;
  {
    PlatformActivation block(moved);
    block.enter();
    captured = selection().capture_current();
    block.exit();
  }
  const std::weak_ptr<MockPlatform> watch = moved;
  // The captured pointer alone keeps the platform alive after its owner and its span are gone;
  // releasing that pointer is what finally destroys it.
  moved.reset();
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(selection().read_odometry(captured.get()).x_m, x_m);
  selection().reset_origin(captured.get());
  EXPECT_EQ(selection().read_odometry(captured.get()).x_m, 0.0F);
  EXPECT_EQ(selection().read_odometry(nullptr).x_m, MockPlatform::instance().readOdometry().x_m);
  captured.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(PlatformPortThreads, ANewThreadStartsOnTheProcessWidePlatform) {
  const auto mine = std::make_shared<MockPlatform>("mine");
  PlatformActivation block(mine);
  block.enter();
  const MockPlatform* seen = nullptr;
  // The selection is per thread, so a fresh thread sees the instance even while this thread has a
  // span open.
  std::thread([&] { seen = &currentPlatform(); }).join();
  EXPECT_EQ(seen, &MockPlatform::instance());
  EXPECT_EQ(&currentPlatform(), mine.get());
  block.exit();
}

TEST(PlatformPortThreads, ASpanClosesOnlyOnTheThreadThatOpenedIt) {
  const auto mine = std::make_shared<MockPlatform>("mine");
  PlatformActivation block(mine);
  block.enter();
  bool refused = false;
  std::thread([&] {
    try {
      // Exiting from another thread throws and leaves the opener's selection unchanged.
      block.exit();
    } catch (const std::logic_error&) {
      refused = true;
    }
  }).join();
  EXPECT_TRUE(refused);
  EXPECT_EQ(&currentPlatform(), mine.get());
  block.exit();
  EXPECT_EQ(&currentPlatform(), &MockPlatform::instance());
}

// Threads each on their own platform write through the one port table at once: every write lands
// on the writer's platform, none on another.
TEST(PlatformPortThreads, ConcurrentThreadsWriteOnlyTheirOwnPlatform) {
  constexpr int kThreads = 3;
  constexpr int kWrites = 2000;
  std::vector<std::shared_ptr<MockPlatform>> platforms;
  for (int i = 0; i < kThreads; ++i) {
    platforms.push_back(platformAt("robot", Pose2D(50.0F + 60.0F * static_cast<float>(i), 50.0F, 0.0F)));
  }
  std::atomic<int> wrong_reads{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      PlatformActivation block(platforms[i]);
      block.enter();
      // The duties 4, 8 and 12 differ per thread, so a write that landed on another thread's
      // platform would show up as a wrong duty.
      const std::int32_t duty = 4 * (i + 1);
      for (int n = 0; n < kWrites; ++n) {
        port().set_motor(static_cast<std::uint8_t>(n % 2), libtrq::hal::mock::FORWARD, duty);
        platforms[i]->tickSim(0.001F);
        if (platforms[i]->motorState(static_cast<std::uint8_t>(n % 2)).duty != duty) {
          ++wrong_reads;
        }
        (void)port().read_odometry();
      }
      block.exit();
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(wrong_reads.load(), 0);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(platforms[i]->motorState(0).duty, 4 * (i + 1));
    EXPECT_EQ(platforms[i]->motorState(1).duty, 4 * (i + 1));
    EXPECT_GT(platforms[i]->readOdometry().x_m, 0.0F);
  }
  // None of the threads' writes may fall through to the process-wide instance.
  EXPECT_EQ(MockPlatform::instance().motorState(0).duty, 0);
}

TEST(PlatformClaims, OneHolderAtATime) {
  const auto platform = std::make_shared<MockPlatform>("robot");
  {
    PlatformClaim claim(platform, "first");
    EXPECT_EQ(platform->claimHolder(), "first");
    try {
      // A second claim throws a runtime_error naming both holders and leaves the first holder in
      // place; leaving the scope releases the claim, and an empty holder name is rejected.
      PlatformClaim second(platform, "second");
      FAIL() << "a second claim was accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(),
                   "Platform 'robot' is already claimed by 'first'; 'second' cannot claim it too (one program per "
                   "robot)");
    }
    EXPECT_EQ(platform->claimHolder(), "first");
  }
  EXPECT_FALSE(platform->claimHolder().has_value());
  EXPECT_THROW(PlatformClaim(platform, ""), std::invalid_argument);
}

}  // namespace
