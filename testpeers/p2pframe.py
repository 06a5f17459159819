"""The P2P frame format, written on its own so that the fixtures and the client cannot share a bug.

A frame is a 4-byte big-endian length L followed by L upper-case hex digits: the AES-256-CBC
cipher text, PKCS#7 padded, of one JSON text. The key is 64 hex digits; the IV is its first 16
bytes.
"""

import json
import struct

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def _cipher(key_hex):
    key = bytes.fromhex(key_hex)
    if len(key) != 32:
        raise ValueError("the key is 64 hex digits")
    return Cipher(algorithms.AES(key), modes.CBC(key[:16]))


def encrypt_hex(plain, key_hex):
    """The upper-case hex of the padded cipher text of plain (bytes)."""
    padder = padding.PKCS7(128).padder()
    padded = padder.update(plain) + padder.finalize()
    encryptor = _cipher(key_hex).encryptor()
    return (encryptor.update(padded) + encryptor.finalize()).hex().upper().encode("ascii")


def decrypt_hex(hex_text, key_hex):
    """The plain text of hex_text (bytes); raises ValueError on bad hex, length or padding."""
    data = bytes.fromhex(hex_text.decode("ascii"))
    if not data or len(data) % 16:
        raise ValueError("not whole cipher blocks")
    decryptor = _cipher(key_hex).decryptor()
    padded = decryptor.update(data) + decryptor.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return unpadder.update(padded) + unpadder.finalize()


def frame(payload):
    """payload behind its 4-byte big-endian length."""
    return struct.pack(">I", len(payload)) + payload


def seal(plain, key_hex):
    """A sealed frame of plain (bytes, or a dict taken as JSON)."""
    if isinstance(plain, dict):
        plain = json.dumps(plain, separators=(",", ":")).encode("utf-8")
    return frame(encrypt_hex(plain, key_hex))


def open_frame(data, key_hex):
    """(plain text, bytes used) of the sealed frame at the start of data; ValueError when it is
    not whole or cannot be opened."""
    if len(data) < 4:
        raise ValueError("no length word")
    (length,) = struct.unpack(">I", data[:4])
    if len(data) < 4 + length:
        raise ValueError("frame not whole")
    return decrypt_hex(data[4:4 + length], key_hex), 4 + length
