#!/usr/bin/env python3
"""Writes the progress file fixtures of tst_progressfile next to this script.

example.todo / example-lf.todo: the bytes our writer must produce for the example record
(CR LF), and the same with bare LF line ends.
python-memo0.todo: Python 3's own pickle at protocol 0: memo numbers from 0, text (V) keys,
LF line ends, \\U escapes for characters above U+FFFF, the seeds shared with wholeWords.
python-reordered-long.todo: keys in reverse order, every number in the L form.

Run again after changing a record; tst_progressfile holds the same records.
"""
import os
import pickle
import re

HERE = os.path.dirname(os.path.abspath(__file__))

EXAMPLE = """(dp1
S'wholeIndex'
p2
I1
sS'keyWordPos'
p3
L1024L
sS'keyword'
p4
(lp5
Vmp3
p6
aV\\u6b4c
asS'fileLoc'
p7
VC:\\u005ckw\\u005cmp3.txt
p8
sS'relate'
p9
(lp10
Vfree
p11
asS'levelDepth'
p12
I1
sS'levelDepthMax'
p13
I2
sS'numKeyWord'
p14
I57
sS'exclude'
p15
(lp16
Vad
p17
asS'include'
p18
(lp19
sS'wholeWords'
p20
(lp21
g6
aVmp3 free
p22
aV\\u6b4c
aV\\u6b4c free
p23
asS'levelWord'
p24
Vmp3\\u4e0b\\u8f7d
p25
s."""


def python_record():
    # The seeds are the same objects in keyword and wholeWords, so pickle refers back.
    seeds = ["mp3", "\u6b4c", "caf\u00e9"]
    relate = ["free", "\U0001F600"]
    whole = []
    for seed in seeds:
        whole.append(seed)
        whole.extend(seed + " " + r for r in relate)
    return {
        "keyword": seeds,
        "include": ["\u4e0b\u8f7d"],
        "exclude": ["ad", "a\\b"],
        "relate": relate,
        "wholeWords": whole,
        "levelWord": "caf\u00e9 free",
        "fileLoc": "C:\\kw\\out\r\n\x00\x1a\u00ff.txt",
        "keyWordPos": 4096,
        "levelDepth": 2,
        "levelDepthMax": 3,
        "wholeIndex": 7,
        "numKeyWord": 300,
    }


def reordered_record():
    record = {
        "keyword": ["seed"],
        "include": [],
        "exclude": [],
        "relate": ["x"],
        "wholeWords": ["seed", "seed x"],
        "levelWord": "",
        "fileLoc": "out.txt",
        "keyWordPos": 5000000000,
        "levelDepth": -3,
        "levelDepthMax": 0,
        "wholeIndex": 9223372036854775807,
        "numKeyWord": -9223372036854775808,
    }
    return dict(reversed(list(record.items())))


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def main():
    example = EXAMPLE.encode("latin-1")
    write("example-lf.todo", example)
    write("example.todo", example.replace(b"\n", b"\r\n"))
    write("python-memo0.todo", pickle.dumps(python_record(), protocol=0))
    # Python writes I for small numbers; turn every number line into the L form.
    reordered = pickle.dumps(reordered_record(), protocol=0)
    reordered = re.sub(rb"^I(-?\d+)$", rb"L\1L", reordered, flags=re.M)
    write("python-reordered-long.todo", reordered)


if __name__ == "__main__":
    main()
