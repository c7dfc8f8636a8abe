/*
 * Tests the Localization service, both with its worker thread and with manual ticks. The cases
 * cover seeding at the first odometry pose and following deltas while ignoring resets and jumps.
 * They also cover heading wrap, observations, failure reporting, stop and start, reentrant calls,
 * non-finite readings, allocation failure and cloud selection. ScriptedOdometry counts reads so
 * the test can wait for the worker's ticks, and it can fail reads that come from other threads.
 * SequenceOdometry hands out a fixed list of readings and then throws, which makes worker-driven
 * and hand-driven runs comparable bit for bit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "finish_or_abort.hpp"
#include "libtrq/localization/localization.hpp"

using namespace libtrq::localization;
using libtrq::foundation::Pose;
using namespace std::chrono_literals;

namespace {

// The service reads only get_pose; the other operations of an odometry are inert here.
class PoseOnlyOdometry : public libtrq::odometry::IOdometry {
 public:
  // Inert overrides; get_pose is left to the subclasses below.
  void update(double) override {}
  libtrq::odometry::DistanceFromOrigin get_distance_from_origin() override { return {}; }
  double get_heading() override { return 0.0; }
  double get_heading_error(double) override { return 0.0; }
  double get_absolute_heading() override { return 0.0; }
  double get_path_length() override { return 0.0; }
  void reset() override {}
};

// An odometry whose pose the test sets; it can fail its reads on the worker thread.
class ScriptedOdometry : public PoseOnlyOdometry {
 public:
  void set(Pose pose) {
    // The worker reads pose_ concurrently, so writes and reads share this mutex.
    std::lock_guard lock(mutex_);
    pose_ = pose;
  }
  // Atomic, so the worker sees a change on its next read.
  void failOnOtherThreads(bool fail) { fail_elsewhere_ = fail; }
  int reads() const { return reads_; }

  // Waits until two further reads began, so the tick that read the current pose is done.
  void awaitTicks(int count = 2) { awaitReads(reads_ + count); }

  // Waits until `total` reads began since construction.
  void awaitReads(int total) {
    // Polls for up to 5 s. On timeout the ASSERT fails the test and returns from this helper
    // instead of hanging.
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (reads_ < total && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(reads_, total) << "the worker stopped reading";
  }

  Pose get_pose() override {
    // The read is counted before it may throw, so failing reads still advance awaitTicks.
    ++reads_;
    // owner_ is the constructing (test) thread, so reads made on the test thread, such as inside
    // observe, still succeed.
    if (fail_elsewhere_ && std::this_thread::get_id() != owner_) {
      throw std::runtime_error("odometry offline");
    }
    std::lock_guard lock(mutex_);
    return pose_;
  }

 private:
  std::mutex mutex_;
  Pose pose_;
  std::atomic<int> reads_{0};
  std::atomic<bool> fail_elsewhere_{false};
  std::thread::id owner_ = std::this_thread::get_id();
};

// Near-zero process noise keeps the cloud tight, so poses can be checked to 1e-3; the period
// defaults to 1 ms.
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
  // The first tick seeds the cloud at the pose read.
  odometry->awaitTicks();
  expectPose(service.get_pose(), 1.0F, 2.0F, 0.5F);
}

TEST(Localization, FollowsDeltasButNotResetsOrJumps) {
  auto odometry = std::make_shared<ScriptedOdometry>();
  // Closer than a jump to the origin, so only the reset rule keeps the cloud in place.
  odometry->set(Pose{0.3F, 0.0F, 0.0F, 0.2F});
  Localization service(odometry, quietConfig());
  odometry->awaitTicks();
  // A return to the origin counts as a reset: the reference moves there, but the cloud stays where
  // it was.
  odometry->set(Pose{0.0F, 0.0F, 0.0F, 0.0F});  // back to the origin: a reset
  odometry->awaitTicks();
  expectPose(service.get_pose(), 0.3F, 0.0F, 0.2F);
  odometry->set(Pose{0.1F, 0.0F, 0.0F, 0.0F});  // motion relative to the new origin
  odometry->awaitTicks();
  // A 0.1 m step from the new origin is added to the 0.3 m kept: 0.4.
  expectPose(service.get_pose(), 0.4F, 0.0F, 0.2F);
  odometry->set(Pose{0.7F, 0.0F, 0.0F, 0.0F});  // 0.6 m in one tick: a jump
  odometry->awaitTicks();
  // 0.6 m in one tick is a jump and is ignored, but 0.7 becomes the reference, so the next step is
  // 0.2 in y only.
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
  // Heading noise of 1 rad per rad of turn makes any long-way step scatter the cloud visibly.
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
  // Worker reads now throw; only the test thread's reads succeed.
  odometry->failOnOtherThreads(true);
  Localization service(odometry, quietConfig());
  odometry->awaitTicks();
  Observation fix;
  fix.pose = Pose{1.0F, 1.0F, 0.0F, 0.0F};
  // observe reads the odometry on the calling thread, so the reference becomes (5, 5) while the
  // cloud is placed at (1, 1).
  service.observe(fix);
  expectPose(service.get_pose(), 1.0F, 1.0F, 0.0F);
  odometry->set(Pose{5.2F, 5.0F, 0.0F, 0.0F});
  odometry->failOnOtherThreads(false);
  odometry->awaitTicks();
  // The 0.2 m step from the reference (5, 5) moves the fix to x = 1.2.
  expectPose(service.get_pose(), 1.2F, 1.0F, 0.0F);
}

TEST(Localization, FailingOdometryIsCountedAndTheWorkerCarriesOn) {
  auto odometry = std::make_shared<ScriptedOdometry>();
  odometry->failOnOtherThreads(true);
  std::atomic<int> reported{0};
  Localization service(odometry, quietConfig(), std::nullopt, [&reported](std::exception_ptr) { ++reported; });
  // Three reads guarantee at least two whole ticks that failed.
  odometry->awaitTicks(3);
  EXPECT_GE(service.tick_failure_count(), 2U);
  odometry->failOnOtherThreads(false);
  odometry->set(Pose{0.3F, 0.0F, 0.0F, 0.0F});
  odometry->awaitTicks();
  expectPose(service.get_pose(), 0.3F, 0.0F, 0.0F);
  service.stop();
  // After stop no tick is in flight, so each counted failure had exactly one callback.
  EXPECT_EQ(static_cast<std::uint64_t>(reported), service.tick_failure_count());
}

TEST(Localization, StopAndStartAreIdempotentAndKeepTheCloud) {
  auto odometry = std::make_shared<ScriptedOdometry>();
  odometry->set(Pose{0.5F, 0.0F, 0.0F, 0.0F});
  Localization service(odometry, quietConfig());
  // The worker already runs, so this start must not add a second one.
  service.start();
  odometry->awaitTicks();
  service.stop();
  // A second stop is a no-op.
  service.stop();
  const int reads_when_stopped = odometry->reads();
  std::this_thread::sleep_for(20ms);
  // No reads for 20 ms after stop: the worker is gone.
  EXPECT_EQ(odometry->reads(), reads_when_stopped);

  Observation fix;
  fix.pose = Pose{2.0F, 0.0F, 0.0F, 0.0F};
  // The odometry is read here on the caller's thread, at 0.5 m, which becomes the reference for
  // the fix at 2.0.
  service.observe(fix);  // still absorbed while stopped
  EXPECT_NEAR(service.get_pose().x, 2.0F, 0.01F);

  odometry->set(Pose{0.6F, 0.0F, 0.0F, 0.0F});
  service.start();
  odometry->awaitTicks();
  // The 0.1 m step since that reference gives 2.1.
  EXPECT_NEAR(service.get_pose().x, 2.1F, 0.01F);
}

TEST(Localization, StopReturnsPromptlyWithALongPeriod) {
  auto odometry = std::make_shared<ScriptedOdometry>();
  Localization service(odometry, quietConfig(60'000));
  // The first read marks the point where the worker starts its one-minute wait.
  odometry->awaitReads(1);  // the first tick reads at once, then the worker sleeps a minute
  const auto begin = std::chrono::steady_clock::now();
  service.stop();
  // stop must cut the wait short instead of sleeping out the period.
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

// Hands out its readings one per read, then fails every read: a service that ran out of
// readings stays as the last reading left it.
class SequenceOdometry : public PoseOnlyOdometry {
 public:
  explicit SequenceOdometry(std::vector<Pose> readings) : readings_(std::move(readings)) {}

  void append(Pose reading) {
    std::lock_guard lock(mutex_);
    readings_.push_back(reading);
  }

  Pose get_pose() override {
    std::lock_guard lock(mutex_);
    // Once the list is used up every read throws, until append adds another reading.
    if (next_ >= readings_.size()) {
      throw std::runtime_error("no more readings");
    }
    return readings_[next_++];
  }

 private:
  std::mutex mutex_;
  std::vector<Pose> readings_;
  std::size_t next_ = 0;
};

constexpr float kNanForTests = std::numeric_limits<float>::quiet_NaN();

// Seed, small moves, a return to the origin, a jump, a heading step across the seam.
const std::vector<Pose> kEveryKindOfReading = {
    {0.3F, 0.0F, 0.0F, 0.2F},  {0.35F, 0.01F, 0.0F, 0.25F}, {0.4F, 0.05F, 0.0F, 0.3F},
    {0.0F, 0.0F, 0.0F, 0.0F},  {0.1F, 0.0F, 0.0F, 0.1F},    {0.8F, 0.0F, 0.0F, 0.1F},
    {0.82F, 0.02F, 0.0F, 3.1F}, {0.85F, 0.03F, 0.0F, -3.1F},
};

// The same sigma is used for x, y and heading.
Observation fixAt(float x, float y, float heading, double sigma = 0.001) {
  Observation fix;
  fix.pose = Pose{x, y, 0.0F, heading};
  fix.sigma = {sigma, sigma, sigma};
  return fix;
}

TEST(LocalizationManualTick, GivesTheWorkersBitsForTheSameReadings) {
  LocalizationConfig config;  // default noise: every tick draws from the engine
  config.tick_period_ms = 1;

  auto worker_odometry = std::make_shared<SequenceOdometry>(kEveryKindOfReading);
  Localization worker_driven(worker_odometry, config);
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  // Waits for the first failed tick: with 8 readings, that is the ninth read.
  while (worker_driven.tick_failure_count() == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
  }
  // Stopped before comparing, so the worker no longer advances its cloud or engine.
  worker_driven.stop();
  ASSERT_GE(worker_driven.tick_failure_count(), 1U) << "the worker did not use up its readings";

  std::vector<std::string> reports;
  auto hand_odometry = std::make_shared<SequenceOdometry>(kEveryKindOfReading);
  // No worker is started; the callback rethrows the failure to record its message.
  Localization hand_driven(hand_odometry, config, std::nullopt,
                           [&reports](std::exception_ptr failure) {
                             try {
                               std::rethrow_exception(failure);
                             } catch (const std::exception& error) {
                               reports.emplace_back(error.what());
                             }
                           },
                           /*autostart=*/false);
  // With no tick yet there is no cloud, so the pose is the default one.
  EXPECT_EQ(hand_driven.get_pose(), Pose{});
  // Nine ticks for eight readings, so the last tick finds none.
  for (std::size_t i = 0; i <= kEveryKindOfReading.size(); ++i) {
    hand_driven.tick();  // the last one finds no reading: counted and reported, not thrown
  }
  EXPECT_EQ(hand_driven.tick_failure_count(), 1U);
  EXPECT_EQ(reports, std::vector<std::string>{"no more readings"});

  const Pose after_ticks = hand_driven.get_pose();
  // The same configuration and the same readings in the same order must give identical poses,
  // whichever thread ran the ticks.
  EXPECT_EQ(after_ticks, worker_driven.get_pose());
  EXPECT_NE(after_ticks, Pose{});
  // Equal engines too: the same observation draws the same particles on both.
  for (const auto& odometry : {hand_odometry, worker_odometry}) {
    odometry->append(Pose{0.9F, 0.0F, 0.0F, 0.0F});  // observe reads it for its reference
  }
  hand_driven.observe(fixAt(1.0F, 1.0F, 0.5F, 0.05));
  worker_driven.observe(fixAt(1.0F, 1.0F, 0.5F, 0.05));
  // Equal results here show the engines reached the same state as well.
  EXPECT_EQ(hand_driven.get_pose(), worker_driven.get_pose());
}

