"""Same inputs and seeds, same bits: a lockstep run hashed in separate processes."""
import subprocess
import sys
from pathlib import Path

SCENARIO = Path(__file__).with_name("lockstep_scenario.py")


def digest_in_a_new_process(noise_seed):
    result = subprocess.run([sys.executable, str(SCENARIO), str(noise_seed)], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    digest, driven_cm, mean_error_cm = result.stdout.split()
    # A run worth hashing: the robot followed the tape and the estimate followed the robot.
    assert float(driven_cm) > 40.0 and float(mean_error_cm) < 5.0, result.stdout
    return digest


def test_two_processes_give_bit_identical_runs():
    first, second = digest_in_a_new_process(7), digest_in_a_new_process(7)
    assert len(first) == 64
    assert first == second
    # The digest does see the run: other fix noise, other bits.
    assert digest_in_a_new_process(8) != first
