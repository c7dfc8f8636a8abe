"""Plain-Python statement of the filter's arithmetic: the engine's seeding, the uniform
double, the polar normal and the cloud operations, written from their definitions with
float32 scalars where the filter stores float32. Used as the independent source of expected
values; it shares no code with the native filter."""
import math
import random

import numpy as np

F32 = np.float32
PI = 3.141592653589793
TWO_PI = 6.283185307179586


class Words:
    """MT19937 with the standard seeding; CPython's generator does the tempering."""

    def __init__(self, seed):
        state = [seed & 0xFFFFFFFF]
        for i in range(1, 624):
            prev = state[-1]
            state.append((1812433253 * (prev ^ (prev >> 30)) + i) & 0xFFFFFFFF)
        self._generator = random.Random()
        self._generator.setstate((3, tuple(state) + (624,), None))

    def __call__(self):
        return self._generator.getrandbits(32)


def uniform(words):
    a = words()
    b = words()
    return (b * 2**21 + a // 2**11) * 2.0**-53


class Normal:
    small_pairs = 0  # how often the rescaling branch ran, across all instances

    def __init__(self, sigma):
        self.sigma = sigma
        self.spare = None

    def __call__(self, words):
        if self.spare is not None:
            spare, self.spare = self.spare, None
            return self.sigma * spare
        while True:
            u = 2.0 * uniform(words) - 1.0
            v = 2.0 * uniform(words) - 1.0
            s = u * u + v * v
            if s < 1.0 and u != 0.0 and v != 0.0:
                break
        if s <= 1e-4:
            Normal.small_pairs += 1
            _, k = math.frexp(max(abs(u), abs(v)))
            u = math.ldexp(u, -k)
            v = math.ldexp(v, -k)
            s = u * u + v * v
            log_s = math.log(s) + k * 1.3862943611198906
        else:
            log_s = math.log(s)
        f = math.sqrt(-2.0 * log_s / s)
        self.spare = v * f
        return self.sigma * (u * f)


def wrap(angle):
    r = math.fmod(angle + PI, TWO_PI)
    if r < 0.0:
        r += TWO_PI
    return r - PI


def spread(sigma):
    return max(sigma, 1e-6) if math.isfinite(sigma) else 1e-4


class Filter:
    """Particles are [x, y, z, heading] float32 lists plus a float weight."""

    def __init__(self, count, seed, injection=0.35, resample=0.5, noise=(0.002, 0.02, 0.01, 0.05)):
        self.count = max(count, 1)
        self.words = Words(seed)
        self.injection = injection
        self.resample_ratio = resample
        self.noise = noise
        self.poses = []
        self.weights = []
        self.estimate = [F32(0.0)] * 4

    def seed_cloud(self, pose, sx, sy, sh):
        nx, ny, nh = Normal(spread(sx)), Normal(spread(sy)), Normal(spread(sh))
        px, py, pz, ph = (F32(v) for v in pose)
        self.poses = []
        for _ in range(self.count):
            x = px + F32(nx(self.words))
            y = py + F32(ny(self.words))
            h = F32(wrap(float(F32(nh(self.words)) + ph)))
            self.poses.append([x, y, pz, h])
        self.weights = [1.0 / self.count] * self.count
        self.estimate = [px, py, pz, ph]

    def predict(self, dx, dy, dh):
        dx, dy, dh = F32(dx), F32(dy), F32(dh)
        base_t, per_m, base_h, per_rad = self.noise
        sigma_t = max(1e-6, math.hypot(float(dx), float(dy)) * per_m + base_t)
        sigma_h = max(1e-6, abs(float(dh)) * per_rad + base_h)
        nx, ny, nh = Normal(sigma_t), Normal(sigma_t), Normal(sigma_h)
        for p in self.poses:
            p[0] = (F32(nx(self.words)) + dx) + p[0]
            p[1] = (F32(ny(self.words)) + dy) + p[1]
            p[3] = F32(wrap(float((dh + p[3]) + F32(nh(self.words)))))
        self.update_estimate()

    @staticmethod
    def term(error, sigma):
        if not math.isfinite(sigma):
            return 0.0
        s = max(sigma, 1e-6)
        return -0.5 * (error / s) ** 2 - math.log(s)

    def log_likelihood(self, p, pose, sigma):
        ex = float(p[0] - F32(pose[0]))
        ey = float(p[1] - F32(pose[1]))
        eh = wrap(float(p[3] - F32(pose[3])))
        return self.term(ey, sigma[1]) + self.term(ex, sigma[0]) + self.term(eh, sigma[2])

    def score(self, pose, sigma):
        self.weights = [self.log_likelihood(p, pose, sigma) for p in self.poses]
        top = max((w for w in self.weights if not math.isnan(w)), default=-math.inf)
        self.weights = [math.exp(w - top) for w in self.weights]
        total = sum(self.weights)
        if total > 0.0 and math.isfinite(total):
            self.weights = [w / total for w in self.weights]
        else:
            self.weights = [1.0 / len(self.weights)] * len(self.weights)

    def observe(self, pose, sigma):
        self.score(pose, sigma)
        self.update_estimate()
        n = len(self.poses)
        squares = sum(w * w for w in self.weights)
        ess = 1.0 / squares if squares > 0.0 else 0.0
        if n * self.resample_ratio > ess:
            self.resample()
        k = n * self.injection
        k = math.floor(k + 0.5) if k >= 0 else -math.floor(-k + 0.5)
        k = min(max(k, 0), n)
        if k > 0:
            normals = [Normal(spread(s)) for s in sigma]
            for p in self.poses[:k]:
                if math.isfinite(sigma[0]):
                    p[0] = F32(pose[0]) + F32(normals[0](self.words))
                if math.isfinite(sigma[1]):
                    p[1] = F32(pose[1]) + F32(normals[1](self.words))
                if math.isfinite(sigma[2]):
                    p[3] = F32(wrap(float(F32(pose[3]) + F32(normals[2](self.words)))))
            self.score(pose, sigma)
        self.update_estimate()

    def resample(self):
        n = len(self.poses)
        step = 1.0 / n
        u0 = uniform(self.words) * step
        i, c = 0, self.weights[0]
        chosen = []
        for j in range(n):
            t = u0 + j * step
            while t > c and i + 1 < n:
                i += 1
                c += self.weights[i]
            chosen.append(list(self.poses[i]))
        self.poses = chosen
        self.weights = [step] * n

    def update_estimate(self):
        sw = sx = sy = ss = sc = 0.0
        for p, w in zip(self.poses, self.weights):
            sw += w
            sx += w * float(p[0])
            sy += w * float(p[1])
            ss += w * math.sin(float(p[3]))
            sc += w * math.cos(float(p[3]))
        if sw > 0.0:
            self.estimate[0] = F32(sx / sw)
            self.estimate[1] = F32(sy / sw)
            self.estimate[3] = F32(wrap(float(F32(math.atan2(ss, sc)))))
