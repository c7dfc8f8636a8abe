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

    class RangeMeasurement:
        """A distance sensor's range reading (cm), scored against a ray cast into the table map for each particle."""

        mount_angle_rad: float
        range_cm: float
        max_range_cm: float
        @overload
        def __init__(self) -> None: ...
        @overload
        def __init__(
            self, sensor: _Sensor, mount_angle_rad: SupportsFloat = 0.0, range_cm: SupportsFloat = 0.0, max_range_cm: SupportsFloat = 100.0
        ) -> None:
            """``sensor``: mounting offset (forward_cm, strafe_cm); ``mount_angle_rad``: ray direction from the robot heading; ``range_cm``: the reading, ``max_range_cm`` or more meaning nothing within range."""
        @property
        def sensor(self) -> tuple[float, float]: ...
        @sensor.setter
        def sensor(self, value: _Sensor) -> None: ...
        def __copy__(self) -> Self: ...
        def __deepcopy__(self, memo: dict[int, Any]) -> Self: ...

    pose: Pose
    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(
        self,
        pose: Pose,
        sigma: _Sigma = (0.001, 0.001, 0.001),
        surface_measurements: Iterable[SurfaceMeasurement] = (),
        range_measurements: Iterable[Observation.RangeMeasurement] = (),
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
    @property
    def range_measurements(self) -> list[Observation.RangeMeasurement]: ...
    @range_measurements.setter
    def range_measurements(self, value: Iterable[Observation.RangeMeasurement]) -> None: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: dict[int, Any]) -> Self: ...

class LocalizationConfig:
    """Configuration for the Localization background tick loop and particle filter."""

    class StartZone:
        """A named box of the table (m) where the robot may be, with its heading range (rad; -pi..pi: any heading). Global starts, relocalize() and recovery draw particles over the free part of the start zones."""

        name: str
        x_min_m: float
        y_min_m: float
        x_max_m: float
        y_max_m: float
        heading_min_rad: float
        heading_max_rad: float
        @overload
        def __init__(self) -> None: ...
        @overload
        def __init__(
            self,
            name: str,
            x_min_m: SupportsFloat,
            y_min_m: SupportsFloat,
            x_max_m: SupportsFloat,
            y_max_m: SupportsFloat,
            heading_min_rad: SupportsFloat = -3.141592653589793,
            heading_max_rad: SupportsFloat = 3.141592653589793,
        ) -> None: ...
        def __copy__(self) -> Self: ...
        def __deepcopy__(self, memo: dict[int, Any]) -> Self: ...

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
    heading_aware_motion: bool
    """Move each particle by the odometry increment turned into its own heading frame (default False: the increment is added in table axes)."""
    global_start: bool
    """Draw the first cloud over the start zones, or the free area of the table map, instead of at the first odometry reading."""
    @property
    def start_zones(self) -> list[LocalizationConfig.StartZone]:
        """Where global starts, relocalize() and recovery draw particles (a list of StartZone); empty: the free area of the whole table."""
    @start_zones.setter
    def start_zones(self, value: Sequence[LocalizationConfig.StartZone]) -> None: ...
    recovery_alpha_slow: float
    """Rate of the long-term likelihood average (0 < slow < fast <= 1; 0 and 0: no recovery)."""
    recovery_alpha_fast: float
    """Rate of the short-term likelihood average."""
    kld_min_particles: int
    """Smallest cloud of the adaptive size (0 and 0: fixed particle_count)."""
    kld_max_particles: int
    """Largest cloud of the adaptive size."""
    kld_epsilon: float
    """Bound on the sampling error (Kullback-Leibler distance)."""
    kld_z: float
    """Upper standard-normal quantile of 1 - delta (2.326: delta = 0.01)."""
    kld_bin_size_m: float
    """Histogram bin edge in x and y, m."""
    kld_bin_heading_rad: float
    """Histogram bin width in heading, rad."""
    range_noise_cm: float
    """Standard deviation of a range reading around the ray-cast range, cm."""
    range_random_share: float
    """Share of range readings that are random (uniform over the sensor's range)."""
    fast_mode: bool
    """For large clouds: counter-based random draws and the cloud split over threads; results do not depend on the thread count but differ from the default mode's."""
    fast_mode_threads: int
    """Threads sharing the cloud in fast mode, 1 to 64."""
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
        *,
        heading_aware_motion: bool = False,
        global_start: bool = False,
        start_zones: Sequence[LocalizationConfig.StartZone] = [],
        recovery_alpha_slow: float = 0.0,
        recovery_alpha_fast: float = 0.0,
        kld_min_particles: int = 0,
        kld_max_particles: int = 0,
        kld_epsilon: float = 0.05,
        kld_z: float = 2.326,
        kld_bin_size_m: float = 0.05,
        kld_bin_heading_rad: float = 0.17453292519943295,
        range_noise_cm: float = 2.0,
        range_random_share: float = 0.05,
        fast_mode: bool = False,
        fast_mode_threads: int = 2,
    ) -> None: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: dict[int, Any]) -> Self: ...

