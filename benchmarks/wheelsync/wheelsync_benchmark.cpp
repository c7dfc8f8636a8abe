#include <benchmark/benchmark.h>

#include <memory>

#include "libtrq/hal/mock_driver.hpp"
#include "libtrq/odometry/stm32/stm32_odometry.hpp"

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

}  // namespace

BENCHMARK_MAIN();
