#!/usr/bin/python3
"""A small KindrelService client: publishes a driver and a passenger, books a ride and reads it back.

Needs Debian's python3-grpcio and python3-grpc-tools. The message classes are compiled from the
service's own schema files at start, in a temporary folder removed once they are loaded, so nothing
generated is kept around.

    python3 docs/examples/grpc_client.py 127.0.0.1:50051
"""
import importlib
import pathlib
import sys
import tempfile
import time
import uuid

import grpc
from grpc_tools import protoc

SCHEMA_DIR = pathlib.Path(__file__).resolve().parents[2] / "src" / "servers" / "grpc" / "proto"


def load_stubs():
    with tempfile.TemporaryDirectory(prefix="kindrel-stubs-") as out:
        include = pathlib.Path(protoc.__file__).parent / "_proto"
        args = ["protoc", f"-I{SCHEMA_DIR}", f"-I{include}", f"--python_out={out}", f"--grpc_python_out={out}",
                "kindrel-api-types.proto", "kindrel-api.proto"]
        if protoc.main(args) != 0:
            sys.exit("cannot compile the schema files in " + str(SCHEMA_DIR))
        sys.path.insert(0, out)
        try:
            # protoc names the modules after the files, with "_" for "-"; once imported they no
            # longer need the folder.
            return tuple(importlib.import_module(name) for name in
                         ("kindrel_api_pb2", "kindrel_api_pb2_grpc", "kindrel_api_types_pb2"))
        finally:
            sys.path.remove(out)


def main():
    address = sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1:50051"
    api, api_grpc, types = load_stubs()
    stub = api_grpc.KindrelServiceStub(grpc.insecure_channel(address))

    driver_id, passenger_id, booking_id = (str(uuid.uuid4()) for _ in range(3))
    stub.SetDriverRegularAvailabilities(api.DriverRegularAvailabilities(
        driver_request=types.DriverRequest(
            driver_address=types.Feature(lat=45.19, long=5.72, address="Grenoble station"),
            driver_radius=15,
            driver=types.User(id=driver_id, alias="dana"),
            car=types.Car(model="Zoe", brand="Renault")),
        driver_availabilities=[types.RegularAvailabilitySlot(dayOfWeek=types.MON, startTime="7:00 AM",
                                                             endTime="11:00 AM")]), timeout=10)
    stub.SetPassengerTrip(api.PassengerTripRequest(passenger=types.User(id=passenger_id, alias="pia")), timeout=10)

    monday_9_30 = 1704101400  # Monday 1 January 2024, 09:30 UTC
    journeys = stub.DriverJourneys(api.DriverJourneysRequest(
        departure=types.Feature(lat=45.2, long=5.73), departure_date={"seconds": monday_9_30}), timeout=10)
    found = [j.user.alias for j in journeys.driver_journeys if j.user.id == driver_id]
    print("journeys found for our driver:", len(found))

    created = stub.CreateBookingKindrel(api.CreateBookingKindrelRequest(booking=types.BookingKindrelRequest(
        id=booking_id, passengerId=passenger_id, driverId=driver_id, status=types.WAITING_DRIVER_CONFIRMATION,
        departure_address=types.Feature(lat=45.19, long=5.72, address="Grenoble station"),
        destination_address=types.Feature(lat=45.19, long=5.77, address="Campus"),
        pickup_date={"seconds": monday_9_30})), timeout=30)
    print("booked:", created.booking.id, "distance km:", created.booking.distance)

    stub.UpdateBookingKindrel(api.UpdateBookingKindrelRequest(booking_id=booking_id, status=types.CONFIRMED),
                              timeout=10)
    got = stub.GetBookingKindrel(api.GetBookingKindrelRequest(booking_id=booking_id), timeout=10)
    print("status:", types.BookingKindrelStatus.Name(got.booking.status), "driver:", got.booking.driver.alias,
          "car:", got.booking.car.brand, got.booking.car.model)
    return 0 if found and got.booking.status == types.CONFIRMED else 1


if __name__ == "__main__":
    sys.exit(main())
