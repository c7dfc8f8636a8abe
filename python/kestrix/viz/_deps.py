"""Optional packages of the ``viz`` extra: imported on first use, with a clear word when missing."""

from __future__ import annotations

import importlib
from types import ModuleType

INSTALL_HINT = "pip install 'kestrix[viz]'"


class MissingExtraError(ImportError):
    """An optional package of kestrix's ``viz`` extra is not installed."""


def require(module: str, purpose: str, distribution: str | None = None) -> ModuleType:
    """Imports ``module`` or raises MissingExtraError naming the package and the extra to install."""
    try:
        return importlib.import_module(module)
    except ImportError as error:
        name = distribution or module.split(".")[0]
        raise MissingExtraError(f"{purpose} needs the Python package '{name}', which is not installed; "
                                f"install kestrix's viz extra: {INSTALL_HINT}") from error
