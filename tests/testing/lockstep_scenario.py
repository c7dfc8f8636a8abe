"""A seeded lockstep run with localization and noisy fixes; prints the SHA-256 of its arrays.

Run as a script (``python lockstep_scenario.py <fix noise seed>``) so that each run has a
process of its own.
"""
import hashlib
import random
import sys

import numpy as np

from kestrix import localization, scenes, sim
from kestrix.demo import LineFollower, robot_config
from kestrix.foundation import Pose
from kestrix.testing import LockstepRunner, configure_mock_world, every, mock_localization


def run_digest(noise_seed: int) -> tuple[str, float, float]:
    """The digest, the distance driven (cm) and the estimate's mean error (cm)."""
    world = configure_mock_world(scenes.path("line_course"), robot_config(), start=(34.0, 40.0, 0.05))
    service = mock_localization(world)
    follower, noise = LineFollower(black_threshold=512.0), random.Random(noise_seed)

    def fix(step, time_s):
        truth = sim.mock.pose()
        x_m, y_m = truth.x / 100 + noise.gauss(0, 0.02), truth.y / 100 + noise.gauss(0, 0.02)
        service.observe(localization.Observation(Pose(x_m, y_m, 0.0, truth.theta), (0.02, 0.02, float("inf"))))
        return {"fix_x_m": x_m, "fix_y_m": y_m}

    run = LockstepRunner(0.01).run(follower, 5.0, localization=service, callbacks=[every(50, fix)])
    digest = hashlib.sha256()
    for name, values in sorted(run.arrays().items()):
        digest.update(f"{name}:{values.dtype}:{values.shape}".encode())
        digest.update(values.tobytes())
    driven_cm = float(np.hypot(*np.diff(run.true_pose[:, :2], axis=0).T).sum())
    return digest.hexdigest(), driven_cm, float(run.position_error_cm().mean())


if __name__ == "__main__":
    print(*run_digest(int(sys.argv[1])))
