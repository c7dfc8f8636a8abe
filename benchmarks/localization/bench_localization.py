"""Particle filter speed: the native filter against a numpy-vectorised implementation of the
same algorithm, measured in the same run, plus the idle worker's CPU share.

Run against a build with tests enabled (it uses the test-only module kestrix._localization_probe):
    PYTHONPATH=build/dev/python python3 benchmarks/localization/bench_localization.py
"""
import argparse
import contextlib
import math
import os
import time

# One BLAS thread for the numpy reference, set before numpy loads its BLAS (threadpoolctl below
# pins it again and reports it).
for _variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_variable] = "1"

import numpy as np  # noqa: E402

from kestrix import _localization_probe as probe  # noqa: E402
from kestrix import localization as loc  # noqa: E402
from kestrix.foundation import Pose  # noqa: E402
from kestrix.map import MapSegment, SensorOffset, WorldMap  # noqa: E402

PI = math.pi


def wrap(a):
    r = np.fmod(a + PI, 2 * PI)
    r = np.where(r < 0, r + 2 * PI, r)
    return r - PI


class NumpyFilter:
    """The same filter with numpy arrays and numpy's own generator."""

    def __init__(self, count, table=None, seed=1592594996):
        self.rng = np.random.default_rng(seed)
        self.n = count
        self.x = self.rng.normal(0.0, 0.05, count).astype(np.float32) + np.float32(1.0)
        self.y = self.rng.normal(0.0, 0.05, count).astype(np.float32) + np.float32(1.0)
        self.h = wrap(self.rng.normal(0.0, 0.05, count)).astype(np.float32)
        self.w = np.full(count, 1.0 / count)
        self.estimate = (1.0, 1.0, 0.0)
        self.lines = self.walls = None
        if table is not None:
            self.lines = self._segments(table, 0)
            border = []
            w_, h_ = table.table_width_cm, table.table_height_cm
            if w_ > 0 and h_ > 0:
                border = [(0, 0, w_, 0, 0), (w_, 0, w_, h_, 0), (w_, h_, 0, h_, 0), (0, h_, 0, 0, 0)]
            walls = self._segments(table, 1)
            self.walls = np.concatenate([walls, np.array(border, dtype=np.float32).reshape(-1, 5)])
            self.wall_thresholds = np.concatenate(
                [np.maximum(0.5 * walls[:, 4], 0.5), np.full(len(border), 0.5, dtype=np.float32)])

    @staticmethod
    def _segments(table, kind):
        rows = [(s.x1, s.y1, s.x2, s.y2, s.stroke_width_cm) for s in table.segments if s.kind == kind]
        return np.array(rows, dtype=np.float32).reshape(-1, 5)

    def predict(self, dx, dy, dh):
        st = max(1e-6, math.hypot(dx, dy) * 0.02 + 0.002)
        sh = max(1e-6, abs(dh) * 0.05 + 0.01)
        noise = self.rng.normal(0.0, 1.0, (3, self.n))
        self.x += (noise[0] * st).astype(np.float32) + np.float32(dx)
        self.y += (noise[1] * st).astype(np.float32) + np.float32(dy)
        self.h = wrap(self.h + np.float32(dh) + (noise[2] * sh).astype(np.float32)).astype(np.float32)
        self.update_estimate()

    @staticmethod
    def _distances(qx, qy, seg):
        x1, y1, x2, y2 = (seg[:, i][None, :] for i in range(4))
        ax, ay = qx[:, None] - x1, qy[:, None] - y1
        dx, dy = x2 - x1, y2 - y1
        dot = ax * dx + ay * dy
        len2 = dx * dx + dy * dy
        u = np.clip(dot / np.where(len2 > 0, len2, 1), 0, 1)
        return np.hypot(qx[:, None] - (x1 + u * dx), qy[:, None] - (y1 + u * dy))

    def surface_term(self, readings):
        total = np.zeros(self.n)
        px, py = np.float32(100) * self.x, np.float32(100) * self.y
        c, s = np.cos(self.h), np.sin(self.h)
        for kind, f, t, detected, sigma in readings:
            sx, sy = (f * c + px) - t * s, (f * s + py) + t * c
            if kind == 0:
                seg, thresholds = self.lines, np.maximum(0.5 * self.lines[:, 4], 0.75)
            else:
                seg, thresholds = self.walls, self.wall_thresholds
            dist = self._distances(sx, sy, seg)
            hit = (dist <= thresholds[None, :]).any(axis=1)
            d = dist.min(axis=1).astype(np.float64)
            sd = max(sigma, 0.001)
            q = 0.5 * (d / sd) ** 2
            if detected:
                total += -q - math.log(sd) - np.where(hit, 0.0, 0.5)
            else:
                total -= np.where(hit, q + 1.0, np.exp(-q))
        return total

    def log_likelihood(self, pose, sigma, readings):
        ex, ey = self.x - np.float32(pose[0]), self.y - np.float32(pose[1])
        eh = wrap((self.h - np.float32(pose[3])).astype(np.float64))
        total = np.zeros(self.n)
        for e, sg in ((ey, sigma[1]), (ex, sigma[0]), (eh, sigma[2])):
            if math.isfinite(sg):
                sg = max(sg, 1e-6)
                total += -0.5 * (e / sg) ** 2 - math.log(sg)
        if readings and self.lines is not None:
            total += self.surface_term(readings)
        return total

    def normalise(self, logw):
        m = np.max(logw)
        w = np.exp(logw - m)
        total = w.sum()
        self.w = w / total if total > 0 and math.isfinite(total) else np.full(self.n, 1.0 / self.n)

    def observe(self, pose, sigma, readings=()):
        # The estimate of the first weights is overwritten below before anyone reads it; the
        # native filter skips it too.
        self.normalise(self.log_likelihood(pose, sigma, readings))
        ess = 1.0 / np.sum(self.w ** 2)
        if self.n * 0.5 > ess:
            step = 1.0 / self.n
            positions = self.rng.random() * step + np.arange(self.n) * step
            idx = np.minimum(np.searchsorted(np.cumsum(self.w), positions, side="left"), self.n - 1)
            self.x, self.y, self.h = self.x[idx], self.y[idx], self.h[idx]
            self.w = np.full(self.n, step)
        k = min(max(int(math.floor(self.n * 0.35 + 0.5)), 0), self.n)
        if k:
            noise = self.rng.normal(0.0, 1.0, (3, k))
            self.x[:k] = np.float32(pose[0]) + (noise[0] * sigma[0]).astype(np.float32)
            self.y[:k] = np.float32(pose[1]) + (noise[1] * sigma[1]).astype(np.float32)
            self.h[:k] = wrap(np.float32(pose[3]) + (noise[2] * sigma[2]).astype(np.float32))
            self.normalise(self.log_likelihood(pose, sigma, readings))
        self.update_estimate()

    def update_estimate(self):
        w = self.w
        sw = w.sum()
        if sw > 0:
            h = self.h.astype(np.float64)
            self.estimate = (float(w @ self.x) / sw, float(w @ self.y) / sw,
                             math.atan2(float(w @ np.sin(h)), float(w @ np.cos(h))))


