# A stand-in for pyusb, for running the Python HID library against the virtual HID writer: its
# control transfers of feature reports go to velmora-sim's socket instead of a USB device.
