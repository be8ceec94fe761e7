"""Opens N keep-alive connections to the REST front door, sends one request on each, reads its
answer and then holds every connection open and idle until stdin closes.
   idle_connections.py HOST PORT N PATH KEY"""
import socket
import sys

host, port, count, path, key = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
request = (f"GET {path} HTTP/1.1\r\nHost: {host}\r\nAuthorization: Bearer {key}\r\n"
           "Connection: keep-alive\r\n\r\n").encode()
held, answered = [], 0
for _ in range(count):
    s = socket.create_connection((host, port), timeout=30)
    s.sendall(request)
    if s.recv(65536):
        answered += 1
    held.append(s)
print(f"open={len(held)} answered={answered}", flush=True)
sys.stdin.read()
for s in held:
    s.close()
