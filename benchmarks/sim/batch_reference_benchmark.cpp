// SimBatch::step against the least code that steps the same worlds: a plain loop over the worlds'
// states calling the simulator's own tick and readings (the minimal loop), on one thread and
// split over threads by OpenMP. Each world is the furnished table's driving robot of scene.hpp
// (two line and two range sensors). Before timing, the minimal loop reproduces the batch's poses
// and readings bit for bit, so both sides do the same work. Prints per world-step times and the
// ratios (min / median / max over interleaved repeats, and best / best).

#include <omp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "libtrq/sim/sim_batch.hpp"
#include "scene.hpp"
#include "shared_map.hpp"
#include "world_step.hpp"

using namespace libtrq::sim;

namespace {

// Times SimBatch::step against MinimalWorlds, a loop that drives the same simulator functions
// (setMotorTarget, advanceRobot, slotReading) over plain per-world state. Both are run on the one
// population of driving robots, once on one thread and once with two. checkSameWork first steps
// both sides side by side and exits if any pose or reading differs, so the times compare equal
// work. compare then alternates fresh BatchRun and MinimalWorlds copies repeat after repeat, so
// both always start from the population's starting poses, and prints each side's best time and the
// ratios taken repeat by repeat.
constexpr int kSteps = 40;
constexpr int kRepeats = 9;
// Indexed by motor port in stepOne and copied once per world into BatchRun::commands, so both
// sides give every world the same targets at every step.
constexpr std::array<std::int32_t, 4> kCommands{56, 55, 0, 0};

// One world of the minimal loop: its pose, wheels and sensors by column.
struct MinimalWorld {
  Pose2D pose;
  DriveState drive;
  bool wall_contact = false;
};

// Keeps its outputs in the batch's layout: poses as x, y, theta per world, and readings
// world-major, one entry per slot, so checkSameWork can compare the vectors whole.
struct MinimalWorlds {
  RobotConfig robot;
  SimMotorMap motors;
  std::shared_ptr<const SharedMap> table;
  std::vector<SensorSlot> slots;  // every world carries the same sensors
  std::vector<MinimalWorld> worlds;
  std::vector<float> poses;
  std::vector<std::uint16_t> readings;

  // Robot, motors, map and sensor slots come from the first source only, so every source is taken
  // to share them, as population's worlds do; only pose, drive and wall contact are kept per
  // world.
  explicit MinimalWorlds(const std::vector<SimWorld>& sources)
      : robot(sources[0].robot()), motors(sources[0].motors()), table(sources[0].shared_map()) {
    for (const auto& [port, slot] : sources[0].sensors()) {
      slots.push_back(slot);
    }
    for (const SimWorld& source : sources) {
      worlds.push_back(MinimalWorld{source.pose(), source.drive(), source.wall_contact()});
    }
    poses.resize(worlds.size() * 3);
    readings.resize(worlds.size() * slots.size());
  }

  // The targets are set again on every step, as the batch receives its commands on every step.
  void stepOne(std::size_t i) {
    MinimalWorld& world = worlds[i];
    for (std::uint8_t port = 0; port < kMotorPorts; ++port) {
      setMotorTarget(world.drive, motors, port, kCommands[port]);
    }
    const RobotOnTable on_table{robot, motors, table->map, table->walls, table->index.get()};
    const TickMotion motion = advanceRobot(world.drive, world.pose, bench::kTickSeconds, on_table);
    world.pose = motion.pose;
    world.wall_contact = motion.wall_contact;
    poses[i * 3] = world.pose.x;
    poses[i * 3 + 1] = world.pose.y;
    poses[i * 3 + 2] = world.pose.theta;
    for (std::size_t k = 0; k < slots.size(); ++k) {
      // A slot with no reading stores SimBatch::kNoReading, the value the batch writes in its
      // place, so the vectors can still match exactly.
      readings[i * slots.size() + k] = slotReading(slots[k], world.pose, on_table).value_or(SimBatch::kNoReading);
    }
  }

  void step(int threads) {
    const auto count = static_cast<std::ptrdiff_t>(worlds.size());
    if (threads <= 1) {
      for (std::ptrdiff_t i = 0; i < count; ++i) {
        stepOne(static_cast<std::size_t>(i));
      }
      return;
    }
#pragma omp parallel for schedule(static) num_threads(threads)
    for (std::ptrdiff_t i = 0; i < count; ++i) {
      stepOne(static_cast<std::size_t>(i));
    }
  }
};

std::vector<SimWorld> population(std::size_t count) {
  std::vector<SimWorld> worlds;
  // A fixed seed gives every call the same population. For example, rand() % 2000 == 1500 gives dx
  // = 15.00 - 10 = 5 cm, so dx spans -10 to 9.99 cm and dy spans -30 to 29.99 cm.
  std::srand(1);
  for (std::size_t i = 0; i < count; ++i) {
    SimWorld world = bench::drivingRobot();
    const float dx = static_cast<float>(std::rand() % 2000) / 100.0F - 10.0F;
    const float dy = static_cast<float>(std::rand() % 6000) / 100.0F - 30.0F;
    world.set_pose(Pose2D(bench::kStart.x + dx, bench::kStart.y + dy, bench::kStart.theta));
    worlds.push_back(std::move(world));
  }
  return worlds;
}

// batch is declared before poses and readings, so it is built first and batch.analogPorts()
// already holds its ports when readings is sized.
struct BatchRun {
  SimBatch batch;
  std::vector<std::int32_t> commands;
  std::vector<float> poses;
  std::vector<std::uint16_t> readings;

