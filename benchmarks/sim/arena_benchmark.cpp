// Cost per robot-step of one arena with 10, 100 and 1000 robots (robot-robot contacts on), with
// the broad phase (a grid over the robots) against every robot testing every other. Prints its
// own table; the two alternate, repeat after repeat, in one process.
//
//   build/dev/benchmarks/sim/sim_arena_benchmark [repeats]
//
// Scene: robots 18 x 18 cm on a lattice 40 cm apart, on a table just large enough for them, each
// driving at about 0.5 m/s in its own direction (so neighbours meet and slide along each other),
// four range sensors per robot (1 m, at ±45° and ±135°) read every step, 10 ms steps.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "libtrq/sim/arena.hpp"

using libtrq::sim::Arena;
using libtrq::sim::distanceSensorSlot;
using libtrq::sim::Pose2D;
using libtrq::sim::RobotConfig;
using libtrq::sim::SimMotorMap;

namespace {

constexpr float kSpacingCm = 40.0F;
constexpr float kTickSeconds = 0.01F;
constexpr double kMeasureSeconds = 0.3;
constexpr float kBeams[] = {-2.3561945F, -0.7853982F, 0.7853982F, 2.3561945F};

Arena lattice(int robots) {
  const int cols = static_cast<int>(std::ceil(std::sqrt(1.5 * robots)));
  const int rows = (robots + cols - 1) / cols;
  Arena arena(libtrq::map::WorldMap{static_cast<float>(cols + 1) * kSpacingCm,
                                    static_cast<float>(rows + 1) * kSpacingCm, {}});
  for (int k = 0; k < robots; ++k) {
    const Pose2D start(static_cast<float>(k % cols + 1) * kSpacingCm, static_cast<float>(k / cols + 1) * kSpacingCm,
                       static_cast<float>(k) * 2.3999632F);  // golden-angle headings
    const std::size_t index = arena.add_robot(std::string("r").append(std::to_string(k)), RobotConfig{}, SimMotorMap{}, start);
    for (std::uint8_t port = 0; port < 4; ++port) {
      arena.attach_sensor(index, distanceSensorSlot(port, 0.0F, 0.0F, kBeams[port], 100.0F, ""));
    }
    arena.set_motor_command(index, 0, 56 + k % 5);
    arena.set_motor_command(index, 1, 56);
  }
  return arena;
}

// Mean CPU seconds per step (tick and every robot's four readings) on a copy of the starting
// arena: everything runs on this thread, and CPU time suffers less from a shared machine.
double secondsPerStep(const Arena& start, bool broad_phase) {
  Arena arena = start;
  arena.set_broad_phase(broad_phase);
  unsigned sink = 0;
  long steps = 0;
  const std::clock_t began = std::clock();
  double elapsed = 0.0;
  while (steps < 3 || elapsed < kMeasureSeconds) {
    arena.tick(kTickSeconds);
    for (std::size_t r = 0; r < arena.size(); ++r) {
      for (std::uint8_t port = 0; port < 4; ++port) {
        sink += arena.read_analog(r, port).value_or(0);
      }
    }
    ++steps;
    elapsed = static_cast<double>(std::clock() - began) / CLOCKS_PER_SEC;
  }
  if (sink == 1) {
    std::puts("");  // keeps the readings from being optimised away
  }
  return elapsed / static_cast<double>(steps);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  double load[3] = {0.0, 0.0, 0.0};
  if (FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) {
      load[0] = load[1] = load[2] = -1.0;
    }
    std::fclose(file);
  }
  std::printf("one arena, robot-robot contacts on; tick + 4 range readings per robot; CPU ns per robot-step; "
              "%d repeats; load %.1f %.1f %.1f\n",
              repeats, load[0], load[1], load[2]);
  std::printf("%7s  %14s %14s  %22s\n", "robots", "grid ns/robot", "scan ns/robot", "scan / grid min/med/max");
  for (const int robots : {10, 100, 1000}) {
    const Arena start = lattice(robots);
    std::vector<double> grid;
    std::vector<double> scan;
    std::vector<double> ratio;
    for (int r = 0; r < repeats; ++r) {
      grid.push_back(secondsPerStep(start, true) / robots);
      scan.push_back(secondsPerStep(start, false) / robots);
      ratio.push_back(scan.back() / grid.back());
    }
    std::printf("%7d  %14.0f %14.0f  %6.2f %6.2f %6.2f\n", robots, median(grid) * 1e9, median(scan) * 1e9,
                *std::min_element(ratio.begin(), ratio.end()), median(ratio),
                *std::max_element(ratio.begin(), ratio.end()));
  }
  return 0;
}
