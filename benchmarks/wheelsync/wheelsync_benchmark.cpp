#include <benchmark/benchmark.h>

#include <memory>

#include "libtrq/hal/mock_driver.hpp"
#include "libtrq/odometry/stm32/stm32_odometry.hpp"
#include "libtrq/sim/mock_platform.hpp"
#include "libtrq/sim/platform_port.hpp"

using namespace libtrq;

namespace {

/// The odometry as a native consumer such as the localization worker holds it.
std::shared_ptr<odometry::IOdometry> makeOdometry(std::shared_ptr<hal::mock::MockOdometryBridge> bridge) {
  return std::make_shared<odometry::stm32::Stm32Odometry>(std::make_shared<hal::mock::MockImu>(),
                                                          std::make_shared<kinematics::DifferentialKinematics>(0.03F, 0.15F),
                                                          std::move(bridge), odometry::stm32::Stm32OdometryConfig{});
}

// Reference: one snapshot read straight from the mock bridge.
void BM_BridgeReadReference(benchmark::State& state) {
  const std::shared_ptr<hal::odometry_bridge::OdometryBridge> bridge =
      std::make_shared<hal::mock::MockOdometryBridge>();
  for (auto _ : state) {
    benchmark::DoNotOptimize(bridge->readOdometry());
  }
}
BENCHMARK(BM_BridgeReadReference);

void BM_GetPose(benchmark::State& state) {
  const auto odometry = makeOdometry(std::make_shared<hal::mock::MockOdometryBridge>());
  for (auto _ : state) {
    benchmark::DoNotOptimize(odometry->get_pose());
  }
}
BENCHMARK(BM_GetPose);

void BM_UpdateAndHeading(benchmark::State& state) {
  const auto odometry = makeOdometry(std::make_shared<hal::mock::MockOdometryBridge>());
  for (auto _ : state) {
    odometry->update(0.01);
    benchmark::DoNotOptimize(odometry->get_heading());
  }
}
BENCHMARK(BM_UpdateAndHeading);

// The same read with a simulated world attached to the mock platform, as in a test run:
// each snapshot takes the platform's lock and transforms the world pose into the origin frame.
void BM_GetPoseWithSimulator(benchmark::State& state) {
  hal::mock::attachPlatform(&sim::mockPlatformPort());
  sim::MockPlatform::instance().attachSim(sim::RobotConfig{}, sim::SimMotorMap{}, map::WorldMap{200.0F, 150.0F, {}},
                                          sim::Pose2D(50.0F, 40.0F, 0.3F));
  sim::MockPlatform::instance().tickSim(0.01F);
  const auto odometry = makeOdometry(std::make_shared<hal::mock::MockOdometryBridge>());
  for (auto _ : state) {
    benchmark::DoNotOptimize(odometry->get_pose());
  }
  sim::MockPlatform::instance().detachSim();
  hal::mock::attachPlatform(nullptr);
}
BENCHMARK(BM_GetPoseWithSimulator);

}  // namespace

BENCHMARK_MAIN();
