#pragma once

#include <array>

namespace libtrq::kinematics {

/// Wheel-speed coefficients of one body velocity component, per wheel slot
/// (differential: left, right, unused, unused; mecanum: fl, fr, bl, br).
using KinematicsRow = std::array<float, 4>;

/// Forward kinematics: body twist = rows · wheel speeds (rad/s in, m/s and rad/s out).
struct KinematicsMatrix {
  KinematicsRow vx{};  ///< forward velocity row, m per rad
  KinematicsRow vy{};  ///< strafe velocity row, m per rad
  KinematicsRow wz{};  ///< yaw rate row, rad per rad
};

class IKinematics {
 public:
  virtual ~IKinematics() = default;
  virtual KinematicsMatrix getKinematicsMatrix() = 0;
};

/// Two driven wheels on one axle.
class DifferentialKinematics final : public IKinematics {
 public:
  /// Throws std::invalid_argument unless both lengths are finite and positive.
  DifferentialKinematics(float wheel_radius_m, float track_width_m);
  KinematicsMatrix getKinematicsMatrix() override;

 private:
  KinematicsMatrix matrix_;
};

/// Four mecanum wheels, rollers at 45 degrees in the usual X arrangement.
class MecanumKinematics final : public IKinematics {
 public:
  /// Throws std::invalid_argument unless all three lengths are finite and positive.
  MecanumKinematics(float wheel_radius_m, float track_width_m, float wheelbase_m);
  KinematicsMatrix getKinematicsMatrix() override;

 private:
  KinematicsMatrix matrix_;
};

}  // namespace libtrq::kinematics
