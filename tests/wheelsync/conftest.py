import pytest


@pytest.fixture(autouse=True)
def _log_outside_the_checkout(tmp_path, monkeypatch):
    """Should this process's logging be set up during a test, its directory lands in a scratch directory."""
    monkeypatch.chdir(tmp_path)
