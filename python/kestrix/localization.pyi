"""Python bindings for libtrq-localization (Phase-2 pass-through upgraded with a Phase-6 particle-filter core)."""

from types import TracebackType
from typing import Any, ClassVar, Iterable, Protocol, Self, Sequence, SupportsFloat, SupportsIndex, overload

import numpy
from numpy.typing import NDArray

from kestrix.foundation import Pose
from kestrix.map import WorldMap
from kestrix.odometry import IOdometry

class _SensorLike(Protocol):
    """Anything with the two offsets, such as kestrix.map.SensorOffset or kestrix.sim.SensorMount."""

    @property
    def forward_cm(self) -> SupportsFloat: ...
    @property
    def strafe_cm(self) -> SupportsFloat: ...

# A sensor offset: an object with forward_cm and strafe_cm, or the (forward_cm, strafe_cm) pair
# that SurfaceMeasurement.sensor returns.
_Sensor = _SensorLike | tuple[SupportsFloat, SupportsFloat] | list[SupportsFloat]
# Per-axis sigma (x in m, y in m, theta in rad): any 3-element sequence or numpy array.
_Sigma = Sequence[SupportsFloat] | NDArray[numpy.floating[Any]] | NDArray[numpy.integer[Any]]

class SurfaceKind:
    """
    Members:

      LINE

      WALL
    """

    LINE: ClassVar[SurfaceKind]
    WALL: ClassVar[SurfaceKind]
    __members__: ClassVar[dict[str, SurfaceKind]]
    def __init__(self, value: int) -> None: ...
    @property
    def value(self) -> int: ...
    @property
    def name(self) -> str: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

class SurfaceMeasurement:
    """Map-projected boolean sensor observation used as a soft particle likelihood."""

    kind: SurfaceKind
    detected: bool
    sigma_cm: float
    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(self, kind: SurfaceKind, sensor: _Sensor, detected: bool = True, sigma_cm: SupportsFloat = 1.0) -> None: ...
    @property
    def sensor(self) -> tuple[float, float]: ...
    @sensor.setter
    def sensor(self, value: _Sensor) -> None: ...
    @property
    def forward_cm(self) -> float: ...
    @property
    def strafe_cm(self) -> float: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: dict[int, Any]) -> Self: ...

class Observation:
    """Soft-snap observation pushed by Resync-Steps.

    sigma is the per-axis (x, y, theta) measurement standard deviation. An axis with infinite sigma is left untouched.
    """

    pose: Pose
    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(
        self, pose: Pose, sigma: _Sigma = (0.001, 0.001, 0.001), surface_measurements: Iterable[SurfaceMeasurement] = ()
    ) -> None:
        """Construct an Observation. ``sigma`` accepts any 3-element sequence (list, tuple, numpy array). Use ``math.inf`` on an axis to leave it untouched."""
    @property
    def sigma(self) -> tuple[float, float, float]: ...
    @sigma.setter
    def sigma(self, value: _Sigma) -> None: ...
    @property
    def surface_measurements(self) -> list[SurfaceMeasurement]: ...
    @surface_measurements.setter
    def surface_measurements(self, value: Iterable[SurfaceMeasurement]) -> None: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: dict[int, Any]) -> Self: ...

class LocalizationConfig:
    """Configuration for the Localization background tick loop and particle filter."""

    tick_period_ms: int
    """Background tick period in milliseconds (default 10 = 100 Hz)."""
    particle_count: int
    process_translation_noise_m: float
    process_translation_noise_per_m: float
    process_heading_noise_rad: float
    process_heading_noise_per_rad: float
    observation_injection_ratio: float
    resample_effective_sample_ratio: float
    rng_seed: int
    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(
        self,
        tick_period_ms: int = 10,
        particle_count: int = 128,
        process_translation_noise_m: float = 0.002,
        process_translation_noise_per_m: float = 0.02,
        process_heading_noise_rad: float = 0.01,
        process_heading_noise_per_rad: float = 0.05,
        observation_injection_ratio: float = 0.35,
        resample_effective_sample_ratio: float = 0.5,
        rng_seed: int = 1592594996,
    ) -> None: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: dict[int, Any]) -> Self: ...

class Localization:
    """Thread-safe particle-filter localization service.

    Owns a background thread that polls the supplied IOdometry at a fixed rate and propagates a particle cloud from the per-tick odometry delta. ``observe()`` injects sigma-weighted absolute pose observations for resync sites. The constructor calls ``start()``; the destructor calls ``stop()`` and joins the worker thread.
    """

    def __init__(
        self,
        odometry: IOdometry | None,
        config: LocalizationConfig = ...,
        table_map: WorldMap | None = None,
        *,
        autostart: bool = True,
    ) -> None:
        """``autostart=False`` builds the service without starting its worker: step it with ``tick()`` (simulated time), or call ``start()`` later."""
    def get_pose(self) -> Pose:
        """Snapshot of the current world pose. Thread-safe."""
    def particles(self, max_count: SupportsIndex | None = None) -> NDArray[numpy.float64]:
        """Snapshot of the particle cloud as an (N, 4) float64 array: x (m), y (m), heading (rad), weight. Empty (0 rows) until the cloud is first seeded. Thread-safe. With max_count, at most that many rows: every ceil(N / max_count)-th particle from the first, weights as they are."""
    def observe(self, observation: Observation) -> None:
        """Apply a sigma-weighted pose observation. Infinite-sigma axes are left untouched."""
    def start(self) -> None:
        """Idempotent. The constructor already calls this; tests may re-call."""
    def stop(self) -> None:
        """Idempotent. Joins the worker thread. The destructor also calls this."""
    def __enter__(self) -> Localization: ...
    def __exit__(
        self, exc_type: type[BaseException] | None, exc_value: BaseException | None, traceback: TracebackType | None
    ) -> None:
        """Stop the service (joins the worker thread); exceptions propagate."""
    def tick(self) -> None:
        """Run one iteration of the worker's loop on the calling thread: read the odometry (m, rad), then seed the cloud, re-reference after a reset or jump, or predict by the delta. A failed tick (a raising odometry, a non-finite reading, a cloud too large for memory) is counted and reported through sys.unraisablehook, as on the worker; the service keeps working. Raises RuntimeError while the worker runs (two tick sources would interleave) and when called from inside a tick's own odometry read. Does nothing without an odometry."""
