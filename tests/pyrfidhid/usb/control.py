def get_descriptor(dev, desc_size, desc_type, desc_index, wIndex=0):
    # The report descriptor is not part of what the virtual writer answers.
    return [0] * desc_size
