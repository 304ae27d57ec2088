"""Reads an exposition text on standard input with prometheus_client's own
parser and prints one line per sample: the name, the labels sorted by name as
name=HEX (the UTF-8 bytes of the value in hexadecimal) joined by ",", and the
value as the 16 hexadecimal digits of its IEEE 754 bits, or "nan"."""
import math
import struct
import sys

from prometheus_client.parser import text_string_to_metric_families

for family in text_string_to_metric_families(sys.stdin.read()):
    for sample in family.samples:
        labels = ",".join(
            f"{k}={v.encode().hex()}" for k, v in sorted(sample.labels.items()))
        value = ("nan" if math.isnan(sample.value)
                 else struct.pack(">d", sample.value).hex())
        print(f"{family.type} {sample.name} {labels} {value}")
