#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "libtrq/hal/mock_platform_port.hpp"
#include "libtrq/map/world_map.hpp"
#include "libtrq/sim/drive_state.hpp"
#include "libtrq/sim/records.hpp"
#include "libtrq/sim/sim_world.hpp"
#include "libtrq/sim/simulated_robot.hpp"
#include "libtrq/threads/thread_annotations.hpp"

namespace libtrq::sim {

/// Motor output of the mock device table, written as the hardware layer's motor write does.
using MockMotorState = hal::mock::MotorWrite;
using hal::mock::motorWriteForPercent;

/// Odometry as the coprocessor reports it: metres and radians relative to the origin.
using MockOdometry = hal::odometry_bridge::OdometrySnapshot;

/// A stand-in for the robot hardware: the process-wide one (instance()) or one of several platform
/// objects. Optionally hosts one simulated robot (its own SimWorld, or a robot of a shared table)
/// that serves motor writes, analog reads and odometry reads. Every operation may be called from
/// any thread. The device mutex and the simulator mutex are never held together; a robot of a
/// shared table takes the table's lock only inside the simulator mutex.
class MockPlatform {
 public:
  using Clock = std::function<double()>;
  static constexpr std::uint8_t kAnalogPorts = hal::mock::kAnalogPorts;
  static constexpr std::uint16_t kStockAnalogValue = hal::mock::kStockAnalogValue;

  /// The platform's hardware-side values right after one tick of its world.
  struct IoSample {
    std::array<std::int32_t, kMotorPorts> motor_percent{};  ///< signed percent last written per motor port
    std::array<std::uint16_t, kAnalogPorts> analog{};       ///< what getAnalog gives per analog port
  };
  /// The samples of a running tape, one per tick of the attached world, oldest first.
  using IoTape = std::vector<IoSample>;

  MockPlatform();
  /// A platform named in error messages and reprs.
  explicit MockPlatform(std::string name);
  ~MockPlatform();
  MockPlatform(const MockPlatform&) = delete;
  MockPlatform& operator=(const MockPlatform&) = delete;
  static MockPlatform& instance();

  const std::string& name() const { return name_; }

  /// Serves this platform from `robot`, replacing any robot of its own before it, with the
  /// odometry origin at `odometry_origin` (cm, cm, rad).
  void attachRobot(std::unique_ptr<SimulatedRobot> robot, const Pose2D& odometry_origin);
  /// Feeds the running tapes after a step that something else (a shared table) made; the caller
  /// holds the lock returned by lockSimulator().
  void recordExternalTick();
  /// The simulator mutex held, for a shared table that steps several platforms' robots at once.
  using SimulatorLock = std::unique_lock<threads::Mutex>;
  SimulatorLock lockSimulator() { return SimulatorLock(sim_mutex_); }

  /// Binds one robot program to this platform: throws std::runtime_error naming the holder when
  /// another claim is held. release() ends it; an empty holder is refused.
  void claim(const std::string& holder);
  void releaseClaim();
  std::optional<std::string> claimHolder();

  /// Throws std::logic_error when the platform serves a robot of an arena (as detachSim does).
  void attachSim(const RobotConfig& robot, const SimMotorMap& motors, const map::WorldMap& map,
                 const Pose2D& start_pose);
  void detachSim();
  /// The imperfections of the robot this platform hosts, seeded by (seed, robot_index): applied
  /// now to an attached world of its own and to every world attachSim attaches later. Validates
  /// first (std::invalid_argument naming the field, nothing changed); the robot of an arena
  /// gets them on its arena, seeded by (seed, its index there). readOdometry and gyroZ then
  /// report what the imperfect odometry and gyro measure; simPose stays the truth.
  void setImperfections(const Imperfections& imperfections, std::uint64_t seed, std::uint32_t robot_index);
  Imperfections imperfections();
  std::uint64_t imperfectionSeed();
  /// The attached robot's odometry pose (cm, cm, rad, world frame); the origin when there is none.
  Pose2D simOdometryPose();
  bool hasSim();
  Pose2D simPose();
  float simYawRate();
  /// The attached world's wall_contact flag; false without a world.
  bool simWallContact();
  /// What simPose, simOdometryPose and simWallContact give, read from one state of the world.
  struct SimState {
    Pose2D pose;           ///< true pose, cm, cm, rad
    Pose2D odometry_pose;  ///< what the odometry measures, cm, cm, rad, world frame
    bool wall_contact = false;
  };
  SimState simState();
  /// Throws std::logic_error when the attached robot moves only with its table.
  void tickSim(float dt_seconds);
  /// Enabling throws std::logic_error when the attached robot moves only with its table.
  void setAutoTick(bool enabled);
  void setAutoTickMaxStep(float max_dt_seconds);
  /// Replaces the auto-tick time source (seconds); tests use it for deterministic runs.
  void setClock(Clock clock);

  MockOdometry readOdometry();
  void resetOrigin();
  /// Body yaw rate, auto-ticking first like getAnalog.
  float gyroZ();

