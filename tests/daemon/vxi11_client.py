#!/usr/bin/env python3
"""VXI-11 client steps against a running tavod on 127.0.0.1, found through the
port mapper, with the pure-Python VISA back end and its RPC layer. Prints one
line per step; the daemon test compares them.

  vxi11_client.py transport   links, writes, reads, errors, abort channel
  vxi11_client.py idn         "*IDN?" through VISA, with and without newline
  vxi11_client.py joined N R  N "*IDN?" in one message, read R bytes at a time
"""
import sys

HOST = "127.0.0.1"


def transport():
    from pyvisa_py.protocols import rpc, vxi11

    c = vxi11.CoreClient(HOST)
    err = c.create_link(1, 0, 0, "inst1")[0]
    print("create_link inst1:", int(err))
    err, a, abort_port, max_recv = c.create_link(1, 0, 0, "inst0")
    print("create_link inst0:", int(err), "maxRecvSize", max_recv, "abortPort", abort_port)
    err, b, _, _ = c.create_link(2, 0, 0, "INST0")
    print("create_link INST0:", int(err), "new id", a != b)
    print("create_link third:", int(c.create_link(3, 0, 0, "inst0")[0]))

    err, size = c.device_write(a, 1000, 0, 8, b"*CLS")
    print("device_write:", int(err), "size", size)
    err, reason, data = c.device_read(a, 100, 1000, 0, 0, 0)
    print("device_read nothing pending:", int(err), "reason", reason, "bytes", len(data))
    print("device_read unknown link:", int(c.device_read(a + b + 1, 100, 1000, 0, 0, 0)[0]))
    err, stb = c.device_read_stb(a, 0, 0, 1000)
    print("device_readstb:", int(err), "stb", stb)
    print("device_docmd:", int(c.device_docmd(a, 0, 1000, 0, 0x20000, False, 1, b"")[0]))

    ab = rpc.RawTCPClient(HOST, vxi11.DEVICE_ASYNC_PROG, vxi11.DEVICE_ASYNC_VERS, abort_port)
    ab.packer, ab.unpacker = rpc.Packer(), rpc.Unpacker(b"")
    ab.make_call(0, None, None, None)
    print("abort null: ok")
    err = ab.make_call(1, a, ab.packer.pack_int, ab.unpacker.unpack_int)
    print("device_abort:", int(err))
    ab.close()

    print("destroy_link:", int(c.destroy_link(a)))
    print("destroy_link again:", int(c.destroy_link(a)))
    print("create_link after destroy:", int(c.create_link(4, 0, 0, "inst0")[0]))

    # Leaving without destroy_link frees the slots with the connection.
    c.close()
    d = vxi11.CoreClient(HOST)
    errs = [int(d.create_link(5, 0, 0, "inst0")[0]) for _ in range(2)]
    print("create_link after a dropped client:", errs)
    d.close()


def idn():
    import pyvisa
    from pyvisa_py.protocols import vxi11

    rm = pyvisa.ResourceManager("@py")
    inst = rm.open_resource("TCPIP::127.0.0.1::INSTR")
    inst.timeout = 5000
    print("newline:", repr(inst.query("*IDN?")))
    inst.write_termination = ""
    print("end only:", repr(inst.query("*IDN?")))
    inst.close()
    rm.close()

    # An answer longer than the receive size comes in pieces.
    c = vxi11.CoreClient(HOST)
    err, lid, _, _ = c.create_link(1, 0, 0, "inst0")
    c.device_write(lid, 1000, 0, 8, b"*IDN?")
    data, reasons = b"", []
    for _ in range(100):
        err, reason, piece = c.device_read(lid, 7, 1000, 0, 0, 0)
        data += piece
        reasons.append(reason)
        if reason & 4 or err:
            break
    print("pieces:", repr(data.decode()), "reasons", "".join(str(r) for r in set(reasons[:-1])), reasons[-1])
    c.destroy_link(lid)
    c.close()


def joined():
    from pyvisa_py.protocols import vxi11

    count, size = int(sys.argv[2]), int(sys.argv[3])
    c = vxi11.CoreClient(HOST)
    err, lid, _, _ = c.create_link(1, 0, 0, "inst0")

    def ask(message):
        c.device_write(lid, 1000, 0, 8, message)
        data, reads = b"", 0
        for _ in range(1000):
            err, reason, piece = c.device_read(lid, size, 1000, 0, 0, 0)
            data += piece
            reads += 1
            if reason & 4 or err:
                break
        return data.decode(), reads

    single, _ = ask(b"*IDN?\n")
    answer, reads = ask(";".join(["*IDN?"] * count).encode() + b"\n")
    parts = answer[:-1].split(";") if answer.endswith("\n") else []
    print("answers:", len(parts), "all alike:", all(p + "\n" == single for p in parts), "reads > 1:", reads > 1)
    print("error:", ask(b"SYST:ERR?\n")[0].strip())
    c.destroy_link(lid)
    c.close()


if __name__ == "__main__":
    {"transport": transport, "idn": idn, "joined": joined}[sys.argv[1]]()
