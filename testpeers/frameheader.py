"""Media frame headers for fake devices: the bytes a device puts in front of each frame (or in its
RTP header extension), with time zone and extension items.

Byte for byte the same as the C++ test helper frameheader::build (FrameHeaderBuilder.h);
FrameHeaderPythonTest runs this module's command line to keep the two in step:

    python3 frameheader.py build    < JSON lines (keyword arguments of build_header)
                                    > one line per input: the header in hex, or "error <why>"

Layout (big-endian): 0-3 total length (bytes after this field, payload included), 4-7 media code,
8 frame type and inputs 0-3, 9 check byte, 10-12 outputs, time flags, extended inputs, time zone
and the extension flag, 13-16 seconds, 17-18 milliseconds, 19 extra 4-byte words; then the audio
area (flags, frame count, size table, rate block, codec-parameter block) or the video area
(motion-window bit string, stateV, extension items).
"""

import json
import sys

MEDIA_CODES = {
    0x1: b"jpeg", 0x2: b"h263", 0x4: b"mp4v", 0x8: b"h264", 0x10: b"h265", 0xFF: b"DMYV",
    0x100: b"7221", 0x200: b"729A", 0x400: b"aac ", 0x800: b"GAMR", 0x1000: b"SAMR",
    0x2000: b"PCMU", 0x4000: b"PCMA", 0x8000: b"G726", 0xFF00: b"DMYA", 0x20000: b"metx",
}
METADATA = 0x20000
G726 = 0x8000
MAX_HEADER = 20 + 4 * 255

TAG_BITS, TAG_BIT, TAG_VALUES, TAG_WINDOWS, TAG_OUTPUTS, TAG_EXT_RECORDS, TAG_FLAG = 0, 1, 16, 17, 18, 20, 24


def is_audio(media_type):
    return media_type <= 0xFFFF and (media_type & 0xFF00) != 0


def is_video(media_type):
    return 1 <= media_type <= 0xFF


# ---- Extension items -------------------------------------------------------------------------

def _ber(number):
    if number < 0x80:
        return bytes([number])
    n = 1
    while n < 4 and number >> (8 * n):
        n += 1
    return bytes([0x80 + n]) + number.to_bytes(n, "big")


def item(tag, value):
    """BER tag, BER length (fewest bytes), value."""
    value = bytes(value)
    if tag > 0xFFFFFFFF or len(value) > 0xFFFFFFFF:
        raise ValueError("item does not fit the grammar")
    return _ber(tag) + _ber(len(value)) + value


def bit_item(tag, bit):
    """One-byte item of a 4-bit tag holding one bit."""
    if not 0 <= tag <= 15:
        raise ValueError("bit_item: tag above 15")
    return bytes([0xE0 | (tag << 1) | (1 if bit else 0)])


def tag16_item(values):
    if len(values) != 6:
        raise ValueError("tag 16 holds six values")
    return item(TAG_VALUES, b"".join(v.to_bytes(2, "big") for v in values))


def tag17_item(entries):
    """entries: (number 1-3, triggered, level, (four coordinates))."""
    value = bytearray([len(entries)])
    for number, triggered, level, coordinates in entries:
        value += bytes([number, (0x80 if triggered else 0) | (level & 0x7F)])
        value += b"".join(c.to_bytes(2, "big") for c in coordinates)
    return item(TAG_WINDOWS, value)


def tag18_item(mask, lead=0):
    """Digital outputs: a leading byte, then the mask little-endian in the fewest bytes."""
    value = bytearray([lead])
    while True:
        value.append(mask & 0xFF)
        mask >>= 8
        if not mask:
            break
    return item(TAG_OUTPUTS, value)


def tag20_item(records):
    """Extension records: (identifier, flag, 7-bit value, (eight 16-bit values))."""
    value = bytearray([len(records)])
    for identifier, flag, val, values in records:
        value += bytes([identifier, (0x80 if flag else 0) | (val & 0x7F)])
        value += b"".join(v.to_bytes(2, "big") for v in values)
    return item(TAG_EXT_RECORDS, value)


def tag24_item(bit):
    return item(TAG_FLAG, bytes([0x80 if bit else 0]))


# ---- Headers ---------------------------------------------------------------------------------

class _Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, count):
        for i in range(count - 1, -1, -1):
            self.bits.append((value >> i) & 1)


