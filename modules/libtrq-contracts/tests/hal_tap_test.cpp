/*
 * Exercises the HAL tap hooks around the mock driver. A HalRecorder attached as the process-wide
 * tap logs each driver call as a HalEvent. A ReplayTap feeds recorded inputs back and reports the
 * first call that differs, and per-platform taps route calls made for one platform handle to their
 * own tap. Tests resolve which tap a call would reach through TapUse. They check that detach waits
 * for calls in flight, that destroying a tap detaches it, and that attach refuses duplicates and
 * runs out of slots after kMaxPlatformTaps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "libtrq/hal/hal_recorder.hpp"
#include "libtrq/hal/hal_replay.hpp"
#include "libtrq/hal/mock_driver.hpp"

using namespace libtrq::hal;
using namespace libtrq::hal::tap;

namespace {

// Drains once into a buffer the size of the recorder's capacity, then shrinks the buffer to the
// number of events actually taken.
std::vector<HalEvent> drainAll(HalRecorder& recorder) {
  std::vector<HalEvent> events(recorder.capacity());
  events.resize(recorder.drain(events.data(), events.size()));
  return events;
}

// A small program against the driver with no platform attached (stock analog 512, odometry 0).
void smallProgram(std::int32_t speed) {
  // Makes eight driver calls in a fixed order: a motor write, an analog read, an odometry read, a
  // kinematics matrix recorded as three rows, a reset request, and a reset wait with a timeout of
  // 250.
  mock::MockOdometryBridge bridge;
  mock::Motor motor(1);
  motor.setSpeed(speed);
  (void)mock::getAnalog(2);
  (void)bridge.readOdometry();
  bridge.sendKinematicsMatrix({1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12});
  bridge.requestOdometryReset();
  (void)bridge.waitForResetConfirmation(250);
}

// Records smallProgram on a fresh 64-slot recorder attached as the process-wide tap. The eight
// calls fit with room to spare, and detaching before the drain means no later call can add to the
// result.
std::vector<HalEvent> recordedProgram(std::int32_t speed) {
  HalRecorder recorder(64);
  attachTap(recorder);
  smallProgram(speed);
  detachTap(recorder);
  return drainAll(recorder);
}

TEST(HalTapTest, RecorderTapesEveryCallInOrderWithRisingTimes) {
  const std::vector<HalEvent> events = recordedProgram(150);
  const std::vector<HalCall> calls = {HalCall::MOTOR_WRITE,    HalCall::ANALOG_READ,    HalCall::ODOMETRY_READ,
                                      HalCall::KINEMATICS_ROW, HalCall::KINEMATICS_ROW, HalCall::KINEMATICS_ROW,
                                      HalCall::RESET_REQUEST,  HalCall::RESET_CONFIRMATION};
  ASSERT_EQ(events.size(), calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(events[i].call, calls[i]) << i;
    EXPECT_EQ(events[i].sequence, i);
    if (i > 0) {
      EXPECT_GE(events[i].time_ns, events[i - 1].time_ns);
    }
  }
  // The percent asked for, then the device write it became (clamped to 100: FORWARD, duty 400).
  EXPECT_EQ(events[0].port, 1);
  // values[0] holds the requested 150, while values[1] and values[2] hold the direction code and
  // the duty actually written after clamping.
  EXPECT_EQ(events[0].values[0], 150.0F);
  EXPECT_EQ(events[0].values[1], 2.0F);
  EXPECT_EQ(events[0].values[2], 400.0F);
  EXPECT_EQ(events[1].port, 2);
  EXPECT_EQ(events[1].values[0], 512.0F);
  // Event 4 is the second KINEMATICS_ROW: port carries the row index 1, and values[3] the last
  // entry of {5, 6, 7, 8}.
  EXPECT_EQ(events[4].port, 1);
  EXPECT_EQ(events[4].values[3], 8.0F);
  // The reset confirmation records its result, 1 because the detached mock confirms, and the
  // timeout of 250 it was given.
  EXPECT_EQ(events[7].values[0], 1.0F);
  EXPECT_EQ(events[7].values[1], 250.0F);
  EXPECT_EQ(attachedTap(), nullptr);
}

// Only one process-wide tap may be attached. Attaching any second one, or the same one again,
// throws logic_error, and detaching a tap that is not attached leaves the attached one in place.
TEST(HalTapTest, OnlyOneTapAtATime) {
  HalRecorder first(8);
  HalRecorder second(8);
  attachTap(first);
  EXPECT_THROW(attachTap(second), std::logic_error);
  EXPECT_THROW(attachTap(first), std::logic_error);
  detachTap(second);  // not attached: nothing happens
  EXPECT_EQ(attachedTap(), &first);
  detachTap(first);
  EXPECT_EQ(attachedTap(), nullptr);
}

// The recorded analog reading and heading are edited before replay. Getting 77 and 0.5 back
// therefore shows that the values come from the recording, not from the mock's stock 512 and 0.
TEST(HalTapTest, ReplayServesRecordedInputsWithoutThePlatform) {
  std::vector<HalEvent> events = recordedProgram(30);
  events[1].values[0] = 77.0F;  // the recorded analog reading
  events[2].values[2] = 0.5F;   // the recorded heading
  ReplayTap replay(events);
  attachTap(replay);
  mock::MockOdometryBridge bridge;
  mock::Motor(1).setSpeed(30);
  EXPECT_EQ(mock::getAnalog(2), 77);
  EXPECT_EQ(bridge.readOdometry().heading_rad, 0.5F);
  detachTap(replay);
  // Only three of the eight recorded calls were replayed; stopping short of the recording is not a
  // divergence.
  EXPECT_EQ(replay.cursor(), 3U);
  EXPECT_FALSE(replay.divergence().has_value());
}

// Holds one program to replay against the recording of smallProgram(30), the index where it first
// differs, and the call the program made there.
struct DivergenceCase {
  const char* name;
  void (*program)();
  std::size_t index;
  HalCall replayed_call;
};

TEST(HalTapTest, ReplayReportsTheFirstCallThatDiffers) {
  const std::vector<HalEvent> recorded = recordedProgram(30);
  // The speed case differs at index 0, the port and call-kind cases at 1, and the timeout case at
  // 7. Index 8 lies past the eight recorded events, so that case has no recorded event to compare
  // with.
  const DivergenceCase cases[] = {
      {"another speed", [] { smallProgram(31); }, 0, HalCall::MOTOR_WRITE},
      {"another port", [] { mock::Motor(1).setSpeed(30); (void)mock::getAnalog(3); }, 1, HalCall::ANALOG_READ},
      {"another call", [] { mock::Motor(1).setSpeed(30); (void)mock::gyroZ(); }, 1, HalCall::GYRO_Z},
      {"another timeout", [] {
         mock::MockOdometryBridge bridge;
         mock::Motor(1).setSpeed(30);
         (void)mock::getAnalog(2);
         (void)bridge.readOdometry();
         bridge.sendKinematicsMatrix({1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12});
         bridge.requestOdometryReset();
         (void)bridge.waitForResetConfirmation(251);
       }, 7, HalCall::RESET_CONFIRMATION},
      {"one call too many", [] { smallProgram(30); (void)mock::getAnalog(0); }, 8, HalCall::ANALOG_READ},
  };
  for (const DivergenceCase& c : cases) {
    ReplayTap replay(recorded);
    attachTap(replay);
    c.program();
    // Past the divergence, reads get zeros and writes are kept from the platform.
    EXPECT_EQ(mock::getAnalog(0), 0) << c.name;
    detachTap(replay);
    const auto divergence = replay.divergence();
    ASSERT_TRUE(divergence.has_value()) << c.name;
    EXPECT_EQ(divergence->index, c.index) << c.name;
    EXPECT_EQ(divergence->replayed.call, c.replayed_call) << c.name;
    EXPECT_EQ(divergence->recorded.has_value(), c.index < recorded.size()) << c.name;
  }
}

// SlowTap spins in output until released, which keeps the motor call inside the tap. The detacher
// thread must stay blocked for at least 50 ms and finish only after the release lets that call
// return.
TEST(HalTapTest, DetachWaitsForCallsStillUsingTheTap) {
  // A tap whose output blocks until released: detach must not return while the call is inside.
  struct SlowTap final : HalTap {
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    bool serve(HalEvent&) override { return false; }
    void input(const HalEvent&) override {}
    bool output(const HalEvent&) override {
      inside = true;
      while (!release) {
        std::this_thread::yield();
      }
      return true;
    }
  } tap;
  attachTap(tap);
  std::thread caller([] { mock::Motor(0).setSpeed(10); });
  // Waiting until the call is inside output makes sure detach starts while the tap is still in
  // use.
  while (!tap.inside) {
    std::this_thread::yield();
  }
  std::atomic<bool> detached{false};
  std::thread detacher([&] {
    detachTap(tap);
    detached = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(detached.load());
  tap.release = true;
  caller.join();
  detacher.join();
  EXPECT_TRUE(detached.load());
}


// A platform handle as the selection gives it: an owner of something the test can watch go.
std::shared_ptr<void> platformHandle() { return std::make_shared<int>(0); }

// Builds a TapUse whose callable names the platform a call is for, and returns the tap that use
// resolved to, or nullptr when none applies.
const HalTap* tapOfCallTo(const void* platform) {
  const TapUse use([platform] { return platform; });
  return use.tap();
}

// A platform tap takes precedence for calls to its own platform. Calls to any other platform, to
// nullptr, or through a default TapUse fall back to the process-wide tap. Once that is detached
// too, they reach no tap.
TEST(HalTapTest, PlatformTapSeesOnlyTheCallsThatReachItsPlatform) {
  HalRecorder recorder(8);
  ReplayTap first({});
  ReplayTap second({});
  const std::shared_ptr<void> a = platformHandle();
  const std::shared_ptr<void> b = platformHandle();
  const std::shared_ptr<void> bystander = platformHandle();
  const std::weak_ptr<void> a_watch = a;
  attachTap(recorder);
  attachPlatformTap(a, first);
  attachPlatformTap(b, second);
  EXPECT_EQ(tapOfCallTo(a.get()), &first);
  EXPECT_EQ(tapOfCallTo(b.get()), &second);
  EXPECT_EQ(tapOfCallTo(bystander.get()), &recorder);
  EXPECT_EQ(tapOfCallTo(nullptr), &recorder);
  EXPECT_EQ(TapUse().tap(), &recorder);

  detachPlatformTap(first);
  EXPECT_EQ(tapOfCallTo(a.get()), &recorder);
  EXPECT_EQ(tapOfCallTo(b.get()), &second);
  detachTap(recorder);
  EXPECT_EQ(tapOfCallTo(a.get()), nullptr);
  EXPECT_EQ(tapOfCallTo(b.get()), &second);
  detachPlatformTap(second);
  EXPECT_EQ(tapOfCallTo(b.get()), nullptr);
  // A use_count of 1 means nothing but a still owns the platform after its tap was detached.
  EXPECT_EQ(a_watch.use_count(), 1);  // the detached attachment let go of its platform
}

// second is built with first as an extra argument and, as the times below show, stamps its events
// from first's start; own_clock keeps its own start.
TEST(HalTapTest, RecordersOfTwoPlatformsTapeTheirOwnCallsOnOneClock) {
  HalRecorder first(8);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  HalRecorder second(8, first);
  HalRecorder own_clock(8);
  const std::shared_ptr<void> a = platformHandle();
  const std::shared_ptr<void> b = platformHandle();
  attachPlatformTap(a, first);
  attachPlatformTap(b, second);
  EXPECT_EQ(tapOfCallTo(a.get()), &first);
  EXPECT_EQ(tapOfCallTo(b.get()), &second);
  // Platform taps do not serve the process-wide platform, and no process-wide tap is attached
  // here.
  EXPECT_EQ(tapOfCallTo(nullptr), nullptr);  // the process-wide platform is nobody's robot
  HalEvent event;
  event.call = HalCall::ANALOG_READ;
  // Each recorder is fed one event directly through input, own_clock first, without any driver
  // call.
  for (HalRecorder* recorder : {&own_clock, &first, &second}) {
    recorder->input(event);
  }
  detachPlatformTap(first);
  detachPlatformTap(second);
  const std::vector<HalEvent> a_events = drainAll(first);
  const std::vector<HalEvent> b_events = drainAll(second);
  const std::vector<HalEvent> own_events = drainAll(own_clock);
  ASSERT_EQ(a_events.size(), 1U);
  ASSERT_EQ(b_events.size(), 1U);
  ASSERT_EQ(own_events.size(), 1U);
  // Both count from the first recorder's start, 20 ms before the others were made.
  EXPECT_GE(b_events[0].time_ns, a_events[0].time_ns);
  EXPECT_GE(b_events[0].time_ns, 20'000'000);
  // own_clock started after the sleep and was fed first, so second's time exceeds own_clock's by
  // at least the 20 ms sleep.
  EXPECT_GE(b_events[0].time_ns - own_events[0].time_ns, 20'000'000);
  // Sequences are counted per recorder: second's first event is 0 even though first also recorded
  // one.
  EXPECT_EQ(b_events[0].sequence, 0U);  // each robot numbers its own calls
}

// Destroying an attached recorder removes its platform attachment, so a later lookup for that
// platform finds no tap.
TEST(HalTapTest, RecorderDetachesFromItsPlatformWhenItGoes) {
  const std::shared_ptr<void> platform = platformHandle();
  {
    HalRecorder recorder(8);
    attachPlatformTap(platform, recorder);
    EXPECT_EQ(tapOfCallTo(platform.get()), &recorder);
  }
  EXPECT_EQ(tapOfCallTo(platform.get()), nullptr);
}

// A null platform throws invalid_argument. A second tap on one platform, or a second platform for
// one tap, throws logic_error. A repeated detach does nothing, and a freed platform accepts a new
// tap.
TEST(HalTapTest, PlatformTapRefusesWhatWouldBeAmbiguous) {
  ReplayTap first({});
  ReplayTap second({});
  const std::shared_ptr<void> platform = platformHandle();
  EXPECT_THROW(attachPlatformTap(nullptr, first), std::invalid_argument);  // the process-wide platform
  attachPlatformTap(platform, first);
  EXPECT_THROW(attachPlatformTap(platform, second), std::logic_error);         // one tap per platform
  EXPECT_THROW(attachPlatformTap(platformHandle(), first), std::logic_error);  // one platform per tap
  detachPlatformTap(first);
  detachPlatformTap(first);  // detaching twice does nothing
  attachPlatformTap(platform, second);
  EXPECT_EQ(tapOfCallTo(platform.get()), &second);
  detachPlatformTap(second);
}

// Builds one more tap and platform than kMaxPlatformTaps. The extra attach throws until destroying
// the first tap frees its slot.
TEST(HalTapTest, PlatformTapsAreBoundedAndTheirSlotsComeBack) {
  std::vector<std::unique_ptr<ReplayTap>> taps;
  std::vector<std::shared_ptr<void>> platforms;
  for (std::size_t i = 0; i <= kMaxPlatformTaps; ++i) {
    taps.push_back(std::make_unique<ReplayTap>(std::vector<HalEvent>{}));
    platforms.push_back(platformHandle());
  }
  for (std::size_t i = 0; i < kMaxPlatformTaps; ++i) {
    attachPlatformTap(platforms[i], *taps[i]);
  }
  EXPECT_THROW(attachPlatformTap(platforms.back(), *taps.back()), std::logic_error);
  taps.front().reset();  // a replay that goes detaches itself
  attachPlatformTap(platforms.back(), *taps.back());
  EXPECT_EQ(tapOfCallTo(platforms.back().get()), taps.back().get());
  EXPECT_EQ(tapOfCallTo(platforms.front().get()), nullptr);
  // Destroying all the taps leaves no platform attachment behind.
  taps.clear();
  EXPECT_EQ(tapOfCallTo(platforms.back().get()), nullptr);
}

}  // namespace
