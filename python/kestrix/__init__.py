"""kestrix: control library for small wheeled robots.

The native core ships as extension modules of this package: the stand-in sibling modules
``foundation``, ``odometry``, ``map``, ``kinematics`` and ``hal``, and the deliverables
``sim``, ``localization``, ``wheelsync`` and ``tunekeep``. Import them by name, for example
``from kestrix import sim``.
"""

__version__ = "0.1.0"

import os as _os

if _os.environ.get("KESTRIX_RECORD"):
    # Recording asked for from outside the program: every hal call of this process goes to that file.
    from kestrix.replay.recorder import start_from_environment as _start_recording

    _start_recording(_os.environ["KESTRIX_RECORD"])
