import pytest


@pytest.fixture(autouse=True)
def _log_outside_the_checkout(tmp_path, monkeypatch):
    """Resets log warnings; should this process's logging be set up here, it lands in a scratch directory."""
    monkeypatch.chdir(tmp_path)
