"""Prints a loopback TCP port that is free now and lies below the kernel's range of ports for
port-0 binds (net.ipv4.ip_local_port_range), so that no program binding port 0 is given it later.
For an address that must be fixed before the program that listens on it starts (one baked into
a build). A second caller may draw the same port: callers that use it at the same time must
also share a lock (the package test does)."""
import random
import socket
import sys

LOWEST = 20000  # above the well-known and most fixed-port services' numbers


def main():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            ephemeral_low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        ephemeral_low = 32768
    highest = max(LOWEST + 1000, ephemeral_low) - 1
    candidates = random.sample(range(LOWEST, highest + 1), 200)
    for port in candidates:
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        return port
    return None


if __name__ == "__main__":
    port = main()
    if port is None:
        sys.exit("no free loopback port below the ephemeral range")
    print(port)
