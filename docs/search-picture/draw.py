#!/usr/bin/python3
"""How a journey search decides, drawn from a small example (Python's standard library only).

    draw.py ask --api http://127.0.0.1:8080 --key-file .data/demo-api-key --operator demo.operator
        publishes the drivers of example.json through the REST door and asks the example's search;
        writes the journeys of those drivers, as the service answered them, to answer.json. The
        service must run in the example's time zone (TZ=Europe/Paris scripts/run).
    draw.py draw
        draws search.svg from example.json and answer.json: the drivers' reach circles, the
        passenger's point, each driver's verdict and why, and beside it the service's answer. The
        verdicts are worked out here from the same rules as the service's, and must agree with the
        answer.
Both take --dir (default: this script's folder) and --out (default: answer.json / search.svg in it).
"""
import argparse
import datetime
import json
import math
import pathlib
import sys
import urllib.error
import urllib.parse
import urllib.request
import zoneinfo
from xml.sax.saxutils import escape

HERE = pathlib.Path(__file__).resolve().parent
EARTH_KM = 6371.0
WEEKDAYS = ["MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"]


def haversine(lat1, lng1, lat2, lng2):
    p1, p2 = math.radians(lat1), math.radians(lat2)
    h = math.sin((p2 - p1) / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(math.radians(lng2 - lng1) / 2) ** 2
    return 2 * EARTH_KM * math.asin(math.sqrt(h))


def minutes(text):
    """Minutes since midnight of a "3:04 PM" time."""
    clock, half = text.split(" ")
    hour, minute = (int(x) for x in clock.split(":"))
    return (hour % 12 + (12 if half == "PM" else 0)) * 60 + minute


def verdicts(example):
    """For each driver: the journeys it gives (one per matching slot) and the reasons, line by line."""
    zone = zoneinfo.ZoneInfo(example["time_zone"])
    search = example["search"]
    at = datetime.datetime.fromtimestamp(search["departureDate"], zone)
    at_minutes = at.hour * 60 + at.minute
    out = []
    for d in example["drivers"]:
        km = haversine(d["lat"], d["lng"], search["lat"], search["lng"])
        reaches = int(km) <= d["radius"]  # whole kilometres are compared
        reasons = ["%.1f km away, radius %d km: %s" % (km, d["radius"], "reaches" if reaches else "too far")]
        local_time = at.strftime("%-I:%M %p")
        local_day = at.strftime("%a %-d %b")

        def why(day_ok, ok):
            return "covers" if ok else ("not on %s" % local_day if not day_ok else "not at %s" % local_time)

        matching = 0
        for slot in d.get("regular", []):
            day_ok = slot["dayOfWeek"] == WEEKDAYS[at.weekday()]
            ok = day_ok and minutes(slot["startTime"]) <= at_minutes <= minutes(slot["endTime"])
            matching += ok
            reasons.append("%s %s-%s: %s" % (slot["dayOfWeek"], slot["startTime"], slot["endTime"], why(day_ok, ok)))
        for slot in d.get("punctual", []):
            day = datetime.datetime.fromtimestamp(slot["date"], zone).date()
            day_ok = day == at.date()
            ok = day_ok and minutes(slot["startTime"]) <= at_minutes <= minutes(slot["endTime"])
            matching += ok
            reasons.append("%s %s-%s: %s" % (day.strftime("%a %-d %b"), slot["startTime"], slot["endTime"],
                                            why(day_ok, ok)))
        out.append({"driver": d, "km": km, "journeys": matching if reaches else 0, "reasons": reasons})
    return out


# ---- ask: the example through the real service -------------------------------------------------

def ask(args, example):
    key = pathlib.Path(args.key_file).read_text().strip()

    def call(method, path, body=None, query=None):
        url = args.api.rstrip("/") + path + ("?" + urllib.parse.urlencode(query) if query else "")
        request = urllib.request.Request(url, data=None if body is None else json.dumps(body).encode(), method=method,
                                         headers={"Authorization": "Bearer " + key, "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=30) as answer:
                return json.loads(answer.read().decode())
        except urllib.error.HTTPError as e:
            sys.exit("%s %s answered %d: %s" % (method, path, e.code, e.read().decode()))

    for d in example["drivers"]:
        body = {"address": d["address"], "latitude": d["lat"], "longitude": d["lng"], "radius": d["radius"],
                "user": {"id": d["id"], "operator": args.operator, "alias": d["alias"]}, "car": d["car"]}
        if "regular" in d:
            call("POST", "/driver_regular_availabilities", dict(body, availabilities=d["regular"]))
        else:
            call("POST", "/driver_punctual_availabilities", dict(body, availabilities=d["punctual"]))
    search = example["search"]
    journeys = call("GET", "/driver_journeys", query={
        "departureLat": search["lat"], "departureLng": search["lng"], "departureDate": search["departureDate"],
        "operator": args.operator})
    ids = [d["id"] for d in example["drivers"]]
    # Other drivers of the same database may be found too; only the example's are kept, in its order.
    ours = sorted((j for j in journeys if j["user"]["id"] in ids),
                  key=lambda j: (ids.index(j["user"]["id"]), json.dumps(j, sort_keys=True)))
    out = pathlib.Path(args.out or pathlib.Path(args.dir) / "answer.json")
    out.write_text(json.dumps(ours, indent=1) + "\n")
    print("wrote %s: %d journeys" % (out, len(ours)))


# ---- draw: the picture ------------------------------------------------------------------------

WIDTH, HEIGHT = 1280, 760
# Where a label sits around its point: dx, dy, text anchor.
LABEL_PLACES = {"e": (9, 4, "start"), "w": (-9, 4, "end"), "n": (0, -10, "middle"), "s": (0, 19, "middle"),
                "ne": (7, -8, "start"), "nw": (-7, -8, "end"), "se": (7, 17, "start"), "sw": (-7, 17, "end")}
MAP = (20, 70, 560, 560)  # x, y, width, height of the map
FOUND, LEFT_OUT, PASSENGER = "#1b7f3b", "#9a9a9a", "#c0392b"


class Svg:
    def __init__(self):
        self.parts = []

    def add(self, text):
        self.parts.append(text)

    def text(self, x, y, s, size=14, weight="normal", fill="#222", anchor="start", family="sans-serif", halo=False):
        # Blanks are kept as written (the answer's indentation); a halo keeps a label readable over lines.
        extra = ' stroke="#ffffff" stroke-width="4" stroke-linejoin="round" paint-order="stroke"' if halo else ""
        self.add('<text x="%.1f" y="%.1f" font-size="%d" font-weight="%s" fill="%s" text-anchor="%s" '
                 'font-family="%s" xml:space="preserve"%s>%s</text>'
                 % (x, y, size, weight, fill, anchor, family, extra, escape(s)))

    def finish(self):
        return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n'
                % (WIDTH, HEIGHT, WIDTH, HEIGHT) + "\n".join(self.parts) + "\n</svg>\n")


def projection(example):
    """Kilometres east and north of the search point, scaled so every reach circle fits the map."""
    search = example["search"]
    lat0, lng0 = search["lat"], search["lng"]
    kx = math.pi / 180 * EARTH_KM * math.cos(math.radians(lat0))
    ky = math.pi / 180 * EARTH_KM

    def km(lat, lng):
        return (lng - lng0) * kx, (lat - lat0) * ky

    xs, ys = [0.0], [0.0]
    for d in example["drivers"]:
        x, y = km(d["lat"], d["lng"])
        xs += [x - d["radius"], x + d["radius"]]
        ys += [y - d["radius"], y + d["radius"]]
    span = max(max(xs) - min(xs), max(ys) - min(ys)) * 1.04
    cx, cy = (max(xs) + min(xs)) / 2, (max(ys) + min(ys)) / 2
    scale = MAP[2] / span

    def to_map(lat, lng):
        x, y = km(lat, lng)
        return MAP[0] + MAP[2] / 2 + (x - cx) * scale, MAP[1] + MAP[3] / 2 - (y - cy) * scale

    return to_map, scale


def tokens(value, last):
    """The compact JSON text of a value in pieces that a line may end after: members, array elements."""
    comma = "" if last else ","
    if isinstance(value, dict):
        items = list(value.items())
        out = ["{"]
        for i, (k, v) in enumerate(items):
            text = json.dumps(v, separators=(",", ":"), ensure_ascii=False)
            if isinstance(v, list) and len(text) > 60:
                out.append(json.dumps(k) + ":[")
                out += [json.dumps(e, separators=(",", ":"), ensure_ascii=False) + ("," if j + 1 < len(v) else "")
                        for j, e in enumerate(v)]
                out.append("]" + ("," if i + 1 < len(items) else ""))
            else:
                out.append(json.dumps(k) + ":" + text + ("," if i + 1 < len(items) else ""))
        out[-1] += "}" + comma
        return out
    return [json.dumps(value, separators=(",", ":"), ensure_ascii=False) + comma]


def answer_lines(answer, width):
    """The answer as the service wrote it (compact JSON), cut into lines between members."""
    lines = ["["]
    for i, journey in enumerate(answer):
        line = " "
        for token in tokens(journey, i + 1 == len(answer)):
            if len(line) + len(token) > width and line.strip():
                lines.append(line)
                line = "   "
            line += token
        lines.append(line)
    lines.append("]")
    return lines


def draw(args, example):
    answer = json.loads((pathlib.Path(args.dir) / "answer.json").read_text())
    judged = verdicts(example)
    expected = [v["driver"]["id"] for v in judged for _ in range(v["journeys"])]
    answered = [j["user"]["id"] for j in answer]
    if expected != answered:
        sys.exit("answer.json does not agree with the rules drawn here: %s against %s" % (answered, expected))

    search = example["search"]
    to_map, scale = projection(example)
    svg = Svg()
    svg.add('<rect width="100%" height="100%" fill="#ffffff"/>')
    svg.text(20, 34, "Which drivers does a journey search return?", 22, "bold")
    svg.text(20, 56, "Search from %s at %s, the service running in %s"
             % (search["address"], search["local"], example["time_zone"]), 14, fill="#444")

    # The map: reach circles, driver points, the passenger's point, a scale bar.
    svg.add('<rect x="%d" y="%d" width="%d" height="%d" fill="#f6f8fa" stroke="#d0d7de"/>' % MAP)
    sx, sy = to_map(search["lat"], search["lng"])
    labels = []
    for v in judged:
        d = v["driver"]
        x, y = to_map(d["lat"], d["lng"])
        color = FOUND if v["journeys"] else LEFT_OUT
        dash = "" if v["journeys"] else ' stroke-dasharray="6 4"'
        svg.add('<circle cx="%.1f" cy="%.1f" r="%.1f" fill="%s" fill-opacity="0.07" stroke="%s" stroke-width="2"%s/>'
                % (x, y, d["radius"] * scale, color, color, dash))
        svg.add('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="%s" stroke-width="1" stroke-dasharray="2 3"/>'
                % (x, y, sx, sy, color))
        svg.add('<circle cx="%.1f" cy="%.1f" r="5" fill="%s"/>' % (x, y, color))
        dx, dy, anchor = LABEL_PLACES[d.get("label", "ne")]
        labels.append((x + dx, y + dy, "%s (%s)" % (d["alias"], d["address"]), color, anchor))
    svg.add('<path d="M %.1f %.1f l 7 12 l -14 0 z" fill="%s" stroke="#fff" stroke-width="1"/>' % (sx, sy - 8, PASSENGER))
    dx, dy, anchor = LABEL_PLACES[search.get("label", "se")]
    labels.append((sx + dx, sy + dy, "passenger: %s" % search["address"], PASSENGER, anchor))
    for x, y, label, color, anchor in labels:  # over every circle and line
        svg.text(x, y, label, 13, "bold", color, anchor, halo=True)
    bar_km = 10
    bx, by = MAP[0] + 16, MAP[1] + MAP[3] - 18
    svg.add('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="#222" stroke-width="3"/>'
            % (bx, by, bx + bar_km * scale, by))
    svg.text(bx, by - 8, "%d km" % bar_km, 12)
    legend_y = MAP[1] + MAP[3] + 24
    svg.add('<circle cx="28" cy="%d" r="6" fill="%s"/>' % (legend_y - 4, FOUND))
    svg.text(40, legend_y, "found: the radius reaches the point and a slot covers the moment", 13)
    svg.add('<circle cx="28" cy="%d" r="6" fill="%s"/>' % (legend_y + 16, LEFT_OUT))
    svg.text(40, legend_y + 20, "left out (dashed circle): too far, or no slot covers the moment", 13)
    svg.text(20, legend_y + 44, "Radius: the great-circle distance in whole kilometres, up to the radius. Slots: day", 13)
    svg.text(20, legend_y + 62, "and times read in the service's local time zone, both ends included.", 13)
    svg.text(20, legend_y + 80, "A driver is listed once per slot that matches.", 13)

    # The verdicts, driver by driver.
    x0, y = 610, 92
    svg.text(x0, y, "Driver by driver", 16, "bold")
    y += 22
    for v in judged:
        d = v["driver"]
        color = FOUND if v["journeys"] else LEFT_OUT
        kind = "weekly slots" if "regular" in d else "dated slots"
        result = ("%d journe%s" % (v["journeys"], "y" if v["journeys"] == 1 else "ys")) if v["journeys"] else "left out"
        svg.text(x0, y, "%s: %s" % (d["alias"], result), 14, "bold", color)
        svg.text(x0 + 150, y, "(%s)" % kind, 12, fill="#666")
        y += 17
        for reason in v["reasons"]:
            svg.text(x0 + 14, y, reason, 12, fill="#333")
            y += 15
        y += 6

    # The service's answer for the same search.
    y += 6
    svg.text(x0, y, "The service's answer to the same search (one journey per matching slot):", 13, "bold")
    y += 16
    svg.text(x0, y, "GET /driver_journeys?departureLat=%s&departureLng=%s&departureDate=%d&operator=…"
             % (search["lat"], search["lng"], search["departureDate"]), 11, family="monospace", fill="#444")
    lines = answer_lines(answer, 104)
    y += 8
    svg.add('<rect x="%d" y="%d" width="%d" height="%d" fill="#f6f8fa" stroke="#d0d7de"/>'
            % (x0, y, WIDTH - x0 - 20, len(lines) * 12.5 + 10))
    y += 4
    for line in lines:
        y += 12.5
        svg.text(x0 + 6, y, line, 10, family="monospace", fill="#24292f")
    if y > HEIGHT - 4:
        sys.exit("the answer does not fit the picture (%d lines)" % len(lines))

    out = pathlib.Path(args.out or pathlib.Path(args.dir) / "search.svg")
    out.write_text(svg.finish())
    print("wrote %s" % out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("command", choices=["ask", "draw"])
    parser.add_argument("--dir", default=str(HERE), help="folder of example.json and answer.json")
    parser.add_argument("--out", help="file to write")
    parser.add_argument("--api", default="http://127.0.0.1:8080")
    parser.add_argument("--key-file", default=".data/demo-api-key")
    parser.add_argument("--operator", default="demo.operator")
    args = parser.parse_args()
    example = json.loads((pathlib.Path(args.dir) / "example.json").read_text())
    ask(args, example) if args.command == "ask" else draw(args, example)
    return 0


if __name__ == "__main__":
    sys.exit(main())