def build_header(media_type=0x8, code=None, frame_type=0, seconds=0, milliseconds=0, local_time=True,
                 digital_inputs=0, digital_outputs=0, state_a=False, state_v=False, windows=(),
                 frame_sizes=(), fixed_frame_size=False, sample_rate=0, channels=0, codec_parameter=0,
                 codec_parameter_flag=False, payload_length=0, time_zone=None, extension=b""):
    """The header bytes; the total length counts payload_length (video, metadata) or the sum of
    frame_sizes (audio).

    windows: up to three (present, triggered, level, (x0, y0, x1, y1)) or None for absent ones.
    time_zone: (index, daylight_saving, filled_by_receiver), index = 15-minute steps from UTC-12.
    extension: concatenated items (video only), e.g. tag16_item(...) + tag20_item(...).
    """
    if media_type not in MEDIA_CODES:
        raise ValueError("unknown media type %#x" % media_type)
    code = (code.encode() if isinstance(code, str) else code) or MEDIA_CODES[media_type]
    if len(code) != 4:
        raise ValueError("a code has four characters")
    audio = is_audio(media_type)
    metadata = media_type == METADATA
    extension = bytes(extension)
    if extension and (audio or metadata):
        raise ValueError("extension items need a video header")

    header = bytearray(20)
    header[4:8] = code
    header[8] = ((frame_type & 0x0F) << 4) | (digital_inputs & 0x0F)
    b10 = ((1 if local_time else 0) << 5) | ((1 if state_a else 0) << 4)
    b10 |= ((digital_outputs & 0x03) << 6) | (digital_outputs & 0x0C)
    if digital_inputs & 0xF0:
        b10 |= 0x02 | ((digital_inputs >> 7) & 1)
        header[11] = ((digital_inputs >> 4) & 0x07) << 5
    header[10] = b10
    header[13:17] = (seconds & 0xFFFFFFFF).to_bytes(4, "big")
    header[17:19] = (milliseconds & 0xFFFF).to_bytes(2, "big")

    if audio:
        count = len(frame_sizes)
        if count == 0 or count > 255:
            raise ValueError("audio needs 1 to 255 frames")
        if (sample_rate == 0) != (channels == 0):
            raise ValueError("sample rate and channels go together")
        rate_block = sample_rate != 0
        g726 = media_type == G726
        area = bytearray([(0x80 if fixed_frame_size else 0) | (0x40 if rate_block else 0) |
                          (0x20 if g726 else 0) | (0x10 if g726 and codec_parameter_flag else 0), count])
        sizes = frame_sizes[:1] if fixed_frame_size else frame_sizes
        area += b"".join((s & 0xFFFF).to_bytes(2, "big") for s in sizes)
        if rate_block:
            area += (sample_rate & 0xFFFFFF).to_bytes(3, "big") + bytes([channels & 0xFF])
        if g726:
            area += (codec_parameter & 0xFFFFFF).to_bytes(3, "big") + b"\0"
        payload = sum(frame_sizes)
    else:
        bits = _Bits()
        if not metadata:
            shown = list(windows) + [None] * (3 - len(windows))
            for window in shown[:3]:
                if window is None or not window[0]:
                    bits.put(0, 1)
                    continue
                _, triggered, level, coordinates = window
                bits.put(1, 1)
                bits.put(1 if triggered else 0, 1)
                bits.put(level & 0x7F, 7)
                for c in coordinates:
                    bits.put(c & 0x3FF, 10)
            bits.put(1 if state_v else 0, 1)
        else:
            bits.put(0, 4)
        area = bytearray((len(bits.bits) + 7) // 8)
        for i, bit in enumerate(bits.bits):
            area[i // 8] |= bit << (7 - i % 8)
        if extension:
            if extension[0] == 0:
                raise ValueError("extension items cannot start with a zero byte")
            area += extension
            header[12] |= 0x08
        payload = payload_length
    area += bytes(-len(area) % 4)
    header += area
    if len(header) > MAX_HEADER:
        raise ValueError("header longer than %d bytes" % MAX_HEADER)
    header[19] = (len(header) - 20) // 4

    if time_zone is not None:
        index, daylight_saving, filled = time_zone
        header[11] |= 0x10 | (0x08 if daylight_saving else 0) | ((index >> 4) & 0x07)
        header[12] |= ((index & 0x0F) << 4) | (0x04 if filled else 0)
    header[0:4] = ((payload + len(header) - 4) & 0xFFFFFFFF).to_bytes(4, "big")
    return bytes(header)


def build_frame(payload, **spec):
    """Header followed by payload (audio: frame_sizes must add up to len(payload))."""
    payload = bytes(payload)
    if is_audio(spec.get("media_type", 0x8)):
        if sum(spec.get("frame_sizes", ())) != len(payload):
            raise ValueError("frame sizes do not add up to the payload")
    else:
        spec["payload_length"] = len(payload)
    return build_header(**spec) + payload


# ---- Command line ----------------------------------------------------------------------------

def _extension_from_json(items):
    out = b""
    for it in items:
        kind = it["kind"]
        if kind == "item":
            out += item(it["tag"], bytes.fromhex(it["value"]))
        elif kind == "bit":
            out += bit_item(it["tag"], it["bit"])
        elif kind == "tag16":
            out += tag16_item(it["values"])
        elif kind == "tag17":
            out += tag17_item([tuple(e) for e in it["entries"]])
        elif kind == "tag18":
            out += tag18_item(it["mask"], it.get("lead", 0))
        elif kind == "tag20":
            out += tag20_item([tuple(r) for r in it["records"]])
        elif kind == "tag24":
            out += tag24_item(it["bit"])
        elif kind == "raw":
            out += bytes.fromhex(it["value"])
        else:
            raise ValueError("unknown item kind %r" % kind)
    return out


def _build_from_json(line):
    spec = json.loads(line)
    spec["extension"] = _extension_from_json(spec.get("extension", []))
    if "windows" in spec:
        spec["windows"] = [tuple(w) if w is not None else None for w in spec["windows"]]
    if spec.get("time_zone") is not None:
        spec["time_zone"] = tuple(spec["time_zone"])
    return build_header(**spec)


def main(argv):
    if len(argv) != 2 or argv[1] != "build":
        sys.stderr.write("usage: frameheader.py build < JSON lines\n")
        return 2
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            sys.stdout.write(_build_from_json(line).hex() + "\n")
        except (ValueError, KeyError, TypeError) as error:
            sys.stdout.write("error %s\n" % str(error).replace("\n", " "))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
