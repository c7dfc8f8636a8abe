import sys
from pathlib import Path

# The sweep program sits beside its tests; the repository runs pytest with --import-mode=importlib,
# which keeps test folders off sys.path.
sys.path.insert(0, str(Path(__file__).resolve().parent))
