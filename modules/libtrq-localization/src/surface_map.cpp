#include "surface_map.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "surface_likelihood.hpp"

namespace libtrq::localization {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

/// Up to this magnitude (cm) no step of a query can overflow float32; other maps and points
/// take the segment-by-segment queries.
constexpr float kFastRange = 1e9F;

bool inFastRange(float v) { return std::fabs(v) <= kFastRange; }

bool segmentInFastRange(const map::MapSegment& s) {
  return inFastRange(s.x1) && inFastRange(s.y1) && inFastRange(s.x2) && inFastRange(s.y2);
}

/// For finite arguments hypotf is the double square root of the double sum of squares, rounded
/// once to float (a test holds the library to this), and that rounding is monotonic: the
/// nearest segment can be chosen by its squared length and only its root taken.
float rootLength(double squared_length) { return static_cast<float>(std::sqrt(squared_length)); }

/// The largest squared length whose rootLength is within `threshold`: a bisection over the
/// bit patterns of non-negative doubles, which are ordered like their values.
double contactLimit(float threshold) {
  if (!(threshold >= 0.0F)) {
    return -1.0;  // a NaN threshold touches nothing
  }
  if (rootLength(kInfinity) <= threshold) {
    return kInfinity;
  }
  std::uint64_t within = std::bit_cast<std::uint64_t>(0.0);
  std::uint64_t beyond = std::bit_cast<std::uint64_t>(kInfinity);
  while (beyond - within > 1) {
    const std::uint64_t middle = within + (beyond - within) / 2;
    if (rootLength(std::bit_cast<double>(middle)) <= threshold) {
      within = middle;
    } else {
      beyond = middle;
    }
  }
  return std::bit_cast<double>(within);
}

/// The map's own on-line rule (map::isOnLine).
float lineContactThreshold(const map::MapSegment& line) { return std::max(line.stroke_width_cm * 0.5F, 0.75F); }

/// Vector lanes (GCC and Clang extensions); lane arithmetic rounds exactly as scalar code does.
struct FourLanes {
  using Floats = float __attribute__((vector_size(16)));
  using Doubles = double __attribute__((vector_size(16)));
};
struct EightLanes {
  using Floats = float __attribute__((vector_size(32)));
  using Doubles = double __attribute__((vector_size(32)));
};

// The helpers below only ever run inlined into their scan, so passing eight-lane vectors by
// value never crosses a call boundary. (Templates are instantiated at the end of the file,
// hence no pop.)
#pragma GCC diagnostic ignored "-Wpsabi"

template <typename Vector>
[[gnu::always_inline]] inline Vector load(const void* lanes) {
  Vector v;
  std::memcpy(&v, lanes, sizeof v);
  return v;
}

/// The double sum of squares of float lanes kFirst + I.
template <typename Doubles, int kFirst, typename Floats, int... I>
[[gnu::always_inline]] inline Doubles squaredLengths(const Floats& x, const Floats& y, std::integer_sequence<int, I...>) {
  const auto xd = __builtin_convertvector(__builtin_shufflevector(x, x, (kFirst + I)...), Doubles);
  const auto yd = __builtin_convertvector(__builtin_shufflevector(y, y, (kFirst + I)...), Doubles);
  return xd * xd + yd * yd;
}

// The float steps of segmentDistance, a vector of segments at a time; with kMapRounding the
// contact test uses the foot point as map::isOnLine rounds it, p1 + d * t / |d|^2. A lane
// holding NaN compares false everywhere, so it never answers.
template <typename Lanes, bool kMapRounding>
[[gnu::always_inline]] inline SurfaceContact scanBlocks(const std::vector<SegmentBlock>& blocks, MapPoint q) {
  using Floats = typename Lanes::Floats;
  using Doubles = typename Lanes::Doubles;
  constexpr int kWidth = sizeof(Floats) / sizeof(float);
  constexpr auto kHalf = std::make_integer_sequence<int, kWidth / 2>{};
  Doubles nearest = Doubles{} + kInfinity;
  auto touching = Doubles{} < Doubles{};  // all lanes false
  for (const SegmentBlock& b : blocks) {
    for (std::size_t first = 0; first < SegmentBlock::kLanes; first += kWidth) {
      const auto x1 = load<Floats>(b.x1 + first);
      const auto y1 = load<Floats>(b.y1 + first);
      const auto dx = load<Floats>(b.dx + first);
      const auto dy = load<Floats>(b.dy + first);
      const auto length_squared = load<Floats>(b.length_squared + first);
      const Floats ax = q.x - x1;
      const Floats ay = q.y - y1;
      const Floats dot = ax * dx + ay * dy;
      const auto before = dot <= 0.0F;
      const auto after = dot >= length_squared;
      const Floats u = dot / length_squared;
      const Floats to_end_x = q.x - load<Floats>(b.x2 + first);
      const Floats to_end_y = q.y - load<Floats>(b.y2 + first);
      const Floats ex = before ? ax : (after ? to_end_x : q.x - (x1 + u * dx));
      const Floats ey = before ? ay : (after ? to_end_y : q.y - (y1 + u * dy));
      Floats cx = ex;
      Floats cy = ey;
      if constexpr (kMapRounding) {
        cx = before ? ax : (after ? to_end_x : q.x - (x1 + dx * dot / length_squared));
        cy = before ? ay : (after ? to_end_y : q.y - (y1 + dy * dot / length_squared));
      }
      const auto low = squaredLengths<Doubles, 0>(ex, ey, kHalf);
      const auto high = squaredLengths<Doubles, kWidth / 2>(ex, ey, kHalf);
      nearest = low < nearest ? low : nearest;
      nearest = high < nearest ? high : nearest;
      touching |= squaredLengths<Doubles, 0>(cx, cy, kHalf) <= load<Doubles>(b.contact_limit + first);
      touching |= squaredLengths<Doubles, kWidth / 2>(cx, cy, kHalf) <=
                  load<Doubles>(b.contact_limit + first + kWidth / 2);
    }
  }
  double smallest = kInfinity;
  bool hit = false;
  for (int i = 0; i < kWidth / 2; ++i) {
    smallest = std::min(smallest, nearest[i]);
    hit = hit || touching[i] != 0;
  }
  return {hit, rootLength(smallest)};
}

template <bool kMapRounding>
SurfaceContact scanFourLanes(const std::vector<SegmentBlock>& blocks, MapPoint q) {
  return scanBlocks<FourLanes, kMapRounding>(blocks, q);
}

#if defined(__x86_64__)
// The same lane arithmetic on AVX2 registers, for processors that have them.
template <bool kMapRounding>
[[gnu::target("avx2")]] SurfaceContact scanEightLanes(const std::vector<SegmentBlock>& blocks, MapPoint q) {
  return scanBlocks<EightLanes, kMapRounding>(blocks, q);
}

bool hasEightLanes() {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}
#endif

template <bool kMapRounding>
SurfaceContact (*scanFor(SurfaceMap::Lanes lanes))(const std::vector<SegmentBlock>&, MapPoint) {
#if defined(__x86_64__)
  if (lanes == SurfaceMap::Lanes::kWidest && hasEightLanes()) {
    return &scanEightLanes<kMapRounding>;
  }
#endif
  (void)lanes;
  return &scanFourLanes<kMapRounding>;
}

}  // namespace

