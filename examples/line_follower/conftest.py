import sys
from pathlib import Path

# The robot program sits beside its tests. The kestrix repository runs pytest with
# --import-mode=importlib, which keeps test folders off sys.path; put this one there as
# pytest's default import mode would.
sys.path.insert(0, str(Path(__file__).resolve().parent))
