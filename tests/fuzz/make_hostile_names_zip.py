#!/usr/bin/env python3
# Writes a seed archive whose names climb out of the destination, are empty (the destination
# itself) or hold empty components, for the fuzzer to start from.
import sys
import zipfile

# The empty name first: the destination does not exist yet, and the entry becomes it.
NAMES = ['', '../beside.txt', 'a/../../up.txt', '../../twice.txt', 'b/', 'b//c.txt']

with zipfile.ZipFile(sys.argv[1], 'w') as archive:
    for name in NAMES:
        archive.writestr(zipfile.ZipInfo(name, (2010, 1, 1, 0, 0, 0)), b'hostile name\n')
