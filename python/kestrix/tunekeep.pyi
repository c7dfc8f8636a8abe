"""
Python bindings for libtrq-tunekeep
"""
from __future__ import annotations
import typing
__all__: list[str] = ['CalibrationType', 'IR_SENSOR', 'get_readings', 'get_set_names', 'has_readings', 'store_readings']
class CalibrationType:
    """
    Sensor a calibration belongs to; CalibrationType(1) is the camera, other values the unknown section.
    
    Members:
    
      IR_SENSOR
    """
    IR_SENSOR: typing.ClassVar[CalibrationType]
    __members__: typing.ClassVar[dict[str, CalibrationType]]
    @typing.overload
    def __eq__(self, other: CalibrationType) -> bool:
        ...
    @typing.overload
    def __eq__(self, other: typing.SupportsInt | typing.SupportsIndex) -> bool:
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
    def __ne__(self, other: CalibrationType) -> bool:
        ...
    @typing.overload
    def __ne__(self, other: typing.SupportsInt | typing.SupportsIndex) -> bool:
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
def get_readings(type: CalibrationType, set_name: str = 'default') -> list[float]:
    """
    Get the values of the last reading from the File
    """
def get_set_names(type: CalibrationType) -> list[str]:
    """
    Returns the names of all calibration sets for a type
    """
def has_readings(type: CalibrationType, set_name: str = 'default') -> bool:
    """
    Checks if values are present for that reading
    """
def store_readings(type: CalibrationType, whiteThreshold: typing.SupportsFloat | typing.SupportsIndex, blackThreshold: typing.SupportsFloat | typing.SupportsIndex, set_name: str = 'default') -> None:
    """
    Stores the readings in the File
    """
IR_SENSOR: CalibrationType