TEST(LocalizationManualTick, RefusedWhileTheWorkerRunsAndAllowedAfterStop) {
  auto odometry = std::make_shared<ScriptedOdometry>();
  odometry->set(Pose{0.5F, 0.0F, 0.0F, 0.0F});
  Localization service(odometry, quietConfig());
  // A manual tick while the worker runs is a logic_error.
  EXPECT_THROW(service.tick(), std::logic_error);
  service.stop();
  odometry->set(Pose{0.7F, 0.0F, 0.0F, 0.0F});
  // After stop, a manual tick is allowed: the step from 0.5 to 0.7 gives 0.7.
  service.tick();
  expectPose(service.get_pose(), 0.7F, 0.0F, 0.0F);
}

TEST(LocalizationManualTick, StartAfterManualTicksCarriesOnFromTheirReference) {
  auto odometry = std::make_shared<ScriptedOdometry>();
  odometry->set(Pose{0.5F, 0.0F, 0.0F, 0.0F});
  Localization service(odometry, quietConfig(), std::nullopt, {}, /*autostart=*/false);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(odometry->reads(), 0) << "a service built without autostart has no worker";
  service.tick();
  EXPECT_EQ(odometry->reads(), 1);
  // The odometry is still at 0.5 m, which becomes the reference for the fix at 2.0; the worker
  // then sees 0.6 m and moves the fix to 2.1.
  service.observe(fixAt(2.0F, 0.0F, 0.0F));
  odometry->set(Pose{0.6F, 0.0F, 0.0F, 0.0F});
  service.start();
  odometry->awaitTicks();
  expectPose(service.get_pose(), 2.1F, 0.0F, 0.0F, 0.01F);
  // Manual ticks are refused again once the worker runs.
  EXPECT_THROW(service.tick(), std::logic_error);
}

