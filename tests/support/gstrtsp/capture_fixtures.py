#!/usr/bin/python3
"""Records the RTSP fixtures in tests/fixtures/rtsp from the GStreamer test server.

Usage: /usr/bin/python3 capture_fixtures.py <zt_gstrtsp_server executable> <output folder>

Talks plain RTSP over a raw socket on 127.0.0.1, so what is stored is exactly
what the server sent.
"""
import os
import re
import socket
import subprocess
import sys
import time

MAX_CAPTURE = 290 * 1024


def start_server(exe, *args):
    proc = subprocess.Popen([exe, "--port", "0", *args], stdout=subprocess.PIPE)
    line = proc.stdout.readline().decode()
    m = re.match(r"READY (\d+)", line)
    if not m:
        proc.kill()
        raise RuntimeError("server did not start: " + line)
    return proc, int(m.group(1))


class Conn:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buf = b""
        self.cseq = 0

    def send(self, method, url, headers=()):
        self.cseq += 1
        lines = [f"{method} {url} RTSP/1.0", f"CSeq: {self.cseq}", "User-Agent: Zentaro/0.1"]
        lines += list(headers)
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())

    def read_response(self):
        """Returns the raw bytes of one whole response (head and body)."""
        while b"\r\n\r\n" not in self.buf:
            self._more()
        head_end = self.buf.index(b"\r\n\r\n") + 4
        head = self.buf[:head_end].decode()
        m = re.search(r"(?im)^content-length:\s*(\d+)", head)
        length = int(m.group(1)) if m else 0
        while len(self.buf) < head_end + length:
            self._more()
        raw, self.buf = self.buf[: head_end + length], self.buf[head_end + length :]
        return raw

    def _more(self):
        data = self.sock.recv(65536)
        if not data:
            raise RuntimeError("connection closed")
        self.buf += data


def header(raw, name):
    m = re.search(r"(?im)^" + re.escape(name) + r":\s*(.*?)\r$", raw.decode(errors="replace"))
    return m.group(1) if m else None


def body(raw):
    return raw[raw.index(b"\r\n\r\n") + 4 :]


def write(out, name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
    print(f"{name}: {len(data)} bytes")


def capture_stream(exe, out, codec):
    proc, port = start_server(exe, "--codec", codec, "--bitrate", "300")
    try:
        url = f"rtsp://127.0.0.1:{port}/stream"
        c = Conn(port)
        c.send("OPTIONS", url)
        write(out, f"options_{codec}.txt", c.read_response())
        c.send("DESCRIBE", url, ["Accept: application/sdp"])
        describe = c.read_response()
        write(out, f"describe_{codec}.txt", describe)
        sdp = body(describe)
        write(out, f"{codec}.sdp", sdp)
        base = header(describe, "Content-Base") or url
        control = re.search(rb"(?m)^m=video[\s\S]*?^a=control:(\S+)", sdp).group(1).decode()
        target = control if control.startswith("rtsp") else base.rstrip("/") + "/" + control
        c.send("SETUP", target, ["Transport: RTP/AVP/TCP;unicast;interleaved=0-1"])
        setup = c.read_response()
        write(out, f"setup_{codec}.txt", setup)
        session = header(setup, "Session").split(";")[0]
        c.send("PLAY", base, ["Range: npt=0.000-", f"Session: {session}"])
        write(out, f"play_{codec}.txt", c.read_response())
        data = c.buf
        deadline = time.monotonic() + 6
        while time.monotonic() < deadline and len(data) < MAX_CAPTURE + 70000:
            chunk = c.sock.recv(65536)
            if not chunk:
                break
            data += chunk
        # Keep whole "$" frames only, within the size cap.
        end = i = 0
        while i + 4 <= len(data) and data[i] == 0x24:
            n = int.from_bytes(data[i + 2 : i + 4], "big")
            if i + 4 + n > len(data) or i + 4 + n > MAX_CAPTURE:
                break
            i += 4 + n
            end = i
        write(out, f"interleaved_{codec}.bin", data[:end])
    finally:
        proc.terminate()
        proc.wait()


def capture_challenge(exe, out, mode):
    proc, port = start_server(exe, "--auth", mode, "--user", "admin", "--password", "s3cret")
    try:
        url = f"rtsp://127.0.0.1:{port}/stream"
        c = Conn(port)
        c.send("DESCRIBE", url, ["Accept: application/sdp"])
        write(out, f"describe_401_{mode}.txt", c.read_response())
    finally:
        proc.terminate()
        proc.wait()


def main():
    exe, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    for codec in ("h264", "h265"):
        capture_stream(exe, out, codec)
    for mode in ("basic", "digest"):
        capture_challenge(exe, out, mode)


if __name__ == "__main__":
    main()
