// Cost of a simulator step (one tick and four range readings) with the wall index against the
// plain scan over every wall, on a sparse and on a crowded table. Prints the ratio scan / index
// (min, median, max over repeats, the two interleaved in one process): above 1 the index wins.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "world_step.hpp"
#include "wall_index.hpp"
#include "scene.hpp"

using namespace libtrq::sim;

namespace {

constexpr int kStepsPerRepeat = 3000;
constexpr int kRepeats = 15;

struct Scene {
  const char* name;
  libtrq::map::WorldMap map;
  Pose2D start;
};

// Seconds for kStepsPerRepeat steps of a robot that drives, turns now and then and restarts.
double timeSteps(const Scene& scene, const WallList& walls, const WallIndex* index) {
  const RobotConfig robot;
  const SimMotorMap motors;
  const RobotOnTable table{robot, motors, scene.map, walls, index};
  DriveState drive;
  Pose2D pose = scene.start;
  std::vector<SensorSlot> rangers;
  for (int k = 0; k < 4; ++k) {
    rangers.push_back(SensorSlot{SensorSlotKind::DISTANCE_SENSOR, SensorMount{"", 9.0F, 0.0F, 0, 0.0F},
                                 static_cast<float>(k) * 1.5707964F, 100.0F});
  }
  unsigned checksum = 0;
  const auto began = std::chrono::steady_clock::now();
  for (int step = 0; step < kStepsPerRepeat; ++step) {
    if (step % 100 == 0) {
      setMotorTarget(drive, motors, 0, step % 300 == 0 ? 20 : 60);
      setMotorTarget(drive, motors, 1, 60);
    }
    if (step % 400 == 399) {
      pose = scene.start;
    }
    pose = advanceRobot(drive, pose, bench::kTickSeconds, table).pose;
    for (const SensorSlot& slot : rangers) {
      checksum += slotReading(slot, pose, table).value_or(0);
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began;
  if (checksum == 1) {
    std::puts("");  // keeps the readings alive
  }
  return elapsed.count();
}

void compare(const Scene& scene) {
  const WallList walls = buildWalls(scene.map);
  const WallIndex index(walls);
  std::vector<double> ratios;
  double index_best = 1e9;
  double scan_best = 1e9;
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    const double scan = timeSteps(scene, walls, nullptr);
    const double indexed = timeSteps(scene, walls, index.active() ? &index : nullptr);
    ratios.push_back(scan / indexed);
    scan_best = std::min(scan_best, scan);
    index_best = std::min(index_best, indexed);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("%-34s %5zu segments  index %-3s  scan/index %6.2f %6.2f %6.2f   (best: scan %7.2f us, index %6.2f us per step)\n",
              scene.name, walls.size(), index.active() ? "on" : "off", ratios.front(), ratios[ratios.size() / 2],
              ratios.back(), scan_best / kStepsPerRepeat * 1e6, index_best / kStepsPerRepeat * 1e6);
}

}  // namespace

int main() {
  std::printf("step = 1 tick of %.0f ms + 4 range readings; ratios min / median / max over %d repeats\n",
              bench::kTickSeconds * 1000.0, kRepeats);
  compare(Scene{"furnished table, 20 walls", bench::furnishedTable(), bench::kStart});
  compare(Scene{"crowded table, 100 thick walls", bench::crowdedTable(100), Pose2D(120.0F, 80.0F, 0.3F)});
  compare(Scene{"crowded table, 249 thick walls", bench::crowdedTable(249), Pose2D(120.0F, 80.0F, 0.3F)});
  compare(Scene{"crowded table, 1000 thick walls", bench::crowdedTable(1000), Pose2D(120.0F, 80.0F, 0.3F)});
  return 0;
}