// Calls tick() on its own service from inside the read, like a confused callback would.
class ReentrantOdometry : public SequenceOdometry {
 public:
  ReentrantOdometry() : SequenceOdometry({Pose{0.2F, 0.0F, 0.0F, 0.0F}}) {}
  Localization* service = nullptr;
  std::string nested_error;

  Pose get_pose() override {
    try {
      // The nested tick is refused and its message kept; the outer read then goes on normally.
      service->tick();
    } catch (const std::logic_error& error) {
      nested_error = error.what();
    }
    return SequenceOdometry::get_pose();
  }
};

TEST(LocalizationManualTick, ATickInsideItsOwnReadIsRefused) {
  auto odometry = std::make_shared<ReentrantOdometry>();
  Localization service(odometry, quietConfig(), std::nullopt, {}, /*autostart=*/false);
  odometry->service = &service;
  service.tick();
  EXPECT_NE(odometry->nested_error.find("inside a tick"), std::string::npos) << odometry->nested_error;
  // Only the outer tick used the single reading, seeding the cloud at 0.2.
  expectPose(service.get_pose(), 0.2F, 0.0F, 0.0F);
}

TEST(LocalizationManualTick, WithoutOdometryATickDoesNothing) {
  Localization service(nullptr, quietConfig(), std::nullopt, {}, /*autostart=*/false);
  // With no odometry, a tick neither moves the pose nor counts a failure.
  service.tick();
  EXPECT_EQ(service.get_pose(), Pose{});
  EXPECT_EQ(service.tick_failure_count(), 0U);
}

