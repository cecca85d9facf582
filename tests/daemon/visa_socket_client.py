#!/usr/bin/env python3
"""Raw-socket SCPI client steps against a running tavod on 127.0.0.1 with the
pure-Python VISA back end. Prints one line per step; the daemon test compares
them.

  visa_socket_client.py PORT
"""
import sys

import pyvisa

rm = pyvisa.ResourceManager("@py")
inst = rm.open_resource("TCPIP::127.0.0.1::%d::SOCKET" % int(sys.argv[1]),
                        read_termination="\n", write_termination="\n")
inst.timeout = 5000
print("idn:", inst.query("*IDN?"))
inst.write("SYST:BOGUS 1")
print("error:", inst.query("SYST:ERR?"))
print("then:", inst.query("SYST:ERR?"))
print("joined:", inst.query("*IDN?;*OPT?"))
inst.close()
rm.close()
