#!/usr/bin/python3
"""The README's tour through the REST API, as an outside operator's program would do it.

Publishes a driver and a passenger, searches the drivers who can take the passenger, books the ride,
reads the booking, confirms it and lists the driver's confirmed bookings. Python's standard library
only (urllib); fresh identifiers on every run, so it can be run again and again.

    python3 docs/examples/rest_client.py                      # the scripts/run defaults
    python3 docs/examples/rest_client.py --api http://127.0.0.1:8080 --key-file .data/demo-api-key \\
        --operator demo.operator
    KINDREL_API_KEY=... python3 docs/examples/rest_client.py   # the key from the environment
"""
import argparse
import json
import os
import sys
import urllib.error
import urllib.parse
import urllib.request
import uuid

MONDAY_NOON = 1704110400  # Monday 1 January 2024, 12:00 UTC; slots are read in the service's time zone
STATION = {"address": "Grenoble station", "lat": 45.1913, "lng": 5.7146}
CAMPUS = {"address": "Campus", "lat": 45.1934, "lng": 5.7681}


class Api:
    """Calls one REST door with one operator's key; every answer is decoded from JSON."""

    def __init__(self, base, key, operator):
        self.base = base.rstrip("/")
        self.key = key
        self.operator = operator

    def call(self, method, path, query=None, body=None, expect=(200, 201)):
        url = self.base + path
        if query is not None:  # routes without a body name the operator in the query
            url += "?" + urllib.parse.urlencode(dict(query, operator=self.operator))
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(url, data=data, method=method, headers={
            "Authorization": "Bearer " + self.key, "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=30) as answer:
                status, text = answer.status, answer.read().decode()
        except urllib.error.HTTPError as e:
            status, text = e.code, e.read().decode()
        if status not in expect:
            # Refusals carry their reason as a JSON string.
            sys.exit("%s %s answered %d: %s" % (method, path, status, text))
        return json.loads(text) if text else None


def read_key(args):
    if os.environ.get("KINDREL_API_KEY"):
        return os.environ["KINDREL_API_KEY"]
    try:
        with open(args.key_file) as f:
            return f.read().strip()
    except OSError as e:
        sys.exit("no API key: set KINDREL_API_KEY or give --key-file (%s)" % e)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--api", default="http://127.0.0.1:8080", help="the REST door (default %(default)s)")
    parser.add_argument("--key-file", default=".data/demo-api-key", help="file holding the API key")
    parser.add_argument("--operator", default="demo.operator", help="the operator that owns the key")
    args = parser.parse_args()
    api = Api(args.api, read_key(args), args.operator)
    driver_id, passenger_id, booking_id = (str(uuid.uuid4()) for _ in range(3))

    # A driver leaving from the station, taking passengers within 15 km, all day on Mondays.
    said = api.call("POST", "/driver_regular_availabilities", body={
        "address": STATION["address"], "latitude": STATION["lat"], "longitude": STATION["lng"], "radius": 15,
        "availabilities": [{"dayOfWeek": "MON", "startTime": "12:00 AM", "endTime": "11:59 PM"}],
        "user": {"id": driver_id, "operator": args.operator, "alias": "dana"},
        "car": {"model": "Zoe", "brand": "Renault"}})
    print("driver published:", said)
    said = api.call("POST", "/passenger", body={
        "user": {"id": passenger_id, "operator": args.operator, "alias": "pia"}, "preferences": {"music": True}})
    print("passenger published:", said)

    # One journey per matching slot of each driver whose radius reaches the campus.
    journeys = api.call("GET", "/driver_journeys", query={
        "departureLat": CAMPUS["lat"], "departureLng": CAMPUS["lng"], "departureDate": MONDAY_NOON})
    ours = [j for j in journeys if j["user"]["id"] == driver_id]
    print("journeys found: %d, for our driver: %d" % (len(journeys), len(ours)))
    if not ours:
        sys.exit("the search did not find our driver")

    created = api.call("POST", "/bookings", body={
        "id": booking_id, "passengerId": passenger_id, "driverId": driver_id,
        "status": "WAITING_DRIVER_CONFIRMATION", "operator": args.operator,
        "departure_address": CAMPUS["address"], "departure_address_lat": CAMPUS["lat"],
        "departure_address_long": CAMPUS["lng"],
        "destination_address": STATION["address"], "destination_address_lat": STATION["lat"],
        "destination_address_long": STATION["lng"], "pickup_date": MONDAY_NOON}, expect=(201,))
    print("booked: distance %d km, duration %d s, car %s %s" % (
        created["distance"], created["duration"], created["car"].get("brand"), created["car"].get("model")))

    # A single read does not look up the driver's car: "car" is {} here.
    got = api.call("GET", "/bookings/" + booking_id, query={})
    print("read back:", got["status"])
    said = api.call("PATCH", "/bookings/" + booking_id, query={"status": "CONFIRMED"})
    print("confirmed:", said)

    # A listing names its status: without one it answers [].
    listed = api.call("GET", "/bookings", query={"filterType": "driver", "status": "CONFIRMED", "Id": driver_id})
    print("confirmed bookings of our driver: %d, status %s" % (
        len(listed), ", ".join(b["status"] for b in listed)))
    return 0 if len(listed) == 1 and listed[0]["id"] == booking_id else 1


if __name__ == "__main__":
    sys.exit(main())
