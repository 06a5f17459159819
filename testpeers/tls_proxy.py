#!/usr/bin/python3
"""TLS terminator test peer: accepts TLS on 127.0.0.1 and forwards the plain bytes to a TCP
target on 127.0.0.1 (an RTSP server whose HTTP tunnel then runs over TLS, as an HTTPS device's).

  /usr/bin/python3 tls_proxy.py --target PORT [--port 0] [--lifetime 120]

The certificate is self-signed, made with openssl at start in a temporary folder (removed at the
end), for CN 127.0.0.1. Prints "READY <port>" once it listens, then one line
"TLS <n> <cipher>" for every connection whose handshake succeeded.
"""

import argparse
import os
import shutil
import socket
import ssl
import sys
import tempfile
import threading

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402


def pump(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    for s in (sink, source):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(raw, context, target, number, out_lock):
    try:
        tls = context.wrap_socket(raw, server_side=True)
    except (OSError, ssl.SSLError) as e:
        peerlib.log(f"handshake {number} failed: {e!r}")
        raw.close()
        return
    with out_lock:
        peerlib.say(f"TLS {number} {tls.cipher()[0]}")
    try:
        plain = socket.create_connection(("127.0.0.1", target))
    except OSError as e:
        peerlib.log(f"target refused: {e!r}")
        tls.close()
        return
    back = threading.Thread(target=pump, args=(plain, tls), daemon=True)
    back.start()
    pump(tls, plain)
    back.join()
    tls.close()
    plain.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--target", type=int, required=True)
    peerlib.add_common_arguments(ap)
    args = ap.parse_args()

    peer = peerlib.Peer(args.lifetime)
    folder = tempfile.mkdtemp(prefix="tls_proxy_")
    try:
        context, _ = peerlib.server_tls_context(folder)
        listener = peerlib.bind_tcp(args.port)
        peer.set_on_stop(lambda: listener.shutdown(socket.SHUT_RDWR))
        peer.ready(listener.getsockname()[1])
        out_lock = threading.Lock()
        number = 0
        while not peer.stopping:
            try:
                raw, _ = listener.accept()
            except OSError:
                break
            number += 1
            threading.Thread(target=serve, args=(raw, context, args.target, number, out_lock), daemon=True).start()
        listener.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
