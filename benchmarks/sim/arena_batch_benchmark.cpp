// Cost per robot-step of batched two-robot matches on one thread: an ArenaBatch of 1000
// two-robot arenas against a SimBatch of the same 2000 robots, each alone in its world. Prints
// both and their ratio; the two alternate, repeat after repeat, in one process.
//
//   build/dev/benchmarks/sim/sim_arena_batch_benchmark [repeats] [matches]
//
// Scene: the furnished table of sim_benchmark (20 walls), the bench robot and a second one
// 30 cm below it, each with two line and two range sensors read every step, 10 ms steps; every
// 400 steps the robots go back to where they started so that they keep driving.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "libtrq/sim/arena.hpp"
#include "libtrq/sim/arena_batch.hpp"
#include "libtrq/sim/sim_batch.hpp"
#include "scene.hpp"

using namespace libtrq::sim;  // NOLINT(google-build-using-namespace): a benchmark's own file

namespace {

constexpr double kMeasureSeconds = 0.5;
constexpr int kRestartEvery = 400;

Pose2D startOf(int match, int robot) {
  const float offset = static_cast<float>(match % 21) - 10.0F;  // spread the matches a little
  return Pose2D(bench::kStart.x + offset, bench::kStart.y - 30.0F * static_cast<float>(robot), bench::kStart.theta);
}

Arena match(int index) {
  Arena arena(bench::furnishedTable());
  for (int r = 0; r < 2; ++r) {
    const std::size_t robot = arena.add_robot(r == 0 ? "first" : "second", RobotConfig{}, SimMotorMap{},
                                              startOf(index, r));
    arena.attach_sensor(robot, lineSensorSlot(0, 6.0F, 2.0F, "line_left"));
    arena.attach_sensor(robot, lineSensorSlot(1, 6.0F, -2.0F, "line_right"));
    arena.attach_sensor(robot, distanceSensorSlot(2, 9.0F, 0.0F, 0.0F, 100.0F, "front"));
    arena.attach_sensor(robot, distanceSensorSlot(3, 0.0F, 9.0F, 1.5707964F, 100.0F, "left"));
  }
  return arena;
}

SimWorld alone(int match, int robot) {
  SimWorld world = bench::drivingRobot();
  world.set_pose(startOf(match, robot));
  return world;
}

struct Buffers {
  std::vector<std::int32_t> commands;
  std::vector<float> poses;
  std::vector<std::uint16_t> readings;
  std::unique_ptr<bool[]> walls;
  std::vector<std::int32_t> contacts;

  explicit Buffers(std::size_t robots)
      : commands(robots * 4), poses(robots * 3), readings(robots * 4), walls(new bool[robots]), contacts(robots) {
    for (std::size_t k = 0; k < robots; ++k) {
      commands[k * 4 + 0] = 56;
      commands[k * 4 + 1] = 55;
    }
  }
};

// CPU seconds per robot-step of `step`, restarting the robots every kRestartEvery steps.
template <class Step, class Restart>
double perRobotStep(std::size_t robots, Step&& step, Restart&& restart) {
  long steps = 0;
  const std::clock_t began = std::clock();
  while (steps < 50 || static_cast<double>(std::clock() - began) / CLOCKS_PER_SEC < kMeasureSeconds) {
    if (steps % kRestartEvery == kRestartEvery - 1) {
      restart();
    }
    step();
    ++steps;
  }
  return static_cast<double>(std::clock() - began) / CLOCKS_PER_SEC / static_cast<double>(steps * robots);
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int matches = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
  const auto robots = static_cast<std::size_t>(2 * matches);
  std::vector<Arena> arenas;
  std::vector<SimWorld> worlds;
  for (int m = 0; m < matches; ++m) {
    arenas.push_back(match(m));
    worlds.push_back(alone(m, 0));
    worlds.push_back(alone(m, 1));
  }
  std::vector<const Arena*> arena_list;
  std::vector<const SimWorld*> world_list;
  for (const Arena& arena : arenas) arena_list.push_back(&arena);
  for (const SimWorld& world : worlds) world_list.push_back(&world);
  std::vector<float> starts;
  for (int m = 0; m < matches; ++m) {
    for (int r = 0; r < 2; ++r) {
      const Pose2D pose = startOf(m, r);
      starts.insert(starts.end(), {pose.x, pose.y, pose.theta});
    }
  }

  Buffers buffers(robots);
  std::vector<double> arena_ns;
  std::vector<double> world_ns;
  std::vector<double> ratios;
  for (int repeat = 0; repeat < repeats; ++repeat) {
    std::optional<ArenaBatch> arena_batch(std::in_place, arena_list, 1);
    const ArenaBatch::Outputs out{buffers.poses.data(), buffers.readings.data(), buffers.walls.get(),
                                  buffers.contacts.data()};
    const double arena_s = perRobotStep(
        robots, [&] { arena_batch->step(buffers.commands.data(), bench::kTickSeconds, out); },
        [&] { arena_batch.emplace(arena_list, 1); });  // a fresh copy starts every robot again
    SimBatch world_batch(world_list, 1);
    const double world_s = perRobotStep(
        robots, [&] { world_batch.step(buffers.commands.data(), bench::kTickSeconds, buffers.poses.data(),
                                       buffers.readings.data()); },
        [&] { world_batch.setPoses(starts.data()); });
    arena_ns.push_back(arena_s * 1e9);
    world_ns.push_back(world_s * 1e9);
    ratios.push_back(arena_s / world_s);
  }
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  std::printf("%d repeats, %d two-robot matches, one thread\n", repeats, matches);
  std::printf("  ArenaBatch  %7.0f ns CPU per robot-step (median)\n", median(arena_ns));
  std::printf("  SimBatch    %7.0f ns CPU per robot-step (median)\n", median(world_ns));
  std::printf("  ArenaBatch / SimBatch: min %.2f  median %.2f  max %.2f\n", *std::min_element(ratios.begin(), ratios.end()),
              median(ratios), *std::max_element(ratios.begin(), ratios.end()));
  return 0;
}
