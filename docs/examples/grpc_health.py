#!/usr/bin/python3
"""Asks the service's gRPC health service whether it serves, as a load balancer or a probe would.

Needs Debian's python3-grpcio and python3-grpc-tools (installed by scripts/run). Debian's grpcio
has no health stubs, so the few messages of the standard health protocol are compiled at start from
the schema below, in a temporary folder that is removed at once.

    python3 docs/examples/grpc_health.py 127.0.0.1:50051                  # the whole server
    python3 docs/examples/grpc_health.py 127.0.0.1:50051 KindrelService   # one service

Prints SERVING or NOT_SERVING (the latter while the service drains or its database is unreachable)
and exits 0 only for SERVING.
"""
import importlib
import pathlib
import sys
import tempfile

import grpc
from grpc_tools import protoc

# The part of the standard health checking protocol that a check needs.
HEALTH_PROTO = """
syntax = "proto3";
package grpc.health.v1;
message HealthCheckRequest { string service = 1; }
message HealthCheckResponse {
  enum ServingStatus { UNKNOWN = 0; SERVING = 1; NOT_SERVING = 2; SERVICE_UNKNOWN = 3; }
  ServingStatus status = 1;
}
service Health { rpc Check(HealthCheckRequest) returns (HealthCheckResponse); }
"""


def load_stubs():
    with tempfile.TemporaryDirectory(prefix="kindrel-health-") as out:
        (pathlib.Path(out) / "health.proto").write_text(HEALTH_PROTO)
        if protoc.main(["protoc", f"-I{out}", f"--python_out={out}", f"--grpc_python_out={out}", "health.proto"]) != 0:
            sys.exit("cannot compile the health schema")
        sys.path.insert(0, out)
        try:
            return importlib.import_module("health_pb2"), importlib.import_module("health_pb2_grpc")
        finally:
            sys.path.remove(out)


def main():
    address = sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1:50051"
    service = sys.argv[2] if len(sys.argv) > 2 else ""
    health, health_grpc = load_stubs()
    with grpc.insecure_channel(address) as channel:
        try:
            answer = health_grpc.HealthStub(channel).Check(health.HealthCheckRequest(service=service), timeout=10)
        except grpc.RpcError as e:
            print("no answer:", e.code().name, e.details())
            return 2
    status = health.HealthCheckResponse.ServingStatus.Name(answer.status)
    print(status)
    return 0 if answer.status == health.HealthCheckResponse.SERVING else 1


if __name__ == "__main__":
    sys.exit(main())
