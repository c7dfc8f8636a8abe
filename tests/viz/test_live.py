"""The live server, watched by a WebSocket client speaking Foxglove's protocol (each session in a subprocess)."""

from __future__ import annotations

import base64
import json
import socket
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from kestrix.viz.channels import FOXGLOVE_TOPICS, OWN_TOPICS

pytest.importorskip("websockets")
foxglove_messages = pytest.importorskip("foxglove.messages")

SESSION = Path(__file__).parent / "live_session.py"
DT_NS = 10_000_000


def session(mode: str) -> dict:
    done = subprocess.run([sys.executable, str(SESSION), mode], capture_output=True, text=True, timeout=180)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


def decoder(channel: dict):
    from google.protobuf import descriptor_pb2, descriptor_pool, message_factory

    if channel["encoding"] == "json":
        return lambda payload: json.loads(payload)
    files = descriptor_pb2.FileDescriptorSet.FromString(base64.b64decode(channel["schema"]))
    pool = descriptor_pool.DescriptorPool()
    for file in files.file:
        pool.Add(file)
    message_class = message_factory.GetMessageClass(pool.FindMessageTypeByName(channel["schemaName"]))
    return message_class.FromString


@pytest.fixture(scope="module")
def watched():
    return session("watch")


def test_the_viewer_is_offered_every_channel_with_its_schema(watched):
    channels = {c["topic"]: c for c in watched["channels"]}
    assert set(channels) == set(FOXGLOVE_TOPICS) | set(OWN_TOPICS)
    for topic, type_name in FOXGLOVE_TOPICS.items():
        sdk_schema = getattr(foxglove_messages, type_name).get_schema()
        channel = channels[topic]
        assert (channel["encoding"], channel["schemaName"], channel["schemaEncoding"]) == (
            "protobuf", f"foxglove.{type_name}", "protobuf")
        assert base64.b64decode(channel["schema"]) == sdk_schema.data
    for topic, schema_name in OWN_TOPICS.items():
        assert (channels[topic]["encoding"], channels[topic]["schemaName"]) == ("json", schema_name)


def test_messages_decode_and_arrive_in_time_order(watched):
    channels = {c["topic"]: c for c in watched["channels"]}
    by_topic: dict[str, list] = {}
    for topic, log_time, payload in watched["received"]:
        by_topic.setdefault(topic, []).append((log_time, decoder(channels[topic])(base64.b64decode(payload))))
    assert {"/map", "/robot", "/tf", "/pose/estimate", "/kestrix/step", "/kestrix/observation",
            "/particles", "/path/truth"} <= set(by_topic)
    for topic, found in by_topic.items():
        times = [log_time for log_time, _ in found]
        assert times == sorted(times), topic
    steps = by_topic["/kestrix/step"]
    assert len(steps) >= 50
    assert all(log_time % DT_NS == 0 and 0 < log_time <= 200 * DT_NS for log_time, _ in steps)
    assert all(round(message["time_s"] * 1e9) == log_time for log_time, message in steps)
    assert len({log_time for log_time, _ in steps}) == len(steps)  # each streamed step once
    xs = [message["true_pose"]["x_m"] for _, message in steps]
    assert xs[-1] > xs[0] and 0.15 < xs[0] < 2.0  # metres, the robot driving along the table
    for log_time, transform in by_topic["/tf"]:
        assert transform.timestamp.seconds * 10**9 + transform.timestamp.nanos == log_time
    assert by_topic["/map"][0][1].entities[0].cubes[0].size.x == pytest.approx(2.0)


def test_the_run_is_paced_and_bound_to_this_computer(watched):
    assert watched["steps"] == 200
    assert watched["run_wall_s"] >= 0.9 * 2.0 / 4.0  # 2 s simulated at 4x real time
    assert watched["host"] == "127.0.0.1"


def test_a_viewer_that_leaves_does_not_stop_the_run():
    left = session("leave")
    assert len(left["received"]) == 20
    assert left["steps"] == 200 and not left["viewers_at_end"]


def test_a_slow_sender_drops_steps_and_never_stalls_the_run():
    slow = session("slow")
    assert slow["steps"] == 200 and slow["dropped"] > 0
    assert slow["streamed"] + slow["dropped"] <= 200 + 4
    # Had the run waited for the sender (20 ms per step), it would have taken at least 4 s.
    assert slow["run_wall_s"] < 0.5 * 200 * 0.02


def run_python(code: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120)


def test_a_port_in_use_is_named():
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        done = run_python(f"""
            from kestrix import sim
            from kestrix.viz import LiveServer
            try:
                LiveServer(sim.WorldMap(100.0, 100.0, []), port={port})
            except OSError as error:
                print(error)
        """)
    assert done.returncode == 0, done.stderr
    assert f"127.0.0.1:{port}" in done.stdout and "in use" in done.stdout


@pytest.mark.parametrize("options, words", [
    ("speedup=0", "speedup must be a positive"),
    ("speedup=float('nan')", "speedup must be a positive"),
    ("port=70000", "port must be from 0 to 65535"),
    ("max_rate_hz=float('inf')", "max_rate_hz must be a positive"),
])
def test_bad_server_options_are_refused(options, words):
    done = run_python(f"""
        from kestrix import sim
        from kestrix.viz import LiveServer
        try:
            LiveServer(sim.WorldMap(100.0, 100.0, []), **{{"port": 0, **dict({options})}})
        except ValueError as error:
            print(error)
    """)
    assert done.returncode == 0, done.stderr
    assert words in done.stdout


def test_the_demo_names_a_busy_live_port_without_a_traceback(tmp_path):
    import os

    with socket.socket() as taken:
        try:
            taken.bind(("127.0.0.1", 8765))
        except OSError:
            pytest.skip("port 8765 is taken by something else here")
        taken.listen()
        done = subprocess.run([sys.executable, "-m", "kestrix.demo", "--workdir", str(tmp_path), "--seconds", "1",
                               "--live"], capture_output=True, text=True, timeout=300,
                              env=dict(os.environ, MPLBACKEND="Agg"))
    assert done.returncode == 1
    assert "127.0.0.1:8765" in done.stderr and "in use" in done.stderr and "Traceback" not in done.stderr
