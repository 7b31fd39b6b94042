#!/usr/bin/env python3
"""Writes the small seed corpora of the ZTRTP fuzz targets (run from any directory)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

H264_SETS = [bytes([0x67, 0x42, 0x00, 0x1F]), bytes([0x68, 0xCE, 0x3C, 0x80])]
HEVC_SETS = [bytes([0x40, 0x01, 0x0C]), bytes([0x42, 0x01, 0x01]), bytes([0x44, 0x01, 0xC1])]


def nal(header, size):
    body = bytes((i * 7 + 1) & 0xFF for i in range(len(header), size))
    return bytes(header) + body


def rtp(seq, ts, payload, marker=False, pt=96, ssrc=0x11223344, first=0x80):
    return bytes([first, (0x80 if marker else 0) | pt]) + struct.pack(">HII", seq & 0xFFFF, ts, ssrc) + payload


def stap(units, hevc=False, don=False):
    out = bytearray([0x60, 0x01] if hevc else [0x78])
    if don:
        out += b"\x00\x00"
    for i, u in enumerate(units):
        if don and i > 0:
            out.append(1)
        out += struct.pack(">H", len(u)) + u
    return bytes(out)


def fragments(unit, piece, hevc=False, don=False):
    out = []
    body = unit[2:] if hevc else unit[1:]
    kind = (unit[0] >> 1) & 0x3F if hevc else unit[0] & 0x1F
    for off in range(0, len(body), piece):
        fu = kind | (0x80 if off == 0 else 0) | (0x40 if off + piece >= len(body) else 0)
        if hevc:
            head = bytes([(unit[0] & 0x81) | 0x62, unit[1], fu]) + (b"\x00\x01" if don and off == 0 else b"")
        else:
            head = bytes([(unit[0] & 0xE0) | 28, fu])
        out.append(head + body[off:off + piece])
    return out


def picture(codec, key, with_sets, don=False):
    """Payloads of one picture: sets aggregated, the slice fragmented."""
    hevc = codec == "hevc"
    payloads = []
    if with_sets:
        payloads.append(stap(HEVC_SETS if hevc else H264_SETS, hevc, don))
    if hevc:
        slice_ = nal([0x26, 0x01] if key else [0x02, 0x01], 300 if key else 60)
    else:
        slice_ = nal([0x65] if key else [0x41], 300 if key else 60)
    if len(slice_) > 100:
        payloads += fragments(slice_, 120, hevc, don)
    else:
        payloads.append(slice_ if not (hevc and don) else slice_[:2] + b"\x00\x02" + slice_[2:])
    return payloads


def stream(codec, don=False, pictures=4):
    out = []
    for i in range(pictures):
        out.append((i * 3000, picture(codec, i % 3 == 0, i % 3 == 0, don)))
    return out


def write(kind, name, data):
    folder = os.path.join(HERE, "corpus", kind)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# RTPPacket: headers with CSRCs, extensions and padding, and broken ones.
write("RTPPacket", "plain", rtp(1, 90000, nal([0x65], 20), True))
write("RTPPacket", "csrc", bytes([0x82]) + rtp(2, 0, b"")[1:] + b"\x00\x00\x00\x01\x00\x00\x00\x02" + b"\x41\x01")
write("RTPPacket", "extension", bytes([0x90]) + rtp(3, 0, b"")[1:] + b"\xBE\xDE\x00\x01abcd\x41\x02")
write("RTPPacket", "padding", bytes([0xA0]) + rtp(4, 0, b"")[1:] + b"\x41\x03\x00\x00\x03")
write("RTPPacket", "bad-version", bytes([0x40]) + rtp(5, 0, b"\x41")[1:])
write("RTPPacket", "short", b"\x80\x60\x00\x01\x00")

# DepacketizerAssembler: setup byte, then records of flags, length, payload.
def records(setup, pictures, loss_at=None):
    out = bytearray([setup])
    last_ts = 0
    for index, (ts, payloads) in enumerate(pictures):
        for k, payload in enumerate(payloads):
            flags = 0
            if k == 0 and ts != last_ts:
                flags |= 0x10  # +3000
            if k == len(payloads) - 1:
                flags |= 0x01
            if loss_at == (index, k):
                flags |= 0x02
            out += bytes([flags]) + struct.pack(">H", len(payload)) + payload
        last_ts = ts
    return bytes(out)

write("DepacketizerAssembler", "h264", records(0x00, stream("h264")))
write("DepacketizerAssembler", "h264-sdp-loss", records(0x04, stream("h264", pictures=5), loss_at=(1, 0)))
write("DepacketizerAssembler", "hevc", records(0x01, stream("hevc")))
write("DepacketizerAssembler", "hevc-don", records(0x03, stream("hevc", don=True)))

# RTPVideoReceiver: setup byte, then packets with 16-bit lengths.
def packets(setup, pictures, drop=None, swap=None, ssrc_change_at=None, foreign_at=None):
    items = []
    seq = 65530
    for index, (ts, payloads) in enumerate(pictures):
        for k, payload in enumerate(payloads):
            ssrc = 0x5EED if ssrc_change_at is None or index < ssrc_change_at else 0xBEEF
            pt = 97 if foreign_at == (index, k) else 96
            items.append(rtp(seq, 0xFFFFF000 + ts & 0xFFFFFFFF, payload, k == len(payloads) - 1, pt, ssrc))
            seq += 1
    if swap is not None:
        items[swap], items[swap + 1] = items[swap + 1], items[swap]
    if drop is not None:
        del items[drop]
    out = bytearray([setup])
    for item in items:
        out += struct.pack(">H", len(item)) + item
    return bytes(out)

write("RTPVideoReceiver", "h264", packets(0x00, stream("h264")))
write("RTPVideoReceiver", "h264-loss", packets(0x04, stream("h264", pictures=6), drop=3))
write("RTPVideoReceiver", "h264-reorder-restart", packets(0x00, stream("h264", pictures=6), swap=2, ssrc_change_at=3))
write("RTPVideoReceiver", "h264-foreign-rate0", packets(0x08, stream("h264"), foreign_at=(1, 0)))
write("RTPVideoReceiver", "hevc", packets(0x01, stream("hevc")))
write("RTPVideoReceiver", "hevc-don", packets(0x07, stream("hevc", don=True)))
