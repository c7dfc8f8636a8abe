// The fast mode's kernels: each works through the cloud in kFastBlock-sized blocks shared by
// the worker threads; per block, the heavy arithmetic (draws, exponentials, sines) runs in
// plain loops over contiguous arrays that the compiler vectorises, and partial sums are kept
// per block and added in block order, so no result depends on the thread count.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "fast_math.hpp"
#include "libtrq/simd/vector_levels.hpp"
#include "particle_filter.hpp"
#include "surface_likelihood.hpp"

namespace libtrq::localization {

namespace {

/// Per-block scratch arrays, on the worker's stack.
using BlockArray = std::array<double, kFastBlock>;
using FloatBlockArray = std::array<float, kFastBlock>;
static_assert(kFastBlock <= fast::kDrawBlock && kFastBlock % 2 == 0);

/// Partial sums of one block, added in block order.
struct BlockSums {
  double weight = 0.0;
  double weight_squared = 0.0;
  double x = 0.0;
  double y = 0.0;
  double sin = 0.0;
  double cos = 0.0;
};

std::size_t blockCount(std::size_t n) { return (n + kFastBlock - 1) / kFastBlock; }

/// The poses of n particles into contiguous arrays, and back (rounded to float as stored):
/// the loops between vectorise over those, which they cannot over the particles' records.
void gather(const Particle* p, std::size_t n, double* x, double* y, double* h) {
  for (std::size_t j = 0; j < n; ++j) {
    x[j] = p[j].pose.x;
    y[j] = p[j].pose.y;
    h[j] = p[j].pose.heading;
  }
}

void scatter(const double* x, const double* y, const double* h, std::size_t n, Particle* p) {
  for (std::size_t j = 0; j < n; ++j) {
    p[j].pose.x = static_cast<float>(x[j]);
    p[j].pose.y = static_cast<float>(y[j]);
    p[j].pose.heading = static_cast<float>(h[j]);
  }
}

// The block bodies, each compiled for the widest vectors the processor has (the additions,
// multiplications and divisions round alike at every width; contraction stays off).

/// The estimate's sums over a block whose poses are in x, y, h and weights in w.
[[gnu::always_inline]] inline BlockSums sumArrays(const double* x, const double* y, const double* h, const double* w,
                                                  std::size_t n) {
  BlockArray sin, cos;
  // Single precision, as the headings are stored: the estimate's sums need no more.
  for (std::size_t j = 0; j < n; ++j) {
    const fast::SinCosFloat turn = fast::sinCosOfTurnsFloat(static_cast<float>(h[j] * fast::kTurnsPerRadian));
    sin[j] = turn.sin;
    cos[j] = turn.cos;
  }
  BlockSums sums;
  for (std::size_t j = 0; j < n; ++j) {  // in index order
    sums.weight += w[j];
    sums.x += w[j] * x[j];
    sums.y += w[j] * y[j];
    sums.sin += w[j] * sin[j];
    sums.cos += w[j] * cos[j];
  }
  return sums;
}

[[gnu::always_inline]] inline BlockSums sumBlock(const Particle* p, std::size_t n) {
  BlockArray x, y, h, w;
  gather(p, n, x.data(), y.data(), h.data());
  for (std::size_t j = 0; j < n; ++j) {
    w[j] = p[j].weight;
  }
  return sumArrays(x.data(), y.data(), h.data(), w.data(), n);
}

/// One prediction's constants: the increment (m, m, rad), the odometry's heading for
/// heading-aware motion, and the noise's sigmas.
struct Move {
  double dx, dy, dh;
  bool framed;
  double odometry_heading;
  double sigma_t, sigma_h;
};

LIBTRQ_WIDEST_VECTORS BlockSums moveBlock(const Move& m, std::uint64_t key, std::size_t first, std::size_t n, Particle* p) {
  FloatBlockArray ex, ey, eh;
  BlockArray x, y, h;
  fast::normalTriples(key, first, n, ex.data(), ey.data(), eh.data());
  gather(p, n, x.data(), y.data(), h.data());
  if (m.framed) {
    for (std::size_t j = 0; j < n; ++j) {
      // The particle's frame is the odometry's turned by the difference of their headings.
      const fast::SinCos turn = fast::sinCosOfTurns((h[j] - m.odometry_heading) * fast::kTurnsPerRadian);
      x[j] = (turn.cos * m.dx - turn.sin * m.dy) + m.sigma_t * ex[j] + x[j];
      y[j] = (turn.sin * m.dx + turn.cos * m.dy) + m.sigma_t * ey[j] + y[j];
    }
  } else {
    for (std::size_t j = 0; j < n; ++j) {
      x[j] = m.dx + m.sigma_t * ex[j] + x[j];
      y[j] = m.dy + m.sigma_t * ey[j] + y[j];
    }
  }
  for (std::size_t j = 0; j < n; ++j) {
    h[j] = fast::wrapAngle(m.dh + h[j] + m.sigma_h * eh[j]);
  }
  scatter(x.data(), y.data(), h.data(), n, p);
  return sumBlock(p, n);  // over the poses as stored, still in the first-level cache
}

LIBTRQ_WIDEST_VECTORS BlockSums estimateBlock(const Particle* p, std::size_t n) { return sumBlock(p, n); }

/// The weighted mean position and circular mean heading of the blocks' sums, added in block
/// order; `estimate` is left as it is when the weights sum to nothing.
void setEstimate(const std::vector<BlockSums>& blocks, foundation::Pose& estimate) {
  BlockSums total;
  for (const BlockSums& b : blocks) {
    total.weight += b.weight;
    total.x += b.x;
    total.y += b.y;
    total.sin += b.sin;
    total.cos += b.cos;
  }
  if (total.weight > 0.0) {
    estimate.x = static_cast<float>(total.x / total.weight);
    estimate.y = static_cast<float>(total.y / total.weight);
    estimate.heading = foundation::wrapAngle(static_cast<float>(std::atan2(total.sin, total.cos)));
  }
}

/// Divides the weights by `scale` (when positive; else sets them to `uniform`) and returns the
/// block's sums for the estimate.
LIBTRQ_WIDEST_VECTORS BlockSums normalizeAndSumBlock(double scale, double uniform, Particle* p, std::size_t n) {
  BlockArray x, y, h, w;
  gather(p, n, x.data(), y.data(), h.data());
  for (std::size_t j = 0; j < n; ++j) {
    w[j] = scale > 0.0 ? p[j].weight * scale : uniform;
  }
  for (std::size_t j = 0; j < n; ++j) {
    p[j].weight = w[j];
  }
  return sumArrays(x.data(), y.data(), h.data(), w.data(), n);
}

/// Weights of the pose fix's Gaussian as PoseScore scores it: float errors, the heading's wrapped.
LIBTRQ_WIDEST_VECTORS double scorePoseBlock(const PoseScore& score, const foundation::Pose& fix, Particle* p, std::size_t n) {
  BlockArray x, y, h, w;
  gather(p, n, x.data(), y.data(), h.data());
  for (std::size_t j = 0; j < n; ++j) {
    const double ex = static_cast<float>(static_cast<float>(x[j]) - fix.x);
    const double ey = static_cast<float>(static_cast<float>(y[j]) - fix.y);
    const double eh = fast::wrapAngle(static_cast<double>(static_cast<float>(h[j]) - fix.heading));
    w[j] = (score.y(ey) + score.x(ex)) + score.heading(eh);
  }
  double top = -std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < n; ++j) {
    p[j].weight = w[j];
    top = w[j] > top ? w[j] : top;  // NaN never counts, as in normalizeWeights
  }
  return top;
}

/// Redraws the particles' measured axes around the observation's pose, with its sigmas.
LIBTRQ_WIDEST_VECTORS void redrawBlock(const Observation& o, std::uint64_t key, std::size_t first, std::size_t n,
                                       Particle* p) {
  const bool measured[3] = {std::isfinite(o.sigma[0]), std::isfinite(o.sigma[1]), std::isfinite(o.sigma[2])};
  const double sx = measured[0] ? std::max(o.sigma[0], 1e-6) : 0.0;
  const double sy = measured[1] ? std::max(o.sigma[1], 1e-6) : 0.0;
  const double sh = measured[2] ? std::max(o.sigma[2], 1e-6) : 0.0;
  FloatBlockArray ex, ey, eh;
  BlockArray x, y, h;
  fast::normalTriples(key, first, n, ex.data(), ey.data(), eh.data());
  gather(p, n, x.data(), y.data(), h.data());
  for (std::size_t j = 0; j < n; ++j) {
    x[j] = measured[0] ? static_cast<double>(static_cast<float>(o.pose.x + sx * ex[j])) : x[j];
    y[j] = measured[1] ? static_cast<double>(static_cast<float>(o.pose.y + sy * ey[j])) : y[j];
    h[j] = measured[2] ? fast::wrapAngle(o.pose.heading + sh * eh[j]) : h[j];
  }
  scatter(x.data(), y.data(), h.data(), n, p);
}

/// Weights w to e^(w - largest); their sum and sum of squares.
LIBTRQ_WIDEST_VECTORS BlockSums exponentiateBlock(double largest, Particle* p, std::size_t n) {
  const bool finite = std::isfinite(largest);
  BlockArray w;
  for (std::size_t j = 0; j < n; ++j) {
    w[j] = p[j].weight;
  }
  for (std::size_t j = 0; j < n; ++j) {
    w[j] = finite ? fast::expNonPositive(w[j] - largest) : 0.0;
  }
  BlockSums sums;
  for (std::size_t j = 0; j < n; ++j) {
    p[j].weight = w[j];
    sums.weight += w[j];
    sums.weight_squared += w[j] * w[j];
  }
  return sums;
}

}  // namespace