  BatchRun(const std::vector<SimWorld>& worlds, unsigned threads)
      : batch(pointers(worlds), threads),
        poses(worlds.size() * 3),
        readings(worlds.size() * batch.analogPorts().size()) {
    for (std::size_t i = 0; i < worlds.size(); ++i) {
      commands.insert(commands.end(), kCommands.begin(), kCommands.end());
    }
  }
  static std::vector<const SimWorld*> pointers(const std::vector<SimWorld>& worlds) {
    std::vector<const SimWorld*> result;
    for (const SimWorld& world : worlds) {
      result.push_back(&world);
    }
    return result;
  }
  void step() { batch.step(commands.data(), bench::kTickSeconds, poses.data(), readings.data()); }
};

// Returns wall-clock seconds per world-step. For example, 40 steps of 1000 worlds taking 4 ms give
// 4e-3 / 40000 = 100 ns.
template <class Step>
double secondsPerWorldStep(std::size_t count, Step&& step) {
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < kSteps; ++i) {
    step();
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began;
  return elapsed.count() / (kSteps * static_cast<double>(count));
}

void checkSameWork(const std::vector<SimWorld>& worlds) {
  // The batch runs on one thread and the minimal loop on two, so the check also covers the OpenMP
  // path. It compares after every step, not only at the end.
  BatchRun batch(worlds, 1);
  MinimalWorlds minimal(worlds);
  for (int i = 0; i < kSteps; ++i) {
    batch.step();
    minimal.step(2);
    if (batch.poses != minimal.poses || batch.readings != minimal.readings) {
      std::printf("the minimal loop differs from SimBatch at step %d; its ratios would mean nothing\n", i);
      std::exit(1);
    }
  }
}

// Sorts and prints min, median and max. With kRepeats = 9 the median is element 4.
std::string spread(std::vector<double> ratios) {
  std::sort(ratios.begin(), ratios.end());
  char text[64];
  std::snprintf(text, sizeof text, "%5.2f %5.2f %5.2f", ratios.front(), ratios[ratios.size() / 2], ratios.back());
  return text;
}

void compare(std::size_t count) {
  const std::vector<SimWorld> worlds = population(count);
  checkSameWork(worlds);
  const std::array<const char*, 4> names{"SimBatch, 1 thread", "SimBatch, 2 threads", "minimal loop, 1 thread",
                                         "minimal loop, OpenMP 2 threads"};
  std::array<std::vector<double>, 4> times;
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    for (const unsigned threads : {1U, 2U}) {
      BatchRun batch(worlds, threads);
      // times[0] and times[1] hold SimBatch on 1 and 2 threads, and times[2] and times[3] hold the
      // minimal loop on 1 and 2 threads, which is the order of names.
      times[threads - 1].push_back(secondsPerWorldStep(count, [&] { batch.step(); }));
      MinimalWorlds minimal(worlds);
      times[threads + 1].push_back(secondsPerWorldStep(count, [&] { minimal.step(static_cast<int>(threads)); }));
    }
  }
  std::printf("%zu worlds, %d steps per repeat, %d repeats\n", count, kSteps, kRepeats);
  for (std::size_t k = 0; k < names.size(); ++k) {
    std::printf("  %-32s best %7.0f ns per world-step\n", names[k], *std::min_element(times[k].begin(), times[k].end()) * 1e9);
  }
  const auto ratios = [&](std::size_t a, std::size_t b) {
    std::vector<double> result;
    for (int r = 0; r < kRepeats; ++r) {
      // Each ratio pairs the two sides from the same repeat, which ran next to each other, so
      // drift in machine load affects both alike.
      result.push_back(times[a][static_cast<std::size_t>(r)] / times[b][static_cast<std::size_t>(r)]);
    }
    const double best = *std::min_element(times[a].begin(), times[a].end()) /
                        *std::min_element(times[b].begin(), times[b].end());
    char text[32];
    std::snprintf(text, sizeof text, "   best / best %5.2f", best);
    return spread(result) + text;
  };
  std::printf("  ratios, min / median / max over the repeats:\n");
  std::printf("  SimBatch 1 thread / minimal loop 1 thread         %s\n", ratios(0, 2).c_str());
  std::printf("  SimBatch 2 threads / minimal loop OpenMP 2        %s\n", ratios(1, 3).c_str());
  std::printf("  SimBatch: 1 thread / 2 threads (scaling)          %s\n", ratios(0, 1).c_str());
  std::printf("  minimal loop: 1 thread / OpenMP 2 (scaling)       %s\n", ratios(2, 3).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> counts{10, 100, 1000, 10000};
  if (argc > 1) {
    // A count given on the command line replaces the default list of four.
    counts.assign(1, static_cast<std::size_t>(std::atol(argv[1])));
  }
  std::printf("world-step = 4 motor commands, one %.0f ms tick and 4 readings (2 line, 2 range) on the furnished "
              "table; %d OpenMP threads available\n",
              bench::kTickSeconds * 1000.0, omp_get_max_threads());
  for (const std::size_t count : counts) {
    compare(count);
  }
  return 0;
}
