// A simulator step (SimWorld::tick and four range readings through read_analog) against the
// least code that does the same wall work (reference_loops.hpp) on the same poses, on tables of
// 54, 400 and 4000 wall segments. Prints simulator / reference ratios (min, median, max over
// interleaved repeats in one process): 1.0 means the simulator costs no more than the minimal
// loop. Before timing, every reference reproduces the simulator's readings at every step, so
// both sides provably do the same tests.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "reference_loops.hpp"
#include "scene.hpp"
#include "sensors.hpp"

using namespace libtrq::sim;

namespace {

// Times a SimWorld step (tick plus four read_analog range readings) against reference loops that
// only do that step's wall tests. Each reference does one footprint box test and four rays, and
// all take their poses from a recording of the simulator's own run. compare records that run once
// and checks that every reference yields exactly the recorded readings at every step, or else
// exits. It then alternates timed simulator runs and timed reference runs and reports simulator /
// reference ratios. The indexed reference is only built when the table's wall index is active.
constexpr int kSteps = 3000;
constexpr int kRepeats = 15;
constexpr int kRangers = 4;
constexpr float kMountForwardCm = 9.0F;
constexpr float kMaxRangeCm = 100.0F;

struct Scene {
  const char* name;
  libtrq::map::WorldMap map;
  Pose2D start;
};

// Spaces the sensors a quarter turn apart: k = 0..3 gives 0, 90, 180 and 270 degrees from the
// heading.
float mountAngle(int k) { return static_cast<float>(k) * 1.5707964F; }

SimWorld sceneWorld(const Scene& scene) {
  SimWorld world;
  world.set_map(scene.map);
  world.set_pose(scene.start);
  for (int k = 0; k < kRangers; ++k) {
    world.attach_distance_sensor(static_cast<std::uint8_t>(k), kMountForwardCm, 0.0F, mountAngle(k), kMaxRangeCm);
  }
  return world;
}

// The simulator's run: the pose before each step's tick and the readings after it.
struct Recording {
  // before[i] is the pose going into step i's tick, after[i] the pose that tick produced, and
  // readings[i] the four values read at after[i].
  std::vector<Pose2D> before;
  std::vector<Pose2D> after;
  std::vector<std::array<std::uint16_t, kRangers>> readings;
};

// kSteps steps of a robot that drives, turns now and then and restarts; returns the seconds.
double simulatorSteps(const Scene& scene, Recording* record) {
  SimWorld world = sceneWorld(scene);
  unsigned checksum = 0;
  const auto began = std::chrono::steady_clock::now();
  for (int step = 0; step < kSteps; ++step) {
    // Every 100 steps the commands are reset; at steps 0, 300, 600 and so on the left motor gets
    // 20 against 60, so the robot turns, and at the other hundreds it drives straight.
    if (step % 100 == 0) {
      world.set_motor_command(0, step % 300 == 0 ? 20 : 60);
      world.set_motor_command(1, 60);
    }
    // The restart comes before the tick, so before[399] is the start pose and the reference sees
    // the jump as a fresh start, not as motion.
    if (step % 400 == 399) {
      world.set_pose(scene.start);
    }
    const Pose2D before = world.pose();
    world.tick(bench::kTickSeconds);
    std::array<std::uint16_t, kRangers> values{};
    for (int k = 0; k < kRangers; ++k) {
      values[static_cast<std::size_t>(k)] = world.read_analog(static_cast<std::uint8_t>(k)).value_or(0);
      checksum += values[static_cast<std::size_t>(k)];
    }
    // compare passes no recording in its timed runs, so the timed loop never grows vectors.
    if (record != nullptr) {
      record->before.push_back(before);
      record->after.push_back(world.pose());
      record->readings.push_back(values);
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began;
  if (checksum == 1) {
    std::puts("");  // keeps the readings alive
  }
  return elapsed.count();
}

// The reference over the recorded poses: one box test per step, four rays at the end pose.
// Fills `readings` when given; returns the seconds.
template <class Box, class Cast>
double referenceSteps(const Recording& run, const RobotConfig& robot, Box&& box_test, Cast&& cast,
                      std::vector<std::array<std::uint16_t, kRangers>>* readings) {
  float sink = 0.0F;
  const auto began = std::chrono::steady_clock::now();
  for (std::size_t step = 0; step < run.after.size(); ++step) {
    const Pose2D& pose = run.after[step];
    const FootprintBox box = footprintBox(pose, robot);
    // The box test receives this step's displacement, after minus before, taken from the recording
    // and not recomputed.
    sink += box_test(box, pose.x - run.before[step].x, pose.y - run.before[step].y);
    std::array<std::uint16_t, kRangers> values{};
    for (int k = 0; k < kRangers; ++k) {
      const SensorMount mount{"", kMountForwardCm, 0.0F, 0, 0.0F};
      const Vec2 origin = sensorWorldPosition(pose, robot, mount);
      const float heading = mountAngle(k) + pose.theta;
      // The ray starts where the simulator mounts the sensor and points at mountAngle(k) plus the
      // robot's heading. distanceToAnalog then turns the hit distance into the same units
      // read_analog returns.
      const float d = cast(bench::Ray{origin.x, origin.y, std::cos(heading), std::sin(heading), kMaxRangeCm});
      values[static_cast<std::size_t>(k)] = distanceToAnalog(d, kMaxRangeCm);
    }
    if (readings != nullptr) {
      readings->push_back(values);
    }
    sink += static_cast<float>(values[0]);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began;
  // Both the box results and the first reading go into sink, so neither side of the work can be
  // dropped.
  if (sink == -1.0F) {
    std::puts("");  // keeps the tests alive
  }
  return elapsed.count();
}

struct Reference {
  const char* name;
  // Called with a vector to collect the readings for the equality check, or with null to time
  // only.
  std::function<double(std::vector<std::array<std::uint16_t, kRangers>>*)> steps;
};

struct Summary {
  double min, median, max;
};

Summary summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return Summary{values.front(), values[values.size() / 2], values.back()};
}

void compare(const Scene& scene) {
  const WallList walls = buildWalls(scene.map);
  const WallIndex index(walls);
  const bench::WallArrays arrays(walls);
  const RobotConfig robot;
  Recording run;
  simulatorSteps(scene, &run);

  // The two scans test every wall: one as a plain loop over the wall list, the other over
  // bench::WallArrays built from the same list.
  std::vector<Reference> references{
      {"scalar scan", [&](auto* out) {
         return referenceSteps(run, robot, [&](const FootprintBox& b, float sx, float sy) {
           return bench::scalarBox(b, sx, sy, walls);
         }, [&](const bench::Ray& r) { return bench::scalarRay(r, walls); }, out);
       }},
      {"vectorised scan", [&](auto* out) {
         return referenceSteps(run, robot, [&](const FootprintBox& b, float sx, float sy) {
           return bench::vectorBox(b, sx, sy, arrays);
         }, [&](const bench::Ray& r) { return bench::vectorRay(r, arrays); }, out);
       }},
  };
  if (index.active()) {
    references.push_back({"same index, scalar test", [&](auto* out) {
      return referenceSteps(run, robot, [&](const FootprintBox& b, float sx, float sy) {
        return bench::indexedBox(b, sx, sy, walls, index);
      }, [&](const bench::Ray& r) { return bench::indexedRay(r, walls, index); }, out);
    }});
  }
  for (const Reference& reference : references) {
    std::vector<std::array<std::uint16_t, kRangers>> readings;
    reference.steps(&readings);
    // Readings are compared exactly, step by step, against the recording; one differing value ends
    // the program with status 1.
    if (readings != run.readings) {
      std::printf("%s: the %s reference reads differently from the simulator; its ratios would mean nothing\n",
                  scene.name, reference.name);
      std::exit(1);
    }
  }

  std::vector<std::vector<double>> ratios(references.size());
  std::vector<double> reference_best(references.size(), 1e9);
  double simulator_best = 1e9;
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    // Every repeat reruns the simulator from sceneWorld, so each timed run repeats the recorded
    // poses. The references are timed right after it, and a ratio above 1 means the simulator took
    // longer.
    const double simulator = simulatorSteps(scene, nullptr);
    simulator_best = std::min(simulator_best, simulator);
    for (std::size_t r = 0; r < references.size(); ++r) {
      const double reference = references[r].steps(nullptr);
      reference_best[r] = std::min(reference_best[r], reference);
      ratios[r].push_back(simulator / reference);
    }
  }
  std::printf("%s: %zu segments, wall index %s; simulator best %.2f us per step\n", scene.name, walls.size(),
              index.active() ? "on" : "off", simulator_best / kSteps * 1e6);
  for (std::size_t r = 0; r < references.size(); ++r) {
    const Summary s = summarise(ratios[r]);
    std::printf("  simulator / %-24s %6.2f %6.2f %6.2f   best / best %5.2f\n", references[r].name, s.min, s.median,
                s.max, simulator_best / reference_best[r]);
  }
}

}  // namespace

int main() {
  std::printf("step = SimWorld::tick of %.0f ms + 4 range readings (read_analog); reference = 1 footprint box "
              "test + 4 rays per step on the simulator's poses\nratios simulator / reference, min / median / max "
              "over %d interleaved repeats, and of the best times (on a busy machine the best times are the steadier "
              "figure); readings checked equal first\n",
              bench::kTickSeconds * 1000.0, kRepeats);
  compare(Scene{"furnished table, 20 walls", bench::furnishedTable(), bench::kStart});
  // The crowded scenes start from a fixed pose rather than bench::kStart.
  compare(Scene{"crowded table, 99 thick walls", bench::crowdedTable(99), Pose2D(120.0F, 80.0F, 0.3F)});
  compare(Scene{"crowded table, 999 thick walls", bench::crowdedTable(999), Pose2D(120.0F, 80.0F, 0.3F)});
  return 0;
}