TEST(LocalizationFailures, NonFiniteReadingsAreFailedTicksThatKeepTheReference) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const Pose first{0.2F, 0.0F, 0.0F, 0.1F};
  const Pose second{0.3F, 0.05F, 0.0F, 0.2F};
  std::vector<std::string> reports;
  const auto record = [&reports](std::exception_ptr failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::domain_error& error) {
      reports.emplace_back(error.what());
    }
  };
  // Three non-finite readings lie between the two good ones.
  Localization with_bad_readings(std::make_shared<SequenceOdometry>(std::vector<Pose>{
                                     first, Pose{kNan, 0.0F, 0.0F, 0.0F}, Pose{0.2F, kInf, 0.0F, 0.1F},
                                     Pose{0.2F, 0.0F, 0.0F, -kInf}, second}),
                                 LocalizationConfig{}, std::nullopt, record, /*autostart=*/false);
  Localization without(std::make_shared<SequenceOdometry>(std::vector<Pose>{first, second}), LocalizationConfig{},
                       std::nullopt, {}, /*autostart=*/false);
  for (int i = 0; i < 5; ++i) {
    with_bad_readings.tick();
  }
  without.tick();
  without.tick();
  // Each non-finite reading counts as one failure with one domain_error report; only the first
  // message is checked.
  EXPECT_EQ(with_bad_readings.tick_failure_count(), 3U);
  ASSERT_EQ(reports.size(), 3U);
  EXPECT_NE(reports[0].find("not finite"), std::string::npos) << reports[0];
  // The final pose matches a service that saw only the two good readings.
  EXPECT_EQ(with_bad_readings.get_pose(), without.get_pose());
}

