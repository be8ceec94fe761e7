#!/usr/bin/env python3
"""Reads the Prometheus text format on standard input with prometheus_client's own parser and
prints one line per sample: family type, sample name, labels sorted, value. Fails on text the
parser refuses."""
import sys

from prometheus_client.parser import text_string_to_metric_families

for family in text_string_to_metric_families(sys.stdin.read()):
    for sample in family.samples:
        labels = ",".join(f"{k}={v}" for k, v in sorted(sample.labels.items()))
        print(f"{family.type} {sample.name} {{{labels}}} {sample.value}")
