/*
 * Distorts ideal line-sensor readings in a fixed order. On the line, the value is pulled towards
 * the off value by a smoothly varying wear. Then each port's gain and offset apply, then per-tick
 * noise, and finally the value is rounded and clipped to 0..1023. Gains and offsets are drawn once
 * per port at construction. The wear stream is keyed by kTableStream rather than by the robot, so
 * all robots of a seed share the same worn patches.
 */
#include "imperfect_line.hpp"

#include <algorithm>
#include <cmath>

#include "sensors.hpp"

namespace libtrq::sim {

namespace {

constexpr float kWearPatchCm = 4.0F;  ///< side of the grid whose corners carry the wear

}  // namespace

LineImperfection::LineImperfection(const Imperfections& params, std::uint64_t seed, std::uint32_t robot)
    : noise_(params.line_noise_std),
      worn_tape_(params.worn_tape),
      noise_stream_(seed, robot, ImperfectionStream::LINE_NOISE),
      tape_stream_(seed, kTableStream, ImperfectionStream::WORN_TAPE) {
  const RandomStream gain_stream(seed, robot, ImperfectionStream::LINE_GAIN);
  const RandomStream offset_stream(seed, robot, ImperfectionStream::LINE_OFFSET);
  for (std::size_t port = 0; port < calibration_.size(); ++port) {
    // A zero spread leaves the gain at 1 without drawing. Drawn gains are clamped at 0, so a
    // sensor never inverts.
    calibration_[port].gain = params.line_gain_std > 0.0F
                       ? std::max(0.0F, 1.0F + params.line_gain_std * static_cast<float>(gain_stream.normal(port)))
                       : 1.0F;
    const float offset =
        params.line_offset_std > 0.0F ? params.line_offset_std * static_cast<float>(offset_stream.normal(port)) : 0.0F;
    // Ambient light adds the same amount to every port's offset.
    calibration_[port].offset = offset + params.line_ambient;
  }
}

float LineImperfection::wear(const Vec2& point) const {
  if (worn_tape_ == 0.0F) {
    return 0.0F;
  }
  // Bilinear between random values at the corners of the patch grid: smooth along the line.
  const float gx = point.x / kWearPatchCm;
  const float gy = point.y / kWearPatchCm;
  const float fx = std::floor(gx);
  const float fy = std::floor(gy);
  const auto corner = [this](float cx, float cy) {
    // The signed cast keeps negative cells distinct. The two 32-bit halves then pack into one
    // counter per grid corner.
    const auto ix = static_cast<std::uint32_t>(static_cast<std::int32_t>(cx));
    const auto iy = static_cast<std::uint32_t>(static_cast<std::int32_t>(cy));
    return static_cast<float>(tape_stream_.uniform((static_cast<std::uint64_t>(ix) << 32U) | iy));
  };
  // At point (6, 2) cm, gx is 1.5 and gy is 0.5, so the cell is (1, 0) and both weights are 0.5.
  // The wear is then worn_tape times the mean of the four corner draws.
  const float tx = gx - fx;
  const float ty = gy - fy;
  const float low_left = corner(fx, fy);
  const float high_left = corner(fx, fy + 1.0F);
  const float bottom = low_left + (corner(fx + 1.0F, fy) - low_left) * tx;
  const float top = high_left + (corner(fx + 1.0F, fy + 1.0F) - high_left) * tx;
  return worn_tape_ * (bottom + (top - bottom) * ty);
}

std::uint16_t LineImperfection::reading(std::uint16_t ideal, std::uint8_t port, const Vec2& point,
                                        std::uint64_t tick) const {
  float value = static_cast<float>(ideal);
  if (ideal == kLineOnValue) {
    // Only an on-line reading wears: a wear of 0.3 moves it 30 percent of the way from
    // kLineOnValue to kLineOffValue.
    value += wear(point) * static_cast<float>(kLineOffValue - kLineOnValue);
  }
  const Calibration& calibration = calibration_[port];
  value = value * calibration.gain + calibration.offset;
  if (noise_ > 0.0F) {
    value += noise_ * static_cast<float>(noise_stream_.normal(tickCounter(tick, port)));
  }
  if (!(value > 0.0F)) {  // NaN too
    return 0;
  }
  // Rounds half up and caps at 1023.
  return static_cast<std::uint16_t>(std::min(std::floor(value + 0.5F), 1023.0F));
}

}  // namespace libtrq::sim