def table_of_30_segments():
    segments = []
    for i in range(15):
        segments.append(MapSegment(MapSegment.LINE, 10.0 + 10 * i, 20.0, 10.0 + 10 * i, 180.0, 2.0))
        segments.append(MapSegment(MapSegment.WALL, 20.0, 10.0 + 12 * i, 60.0, 10.0 + 12 * i, 2.0))
    return WorldMap(300.0, 200.0, segments)


READINGS = [(0, 5.0, 0.0, True, 1.0), (0, 5.0, 3.0, False, 1.0), (1, -8.0, 0.0, False, 1.0), (1, 0.0, 6.0, True, 1.0)]


def native_observation(readings):
    obs = loc.Observation(Pose(1.0, 1.0, 0.0, 0.0), (0.02, 0.02, 0.05))
    obs.surface_measurements = [
        loc.SurfaceMeasurement(loc.SurfaceKind(kind), SensorOffset(f, t), detected, sigma)
        for kind, f, t, detected, sigma in readings
    ]
    return obs


def per_call(fn, budget_s):
    """Best mean time per call over three batches sized to the budget."""
    return best_batch(lambda calls: [fn() for _ in range(calls)], budget_s)


def best_batch(run, budget_s):
    """Best mean time per call of run(calls), over three batches sized to the budget."""
    run(1)
    start = time.perf_counter()
    run(1)
    once = max(time.perf_counter() - start, 1e-7)
    calls = max(1, int(budget_s / 3 / once))
    best = math.inf
    for _ in range(3):
        start = time.perf_counter()
        run(calls)
        best = min(best, (time.perf_counter() - start) / calls)
    return best