  /// A motor write as the hardware layer makes it (direction, duty = 4 × percent); a port from
  /// kMotorPorts on is ignored.
  void setMotor(std::uint8_t port, std::uint8_t direction, std::int32_t duty);
  /// The write setMotor receives for `signed_percent` (clamped to ±100), made by a caller that
  /// holds the percentage already: the simulator gets it as given, not decoded from the duty.
  void setMotorPercent(std::uint8_t port, std::int32_t signed_percent);
  MockMotorState motorState(std::uint8_t port);
  std::uint16_t getAnalog(std::uint8_t port);
  /// What getAnalog gives for every port, all read from one state of the world: auto-ticks at
  /// most once, then reads every port under one lock.
  std::array<std::uint16_t, kAnalogPorts> getAnalogs();

  /// Starts a tape: from now on every tick of the attached world (tickSim or auto-tick) appends
  /// the platform's I/O after it, so a recorder needs no call per step. Several tapes may run.
  std::shared_ptr<const IoTape> startIoTape();
  /// The tape takes no more samples; what it holds stays.
  void stopIoTape(const std::shared_ptr<const IoTape>& tape);
  /// A copy of the tape's samples: a tick on another thread is in it entirely or not at all.
  IoTape ioTapeSamples(const std::shared_ptr<const IoTape>& tape);
  std::size_t ioTapeSize(const std::shared_ptr<const IoTape>& tape);

  /// Forwards to the attached world's attach_sensor; nothing without a world.
  void attachSensor(const SensorSlot& slot);
  void attachLineSensor(std::uint8_t analog_port, float forward_cm, float strafe_cm, const std::string& name);
  void attachDistanceSensor(std::uint8_t analog_port, float forward_cm, float strafe_cm, float mount_angle_rad,
                            float max_range_cm, const std::string& name);

 private:
  void autoTickLocked() LIBTRQ_REQUIRES(sim_mutex_);
  /// Throws std::logic_error naming `operation` when the robot belongs to a shared table.
  void refuseOnSharedTableLocked(const char* operation) const LIBTRQ_REQUIRES(sim_mutex_);
  /// Ticks the attached world and feeds the running tapes; sim_mutex_ held, a world attached.
  void tickWorldLocked(float dt_seconds) LIBTRQ_REQUIRES(sim_mutex_);
  /// Appends this moment's I/O to every running tape; sim_mutex_ held, a robot attached.
  void sampleTapesLocked() LIBTRQ_REQUIRES(sim_mutex_);
  /// The world's reading of a port below kAnalogPorts, or the stock value; sim_mutex_ held.
  std::uint16_t analogLocked(std::uint8_t port) LIBTRQ_REQUIRES(sim_mutex_);
  Pose2D relativePoseLocked() const LIBTRQ_REQUIRES(sim_mutex_);
  /// Stores `write` in the device table and commands `percent` (what `write` stands for).
  void commandMotor(std::uint8_t port, const MockMotorState& write, std::int32_t percent);

  std::string name_;

  threads::Mutex claim_mutex_;
  std::optional<std::string> claim_holder_ LIBTRQ_GUARDED_BY(claim_mutex_);

  threads::Mutex device_mutex_;
  std::array<MockMotorState, kMotorPorts> motors_ LIBTRQ_GUARDED_BY(device_mutex_){};

  threads::Mutex sim_mutex_;
  std::unique_ptr<SimulatedRobot> sim_ LIBTRQ_GUARDED_BY(sim_mutex_);
  Pose2D odometry_origin_ LIBTRQ_GUARDED_BY(sim_mutex_);
  bool auto_tick_enabled_ LIBTRQ_GUARDED_BY(sim_mutex_) = false;
  Clock clock_ LIBTRQ_GUARDED_BY(sim_mutex_);
  double last_tick_time_ LIBTRQ_GUARDED_BY(sim_mutex_) = 0.0;
  float auto_tick_max_step_ LIBTRQ_GUARDED_BY(sim_mutex_) = 0.05F;
  // The simulator's side of the motor writes, so that a tape samples them without the device mutex.
  std::array<std::int32_t, kMotorPorts> commanded_percent_ LIBTRQ_GUARDED_BY(sim_mutex_){};
  std::vector<std::shared_ptr<IoTape>> io_tapes_ LIBTRQ_GUARDED_BY(sim_mutex_);
  Imperfections imperfections_ LIBTRQ_GUARDED_BY(sim_mutex_);
  std::uint64_t imperfection_seed_ LIBTRQ_GUARDED_BY(sim_mutex_) = 0;
  std::uint32_t robot_index_ LIBTRQ_GUARDED_BY(sim_mutex_) = 0;
};

/// One program's claim on a platform, held from construction until release() or destruction.
class PlatformClaim {
 public:
  /// Throws std::runtime_error naming the holder when the platform is claimed already.
  PlatformClaim(std::shared_ptr<MockPlatform> platform, const std::string& holder);
  ~PlatformClaim() { release(); }
  PlatformClaim(const PlatformClaim&) = delete;
  PlatformClaim& operator=(const PlatformClaim&) = delete;

  /// Ends the claim; later calls do nothing.
  void release();
  bool held() const { return held_; }
  const std::string& holder() const { return holder_; }

 private:
  std::shared_ptr<MockPlatform> platform_;
  std::string holder_;
  bool held_ = false;
};

}  // namespace libtrq::sim