TEST(LocalizationFailures, ACloudThatDoesNotFitInMemoryIsAFailedTick) {
  LocalizationConfig huge = quietConfig();
  // A cloud of INT32_MAX particles is expected to fail allocation on the worker with bad_alloc,
  // reported through the callback.
  huge.particle_count = std::numeric_limits<std::int32_t>::max();
  auto odometry = std::make_shared<ScriptedOdometry>();
  std::atomic<int> out_of_memory{0};
  Localization service(odometry, huge, std::nullopt, [&out_of_memory](std::exception_ptr failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
      ++out_of_memory;
    }
  });
  odometry->awaitReads(2);
  service.stop();
  EXPECT_GE(out_of_memory, 1);
  EXPECT_EQ(static_cast<std::uint64_t>(out_of_memory), service.tick_failure_count());
  // No cloud was ever built, so the pose stays the default one.
  EXPECT_EQ(service.get_pose(), Pose{});
  EXPECT_THROW(service.observe(fixAt(1.0F, 0.0F, 0.0F)), std::bad_alloc);  // on the caller's thread: its error
}

TEST(LocalizationFailures, ObserveReadsTheOdometryBeforeTouchingTheCloud) {
  auto odometry = std::make_shared<SequenceOdometry>(std::vector<Pose>{Pose{0.3F, 0.0F, 0.0F, 0.0F}});
  Localization service(odometry, quietConfig(), std::nullopt, {}, /*autostart=*/false);
  service.tick();
  const Pose before = service.get_pose();
  // The single reading is already used, so observe's read throws and leaves the pose untouched.
  EXPECT_THROW(service.observe(fixAt(1.0F, 1.0F, 0.0F)), std::runtime_error);  // no reading left
  EXPECT_EQ(service.get_pose(), before);
  odometry->append(Pose{0.3F, kNanForTests, 0.0F, 0.0F});
  // A NaN reading makes observe throw domain_error before the cloud changes.
  EXPECT_THROW(service.observe(fixAt(1.0F, 1.0F, 0.0F)), std::domain_error);
  EXPECT_EQ(service.get_pose(), before);
}