def compare(count, budget_s):
    """Per case: native per call from Python, native in a native loop, numpy per call."""
    table = table_of_30_segments()
    native = probe.ParticleFilter(loc.LocalizationConfig(particle_count=count), table)
    native.seed_cloud(Pose(1.0, 1.0, 0.0, 0.0), 0.05, 0.05, 0.05)
    reference = NumpyFilter(count, table)
    pose_only = native_observation([])
    with_readings = native_observation(READINGS)
    target = (1.0, 1.0, 0.0, 0.0)
    sigma = (0.02, 0.02, 0.05)
    step = (0.002, 0.001, 0.01)
    cases = [
        ("predict", lambda: native.predict(*step), lambda n: native.predict_repeatedly(*step, n),
         lambda: reference.predict(*step)),
        ("observe (pose)", lambda: native.apply_observation(pose_only),
         lambda n: native.apply_observation_repeatedly(pose_only, n), lambda: reference.observe(target, sigma)),
        ("observe (4 readings, 30 segments)", lambda: native.apply_observation(with_readings),
         lambda n: native.apply_observation_repeatedly(with_readings, n),
         lambda: reference.observe(target, sigma, READINGS)),
    ]
    return [(name, per_call(call, budget_s), best_batch(loop, budget_s), per_call(numpy_call, budget_s))
            for name, call, loop, numpy_call in cases]


def compare_fast(count, budget_s, threads):
    """Per case: the fast mode on `threads` threads and numpy, each per call from Python."""
    table = table_of_30_segments()
    fast = probe.ParticleFilter(loc.LocalizationConfig(particle_count=count, fast_mode=True, fast_mode_threads=threads),
                                table)
    fast.seed_cloud(Pose(1.0, 1.0, 0.0, 0.0), 0.05, 0.05, 0.05)
    reference = NumpyFilter(count, table)
    pose_only, with_readings = native_observation([]), native_observation(READINGS)
    target, sigma, step = (1.0, 1.0, 0.0, 0.0), (0.02, 0.02, 0.05), (0.002, 0.001, 0.01)
    cases = [
        ("predict", lambda: fast.predict(*step), lambda: reference.predict(*step)),
        ("observe (pose)", lambda: fast.apply_observation(pose_only), lambda: reference.observe(target, sigma)),
        ("observe (4 readings, 30 segments)", lambda: fast.apply_observation(with_readings),
         lambda: reference.observe(target, sigma, READINGS)),
    ]
    return [(name, per_call(call, budget_s), per_call(numpy_call, budget_s)) for name, call, numpy_call in cases]


