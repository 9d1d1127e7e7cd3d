"""Writes the fixture title's build identity header: the CRC-32 and SHA-256 of
its ROM image (a 512-byte copier header excluded, as the program checks it)
and the default ROM file name."""
import hashlib
import sys
import zlib

rom_path, out_path, default_name = sys.argv[1], sys.argv[2], sys.argv[3]
data = open(rom_path, 'rb').read()
if len(data) % 1024 == 512:
    data = data[512:]
crc = '%08x' % (zlib.crc32(data) & 0xFFFFFFFF)
sha = hashlib.sha256(data).hexdigest()
text = ('// Generated from %s.\n#pragma once\n'
        '#define CORVANE_BUILD_ROM_CRC32 "%s"\n'
        '#define CORVANE_BUILD_ROM_SHA256 "%s"\n'
        '#define CORVANE_BUILD_DEFAULT_ROM "%s"\n') % (rom_path.rsplit('/', 1)[-1], crc, sha, default_name)
try:
    if open(out_path).read() == text:
        sys.exit(0)
except OSError:
    pass
open(out_path, 'w').write(text)
