"""Smoke run of an installed kestrix wheel (called by scripts/check_wheel.sh).

Run it with the interpreter of a fresh virtual environment that holds only the wheel and its
dependencies, from a folder outside the source tree; argument: the wheel file. It fails
(exit status 1, with the reason) unless the package comes from that environment, its version
is the wheel's, every extension module needs nothing but manylinux system libraries and the
libraries copied into the wheel, and a short run of simulator, localization and calibration
store works.
"""

from __future__ import annotations

import importlib
import math
import subprocess
import sys
import sysconfig
from pathlib import Path

# The system libraries that the manylinux policies let a wheel use without shipping them.
MANYLINUX_SYSTEM_LIBRARIES = {
    "libc.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libpthread.so.0", "libgcc_s.so.1",
    "libstdc++.so.6", "libnsl.so.1", "libutil.so.1", "libresolv.so.2", "ld-linux-x86-64.so.2",
    "linux-vdso.so.1",
}
NATIVE_MODULES = ("foundation", "odometry", "map", "kinematics", "hal", "sim", "localization", "wheelsync",
                  "tunekeep")


def check(condition: bool, message: str) -> None:
    if not condition:
        sys.exit(f"wheel smoke: FAILED: {message}")


def linked_libraries(extension: Path) -> dict[str, str]:
    """Shared library name -> the path the dynamic loader resolves it to (ldd)."""
    listing = subprocess.run(["ldd", str(extension)], capture_output=True, text=True, check=True).stdout
    resolved = {}
    for line in listing.splitlines():
        name, _, target = line.strip().partition(" => ")
        resolved[name.split()[0]] = target.split(" (")[0].strip()
    return resolved


def check_installation(wheel: Path) -> Path:
    import kestrix

    package = Path(kestrix.__file__).resolve().parent
    site_packages = Path(sysconfig.get_paths()["purelib"]).resolve()
    check(package.parent == site_packages, f"kestrix imported from {package}, not from {site_packages}")
    wheel_version = wheel.name.split("-")[1]
    check(kestrix.__version__ == wheel_version, f"kestrix.__version__ {kestrix.__version__} != wheel version {wheel_version}")
    for extension in sorted(package.glob("*.so")):
        for name, target in linked_libraries(extension).items():
            inside = target.startswith(str(site_packages))
            check(inside or name in MANYLINUX_SYSTEM_LIBRARIES or name.startswith("/"),
                  f"{extension.name} needs {name} ({target}), which is neither a manylinux system library nor in the wheel")
    print(f"wheel smoke: kestrix {kestrix.__version__} from {package}; extension modules need only manylinux system libraries and the wheel's own")
    return site_packages


def check_loaded_yaml_cpp(site_packages: Path) -> None:
    maps = Path("/proc/self/maps").read_text().splitlines()
    yaml_cpp = {line.split()[-1] for line in maps if "libyaml-cpp" in line}
    check(bool(yaml_cpp), "tunekeep is loaded but no yaml-cpp library is mapped")
    check(all(path.startswith(str(site_packages)) for path in yaml_cpp), f"yaml-cpp loaded from outside the wheel: {yaml_cpp}")
    print(f"wheel smoke: yaml-cpp loaded from the wheel: {', '.join(sorted(yaml_cpp))}")


def smoke_run() -> None:
    from kestrix import foundation, localization, scenes, sim, tunekeep
    from kestrix.map import WorldMap

    table = WorldMap.load(scenes.path("line_course"))
    world = sim.SimWorld()
    world.set_map(table)
    world.set_pose(sim.Pose2D(60.0, 80.0, 0.0))
    world.set_motor_command(0, 50)
    world.set_motor_command(1, 50)
    for _ in range(100):
        world.tick(0.01)
    check(world.pose.x > 70.0, f"simulated robot did not drive forward: {world.pose}")

    service = localization.Localization(None)
    service.observe(localization.Observation(foundation.Pose(1.0, 2.0, 0.0, 0.5), (0.01, 0.01, 0.01)))
    estimate = service.get_pose()
    service.stop()
    check(math.hypot(estimate.x - 1.0, estimate.y - 2.0) < 0.05, f"localization estimate {estimate} far from (1, 2)")

    tunekeep.store_readings(tunekeep.IR_SENSOR, 700.0, 300.0, "smoke")
    readings = tunekeep.get_readings(tunekeep.IR_SENSOR, "smoke")
    check(readings == [700.0, 300.0], f"calibration store read back {readings}")
    print(f"wheel smoke: drove {world.pose.x - 60.0:.1f} cm on {len(table.segments)} segments of line_course, "
          f"localized to ({estimate.x:.3f}, {estimate.y:.3f}) m, stored and read {readings}")


def main() -> int:
    wheel = Path(sys.argv[1])
    site_packages = check_installation(wheel)
    for name in NATIVE_MODULES:
        importlib.import_module(f"kestrix.{name}")
    check_loaded_yaml_cpp(site_packages)
    smoke_run()
    print("wheel smoke: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
