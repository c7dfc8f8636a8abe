"""kestrix: control library for small wheeled robots.

The native core ships as extension modules of this package: the stand-in sibling modules
``foundation``, ``odometry``, ``map``, ``kinematics`` and ``hal``, and the deliverables
``sim``, ``localization``, ``wheelsync`` and ``tunekeep``. Import them by name, for example
``from kestrix import sim``.
"""

__version__ = "0.1.0"
