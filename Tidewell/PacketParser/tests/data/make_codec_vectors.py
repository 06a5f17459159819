#!/usr/bin/env python3
"""Makes the codec header vectors of the codec reader tests.

Each vector is encoded from a test pattern by ffmpeg or GStreamer, measured with ffprobe (the
picture size libavcodec reports), and cut down to its headers: the parameter sets and the start
of the first picture for H.264 and HEVC, everything up to the start of the first picture for
MPEG-4 video, the picture header for H.263 and the marker segments up to the scan header for
JPEG. The sizes go to ffprobe-sizes.txt ("name width height" a line), which the tests read.

Run it from anywhere; it rewrites the vectors in its own folder. Needs ffmpeg, ffprobe and
gst-launch-1.0 with x264enc, x265enc, avenc_mpeg4, avenc_h263 and jpegenc.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def ffmpeg(size, args, fmt, out, frames=2, rate=25):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc2=size={size}:rate={rate}", "-frames:v", str(frames)] + args +
                   ["-f", fmt, out], check=True)


def gst(pipeline, out):
    subprocess.run(["gst-launch-1.0", "-q"] + pipeline.split() + ["!", "filesink", f"location={out}"],
                   check=True)


def probe(path, fmt):
    text = subprocess.run(["ffprobe", "-v", "error", "-f", fmt, "-select_streams", "v:0", "-show_entries",
                           "stream=width,height", "-of", "csv=p=0", path],
                          check=True, capture_output=True, text=True).stdout.strip().splitlines()[0]
    width, height = text.split(",")[:2]
    return int(width), int(height)


def start_codes(data):
    """Offsets of the bytes after each 00 00 01."""
    out, i = [], 0
    while True:
        i = data.find(b"\x00\x00\x01", i)
        if i < 0:
            return out
        out.append(i + 3)
        i += 3


def cut_annexb(data, is_vcl, keep=16):
    """Everything before the first picture NAL unit plus `keep` bytes of it."""
    for pos in start_codes(data):
        if is_vcl(data[pos]):
            return data[:pos + keep]
    raise ValueError("no picture NAL unit")


def cut_h264(data):
    return cut_annexb(data, lambda b: 1 <= (b & 0x1F) <= 5)


def cut_hevc(data):
    return cut_annexb(data, lambda b: ((b >> 1) & 0x3F) < 32)


def cut_m4v(data):
    pos = data.find(b"\x00\x00\x01\xb6")
    if pos < 0:
        raise ValueError("no picture start code")
    return data[:pos + 24]


def cut_h263(data):
    return data[:48]


def cut_jpeg(data):
    i = 2
    while i + 4 <= len(data):
        marker = data[i + 1]
        length = (data[i + 2] << 8) | data[i + 3]
        i += 2 + length
        if marker == 0xDA:
            return data[:i]
    raise ValueError("no scan header")


# name, encoder command (ffmpeg or gst), container format for ffprobe, cutter
X264 = ["-c:v", "libx264", "-pix_fmt", "yuv420p"]
MPEG4 = ["-c:v", "mpeg4", "-g", "12"]
VECTORS = [
    ("x264-baseline-1080p.h264", ("ffmpeg", "1920x1080", X264 + ["-profile:v", "baseline"]), "h264", cut_h264),
    ("x264-baseline-720p.h264", ("ffmpeg", "1280x720", X264 + ["-profile:v", "baseline"]), "h264", cut_h264),
    ("x264-main-1080p.h264", ("ffmpeg", "1920x1080", X264 + ["-profile:v", "main"]), "h264", cut_h264),
    ("x264-main-720p.h264", ("ffmpeg", "1280x720", X264 + ["-profile:v", "main"]), "h264", cut_h264),
    ("x264-high-1080p.h264", ("ffmpeg", "1920x1080", X264 + ["-profile:v", "high"]), "h264", cut_h264),
    ("x264-high-720p.h264", ("ffmpeg", "1280x720", X264 + ["-profile:v", "high"]), "h264", cut_h264),
    ("x264-interlaced-1080.h264",
     ("ffmpeg", "1920x1080", X264 + ["-profile:v", "high", "-flags", "+ildct+ilme", "-x264-params", "tff=1"]),
     "h264", cut_h264),
    ("x264-interlaced-720.h264",
     ("ffmpeg", "1280x720", X264 + ["-profile:v", "main", "-flags", "+ildct+ilme", "-x264-params", "tff=1"]),
     "h264", cut_h264),
    ("x264-high-1366x768.h264", ("ffmpeg", "1366x768", X264 + ["-profile:v", "high"]), "h264", cut_h264),
    ("x264-high10-1080p.h264",
     ("ffmpeg", "1920x1080", ["-c:v", "libx264", "-pix_fmt", "yuv420p10le"]), "h264", cut_h264),
    ("x264-high10-720p.h264",
     ("ffmpeg", "1280x720", ["-c:v", "libx264", "-pix_fmt", "yuv420p10le"]), "h264", cut_h264),
    ("gst-x264-baseline-720p.h264",
     ("gst", "videotestsrc num-buffers=2 ! video/x-raw,width=1280,height=720,framerate=25/1 ! x264enc"
             " ! video/x-h264,profile=baseline,stream-format=byte-stream"), "h264", cut_h264),
    ("gst-x264-high-1080p.h264",
     ("gst", "videotestsrc num-buffers=2 ! video/x-raw,width=1920,height=1080,framerate=25/1 ! x264enc"
             " ! video/x-h264,profile=high,stream-format=byte-stream"), "h264", cut_h264),
    ("gst-x264-interlaced-1080.h264",
     ("gst", "videotestsrc num-buffers=2 ! video/x-raw,format=I420,width=1920,height=1080,framerate=25/1"
             ",interlace-mode=interleaved,field-order=top-field-first ! x264enc interlaced=true"
             " ! video/x-h264,profile=high,stream-format=byte-stream"), "h264", cut_h264),
    ("gst-x264-high444-720p.h264",
     ("gst", "videotestsrc num-buffers=2 ! video/x-raw,format=Y444,width=1280,height=720,framerate=25/1"
             " ! x264enc ! video/x-h264,stream-format=byte-stream"), "h264", cut_h264),
    ("x265-1080p.hevc", ("ffmpeg", "1920x1080", ["-c:v", "libx265", "-x265-params", "log-level=error"]),
     "hevc", cut_hevc),
    ("x265-720p.hevc", ("ffmpeg", "1280x720", ["-c:v", "libx265", "-x265-params", "log-level=error"]),
     "hevc", cut_hevc),
    ("x265-main10-1366x768.hevc",
     ("ffmpeg", "1366x768", ["-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-x265-params", "log-level=error"]),
     "hevc", cut_hevc),
    ("gst-x265-1080p.hevc",
     ("gst", "videotestsrc num-buffers=2 ! video/x-raw,width=1920,height=1080,framerate=25/1 ! x265enc"
             " ! video/x-h265,stream-format=byte-stream"), "hevc", cut_hevc),
    ("mpeg4-704x480.m4v", ("ffmpeg", "704x480", MPEG4), "m4v", cut_m4v),
    ("mpeg4-640x480.m4v", ("ffmpeg", "640x480", MPEG4), "m4v", cut_m4v),
    ("mpeg4-1280x720.m4v", ("ffmpeg", "1280x720", MPEG4), "m4v", cut_m4v),
    ("mpeg4-par-640x480.m4v", ("ffmpeg", "640x480", MPEG4 + ["-aspect", "16:9"]), "m4v", cut_m4v),
    ("mpeg4-qpel-640x480.m4v", ("ffmpeg", "640x480", MPEG4 + ["-flags", "+qpel"]), "m4v", cut_m4v),
    ("mpeg4-matrix-352x288.m4v",
     ("ffmpeg", "352x288", MPEG4 + ["-mpeg_quant", "1", "-intra_matrix",
                                     ",".join(str(8 + i // 4) for i in range(64))]), "m4v", cut_m4v),
    ("xvid-640x480.m4v", ("ffmpeg", "640x480", ["-c:v", "libxvid"]), "m4v", cut_m4v),
    ("gst-mpeg4-352x288.m4v",
     ("gst", "videotestsrc num-buffers=2 ! video/x-raw,width=352,height=288,framerate=25/1 ! avenc_mpeg4"),
     "m4v", cut_m4v),
    ("h263-cif.h263", ("ffmpeg", "352x288", ["-c:v", "h263"]), "h263", cut_h263),
    ("h263-qcif.h263", ("ffmpeg", "176x144", ["-c:v", "h263"]), "h263", cut_h263),
    ("h263-sqcif.h263", ("ffmpeg", "128x96", ["-c:v", "h263"]), "h263", cut_h263),
    ("h263-4cif.h263", ("ffmpeg", "704x576", ["-c:v", "h263"]), "h263", cut_h263),
    ("gst-h263-cif.h263",
     ("gst", "videotestsrc num-buffers=2 ! video/x-raw,width=352,height=288,framerate=25/1 ! avenc_h263"),
     "h263", cut_h263),
    ("gst-h263-qcif.h263",
     ("gst", "videotestsrc num-buffers=2 ! video/x-raw,width=176,height=144,framerate=25/1 ! avenc_h263"),
     "h263", cut_h263),
    ("mjpeg-640x480.jpg", ("ffmpeg", "640x480", ["-c:v", "mjpeg", "-pix_fmt", "yuvj420p"]), "mjpeg", cut_jpeg),
    ("gst-jpeg-640x480.jpg",
     ("gst", "videotestsrc num-buffers=1 ! video/x-raw,width=640,height=480,framerate=25/1 ! jpegenc"),
     "mjpeg", cut_jpeg),
]


def main():
    sizes = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, (tool, *rest), fmt, cut in VECTORS:
            full = os.path.join(tmp, name)
            if tool == "ffmpeg":
                size, args = rest
                ffmpeg(size, args, fmt, full, frames=1 if fmt == "mjpeg" else 2)
            else:
                gst(rest[0], full)
            width, height = probe(full, fmt)
            with open(full, "rb") as f:
                data = f.read()
            with open(os.path.join(HERE, name), "wb") as f:
                f.write(cut(data))
            sizes.append(f"{name} {width} {height}\n")
            print(name, width, height, file=sys.stderr)
    with open(os.path.join(HERE, "ffprobe-sizes.txt"), "w") as f:
        f.write("# name width height, as ffprobe reported them for the whole encoded stream\n")
        f.writelines(sizes)


if __name__ == "__main__":
    main()
