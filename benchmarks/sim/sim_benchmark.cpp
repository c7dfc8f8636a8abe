/*
 * Times one simulator tick, a tick followed by four sensor reads, and a bare rebuild of the wall
 * list from the furnished table. Both tick benchmarks drive the same robot from
 * bench::drivingRobot and put it back at the start every 400 ticks.
 */
#include <benchmark/benchmark.h>

#include "wall_collision.hpp"
#include "scene.hpp"

using namespace libtrq::sim;

namespace {

// Simulated seconds per wall-clock second.
void reportRealTimeFactor(benchmark::State& state) {
  // kIsRate divides by elapsed seconds: 100000 ticks of 0.01 s run in 0.5 s give 2000.
  state.counters["x_real_time"] = benchmark::Counter(static_cast<double>(state.iterations()) * bench::kTickSeconds,
                                                     benchmark::Counter::kIsRate);
}

void BM_Tick(benchmark::State& state) {
  SimWorld world = bench::drivingRobot();
  long tick = 0;
  for (auto _ : state) {
    world.tick(bench::kTickSeconds);
    // tick++ hands 0, 1, … so the pose resets after ticks 399, 799, …, every four simulated
    // seconds.
    bench::keepDriving(world, tick++);
  }
  benchmark::DoNotOptimize(world.pose());
  reportRealTimeFactor(state);
}
BENCHMARK(BM_Tick);

void BM_TickAndFourSensorReads(benchmark::State& state) {
  SimWorld world = bench::drivingRobot();
  long tick = 0;
  for (auto _ : state) {
    world.tick(bench::kTickSeconds);
    // Ports 0 to 3 are the two line and two distance sensors drivingRobot attaches.
    for (std::uint8_t port = 0; port < 4; ++port) {
      benchmark::DoNotOptimize(world.read_analog(port));
    }
    bench::keepDriving(world, tick++);
  }
  reportRealTimeFactor(state);
}
BENCHMARK(BM_TickAndFourSensorReads);

// Reference: the wall-list rebuild that a tick and a distance read would pay without the cache.
void BM_BuildWallsReference(benchmark::State& state) {
  const libtrq::map::WorldMap table = bench::furnishedTable();
  for (auto _ : state) {
    benchmark::DoNotOptimize(buildWalls(table));
  }
}
BENCHMARK(BM_BuildWallsReference);

}  // namespace

BENCHMARK_MAIN();