void SurfaceMap::Segments::add(const map::MapSegment& segment, float threshold) {
  const std::size_t lane = count % SegmentBlock::kLanes;
  if (lane == 0) {
    SegmentBlock& unused = blocks.emplace_back();
    for (float* lanes : {unused.x1, unused.y1, unused.x2, unused.y2, unused.dx, unused.dy, unused.length_squared}) {
      std::fill_n(lanes, SegmentBlock::kLanes, std::numeric_limits<float>::quiet_NaN());
    }
    std::fill_n(unused.contact_limit, SegmentBlock::kLanes, -1.0);
  }
  ++count;
  SegmentBlock& block = blocks.back();
  const float dx = segment.x2 - segment.x1;
  const float dy = segment.y2 - segment.y1;
  block.x1[lane] = segment.x1;
  block.y1[lane] = segment.y1;
  block.x2[lane] = segment.x2;
  block.y2[lane] = segment.y2;
  block.dx[lane] = dx;
  block.dy[lane] = dy;
  block.length_squared[lane] = dx * dx + dy * dy;
  block.contact_limit[lane] = contactLimit(threshold);
}

SurfaceMap::SurfaceMap(map::WorldMap table, Lanes lanes)
    : table_(std::move(table)), scan_lines_(scanFor<true>(lanes)), scan_walls_(scanFor<false>(lanes)) {
  for (const map::MapSegment& segment : table_.segments) {
    if (segment.kind == map::LINE) {
      lines_.add(segment, lineContactThreshold(segment));
    } else if (segment.kind == map::WALL) {
      walls_.add(segment, wallContactThreshold(segment));
    } else {
      continue;
    }
    fast_range_ = fast_range_ && segmentInFastRange(segment);
  }
  if (hasBorders(table_)) {
    for (const map::MapSegment& border : tableBorders(table_)) {
      walls_.add(border, kBorderContactCm);
      fast_range_ = fast_range_ && segmentInFastRange(border);
    }
  }
}

bool SurfaceMap::withinFastRange(MapPoint q) const { return fast_range_ && inFastRange(q.x) && inFastRange(q.y); }

SurfaceContact SurfaceMap::lineContact(MapPoint q) const {
  if (!withinFastRange(q)) {
    return {map::isOnLine(table_, q.x, q.y), nearestLineDistance(table_, q)};
  }
  return scan_lines_(lines_.blocks, q);
}

SurfaceContact SurfaceMap::wallContact(MapPoint q) const {
  if (!withinFastRange(q)) {
    return {isTouchingWall(table_, q), nearestWallDistance(table_, q)};
  }
  return scan_walls_(walls_.blocks, q);
}

}  // namespace libtrq::localization