void ParticleFilter::predictFast(const foundation::Pose& delta, float odometry_heading, double sigma_t,
                                 double sigma_h) {
  const std::uint64_t key = nextDraws().key();
  const Move move{delta.x, delta.y, delta.heading, config_.heading_aware_motion, odometry_heading, sigma_t, sigma_h};
  std::vector<BlockSums> blocks(blockCount(particles_.size()));
  block_runner_.forBlocks(particles_.size(), [&](std::size_t block, std::size_t begin, std::size_t end) {
    blocks[block] = moveBlock(move, key, begin, end - begin, particles_.data() + begin);
  });
  setEstimate(blocks, estimate_);
}

void ParticleFilter::updateEstimateFast() {
  if (particles_.empty()) {
    return;
  }
  std::vector<BlockSums> blocks(blockCount(particles_.size()));
  block_runner_.forBlocks(particles_.size(), [&](std::size_t block, std::size_t begin, std::size_t end) {
    blocks[block] = estimateBlock(particles_.data() + begin, end - begin);
  });
  setEstimate(blocks, estimate_);
}

double ParticleFilter::scoreFast(const Observation& observation, const ObservationTerms& terms) {
  std::vector<double> largest(blockCount(particles_.size()), -std::numeric_limits<double>::infinity());
  block_runner_.forBlocks(particles_.size(), [&](std::size_t block, std::size_t begin, std::size_t end) {
    Particle* p = particles_.data() + begin;
    const std::size_t n = end - begin;
    largest[block] = scorePoseBlock(terms.pose, observation.pose, p, n);
    if (!terms.surfaces && !terms.ranges) {
      return;
    }
    for (std::size_t j = 0; j < n; ++j) {
      if (terms.surfaces) {
        p[j].weight += surfaceLogLikelihood(*surfaces_, p[j], observation);
      }
      if (terms.ranges) {
        p[j].weight += rangeLogLikelihood(*ranges_, p[j], observation, config_.range_noise_cm, config_.range_random_share);
      }
    }
    double top = -std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < n; ++j) {
      top = p[j].weight > top ? p[j].weight : top;
    }
    largest[block] = top;
  });
  return largest.empty() ? -std::numeric_limits<double>::infinity() : *std::max_element(largest.begin(), largest.end());
}

