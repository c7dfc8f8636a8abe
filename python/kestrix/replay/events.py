"""Hardware calls as recorded: the fixed 40-byte record of every hal call, and their meaning.

Each record holds the monotonic time since the recording started (ns), the call's place among
all recorded calls (a gap is a dropped call), what the call was, its port and up to six values
in single precision, in the units below.
"""

from __future__ import annotations

import enum
import math
from typing import Any

import numpy as np

EVENT_DTYPE = np.dtype([("time_ns", "<i8"), ("sequence", "<u4"), ("call", "u1"), ("port", "u1"),
                        ("reserved", "<u2"), ("values", "<f4", (6,))])
"""One record, byte for byte as the native recorder writes it."""
assert EVENT_DTYPE.itemsize == 40


class Call(enum.IntEnum):
    """What a recorded call was; inputs (below 16) came from the robot, outputs went to it."""

    ANALOG_READ = 1
    GYRO_Z = 2
    ODOMETRY_READ = 3
    IMU_HEADING = 4
    IMU_READY = 5
    RESET_CONFIRMATION = 6
    CALIBRATION_READ = 7
    CALIBRATION_PRESENT = 8
    MOTOR_WRITE = 16
    KINEMATICS_ROW = 17
    RESET_REQUEST = 18
    FINISH_RESET = 19
    OBSERVATION = 20
    OBSERVATION_SIGMA = 21
    OBSERVATION_SURFACE = 22
    OBSERVATION_RANGE = 23

    @property
    def is_input(self) -> bool:
        return self.value < 16


# Per call: how the program spelled it, the plot topic (a {port} is filled in) and the names of
# its values with their units.
_CALLS: dict[Call, tuple[str, str, tuple[str, ...]]] = {
    Call.ANALOG_READ: ("hal.read_analog({port})", "/hal/analog/{port}", ("value",)),
    Call.GYRO_Z: ("hal.gyro_z()", "/hal/gyro_z", ("yaw_rate_rad_s",)),
    Call.ODOMETRY_READ: ("OdometryBridge.read_odometry()", "/hal/odometry",
                         ("x_m", "y_m", "heading_rad", "yaw_rate_rad_s")),
    Call.IMU_HEADING: ("IMU.get_heading()", "/hal/imu/heading", ("heading_rad",)),
    Call.IMU_READY: ("IMU.wait_for_ready()", "/hal/imu/ready", ("ready", "timeout_ms")),
    Call.RESET_CONFIRMATION: ("OdometryBridge.wait_for_reset_confirmation()", "/hal/odometry/reset_confirmation",
                              ("confirmed", "timeout_ms")),
    Call.CALIBRATION_READ: ("tunekeep.get_readings(type {port})", "/tunekeep/readings/{port}",
                            ("count", "white", "black")),
    Call.CALIBRATION_PRESENT: ("tunekeep.has_readings(type {port})", "/tunekeep/present/{port}", ("present",)),
    Call.MOTOR_WRITE: ("Motor({port}).set_speed()", "/hal/motor/{port}", ("percent", "direction", "duty")),
    Call.KINEMATICS_ROW: ("OdometryBridge.send_kinematics_matrix() row {port}", "/hal/kinematics/{port}",
                          ("wheel0", "wheel1", "wheel2", "wheel3")),
    Call.RESET_REQUEST: ("OdometryBridge.request_odometry_reset()", "/hal/odometry/reset_request", ()),
    Call.FINISH_RESET: ("OdometryBridge.finish_reset()", "/hal/odometry/finish_reset", ()),
    Call.OBSERVATION: ("Localization.observe()", "/localization/observation", ("x_m", "y_m", "heading_rad", "z_m")),
    Call.OBSERVATION_SIGMA: ("Localization.observe() sigma", "/localization/observation/sigma",
                             ("x_m", "y_m", "heading_rad")),
    Call.OBSERVATION_SURFACE: ("Localization.observe() surface measurement {port}",
                               "/localization/observation/surface/{port}",
                               ("kind", "forward_cm", "strafe_cm", "detected", "sigma_cm")),
    Call.OBSERVATION_RANGE: ("Localization.observe() range measurement {port}", "/localization/observation/range/{port}",
                             ("forward_cm", "strafe_cm", "mount_angle_rad", "range_cm", "max_range_cm")),
}
DOUBLES = {Call.OBSERVATION_SIGMA}
"""Calls whose six single-precision slots hold three doubles instead."""
FOUR_SINGLES_AND_A_DOUBLE = {Call.OBSERVATION_SURFACE}
"""Calls whose first four slots are singles and whose last two hold one double (a surface measurement's sigma_cm)."""


def plain_singles(call: int) -> bool:
    """True when a known call's values are all single-precision numbers."""
    return known_call(call) and Call(call) not in DOUBLES and Call(call) not in FOUR_SINGLES_AND_A_DOUBLE


def known_call(code: int) -> bool:
    return code in Call._value2member_map_


def call_name(call: int, port: int) -> str:
    """The call as the program made it, for example ``hal.read_analog(2)``."""
    return _CALLS[Call(call)][0].format(port=port)


def topic(call: int, port: int) -> str:
    """The channel on which a call's values are plotted."""
    return _CALLS[Call(call)][1].format(port=port)


def value_names(call: int) -> tuple[str, ...]:
    return _CALLS[Call(call)][2]


def json_number(value: float) -> float | str:
    """A number as JSON takes it: NaN and the infinities as the texts "nan", "inf", "-inf"."""
    return value if math.isfinite(value) else str(value)


def _plain(value: float) -> float | int | str:
    if not math.isfinite(value):
        return str(value)  # JSON has no NaN or infinities
    if float(value).is_integer() and abs(value) < 2**24:
        return int(value)
    return float(str(np.float32(value)))  # the shortest decimal that reads back as the same single


def numbers(call: int, values: np.ndarray) -> list[float]:
    """A record's six values as the numbers the call carries (three doubles for some)."""
    values = np.asarray(values, dtype="<f4")
    if Call(call) in DOUBLES:
        return values.view("<f8").tolist()  # type: ignore[no-any-return]
    if Call(call) in FOUR_SINGLES_AND_A_DOUBLE:
        return values[:4].tolist() + values[4:].view("<f8").tolist()  # type: ignore[no-any-return]
    return values.tolist()  # type: ignore[no-any-return]


def named_values(call: int, values: np.ndarray) -> dict[str, float | int | str]:
    """The values of a record by name (only those the call carries); doubles as they are, singles as
    the shortest decimal that reads back as the same single."""
    singles = len(value_names(call)) if plain_singles(call) else 4 if Call(call) in FOUR_SINGLES_AND_A_DOUBLE else 0
    return {name: (_plain(v) if index < singles else json_number(v))
            for index, (name, v) in enumerate(zip(value_names(call), numbers(call, values)))}


def describe(record: np.void | None) -> str:
    """One record as a person reads it: ``hal.read_analog(2) -> value=488``."""
    if record is None:
        return "nothing (the recording ends here)"
    call, port = int(record["call"]), int(record["port"])
    values = named_values(call, record["values"])
    arrow = " -> " if Call(call).is_input else " with "
    shown = ", ".join(f"{name}={value}" for name, value in values.items())
    return call_name(call, port) + (arrow + shown if shown else "")


def records_of(data: bytes) -> np.ndarray:
    """Bytes of whole records as a read-only structured array."""
    return np.frombuffer(data, dtype=EVENT_DTYPE)
