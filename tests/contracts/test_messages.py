"""Error messages of the stand-in modules name the bad value exactly."""

import ctypes
import struct

import pytest

from kestrix import hal, kinematics


@pytest.mark.parametrize(
    ("make", "expected"),
    [
        (lambda: kinematics.DifferentialKinematics(-1e-9, 0.15), "wheel_radius_m must be a positive number, got -1e-09"),
        (lambda: kinematics.DifferentialKinematics(0.03, 0.0), "track_width_m must be a positive number, got 0"),
        (lambda: kinematics.MecanumKinematics(0.03, 0.15, -0.25), "wheelbase_m must be a positive number, got -0.25"),
        (lambda: kinematics.MecanumKinematics(0.03, float("nan"), 0.15), "track_width_m must be a positive number, got nan"),
    ],
)
def test_kinematics_rejection_prints_the_value_exactly(make, expected):
    with pytest.raises(ValueError, match=expected.replace("(", r"\(")) as caught:
        make()
    assert "0.000000" not in str(caught.value)


def test_mock_platform_version_mismatch_names_both_versions():
    table = ctypes.create_string_buffer(64)
    struct.pack_into("=I", table, 0, 99)
    name = ctypes.c_char_p(b"kestrix.MockPlatformPort")
    new_capsule = ctypes.pythonapi.PyCapsule_New
    new_capsule.restype = ctypes.py_object
    new_capsule.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    capsule = new_capsule(ctypes.addressof(table), name, None)
    with pytest.raises(RuntimeError, match="version mismatch: kestrix.hal expects 1, kestrix.sim offers 99"):
        hal._attach_mock_platform(capsule)
