"""Baseline for the vCard benchmark: Python's vobject reads the same file, takes each card's name
(FN, else N) and every e-mail address, makes the recipient strings and sorts them by the same
key. Prints one JSON line: best and median seconds over the runs, rows, peak RSS in KiB.

usage: vobject_baseline.py FILE RUNS
"""
import json
import resource
import statistics
import sys
import time
import unicodedata

import vobject


def entries(path):
    keyed = []
    with open(path, encoding="utf-8") as stream:
        for card in vobject.readComponents(stream):
            name = ""
            if hasattr(card, "fn") and card.fn.value:
                name = card.fn.value
            elif hasattr(card, "n"):
                name = str(card.n.value).strip()
            for email in card.contents.get("email", []):
                address = email.value.strip()
                if not address:
                    continue
                text = '"%s" <%s>' % (name.replace("\\", "\\\\").replace('"', '\\"'), address) \
                    if name else "<%s>" % address
                keyed.append((unicodedata.normalize("NFD", name or address), text))
    keyed.sort(key=lambda pair: pair[0])
    return [text for _, text in keyed]


def main():
    path, runs = sys.argv[1], int(sys.argv[2])
    times = []
    rows = 0
    for _ in range(runs):
        start = time.perf_counter()
        rows = len(entries(path))
        times.append(time.perf_counter() - start)
    print(json.dumps({"best": min(times), "median": statistics.median(times), "rows": rows,
                      "peak_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}))


if __name__ == "__main__":
    main()
