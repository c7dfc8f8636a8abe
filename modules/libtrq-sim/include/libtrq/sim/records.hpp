#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// Plain value records of the simulator. Lengths in centimetres unless the name says metres,
/// angles in radians, all arithmetic in single precision.
namespace libtrq::sim {

inline constexpr float kPi = 3.1415927F;
inline constexpr float kTwoPi = 6.2831855F;

/// Planar pose on the table. theta runs from +x towards +y and is stored as given.
struct Pose2D {
  float x = 0.0F;      ///< cm
  float y = 0.0F;      ///< cm
  float theta = 0.0F;  ///< rad, not normalised on assignment

  Pose2D() = default;
  Pose2D(float x_cm, float y_cm, float theta_rad = 0.0F) : x(x_cm), y(y_cm), theta(theta_rad) {}

  static Pose2D fromDegrees(float x_cm, float y_cm, float theta_deg);
  float thetaDeg() const;
  /// "Pose2D(x=..., y=..., theta=...)" with six decimals per number.
  std::string toString() const;
};

struct Vec2 {
  float x = 0.0F;
  float y = 0.0F;

  Vec2() = default;
  Vec2(float x_, float y_) : x(x_), y(y_) {}
};

/// One physical sensor on the robot, offsets in the body frame.
struct SensorMount {
  std::string name;
  float forward_cm = 0.0F;
  float strafe_cm = 0.0F;
  std::uint8_t analog_port = 0;
  float clearance_cm = 0.0F;  ///< carried only
};

struct RobotConfig {
  float width_cm = 18.0F;   ///< footprint across the body
  float length_cm = 18.0F;  ///< footprint along the body
  /// Offset of the rotation centre (the point a pose denotes) from the sensor reference point.
  float rotation_center_forward_cm = 0.0F;
  float rotation_center_strafe_cm = 0.0F;
  std::string drive_type = "differential";  ///< carried only; SimMotorMap::kind selects kinematics
  float wheel_radius_m = 0.03F;
  float track_width_m = 0.15F;
  float wheelbase_m = 0.15F;
  std::vector<SensorMount> line_sensors;      ///< carried only; attach sensors explicitly
  std::vector<SensorMount> distance_sensors;  ///< carried only
};

enum class DrivetrainKind : std::uint8_t { DIFFERENTIAL = 0, MECANUM = 1 };

/// Which motor port drives which wheel, and the motor constants.
struct SimMotorMap {
  DrivetrainKind kind = DrivetrainKind::DIFFERENTIAL;
  std::uint8_t left_port = 0;
  std::uint8_t right_port = 1;
  bool left_inverted = false;
  bool right_inverted = false;
  std::uint8_t fl_port = 0;
  std::uint8_t fr_port = 1;
  std::uint8_t bl_port = 2;
  std::uint8_t br_port = 3;
  bool fl_inverted = false;
  bool fr_inverted = false;
  bool bl_inverted = false;
  bool br_inverted = false;
  float max_wheel_velocity_rad_s = 30.0F;  ///< wheel speed asked for by a ±100 % command
  float motor_time_constant_sec = 0.1F;    ///< first-order lag towards the commanded speed
  float ticks_to_rad = 0.0043633231F;      ///< encoder resolution (2π / 1440); carried only
  float viscous_drag_coeff = 0.0F;         ///< 1/s
  float coulomb_friction_rad_s2 = 0.0F;    ///< constant deceleration opposing motion
  float bemf_noise_stddev = 0.0F;          ///< carried only
};

}  // namespace libtrq::sim
