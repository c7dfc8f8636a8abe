"""Reading back the MCAP files the viz tests write, as a Foxglove user's reader sees them."""

from __future__ import annotations

from pathlib import Path
from typing import Any

from mcap.reader import make_reader


def read_channels(path: str | Path, *, log_time_order: bool = False) -> tuple[dict[str, tuple[Any, Any]], dict[str, list]]:
    """(topic → (schema, channel), topic → its messages): in file order unless ``log_time_order``;
    the schema is None for a channel without one."""
    with open(path, "rb") as stream:
        reader = make_reader(stream)
        summary = reader.get_summary()
        channels = {c.topic: (summary.schemas.get(c.schema_id), c) for c in summary.channels.values()}
        messages: dict[str, list] = {topic: [] for topic in channels}
        for _, channel, message in reader.iter_messages(log_time_order=log_time_order):
            messages[channel.topic].append(message)
    return channels, messages


def read_schemas_and_payloads(path: str | Path) -> tuple[dict[str, Any], dict[str, list[bytes]]]:
    """(topic → schema, topic → its message payloads in log-time order)."""
    channels, messages = read_channels(path, log_time_order=True)
    return ({topic: schema for topic, (schema, _) in channels.items()},
            {topic: [message.data for message in found] for topic, found in messages.items()})
