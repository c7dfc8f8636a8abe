import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest



REPORT = "import sys\ndef report(*values, **options):\n    print(*values, **options, file=sys.stderr)\n"


class FreshProcess:
    """Runs a Python snippet in its own interpreter with its own working directory.

    The console sink writes records to standard output, so the snippet hands its results
    back through `report(...)`, which prints to standard error.
    """

    def __init__(self, directory: Path):
        self.directory = directory

    def run(self, code: str, timeout: float = 60) -> subprocess.CompletedProcess:
        result = subprocess.run(
            [sys.executable, "-c", REPORT + textwrap.dedent(code)],
            cwd=self.directory,
            env=dict(os.environ),
            capture_output=True,
            text=True,
            timeout=timeout,
        )
        assert result.returncode == 0, result.stderr
        return result

    @property
    def log_file(self) -> Path:
        return self.directory / ".kestrix" / "logs" / "libtrq.log"

    def log_lines(self) -> list[str]:
        return self.log_file.read_text().splitlines()


@pytest.fixture
def fresh_process(tmp_path):
    return FreshProcess(tmp_path)
