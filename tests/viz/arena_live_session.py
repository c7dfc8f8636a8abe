"""The two-robot crossing of examples/crossing streamed live, watched by a WebSocket client speaking
Foxglove's protocol; prints what the client saw as JSON.

Run as a subprocess by test_arena_live.py (a hang or crash there must not take pytest down):
    python arena_live_session.py watch
(the argument is the mode that live_session.py, whose client this borrows, reads on import).
The follower is blind (it ignores its distance sensor), so it runs into the crossing robot and the
run has robot-robot contacts to stream; the follower has a localization service, the crosser none
but an odometry that measures with a scale error (so it has an odometry channel).
"""

from __future__ import annotations

import base64
import json
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "examples" / "crossing"))

from careful_follower import CarefulFollower, attach_front_distance_sensor, robot_config  # noqa: E402

from kestrix import sim, testing  # noqa: E402
from kestrix.testing.world import load_table  # noqa: E402
from kestrix.viz import serve  # noqa: E402

TABLE = Path(__file__).resolve().parents[2] / "examples" / "crossing" / "crossing.ftmap"
SECONDS = 6.0


def crossing_arena() -> sim.Arena:
    arena = sim.Arena(load_table(TABLE))
    testing.add_arena_robot(arena, "follower", robot_config(), start=(20.0, 75.0, 0.0))
    attach_front_distance_sensor(arena, "follower")
    testing.add_arena_robot(arena, "crosser", start=(150.0, 20.0, 1.5708))
    arena.set_imperfections("crosser", sim.Imperfections(odometry_scale_std=0.05), 5)
    return arena


def recorded_channels(path: Path) -> dict[str, str]:
    """Topic -> schema name of a short JSON recording of the two robots at ``path`` (such a file
    declares every channel, also those no message of a short run has)."""
    from mcap.reader import make_reader

    from kestrix.viz import ArenaRecorder, save

    arena = crossing_arena()
    service = testing.arena_localization(arena, "follower")
    recorder = ArenaRecorder(arena, localization={"follower": service})
    crosser = testing.Route([testing.Waypoint(150, 20, 25.0), testing.Waypoint(150, 130, 25.0)])
    run = testing.ArenaRunner(arena).run({"follower": CarefulFollower(), "crosser": crosser}, 0.5,
                                         localization={"follower": service}, callbacks=[recorder])
    with open(save(recorder.recording(run), path, encoding="json"), "rb") as stream:
        summary = make_reader(stream).get_summary()
    return {c.topic: summary.schemas[c.schema_id].name for c in summary.channels.values()}


def main() -> None:
    from live_session import watch

    arena = crossing_arena()
    service = testing.arena_localization(arena, "follower")
    server = serve(arena, localization={"follower": service}, port=0, speedup=8.0, max_rate_hz=1000.0,
                   particles_every=25, queue_size=4096)
    client = watch(server, leave_after=None)
    time.sleep(0.5)  # every channel's subscription arrives before the run starts
    crosser = testing.Route([testing.Waypoint(150, 20, 25.0, wait_s=0.9), testing.Waypoint(150, 130, 25.0)])
    run = testing.ArenaRunner(arena).run({"follower": CarefulFollower(careful=False), "crosser": crosser}, SECONDS,
                                         localization={"follower": service}, callbacks=[server])
    server.close()
    client.closed.wait(20)
    print(json.dumps({
        "steps": run.steps, "streamed": server.streamed, "dropped": server.dropped, "skipped": server.skipped,
        "contact_rows": [row for row in range(run.steps + 1) if (run.robot_contact[row] != -1).any()],
        "true_pose": run.true_pose.tolist(), "names": list(run.names),
        "channels": list(client.channels.values()),
        "received": [(topic, log_time, base64.b64encode(payload).decode()) for topic, log_time, payload in client.received],
    }))


if __name__ == "__main__":
    main()
