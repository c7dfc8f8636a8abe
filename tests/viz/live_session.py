"""A live run watched by a WebSocket client speaking Foxglove's protocol; prints what the client saw as JSON.

Run as a subprocess by test_live.py (a hang or crash there must not take pytest down):
    python live_session.py MODE
MODE: "watch" (subscribe to everything, stay to the end), "leave" (disconnect after a few
messages), "slow" (a sender slowed down on purpose, to show that steps are dropped, not queued).
"""

from __future__ import annotations

import asyncio
import base64
import json
import math
import struct
import sys
import threading
import time

from websockets.asyncio.client import connect

from kestrix import localization, sim, testing
from kestrix.viz import LINE_SENSOR, SensorSpec, server as live

MODE = sys.argv[1]
SUBPROTOCOL = "foxglove.sdk.v1"  # what foxglove-sdk 0.30 serves (the successor of "foxglove.websocket.v1")
TABLE = sim.WorldMap(200.0, 100.0, [sim.MapSegment(sim.MapSegment.LINE, 10.0, 30.0, 190.0, 30.0, 1.8)])
SENSORS = [SensorSpec(0, LINE_SENSOR, 8.0, 1.6, name="left"), SensorSpec(1, LINE_SENSOR, 8.0, -1.6, name="right")]


def drive():
    sim.mock.set_motor_command(0, 60)
    sim.mock.set_motor_command(1, 50)


class Client:
    """Subscribes to every advertised channel and keeps (topic, log time, payload) of what arrives."""

    def __init__(self, address: str, leave_after: int | None):
        self.address, self.leave_after = address, leave_after
        self.channels: dict[int, dict] = {}
        self.received: list[tuple[str, int, bytes]] = []
        self.subscribed = threading.Event()
        self.closed = threading.Event()

    async def session(self) -> None:
        async with connect(self.address, subprotocols=[SUBPROTOCOL], max_size=None) as socket:
            subscriptions: dict[int, str] = {}
            async for frame in socket:
                if isinstance(frame, str):
                    message = json.loads(frame)
                    if message["op"] == "advertise":
                        fresh = [c for c in message["channels"] if c["id"] not in self.channels]
                        for channel in fresh:
                            self.channels[channel["id"]] = channel
                            subscriptions[len(subscriptions) + 1] = channel["topic"]
                        await socket.send(json.dumps({"op": "subscribe", "subscriptions": [
                            {"id": sid, "channelId": c["id"]} for sid, c in zip(
                                range(len(subscriptions) - len(fresh) + 1, len(subscriptions) + 1), fresh)]}))
                        self.subscribed.set()
                    continue
                opcode, subscription, log_time = struct.unpack_from("<BIQ", frame)
                assert opcode == 1, opcode
                self.received.append((subscriptions[subscription], log_time, bytes(frame[13:])))
                if self.leave_after is not None and len(self.received) >= self.leave_after:
                    return

    def run(self) -> None:
        try:
            asyncio.run(self.session())
        except Exception as error:  # the server going away ends the session
            self.error = repr(error)
        finally:
            self.closed.set()


def watch(server: live.LiveServer, leave_after: int | None) -> Client:
    """A client subscribed to every channel of ``server``, once the server has seen it subscribe."""
    client = Client(server.address, leave_after)
    threading.Thread(target=client.run, daemon=True).start()
    assert client.subscribed.wait(20), "the client was never offered the channels"
    deadline = time.monotonic() + 20
    while not server.viewers:
        assert time.monotonic() < deadline, "the subscription never reached the server"
        time.sleep(0.01)
    return client


def main() -> None:
    sim.mock.configure(sim.RobotConfig(), sim.SimMotorMap(), TABLE, sim.Pose2D(20.0, 28.4, 0.0))
    for sensor in SENSORS:
        sensor.attach()
    world = testing.MockWorld(TABLE, sim.RobotConfig(), sim.SimMotorMap(), sim.Pose2D(20.0, 28.4, 0.0))
    service = testing.mock_localization(world)
    options = dict(port=0, speedup=math.inf if MODE == "slow" else 4.0, max_rate_hz=1000.0)
    if MODE == "slow":
        real = live.RunMessages

        class Slow(real):
            def step(self, i, log_time):
                time.sleep(0.02)
                return super().step(i, log_time)

        live.RunMessages = Slow
        options.update(queue_size=4)
    server = live.LiveServer(TABLE, sim.RobotConfig(), SENSORS, service, **options)
    client = watch(server, leave_after=20 if MODE == "leave" else None)
    fix = localization.Observation(service.get_pose(), (0.01, 0.01, math.inf))
    began = time.monotonic()
    result = testing.LockstepRunner(0.01).run(
        drive, 2.0, localization=service,
        callbacks=[testing.every(50, lambda step, time_s: server.observe(fix, time_s)), server])
    run_wall_s = time.monotonic() - began
    viewers_at_end = server.viewers
    server.close()
    client.closed.wait(20)
    print(json.dumps({
        "steps": result.steps, "run_wall_s": run_wall_s, "streamed": server.streamed, "dropped": server.dropped,
        "viewers_at_end": viewers_at_end, "host": server.host,
        "channels": list(client.channels.values()),
        "received": [(topic, log_time, base64.b64encode(payload).decode()) for topic, log_time, payload in client.received],
    }))


if __name__ == "__main__":
    main()