ParticleFilter::FastWeights ParticleFilter::exponentiateFast(double largest) {
  std::vector<BlockSums> blocks(blockCount(particles_.size()));
  block_runner_.forBlocks(particles_.size(), [&](std::size_t block, std::size_t begin, std::size_t end) {
    blocks[block] = exponentiateBlock(largest, particles_.data() + begin, end - begin);
  });
  FastWeights total;
  for (const BlockSums& b : blocks) {
    total.sum += b.weight;
    total.sum_of_squares += b.weight_squared;
  }
  return total;
}

void ParticleFilter::normalizeFast(double sum) {
  const double scale = sum > 0.0 && std::isfinite(sum) ? 1.0 / sum : 0.0;
  const double uniform = 1.0 / static_cast<double>(particles_.size());
  std::vector<BlockSums> blocks(blockCount(particles_.size()));
  block_runner_.forBlocks(particles_.size(), [&](std::size_t block, std::size_t begin, std::size_t end) {
    blocks[block] = normalizeAndSumBlock(scale, uniform, particles_.data() + begin, end - begin);
  });
  setEstimate(blocks, estimate_);
}

void ParticleFilter::resampleFast(double sum) {
  const std::size_t n = particles_.size();
  // Cumulative weights: block-local running sums from the block's offset, the offsets added
  // in block order.
  std::vector<double> offsets(blockCount(n) + 1, 0.0);
  for (std::size_t b = 0; b + 1 < offsets.size(); ++b) {
    double block_sum = 0.0;
    for (std::size_t i = b * kFastBlock; i < std::min(n, (b + 1) * kFastBlock); ++i) {
      block_sum += particles_[i].weight;
    }
    offsets[b + 1] = offsets[b] + block_sum;
  }
  cumulative_.resize(n);
  block_runner_.forBlocks(n, [&](std::size_t block, std::size_t begin, std::size_t end) {
    double running = offsets[block];
    for (std::size_t i = begin; i < end; ++i) {
      running += particles_[i].weight;
      cumulative_[i] = running;
    }
  });
  // The systematic comb, as drawSystematic lays it, over the unnormalised weights.
  const double step = sum / static_cast<double>(n);
  const double u0 = nextDraws().uniform(0, 0) * step;
  const double weight = 1.0 / static_cast<double>(n);
  resampled_.resize(n);
  block_runner_.forBlocks(n, [&](std::size_t, std::size_t begin, std::size_t end) {
    const double first = u0 + static_cast<double>(begin) * step;
    std::size_t i = std::min<std::size_t>(std::lower_bound(cumulative_.begin(), cumulative_.end(), first) - cumulative_.begin(), n - 1);
    for (std::size_t j = begin; j < end; ++j) {
      const double t = u0 + static_cast<double>(j) * step;
      while (t > cumulative_[i] && i + 1 < n) {
        ++i;
      }
      resampled_[j] = Particle{particles_[i].pose, weight};
    }
  });
  particles_.swap(resampled_);
}

