"""Reads a dumped save-state extra chunk ("XSCK") with its own struct layout and
prints its fields one "key=value" a line, so the C++ writer is judged against an independent
reading of the format: header at 0/4/8/12, scan-out OAM at 16 (512 bytes), high
OAM at 528 (32), CGRAM at 560 (512), latch valid at 1072, then the execution
record (u32 length, "RBRS", u32 version) at 1076."""
import struct
import sys

data = open(sys.argv[1], "rb").read()
magic, resume, booted, version = struct.unpack_from("<4sIII", data, 0)
out = {
    "size": len(data),
    "magic": magic.decode("ascii", "replace"),
    "resume": resume,
    "booted": booted,
    "version": version,
}
if version >= 1:
    out["oam"] = data[16:528].hex()
    out["high_oam"] = data[528:560].hex()
    out["cgram"] = data[560:1072].hex()
    (out["valid"],) = struct.unpack_from("<I", data, 1072)
if version >= 2:
    length, tag, record_version = struct.unpack_from("<I4sI", data, 1076)
    out["record_length"] = length
    out["record_tag"] = tag.decode("ascii", "replace")
    out["record_version"] = record_version
    out["record_fits"] = int(1080 + length <= len(data))
for key in sorted(out):
    print("%s=%s" % (key, out[key]))
