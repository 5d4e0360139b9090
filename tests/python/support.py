"""Paths and helpers shared by the tests of the extension module."""

import pathlib
import threading
import time

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
SCENES = SOURCE_DIR / "tests" / "data" / "scenes"
DETECTOR = SOURCE_DIR / "examples" / "detector.json"


def runs_alongside(call, repeat=5):
    """Whether another Python thread makes progress while `call` runs in a worker thread.

    The worker times each call; the main thread records timestamps while the worker lives. Were the
    interpreter lock held through the call, no timestamp could fall in the middle half of one."""
    spans = []

    def work():
        for _ in range(repeat):
            start = time.perf_counter()
            call()
            spans.append((start, time.perf_counter()))

    worker = threading.Thread(target=work)
    stamps = []
    worker.start()
    while worker.is_alive():
        stamps.append(time.perf_counter())
    worker.join()
    for start, end in spans:
        quarter = (end - start) / 4
        if any(start + quarter < t < end - quarter for t in stamps):
            return True
    return False
