"""Every deliverable that links the logging facility keeps its own copy of its state."""
import importlib.util

import pytest

WARN = 3


def test_deliverables_share_the_file_but_nothing_else(fresh_process):
    if importlib.util.find_spec("kestrix.tunekeep") is None:
        pytest.skip("kestrix.tunekeep is not built")
    result = fresh_process.run(
        f"""
        import os, time
        from kestrix import _log_probe, _log_probe_twin, hal, kinematics, tunekeep, wheelsync

        def thread_count():
            return len(os.listdir('/proc/self/task'))

        class SilentBridge(hal.OdometryBridge):
            def read_odometry(self): return hal.OdometrySnapshot()
            def finish_reset(self): pass
            def wait_for_reset_confirmation(self, timeout_ms): return False
            def send_kinematics_matrix(self, vx, vy, wz): pass
            def request_odometry_reset(self): pass

        before = thread_count()
        wheelsync.Stm32Odometry(hal.MockIMU(), kinematics.DifferentialKinematics(0.03, 0.15), SilentBridge()).reset()
        tunekeep.store_readings(tunekeep.CalibrationType.IR_SENSOR, 700.0, 200.0, 'table')
        tunekeep.get_readings(tunekeep.CalibrationType.IR_SENSOR, 'table')
        _log_probe.log({WARN}, 'probe.cpp', 'from the probe')
        _log_probe_twin.log({WARN}, 'twin.cpp', 'from the twin')
        report(thread_count() - before)
        deadline = time.monotonic() + 5
        while '| t.CalibrationStore' not in open('.kestrix/logs/libtrq.log').read() and time.monotonic() < deadline:
            time.sleep(0.05)
        """
    )
    assert result.stderr.strip() == "4"  # one periodic flusher per copy
    assert "already exists" not in result.stdout
    text = fresh_process.log_file.read_text()
    assert text.count("Logging to directory: ") == 4
    assert "| o.stm32_odometry.cpp" in text and "timed out waiting for STM32 reset confirmation" in text
    assert "from the probe" in text and "from the twin" in text
    assert "| t.CalibrationStore.cpp" in text  # flushed by the tunekeep copy's own flusher
