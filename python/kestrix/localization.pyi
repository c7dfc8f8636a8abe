"""
Python bindings for libtrq-localization (Phase-2 pass-through upgraded with a Phase-6 particle-filter core).
"""
from __future__ import annotations
import collections.abc
import kestrix.foundation
import kestrix.odometry
import numpy
import numpy.typing
import typing
__all__: list[str] = ['Localization', 'LocalizationConfig', 'Observation', 'SurfaceKind', 'SurfaceMeasurement']
class SurfaceKind:
    """
    Members:
    
      LINE
    
      WALL
    """
    LINE: typing.ClassVar[SurfaceKind]
    WALL: typing.ClassVar[SurfaceKind]
    __members__: typing.ClassVar[dict[str, SurfaceKind]]
    @typing.overload
    def __eq__(self, other: SurfaceKind) -> bool:
        ...
    @typing.overload
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> int:
        ...
    def __hash__(self) -> int:
        ...
    def __index__(self) -> int:
        ...
    def __init__(self, value: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    def __int__(self) -> int:
        ...
    @typing.overload
    def __ne__(self, other: SurfaceKind) -> bool:
        ...
    @typing.overload
    def __ne__(self, other: typing.Any) -> bool:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, state: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    def __str__(self) -> str:
        ...
    @property
    def name(self) -> str:
        ...
    @property
    def value(self) -> int:
        ...
class SurfaceMeasurement:
    """
    Map-projected boolean sensor observation used as a soft particle likelihood.
    """
    __hash__: typing.ClassVar[None] = None  # type: ignore[assignment]
    detected: bool
    kind: SurfaceKind
    def __copy__(self) -> SurfaceMeasurement:
        ...
    def __deepcopy__(self, memo: dict[typing.SupportsInt | typing.SupportsIndex, typing.Any]) -> SurfaceMeasurement:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    @typing.overload
    def __init__(self) -> None:
        ...
    @typing.overload
    def __init__(self, kind: SurfaceKind, sensor: typing.Any, detected: bool = True, sigma_cm: typing.SupportsFloat | typing.SupportsIndex = 1.0) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    @property
    def forward_cm(self) -> float:
        ...
    @property
    def sensor(self) -> tuple[float, float]:
        ...
    @sensor.setter
    def sensor(self, arg1: typing.Any) -> None:
        ...
    @property
    def sigma_cm(self) -> float:
        ...
    @sigma_cm.setter
    def sigma_cm(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def strafe_cm(self) -> float:
        ...
class Observation:
    """
    Soft-snap observation pushed by Resync-Steps.
    
    sigma is the per-axis (x, y, theta) measurement standard deviation. An axis with infinite sigma is left untouched.
    """
    class RangeMeasurement:
        """
        A distance sensor's range reading (cm), scored against a ray cast into the table map for each particle.
        """
        __hash__: typing.ClassVar[None] = None  # type: ignore[assignment]
        def __copy__(self) -> Observation.RangeMeasurement:
            ...
        def __deepcopy__(self, memo: dict[typing.SupportsInt | typing.SupportsIndex, typing.Any]) -> Observation.RangeMeasurement:
            ...
        def __eq__(self, other: typing.Any) -> bool:
            ...
        def __getstate__(self) -> tuple[typing.Any, ...]:
            ...
        @typing.overload
        def __init__(self) -> None:
            ...
        @typing.overload
        def __init__(self, sensor: typing.Any, mount_angle_rad: typing.SupportsFloat | typing.SupportsIndex = 0.0, range_cm: typing.SupportsFloat | typing.SupportsIndex = 0.0, max_range_cm: typing.SupportsFloat | typing.SupportsIndex = 100.0) -> None:
            """
            ``sensor``: mounting offset (forward_cm, strafe_cm); ``mount_angle_rad``: ray direction from the robot heading; ``range_cm``: the reading, ``max_range_cm`` or more meaning nothing within range.
            """
        def __repr__(self) -> str:
            ...
        def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
            ...
        @property
        def max_range_cm(self) -> float:
            ...
        @max_range_cm.setter
        def max_range_cm(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
            ...
        @property
        def mount_angle_rad(self) -> float:
            ...
        @mount_angle_rad.setter
        def mount_angle_rad(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
            ...
        @property
        def range_cm(self) -> float:
            ...
        @range_cm.setter
        def range_cm(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
            ...
        @property
        def sensor(self) -> tuple[float, float]:
            ...
        @sensor.setter
        def sensor(self, arg1: typing.Any) -> None:
            ...
    __hash__: typing.ClassVar[None] = None  # type: ignore[assignment]
    pose: kestrix.foundation.Pose
    def __copy__(self) -> Observation:
        ...
    def __deepcopy__(self, memo: dict[typing.SupportsInt | typing.SupportsIndex, typing.Any]) -> Observation:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    @typing.overload
    def __init__(self) -> None:
        ...
    @typing.overload
    def __init__(self, pose: kestrix.foundation.Pose, sigma: typing.Any = (0.001, 0.001, 0.001), surface_measurements: collections.abc.Sequence[SurfaceMeasurement] = (), range_measurements: collections.abc.Sequence[Observation.RangeMeasurement] = ()) -> None:
        """
        Construct an Observation. ``sigma`` accepts any 3-element sequence (list, tuple, numpy array). Use ``math.inf`` on an axis to leave it untouched.
        """
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    @property
    def range_measurements(self) -> list[Observation.RangeMeasurement]:
        ...
    @range_measurements.setter
    def range_measurements(self, arg1: collections.abc.Sequence[Observation.RangeMeasurement]) -> None:
        ...
    @property
    def sigma(self) -> tuple[float, float, float]:
        ...
    @sigma.setter
    def sigma(self, arg1: typing.Any) -> None:
        ...
    @property
    def surface_measurements(self) -> list[SurfaceMeasurement]:
        ...
    @surface_measurements.setter
    def surface_measurements(self, arg1: collections.abc.Sequence[SurfaceMeasurement]) -> None:
        ...
class LocalizationConfig:
    """
    Configuration for the Localization background tick loop and particle filter.
    """
    class StartZone:
        """
        A named box of the table (m) where the robot may be, with its heading range (rad; -pi..pi: any heading). Global starts, relocalize() and recovery draw particles over the free part of the start zones.
        """
        __hash__: typing.ClassVar[None] = None  # type: ignore[assignment]
        name: str
        def __copy__(self) -> LocalizationConfig.StartZone:
            ...
        def __deepcopy__(self, memo: dict[typing.SupportsInt | typing.SupportsIndex, typing.Any]) -> LocalizationConfig.StartZone:
            ...
        def __eq__(self, other: typing.Any) -> bool:
            ...
        def __getstate__(self) -> tuple[typing.Any, ...]:
            ...
        @typing.overload
        def __init__(self) -> None:
            ...
        @typing.overload
        def __init__(self, name: str, x_min_m: typing.SupportsFloat | typing.SupportsIndex, y_min_m: typing.SupportsFloat | typing.SupportsIndex, x_max_m: typing.SupportsFloat | typing.SupportsIndex, y_max_m: typing.SupportsFloat | typing.SupportsIndex, heading_min_rad: typing.SupportsFloat | typing.SupportsIndex = -3.141592653589793, heading_max_rad: typing.SupportsFloat | typing.SupportsIndex = 3.141592653589793) -> None:
            ...
        def __repr__(self) -> str:
            ...
        def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
            ...
        @property
        def heading_max_rad(self) -> float:
            ...
        @heading_max_rad.setter
        def heading_max_rad(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
            ...
        @property
        def heading_min_rad(self) -> float:
            ...
        @heading_min_rad.setter
        def heading_min_rad(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
            ...
        @property
        def x_max_m(self) -> float:
            ...
        @x_max_m.setter
        def x_max_m(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
            ...
        @property
        def x_min_m(self) -> float:
            ...
        @x_min_m.setter
        def x_min_m(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
            ...
        @property
        def y_max_m(self) -> float:
            ...
        @y_max_m.setter
        def y_max_m(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
            ...
        @property
        def y_min_m(self) -> float:
            ...
        @y_min_m.setter
        def y_min_m(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
            ...
    __hash__: typing.ClassVar[None] = None  # type: ignore[assignment]
    def __copy__(self) -> LocalizationConfig:
        ...
    def __deepcopy__(self, memo: dict[typing.SupportsInt | typing.SupportsIndex, typing.Any]) -> LocalizationConfig:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    @typing.overload
    def __init__(self) -> None:
        ...
    @typing.overload
    def __init__(self, tick_period_ms: typing.SupportsInt | typing.SupportsIndex = 10, particle_count: typing.SupportsInt | typing.SupportsIndex = 128, process_translation_noise_m: typing.SupportsFloat | typing.SupportsIndex = 0.002, process_translation_noise_per_m: typing.SupportsFloat | typing.SupportsIndex = 0.02, process_heading_noise_rad: typing.SupportsFloat | typing.SupportsIndex = 0.01, process_heading_noise_per_rad: typing.SupportsFloat | typing.SupportsIndex = 0.05, observation_injection_ratio: typing.SupportsFloat | typing.SupportsIndex = 0.35, resample_effective_sample_ratio: typing.SupportsFloat | typing.SupportsIndex = 0.5, rng_seed: typing.SupportsInt | typing.SupportsIndex = 1592594996, *, heading_aware_motion: bool = False, global_start: bool = False, start_zones: collections.abc.Sequence[LocalizationConfig.StartZone] = [], recovery_alpha_slow: typing.SupportsFloat | typing.SupportsIndex = 0.0, recovery_alpha_fast: typing.SupportsFloat | typing.SupportsIndex = 0.0, kld_min_particles: typing.SupportsInt | typing.SupportsIndex = 0, kld_max_particles: typing.SupportsInt | typing.SupportsIndex = 0, kld_epsilon: typing.SupportsFloat | typing.SupportsIndex = 0.05, kld_z: typing.SupportsFloat | typing.SupportsIndex = 2.326, kld_bin_size_m: typing.SupportsFloat | typing.SupportsIndex = 0.05, kld_bin_heading_rad: typing.SupportsFloat | typing.SupportsIndex = 0.17453292519943295, range_noise_cm: typing.SupportsFloat | typing.SupportsIndex = 2.0, range_random_share: typing.SupportsFloat | typing.SupportsIndex = 0.05, fast_mode: bool = False, fast_mode_threads: typing.SupportsInt | typing.SupportsIndex = 2) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    @property
    def fast_mode(self) -> bool:
        """
        For large clouds: counter-based random draws and the cloud split over threads; results do not depend on the thread count but differ from the default mode's.
        """
    @fast_mode.setter
    def fast_mode(self, arg0: bool) -> None:
        ...
    @property
    def fast_mode_threads(self) -> int:
        """
        Threads sharing the cloud in fast mode, 1 to 64.
        """
    @fast_mode_threads.setter
    def fast_mode_threads(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def global_start(self) -> bool:
        """
        Draw the first cloud over the start zones, or the free area of the table map, instead of at the first odometry reading.
        """
    @global_start.setter
    def global_start(self, arg0: bool) -> None:
        ...
    @property
    def heading_aware_motion(self) -> bool:
        """
        Move each particle by the odometry increment turned into its own heading frame (default False: the increment is added in table axes).
        """
    @heading_aware_motion.setter
    def heading_aware_motion(self, arg0: bool) -> None:
        ...
    @property
    def kld_bin_heading_rad(self) -> float:
        """
        Histogram bin width in heading, rad.
        """
    @kld_bin_heading_rad.setter
    def kld_bin_heading_rad(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def kld_bin_size_m(self) -> float:
        """
        Histogram bin edge in x and y, m.
        """
    @kld_bin_size_m.setter
    def kld_bin_size_m(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def kld_epsilon(self) -> float:
        """
        Bound on the sampling error (Kullback-Leibler distance).
        """
    @kld_epsilon.setter
    def kld_epsilon(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def kld_max_particles(self) -> int:
        """
        Largest cloud of the adaptive size.
        """
    @kld_max_particles.setter
    def kld_max_particles(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def kld_min_particles(self) -> int:
        """
        Smallest cloud of the adaptive size (0 and 0: fixed particle_count).
        """
    @kld_min_particles.setter
    def kld_min_particles(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def kld_z(self) -> float:
        """
        Upper standard-normal quantile of 1 - delta (2.326: delta = 0.01).
        """
    @kld_z.setter
    def kld_z(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def observation_injection_ratio(self) -> float:
        ...
    @observation_injection_ratio.setter
    def observation_injection_ratio(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def particle_count(self) -> int:
        ...
    @particle_count.setter
    def particle_count(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def process_heading_noise_per_rad(self) -> float:
        ...
    @process_heading_noise_per_rad.setter
    def process_heading_noise_per_rad(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def process_heading_noise_rad(self) -> float:
        ...
    @process_heading_noise_rad.setter
    def process_heading_noise_rad(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def process_translation_noise_m(self) -> float:
        ...
    @process_translation_noise_m.setter
    def process_translation_noise_m(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def process_translation_noise_per_m(self) -> float:
        ...
    @process_translation_noise_per_m.setter
    def process_translation_noise_per_m(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def range_noise_cm(self) -> float:
        """
        Standard deviation of a range reading around the ray-cast range, cm.
        """
    @range_noise_cm.setter
    def range_noise_cm(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def range_random_share(self) -> float:
        """
        Share of range readings that are random (uniform over the sensor's range).
        """
    @range_random_share.setter
    def range_random_share(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def recovery_alpha_fast(self) -> float:
        """
        Rate of the short-term likelihood average.
        """
    @recovery_alpha_fast.setter
    def recovery_alpha_fast(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def recovery_alpha_slow(self) -> float:
        """
        Rate of the long-term likelihood average (0 < slow < fast <= 1; 0 and 0: no recovery).
        """
    @recovery_alpha_slow.setter
    def recovery_alpha_slow(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def resample_effective_sample_ratio(self) -> float:
        ...
    @resample_effective_sample_ratio.setter
    def resample_effective_sample_ratio(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def rng_seed(self) -> int:
        ...
    @rng_seed.setter
    def rng_seed(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def start_zones(self) -> list[LocalizationConfig.StartZone]:
        """
        Where global starts, relocalize() and recovery draw particles (a list of StartZone); empty: the free area of the whole table.
        """
    @start_zones.setter
    def start_zones(self, arg0: collections.abc.Sequence[LocalizationConfig.StartZone]) -> None:
        ...
    @property
    def tick_period_ms(self) -> int:
        """
        Background tick period in milliseconds (default 10 = 100 Hz).
        """
    @tick_period_ms.setter
    def tick_period_ms(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
class Localization:
    """
    Thread-safe particle-filter localization service.
    
    Owns a background thread that polls the supplied IOdometry at a fixed rate and propagates a particle cloud from the per-tick odometry delta. ``observe()`` injects sigma-weighted absolute pose observations for resync sites. The constructor calls ``start()``; the destructor calls ``stop()`` and joins the worker thread.
    """
    class Confidence:
        """
        How sure the service is, at one moment: the estimate, the cloud's weighted covariance, its effective sample size and the converged / lost verdicts.
        """
        def __init__(self) -> None:
            """
            An empty cloud's confidence; Localization.confidence() gives the real one.
            """
        def __repr__(self) -> str:
            ...
        @property
        def converged(self) -> bool:
            """
            Position spread sqrt(var_x + var_y) <= 0.05 m and heading spread <= 5 degrees.
            """
        @property
        def covariance(self) -> numpy.typing.NDArray[numpy.float64]:
            """
            Weighted covariance of (x, y, heading) over the cloud as a (3, 3) float64 array (m^2, m rad, rad^2); headings enter as their deviation from the circular mean, wrapped into [-pi, pi).
            """
        @property
        def effective_sample_size(self) -> float:
            """
            1 / sum of squared normalised weights: from 1 (one particle carries all) to the cloud size.
            """
        @property
        def estimate(self) -> kestrix.foundation.Pose:
            """
            The pose estimate (m, rad), as get_pose() gives it.
            """
        @property
        def lost(self) -> bool:
            """
            Position spread > 0.5 m, heading spread > 45 degrees, or recovery redrawing half the cloud or more.
            """
        @property
        def particle_count(self) -> int:
            """
            Particles in the cloud.
            """
        @property
        def recovery_share(self) -> float:
            """
            Share of the cloud the last observation redrew by recovery, max(0, 1 - w_fast / (0.6 w_slow)).
            """
    def __enter__(self) -> typing.Any:
        ...
    def __exit__(self, exc_type: typing.Any, exc_value: typing.Any, traceback: typing.Any) -> None:
        """
        Stop the service (joins the worker thread); exceptions propagate.
        """
    def __init__(self, odometry: kestrix.odometry.IOdometry, config: LocalizationConfig = ..., table_map: typing.Any = None, *, autostart: bool = True) -> None:
        """
        ``autostart=False`` builds the service without starting its worker: step it with ``tick()`` (simulated time), or call ``start()`` later.
        """
    def __repr__(self) -> str:
        ...
    def confidence(self) -> Localization.Confidence:
        """
        The estimate with the cloud's covariance, effective sample size and converged / lost verdicts. Thread-safe.
        """
    def get_pose(self) -> kestrix.foundation.Pose:
        """
        Snapshot of the current world pose. Thread-safe.
        """
    def observe(self, observation: Observation) -> None:
        """
        Apply a sigma-weighted pose observation. Infinite-sigma axes are left untouched.
        """
    def particles(self, max_count: typing.SupportsInt | typing.SupportsIndex | None = None) -> numpy.typing.NDArray[numpy.float64]:
        """
        Snapshot of the particle cloud as an (N, 4) float64 array: x (m), y (m), heading (rad), weight. Empty (0 rows) until the cloud is first seeded. Thread-safe. With max_count, at most that many rows: every ceil(N / max_count)-th particle from the first, weights as they are.
        """
    def relocalize(self, zone: str | None = None) -> None:
        """
        Forget where the robot is: redraw the cloud over the start zones (or the named one), or over the free area of the table map when there are none; for a program that knows the robot was moved. Raises ValueError for an unknown zone and RuntimeError when there is nowhere to draw from.
        """
    def start(self) -> None:
        """
        Idempotent. The constructor already calls this; tests may re-call.
        """
    def stop(self) -> None:
        """
        Idempotent. Joins the worker thread. The destructor also calls this.
        """
    def tick(self) -> None:
        """
        Run one iteration of the worker's loop on the calling thread: read the odometry (m, rad), then seed the cloud, re-reference after a reset or jump, or predict by the delta. A failed tick (a raising odometry, a non-finite reading, a cloud too large for memory) is counted and reported through sys.unraisablehook, as on the worker; the service keeps working. KeyboardInterrupt and SystemExit raised inside a Python odometry's get_pose propagate from tick() instead. Raises RuntimeError while the worker runs (two tick sources would interleave) and when called from inside a tick's own odometry read. Does nothing without an odometry.
        """