// An odometry that reads the service's own pose, or observes, while the service reads it.
class CallingBackOdometry : public SequenceOdometry {
 public:
  // Ten identical readings, enough for every read made by the nested calls.
  CallingBackOdometry() : SequenceOdometry(std::vector<Pose>(10, Pose{0.25F, 0.0F, 0.0F, 0.0F})) {}
  Localization* service = nullptr;
  bool nested = false;

  Pose get_pose() override {
    // The flag limits the callback to the first read, so the nested observe's own read does not
    // recurse.
    if (!nested) {
      nested = true;
      service->get_pose();
      service->observe(fixAt(0.0F, 0.0F, 0.0F));
    }
    return SequenceOdometry::get_pose();
  }
};

TEST(LocalizationFailures, AnOdometryMayCallItsServiceFromInsideObserve) {
  auto odometry = std::make_shared<CallingBackOdometry>();
  Localization service(odometry, quietConfig(), std::nullopt, {}, /*autostart=*/false);
  odometry->service = &service;
  // Run on another thread so that a deadlock aborts through finishOrAbort instead of hanging the
  // run.
  auto observed = std::async(std::launch::async, [&] { service.observe(fixAt(1.0F, 2.0F, 0.5F)); });
  finishOrAbort(observed, "observe on an odometry that calls its service back");
  // The outer observe finishes after the nested one, so its fix is the one that stays.
  expectPose(service.get_pose(), 1.0F, 2.0F, 0.5F, 0.01F);
}

TEST(Localization, WithoutOdometryEachObservationReseedsAtItsPose) {
  // With no odometry, the worker's ticks change nothing, and the pose stays put between
  // observations.
  Localization service(nullptr, quietConfig());
  EXPECT_EQ(service.get_pose(), Pose{});
  Observation fix;
  fix.pose = Pose{1.0F, 2.0F, 0.0F, 0.5F};
  service.observe(fix);
  expectPose(service.get_pose(), 1.0F, 2.0F, 0.5F);
  std::this_thread::sleep_for(10ms);
  expectPose(service.get_pose(), 1.0F, 2.0F, 0.5F);
}

// A selection is every stride-th particle of the whole cloud, bit for bit, stride ceil(N / max).
TEST(Localization, ASelectionOfTheCloudIsEveryStrideThParticle) {
  LocalizationConfig config = quietConfig();
  config.particle_count = 10;
  Localization service(nullptr, config);
  // Before any observation there is no cloud, so any selection is empty.
  EXPECT_TRUE(service.particles(3).empty());
  Observation fix;
  fix.pose = Pose{1.0F, 2.0F, 0.0F, 0.5F};
  service.observe(fix);
  const std::vector<Particle> cloud = service.particles();
  ASSERT_EQ(cloud.size(), 10U);
  // The stride is ceil(10 / max): max 3 gives stride 4 (0, 4, 8), max 4 gives 3, and max 5 gives
  // 2. Max 1 gives stride 10 and keeps only particle 0, while 10 or more, up to SIZE_MAX, gives
  // stride 1.
  for (const auto& [max_count, picked] : std::vector<std::pair<std::size_t, std::vector<std::size_t>>>{
           {1, {0}}, {3, {0, 4, 8}}, {4, {0, 3, 6, 9}}, {5, {0, 2, 4, 6, 8}}, {10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
           {50, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, {SIZE_MAX, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}}) {
    const std::vector<Particle> kept = service.particles(max_count);
    ASSERT_EQ(kept.size(), picked.size()) << max_count;
    for (std::size_t k = 0; k < picked.size(); ++k) {
      EXPECT_EQ(kept[k].pose, cloud[picked[k]].pose) << max_count << " row " << k;
      EXPECT_EQ(kept[k].weight, cloud[picked[k]].weight) << max_count << " row " << k;
    }
  }
  // A maximum of zero is rejected with invalid_argument.
  EXPECT_THROW(service.particles(0), std::invalid_argument);
}

}  // namespace
