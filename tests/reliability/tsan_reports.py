#!/usr/bin/env python3
"""Sorts the ThreadSanitizer reports of one test run.

The system's gRPC, protobuf and abseil libraries are not built with ThreadSanitizer, so the ordering
their own locks and atomics give is invisible to it and their inner workings are reported as races.
A report counts as ours when both racing accesses (the first frame below the sanitizer's own
interceptors, on each side) are in our sources; those are printed and make the exit status 1.

    tsan_reports.py SOURCE_ROOT LOG
"""
import re
import sys

INTERCEPTOR = re.compile(r'libtsan\.so|sanitizer_common|tsan_interceptors|tsan_new_delete')
ACCESS = re.compile(r'^\s*(?:Previous )?(?:[Ww]rite|[Rr]ead|[Aa]tomic [\w-]+) of size', re.M)


def racing_tops(report):
    tops = []
    for block in (b for b in report.split('\n\n') if ACCESS.search(b)):
        frames = re.findall(r'^\s+#\d+ (.*)$', block, re.M)
        tops.append(next((f for f in frames if not INTERCEPTOR.search(f)), ''))
    return tops[:2]


def main():
    root, log = sys.argv[1], sys.argv[2]
    text = open(log, errors='replace').read()
    reports = re.findall(r'WARNING: ThreadSanitizer:.*?\n==================', text, re.S)
    ours_dir = root.rstrip('/') + '/src/'
    ours = [r for r in reports
            if (tops := racing_tops(r)) and all(ours_dir in t and '.pb.' not in t for t in tops)]
    print(f'  {len(reports)} reports: {len(ours)} with both racing accesses in our code, '
          f'{len(reports) - len(ours)} inside the gRPC/protobuf/abseil runtime')
    for r in ours[:10]:
        print(r)
    return 1 if ours else 0


if __name__ == '__main__':
    sys.exit(main())
