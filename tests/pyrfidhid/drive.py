"""Drives the Python HID library's own packet building against the virtual HID writer.

Usage: VELMORA_HID_SOCKET=<socket> python3 drive.py <pyrfidhid checkout>

Reads the card on the writer, writes CID 0x0F and UID 0x0021BC9B onto it as a T5577, and reads it
again, printing what the library makes of each answer.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(1, sys.argv[1])

from rfidhid.core import RfidHid  # noqa: E402


def show(label, payload):
    if payload.has_id_data():
        print("%s: CID %s UID %s" % (label, payload.get_tag_cid(base=16),
                                      payload.get_tag_uid(base=16)))
    else:
        print("%s: no tag (%d bytes)" % (label, len(payload.data)))


rfid = RfidHid()
show("read", rfid.read_tag())
rfid.write_tag_from_cid_and_uid(0x0F, 0x0021BC9B, tag_type=RfidHid.TAG_T5577)
show("read after write", rfid.read_tag())
