#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "libtrq/localization/localization.hpp"

using namespace libtrq::localization;
using libtrq::foundation::Pose;
using namespace std::chrono_literals;

namespace {

// An odometry whose pose the test sets; it can fail its reads on the worker thread.
class ScriptedOdometry : public libtrq::odometry::IOdometry {
 public:
  void set(Pose pose) {
    std::lock_guard lock(mutex_);
    pose_ = pose;
  }
  void failOnOtherThreads(bool fail) { fail_elsewhere_ = fail; }
  int reads() const { return reads_; }

  // Waits until two further reads began, so the tick that read the current pose is done.
  void awaitTicks(int count = 2) { awaitReads(reads_ + count); }

  // Waits until `total` reads began since construction.
  void awaitReads(int total) {
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (reads_ < total && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(reads_, total) << "the worker stopped reading";
  }

  Pose get_pose() override {
    ++reads_;
    if (fail_elsewhere_ && std::this_thread::get_id() != owner_) {
      throw std::runtime_error("odometry offline");
    }
    std::lock_guard lock(mutex_);
    return pose_;
  }
  void update(double) override {}
  libtrq::odometry::DistanceFromOrigin get_distance_from_origin() override { return {}; }
  double get_heading() override { return 0.0; }
  double get_heading_error(double) override { return 0.0; }
  double get_absolute_heading() override { return 0.0; }
  double get_path_length() override { return 0.0; }
  void reset() override {}

 private:
  std::mutex mutex_;
  Pose pose_;
  std::atomic<int> reads_{0};
  std::atomic<bool> fail_elsewhere_{false};
  std::thread::id owner_ = std::this_thread::get_id();
};

LocalizationConfig quietConfig(int period_ms = 1) {
  LocalizationConfig c;
  c.tick_period_ms = period_ms;
  c.process_translation_noise_m = 1e-6;
  c.process_translation_noise_per_m = 0.0;
  c.process_heading_noise_rad = 1e-6;
  c.process_heading_noise_per_rad = 0.0;
  return c;
}

void expectPose(const Pose& actual, float x, float y, float heading, float tolerance = 1e-3F) {
  EXPECT_NEAR(actual.x, x, tolerance);
  EXPECT_NEAR(actual.y, y, tolerance);
  EXPECT_NEAR(actual.heading, heading, tolerance);
}

TEST(Localization, FirstTickSeedsAtTheOdometryPose) {
  auto odometry = std::make_shared<ScriptedOdometry>();
  odometry->set(Pose{1.0F, 2.0F, 0.0F, 0.5F});
  Localization service(odometry, quietConfig());
  odometry->awaitTicks();
  expectPose(service.get_pose(), 1.0F, 2.0F, 0.5F);
}

TEST(Localization, FollowsDeltasButNotResetsOrJumps) {
  auto odometry = std::make_shared<ScriptedOdometry>();
  // Closer than a jump to the origin, so only the reset rule keeps the cloud in place.
  odometry->set(Pose{0.3F, 0.0F, 0.0F, 0.2F});
  Localization service(odometry, quietConfig());
  odometry->awaitTicks();
  odometry->set(Pose{0.0F, 0.0F, 0.0F, 0.0F});  // back to the origin: a reset
  odometry->awaitTicks();
  expectPose(service.get_pose(), 0.3F, 0.0F, 0.2F);
  odometry->set(Pose{0.1F, 0.0F, 0.0F, 0.0F});  // motion relative to the new origin
  odometry->awaitTicks();
  expectPose(service.get_pose(), 0.4F, 0.0F, 0.2F);
  odometry->set(Pose{0.7F, 0.0F, 0.0F, 0.0F});  // 0.6 m in one tick: a jump
  odometry->awaitTicks();
  expectPose(service.get_pose(), 0.4F, 0.0F, 0.2F);
  odometry->set(Pose{0.7F, 0.2F, 0.0F, 0.0F});
  odometry->awaitTicks();
  expectPose(service.get_pose(), 0.4F, 0.2F, 0.2F);
}

TEST(Localization, HeadingStepAcrossTheSeamIsTheShortWay) {
  auto odometry = std::make_shared<ScriptedOdometry>();
  odometry->set(Pose{0.0F, 0.0F, 0.0F, 3.1F});
  // Heading noise grows with the step: a step taken as -6.2 rad would scatter the cloud
  // round the circle, the short step of 0.083 rad keeps it within a few hundredths.
  LocalizationConfig config = quietConfig();
  config.process_heading_noise_per_rad = 1.0;
  Localization service(odometry, config);
  odometry->awaitTicks();
  odometry->set(Pose{0.0F, 0.0F, 0.0F, -3.1F});
  odometry->awaitTicks();
  // 3.1 + (-6.2 + 2 pi) = 3.1832, wrapped to -3.1.
  expectPose(service.get_pose(), 0.0F, 0.0F, -3.1F, 0.03F);
}

TEST(Localization, ObservationBeforeTheFirstTickSetsTheReference) {
  auto odometry = std::make_shared<ScriptedOdometry>();
  odometry->set(Pose{5.0F, 5.0F, 0.0F, 0.0F});
  odometry->failOnOtherThreads(true);
  Localization service(odometry, quietConfig());
  odometry->awaitTicks();
  Observation fix;
  fix.pose = Pose{1.0F, 1.0F, 0.0F, 0.0F};
  service.observe(fix);
  expectPose(service.get_pose(), 1.0F, 1.0F, 0.0F);
  odometry->set(Pose{5.2F, 5.0F, 0.0F, 0.0F});
  odometry->failOnOtherThreads(false);
  odometry->awaitTicks();
  expectPose(service.get_pose(), 1.2F, 1.0F, 0.0F);
}

TEST(Localization, FailingOdometryIsCountedAndTheWorkerCarriesOn) {
  auto odometry = std::make_shared<ScriptedOdometry>();
  odometry->failOnOtherThreads(true);
  std::atomic<int> reported{0};
  Localization service(odometry, quietConfig(), std::nullopt, [&reported](std::exception_ptr) { ++reported; });
  odometry->awaitTicks(3);
  EXPECT_GE(service.tickFailureCount(), 2U);
  odometry->failOnOtherThreads(false);
  odometry->set(Pose{0.3F, 0.0F, 0.0F, 0.0F});
  odometry->awaitTicks();
  expectPose(service.get_pose(), 0.3F, 0.0F, 0.0F);
  service.stop();
  EXPECT_EQ(static_cast<std::uint64_t>(reported), service.tickFailureCount());
}

TEST(Localization, StopAndStartAreIdempotentAndKeepTheCloud) {
  auto odometry = std::make_shared<ScriptedOdometry>();
  odometry->set(Pose{0.5F, 0.0F, 0.0F, 0.0F});
  Localization service(odometry, quietConfig());
  service.start();
  odometry->awaitTicks();
  service.stop();
  service.stop();
  const int reads_when_stopped = odometry->reads();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(odometry->reads(), reads_when_stopped);

  Observation fix;
  fix.pose = Pose{2.0F, 0.0F, 0.0F, 0.0F};
  service.observe(fix);  // still absorbed while stopped
  EXPECT_NEAR(service.get_pose().x, 2.0F, 0.01F);

  odometry->set(Pose{0.6F, 0.0F, 0.0F, 0.0F});
  service.start();
  odometry->awaitTicks();
  EXPECT_NEAR(service.get_pose().x, 2.1F, 0.01F);
}

TEST(Localization, StopReturnsPromptlyWithALongPeriod) {
  auto odometry = std::make_shared<ScriptedOdometry>();
  Localization service(odometry, quietConfig(60'000));
  odometry->awaitReads(1);  // the first tick reads at once, then the worker sleeps a minute
  const auto begin = std::chrono::steady_clock::now();
  service.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
}

TEST(Localization, NonPositivePeriodTicksBackToBack) {
  auto odometry = std::make_shared<ScriptedOdometry>();
  const auto begin = std::chrono::steady_clock::now();
  Localization service(odometry, quietConfig(0));
  odometry->awaitReads(2000);
  // 2000 ticks with even a 1 ms sleep between them would take 2 s.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
}

TEST(Localization, WithoutOdometryEachObservationReseedsAtItsPose) {
  Localization service(nullptr, quietConfig());
  EXPECT_EQ(service.get_pose(), Pose{});
  Observation fix;
  fix.pose = Pose{1.0F, 2.0F, 0.0F, 0.5F};
  service.observe(fix);
  expectPose(service.get_pose(), 1.0F, 2.0F, 0.5F);
  std::this_thread::sleep_for(10ms);
  expectPose(service.get_pose(), 1.0F, 2.0F, 0.5F);
}

}  // namespace