void ParticleFilter::injectFast(const Observation& observation, std::size_t count) {
  const std::uint64_t key = nextDraws().key();
  block_runner_.forBlocks(count, [&](std::size_t, std::size_t begin, std::size_t end) {
    redrawBlock(observation, key, begin, end - begin, particles_.data() + begin);
  });
}

void ParticleFilter::applyObservationFast(const Observation& observation) {
  const ObservationTerms terms = termsOf(observation);
  const FastWeights first = exponentiateFast(scoreFast(observation, terms));
  const std::size_t inject = injectionCount();
  // 1 / sum(w^2) of the normalised weights, from the unnormalised ones.
  const double effective_sample_size =
      first.sum_of_squares > 0.0 ? first.sum * first.sum / first.sum_of_squares : 0.0;
  const bool usable = first.sum > 0.0 && std::isfinite(first.sum);
  if (usable && static_cast<double>(particles_.size()) * config_.resample_effective_sample_ratio > effective_sample_size) {
    resampleFast(first.sum);
    if (inject == 0) {
      updateEstimateFast();
    }
  } else if (inject == 0) {
    normalizeFast(first.sum);
  }
  // The redrawn front is scored afresh with the rest, which replaces every weight.
  if (inject > 0) {
    injectFast(observation, inject);
    normalizeFast(exponentiateFast(scoreFast(observation, terms)).sum);
  }
}

}  // namespace libtrq::localization
