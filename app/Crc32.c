/* zlib's CRC-32 for the stub: the same function as zlib's crc32, computed a bit at a time instead
   of with zlib's 8 KB of tables. The stub reads zlib streams, whose checksum is Adler-32; zlib's
   inflate calls crc32 only for gzip streams, which the stub never opens. Being part of the stub,
   this one is linked in place of zlib's. The tests compile it under another name (KV_CRC32). */
#ifndef KV_CRC32
#define KV_CRC32 crc32
#endif

unsigned long KV_CRC32(unsigned long crc, const unsigned char* buf, unsigned int len)
{
    if (!buf) return 0;
    crc = ~crc & 0xFFFFFFFFul;
    while (len--) {
        crc ^= *buf++;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320ul & (0ul - (crc & 1)));
    }
    return ~crc & 0xFFFFFFFFul;
}
