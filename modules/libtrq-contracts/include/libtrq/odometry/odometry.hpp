#pragma once

#include "libtrq/foundation/pose.hpp"

namespace libtrq::odometry {

/// Distances travelled since the odometry origin, metres.
struct DistanceFromOrigin {
  double forward = 0.0;
  double lateral = 0.0;
  double straight_line = 0.0;
};

/// An odometry source. The virtual slot order is part of the contract between
/// separately built modules: do not reorder.
class IOdometry {
 public:
  virtual ~IOdometry() = default;
  virtual void update(double dt) = 0;
  virtual foundation::Pose get_pose() = 0;
  virtual DistanceFromOrigin get_distance_from_origin() = 0;
  virtual double get_heading() = 0;
  virtual double get_heading_error(double target_heading_rad) = 0;
  virtual double get_absolute_heading() = 0;
  virtual double get_path_length() = 0;
  virtual void reset() = 0;
};

}  // namespace libtrq::odometry
