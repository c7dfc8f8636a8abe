import sys
from pathlib import Path

# The shared worlds of these tests sit beside them; the repository runs pytest with
# --import-mode=importlib, which keeps test folders off sys.path.
sys.path.insert(0, str(Path(__file__).resolve().parent))
