import os
import socket


class USBError(IOError):
    pass


class USBTimeoutError(USBError):
    pass


_SET_REPORT = (0x21, 0x09)
_GET_REPORT = (0xA1, 0x01)
_FEATURE = 0x03


class Device(object):
    """One virtual HID writer, reached through the socket VELMORA_HID_SOCKET names."""

    def __init__(self, path, vendor, product):
        self.idVendor = vendor
        self.idProduct = product
        self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self._socket.settimeout(5)
        self._socket.connect(path)

    def ctrl_transfer(self, bmRequestType, bRequest, wValue=0, wIndex=0, data_or_wLength=None,
                      timeout=None):
        kind, report = wValue >> 8, wValue & 0xFF
        if kind != _FEATURE:
            raise USBError("only feature reports reach the virtual writer")
        if (bmRequestType, bRequest) == _SET_REPORT:
            data = bytes(bytearray(data_or_wLength))
            self._socket.send(b"S" + data)
            if self._socket.recv(1024) != b"K":
                raise USBError("the virtual writer refused the report")
            return len(data)
        if (bmRequestType, bRequest) == _GET_REPORT:
            self._socket.send(bytes(bytearray([ord("G"), report])))
            answer = self._socket.recv(1024)
            import array
            return array.array("B", answer[:data_or_wLength])
        raise USBError("request %02x/%02x is not a feature report" % (bmRequestType, bRequest))


def find(idVendor=None, idProduct=None, **_):
    path = os.environ.get("VELMORA_HID_SOCKET")
    if not path or (idVendor, idProduct) != (0xFFFF, 0x0035):
        return None
    return Device(path, idVendor, idProduct)
