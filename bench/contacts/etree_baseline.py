"""Baseline for the contacts benchmark: xml.etree.ElementTree parses the same feed pages, takes
each entry's title and first primary gd:email, sorts by the same key and lists the recipient
strings. Prints one JSON line: best and median seconds over the runs, rows, peak RSS in KiB.

usage: etree_baseline.py PAGE_DIR RUNS
"""
import glob
import json
import os
import resource
import statistics
import sys
import time
import xml.etree.ElementTree as ET

ATOM = "{http://www.w3.org/2005/Atom}"
GD = "{http://schemas.google.com/g/2005}"


def contacts(pages):
    keyed = []
    for data in pages:
        feed = ET.fromstring(data)
        for entry in feed.iterfind(ATOM + "entry"):
            title = entry.findtext(ATOM + "title") or ""
            address = ""
            for email in entry.iterfind(GD + "email"):
                if email.get("primary", "").lower() == "true":
                    address = email.get("address") or ""
                    break
            keyed.append((title or address, title, address))
    keyed.sort(key=lambda item: item[0])
    return [f'"{title}" <{address}>' if title else f"<{address}>"
            for _, title, address in keyed if address]


def main():
    folder, runs = sys.argv[1], int(sys.argv[2])
    pages = []
    for path in sorted(glob.glob(os.path.join(folder, "page-*.xml"))):
        with open(path, "rb") as f:
            pages.append(f.read())
    times = []
    rows = 0
    for _ in range(runs):
        start = time.perf_counter()
        rows = len(contacts(pages))
        times.append(time.perf_counter() - start)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"best": min(times), "median": statistics.median(times), "rows": rows,
                      "peak_rss_kib": peak, "input_bytes": sum(len(p) for p in pages)}))


if __name__ == "__main__":
    main()
