from kestrix import sim


def wall(x1, y1, x2, y2, width=0.0):
    return sim.MapSegment(sim.MapSegment.WALL, x1, y1, x2, y2, width)


def line(x1, y1, x2, y2, width=0.0):
    return sim.MapSegment(sim.MapSegment.LINE, x1, y1, x2, y2, width)
