/*
 * Checks start zones and lays out where poses may be drawn. With no zones given, one zone covers
 * the whole sized table with any heading. Each zone must have finite, non-empty bounds, a heading
 * range of at most a full turn, lie on the table when the table is sized, have a unique name, and
 * contain at least one free point on a 40 x 40 grid of cell centres. Otherwise the constructor
 * throws std::invalid_argument naming the zone. The running total of zone areas lets pickZone
 * choose zones in proportion to their size.
 */
#include "pose_sampler.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "surface_likelihood.hpp"

namespace libtrq::localization {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kGridSteps = 40;  // free-area check: a 40 x 40 grid of cell centres per zone

// Zones are checked against the table, and a whole-table zone can be built, only when the map
// passes hasBorders.
bool hasSize(const std::optional<map::WorldMap>& table) { return table && hasBorders(*table); }

[[noreturn]] void refuseZone(const StartZone& zone, const std::string& what) {
  std::ostringstream text;
  text << "start_zones: zone '" << zone.name << "' (x " << zone.x_min_m << ".." << zone.x_max_m << " m, y "
       << zone.y_min_m << ".." << zone.y_max_m << " m, heading " << zone.heading_min_rad << ".."
       << zone.heading_max_rad << " rad) " << what;
  throw std::invalid_argument(text.str());
}

void checkBounds(const StartZone& zone, const std::optional<map::WorldMap>& table) {
  for (const double v : {zone.x_min_m, zone.y_min_m, zone.x_max_m, zone.y_max_m, zone.heading_min_rad,
                         zone.heading_max_rad}) {
    if (!std::isfinite(v)) {
      refuseZone(zone, "has a bound that is not finite");
    }
  }
  // The negated comparisons also refuse equal bounds: x 1.0..1.0 is empty.
  if (!(zone.x_min_m < zone.x_max_m) || !(zone.y_min_m < zone.y_max_m)) {
    refuseZone(zone, "is empty: each minimum must be below its maximum");
  }
  // Equal heading bounds are allowed and give one fixed heading, but -π..π+0.1 is wider than a
  // full turn and refused.
  if (!(zone.heading_min_rad <= zone.heading_max_rad) || zone.heading_max_rad - zone.heading_min_rad > 2.0 * kPi) {
    refuseZone(zone, "has a heading range that is reversed or wider than a full turn");
  }
  if (hasSize(table)) {
    const double width_m = table->table_width_cm / 100.0;
    const double height_m = table->table_height_cm / 100.0;
    if (zone.x_min_m < 0.0 || zone.y_min_m < 0.0 || zone.x_max_m > width_m || zone.y_max_m > height_m) {
      std::ostringstream where;
      where << "lies outside the table (0.." << width_m << " m by 0.." << height_m << " m)";
      refuseZone(zone, where.str());
    }
  }
}

}  // namespace

bool PoseSampler::available(const std::vector<StartZone>& zones, const std::optional<map::WorldMap>& table) {
  return !zones.empty() || hasSize(table);
}

PoseSampler::PoseSampler(const std::vector<StartZone>& zones, const std::optional<map::WorldMap>& table)
    : table_(table) {
  std::vector<StartZone> boxes = zones;
  if (boxes.empty()) {
    if (!hasSize(table)) {
      throw std::invalid_argument(
          "start_zones: none given, and there is no table map with a positive size to draw poses over");
    }
    // The table's size is in cm and zones are in metres: a 300 cm width gives x 0..3 m.
    boxes.push_back(StartZone{"table", 0.0, 0.0, table->table_width_cm / 100.0, table->table_height_cm / 100.0,
                              -kPi, kPi});
  }
  double area = 0.0;
  for (const StartZone& box : boxes) {
    checkBounds(box, table);
    // Names are compared only with zones already accepted, so the second zone using a name is the
    // one reported.
    for (const Zone& earlier : zones_) {
      if (earlier.box.name == box.name) {
        refuseZone(box, "repeats the name of an earlier zone");
      }
    }
    Zone zone{box, {}};
    for (int i = 0; i < kGridSteps; ++i) {
      for (int j = 0; j < kGridSteps; ++j) {
        // Cell centres: for x 0..2 m, i = 0 gives 0.025 m and i = 39 gives 1.975 m.
        const double x = box.x_min_m + (i + 0.5) / kGridSteps * (box.x_max_m - box.x_min_m);
        const double y = box.y_min_m + (j + 0.5) / kGridSteps * (box.y_max_m - box.y_min_m);
        if (isFree(x, y)) {
          zone.free_points.emplace_back(x, y);
        }
      }
    }
    if (zone.free_points.empty()) {
      refuseZone(box, "has no free area: every point of it is inside a wall or off the table");
    }
    // The whole box counts toward the area, not just its free share, so a zone mostly inside walls
    // is still picked by its full size.
    area += (box.x_max_m - box.x_min_m) * (box.y_max_m - box.y_min_m);
    cumulative_area_.push_back(area);
    zones_.push_back(std::move(zone));
  }
}

std::size_t PoseSampler::zoneIndex(const std::string& name) const {
  for (std::size_t i = 0; i < zones_.size(); ++i) {
    if (zones_[i].box.name == name) {
      return i;
    }
  }
  std::string known;
  for (const Zone& zone : zones_) {
    known += (known.empty() ? "'" : ", '") + zone.box.name + "'";
  }
  throw std::invalid_argument("zone: no start zone is named '" + name + "' (zones: " + known + ")");
}

bool PoseSampler::isFree(double x_m, double y_m) const {
  if (!table_) {
    return true;
  }
  // The comparisons are strict, so a point exactly on the table's edge passes this check; walls
  // are checked in cm.
  if (hasBorders(*table_) && (x_m < 0.0 || y_m < 0.0 || x_m * 100.0 > table_->table_width_cm ||
                              y_m * 100.0 > table_->table_height_cm)) {
    return false;
  }
  return !isTouchingWall(*table_, MapPoint{static_cast<float>(x_m * 100.0), static_cast<float>(y_m * 100.0)});
}

std::size_t PoseSampler::pickZone(double u) const {
  // With areas 1 and 3 m², the totals are {1, 4}. For u = 0.5 the target is 2.0, and upper_bound
  // lands on 4, which gives index 1.
  const double target = u * cumulative_area_.back();
  const auto it = std::upper_bound(cumulative_area_.begin(), cumulative_area_.end(), target);
  // When u = 1, upper_bound returns the end, and this clamp keeps the index on the last zone.
  return std::min(static_cast<std::size_t>(it - cumulative_area_.begin()), zones_.size() - 1);
}

}  // namespace libtrq::localization
