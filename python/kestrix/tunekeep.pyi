"""Python bindings for libtrq-tunekeep"""

from typing import SupportsFloat, SupportsIndex

class CalibrationType:
    """Sensor a calibration belongs to; CalibrationType(1) is the camera, other values the unknown section.

    Members:

      IR_SENSOR"""

    IR_SENSOR: CalibrationType
    __members__: dict[str, CalibrationType]
    def __init__(self, value: SupportsIndex) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __index__(self) -> int: ...
    def __int__(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

IR_SENSOR: CalibrationType

def store_readings(
    type: CalibrationType,
    whiteThreshold: SupportsFloat | SupportsIndex,
    blackThreshold: SupportsFloat | SupportsIndex,
    set_name: str | bytes | bytearray = "default",
) -> None:
    """Stores the readings in the File"""

def get_readings(type: CalibrationType, set_name: str | bytes | bytearray = "default") -> list[float]:
    """Get the values of the last reading from the File"""

def has_readings(type: CalibrationType, set_name: str | bytes | bytearray = "default") -> bool:
    """Checks if values are present for that reading"""

def get_set_names(type: CalibrationType) -> list[str]:
    """Returns the names of all calibration sets for a type"""