def manual_tick_cost(budget_s):
    """One tick() of a hand-stepped service over a native odometry (read, lock, predict) and one
    predict of the bare filter, both called from Python with 128 particles."""
    config = loc.LocalizationConfig(particle_count=128)
    service = loc.Localization(probe.StillOdometry(), config, autostart=False)
    service.tick()  # seeds the cloud; later ticks predict by a zero delta
    bare = probe.ParticleFilter(config)
    bare.seed_cloud(Pose(), 1e-4, 1e-4, 1e-4)
    return per_call(service.tick, budget_s), per_call(lambda: bare.predict(0.0, 0.0, 0.0), budget_s)


def idle_worker_share(seconds):
    service = loc.Localization(probe.StillOdometry(), loc.LocalizationConfig(tick_period_ms=10, particle_count=128))
    time.sleep(0.2)
    cpu0, wall0 = time.process_time(), time.perf_counter()
    time.sleep(seconds)
    cpu, wall = time.process_time() - cpu0, time.perf_counter() - wall0
    service.stop()
    return cpu / wall


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--budget", type=float, default=0.6, help="seconds of timing per case and side")
    parser.add_argument("--counts", type=int, nargs="*", default=[128, 1000, 10000, 100000])
    parser.add_argument("--fast-only", action="store_true", help="only the fast-mode table")
    args = parser.parse_args()
    with one_blas_thread():
        run_comparison(args)


def one_blas_thread():
    """Pins the numpy reference to one BLAS thread, so its large-count figures do not swing with
    the machine's load, and prints which BLAS kernel runs."""
    try:
        from threadpoolctl import threadpool_info, threadpool_limits
    except ImportError:
        print("numpy reference: threadpoolctl is not installed; BLAS threads unpinned (pip install threadpoolctl)")
        return contextlib.nullcontext()
    limits = threadpool_limits(limits=1, user_api="blas")
    for pool in threadpool_info():
        if pool.get("user_api") == "blas":
            print(f"numpy reference: {pool.get('internal_api')} {pool.get('version')}, kernel "
                  f"{pool.get('architecture', 'unknown')}, {pool.get('num_threads')} thread(s)")
    return limits


def run_comparison(args):
    if not args.fast_only:
        run_default_comparison(args)
    print("fast mode (counter-based draws) against numpy; ratios are numpy over fast mode")
    print(f"{'particles':>9}  {'threads':>7}  {'operation':<34} {'fast':>11} {'numpy':>11} {'ratio':>7}")
    for count in args.counts:
        for threads in FAST_THREADS:
            for name, fast_s, numpy_s in compare_fast(count, args.budget, threads):
                print(f"{count:>9}  {threads:>7}  {name:<34} {fast_s * 1e6:>9.1f}us {numpy_s * 1e6:>9.1f}us "
                      f"{numpy_s / fast_s:>6.1f}x")
    print(f"load average while measuring: {' '.join(f'{v:.1f}' for v in os.getloadavg())} on {os.cpu_count()} cores")


FAST_THREADS = (1, 2)


def run_default_comparison(args):
    print("native: per call from Python / repeated in a native loop; ratios are numpy over native")
    print(f"{'particles':>9}  {'operation':<34} {'native':>11} {'in loop':>11} {'numpy':>11} "
          f"{'ratio':>7} {'in loop':>8}")
    for count in args.counts:
        for name, native_s, loop_s, numpy_s in compare(count, args.budget):
            print(f"{count:>9}  {name:<34} {native_s * 1e6:>9.1f}us {loop_s * 1e6:>9.1f}us {numpy_s * 1e6:>9.1f}us "
                  f"{numpy_s / native_s:>6.1f}x {numpy_s / loop_s:>7.1f}x")
    tick_s, predict_s = manual_tick_cost(args.budget)
    print(f"tick() of a hand-stepped service, 128 particles: {tick_s * 1e6:.1f}us, bare predict "
          f"{predict_s * 1e6:.1f}us: the service costs {tick_s / predict_s:.2f}x the filter step")
    share = idle_worker_share(3.0)
    print(f"idle worker at 100 Hz, 128 particles: {share * 100:.3f} % of one core (target < 1 %)")


if __name__ == "__main__":
    main()
