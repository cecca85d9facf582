#!/usr/bin/env python3
"""A phase-noise run on a running tavod read back as a client would, with the
pure-Python VISA back end over a raw socket: INIT, a timed wait for the end,
the error queue, then the offset axis and the noise trace as binary blocks of
little-endian floats. Prints one line per step; the axis and the trace as
"offset level" lines behind "points:".

  calc_trace_client.py PORT WAIT_MS [search]

With "search" the carrier is searched first (SENS:FREQ:EXEC) and the
search's error queue entry printed behind "search:".
"""
import sys

import pyvisa
from pyvisa.util import from_ieee_block

rm = pyvisa.ResourceManager("@py")
inst = rm.open_resource("TCPIP::127.0.0.1::%d::SOCKET" % int(sys.argv[1]),
                        read_termination="\n", write_termination="\n")
wait_ms = int(sys.argv[2])
inst.timeout = wait_ms + 10000
if len(sys.argv) > 3 and sys.argv[3] == "search":
    # A new carrier, found as a user would before the run.
    inst.write("SENS:FREQ:EXEC")
    print("search:", inst.query("SYST:ERR?"))
inst.write("INIT")
inst.write("CALC:WAIT:AVER ALL,%d" % wait_ms)
print("wait:", inst.query("SYST:ERR?"))


def block_query(command):
    """The block is the whole answer, no newline behind it: read exactly its
    header and its announced bytes, then decode them as VISA does."""
    inst.write(command)
    head = inst.read_bytes(2)
    digits = inst.read_bytes(int(head[1:2]))
    data = inst.read_bytes(int(digits)) if int(digits) else b""
    return from_ieee_block(head + digits + data, datatype="f", is_big_endian=False)


axis = block_query("CALC:PN:TRAC:FREQ?")
trace = block_query("CALC:PN:TRAC:NOIS?")
print("then:", inst.query("SYST:ERR?"))
print("points:", len(axis), len(trace))
for f, level in zip(axis, trace):
    print("%.6g %.4f" % (f, level))
inst.close()
rm.close()
