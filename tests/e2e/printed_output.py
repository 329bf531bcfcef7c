"""What the receiver has printed into a file, read as it comes, for the
end-to-end scripts that run it with its standard output in a file."""

import time


def read_new(path, offset, size, seconds):
    """What the file holds past offset, once that is size bytes or seconds
    have passed."""
    deadline = time.monotonic() + seconds
    while True:
        with open(path, "rb") as f:
            f.seek(offset)
            got = f.read()
        if len(got) >= size or time.monotonic() >= deadline:
            return got
        time.sleep(0.01)