class Localization:
    """Thread-safe particle-filter localization service.

    Owns a background thread that polls the supplied IOdometry at a fixed rate and propagates a particle cloud from the per-tick odometry delta. ``observe()`` injects sigma-weighted absolute pose observations for resync sites. The constructor calls ``start()``; the destructor calls ``stop()`` and joins the worker thread.
    """

    class Confidence:
        """How sure the service is, at one moment: the estimate, the cloud's weighted covariance, its effective sample size and the converged / lost verdicts."""

        def __init__(self) -> None:
            """An empty cloud's confidence; Localization.confidence() gives the real one."""
        @property
        def estimate(self) -> Pose:
            """The pose estimate (m, rad), as get_pose() gives it."""
        @property
        def covariance(self) -> NDArray[numpy.float64]:
            """Weighted covariance of (x, y, heading) over the cloud as a (3, 3) float64 array (m^2, m rad, rad^2); headings enter as their deviation from the circular mean, wrapped into [-pi, pi)."""
        @property
        def effective_sample_size(self) -> float:
            """1 / sum of squared normalised weights: from 1 (one particle carries all) to the cloud size."""
        @property
        def particle_count(self) -> int:
            """Particles in the cloud."""
        @property
        def converged(self) -> bool:
            """Position spread sqrt(var_x + var_y) <= 0.05 m and heading spread <= 5 degrees."""
        @property
        def lost(self) -> bool:
            """Position spread > 0.5 m, heading spread > 45 degrees, or recovery redrawing half the cloud or more."""
        @property
        def recovery_share(self) -> float:
            """Share of the cloud the last observation redrew by recovery, max(0, 1 - w_fast / (0.6 w_slow))."""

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
    def relocalize(self, zone: str | None = None) -> None:
        """Forget where the robot is: redraw the cloud over the start zones (or the named one), or over the free area of the table map when there are none; for a program that knows the robot was moved. Raises ValueError for an unknown zone and RuntimeError when there is nowhere to draw from."""
    def confidence(self) -> Localization.Confidence:
        """The estimate with the cloud's covariance, effective sample size and converged / lost verdicts. Thread-safe."""
    def tick(self) -> None:
        """Run one iteration of the worker's loop on the calling thread: read the odometry (m, rad), then seed the cloud, re-reference after a reset or jump, or predict by the delta. A failed tick (a raising odometry, a non-finite reading, a cloud too large for memory) is counted and reported through sys.unraisablehook, as on the worker; the service keeps working. KeyboardInterrupt and SystemExit raised inside a Python odometry's get_pose propagate from tick() instead. Raises RuntimeError while the worker runs (two tick sources would interleave) and when called from inside a tick's own odometry read. Does nothing without an odometry."""
