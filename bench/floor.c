/* The benchmarks' floor: reads a package with zlib's streaming inflate and writes its entries,
   with nothing else around it. Usage: kvfloor PACKAGE DESTDIR [/Log=FILE]
   With /Log it appends "Stage times (ms): locate=<ms> extract=<ms>" to FILE, as the installer does. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#define BUF (256 * 1024)
static const char kMarker[] = "kavinto_exepak_startdata";

static FILE* in;
static z_stream zs;
static unsigned char inBuf[BUF], outBuf[BUF];
static size_t outAt, outEnd; /* unread inflated bytes are outBuf[outAt, outEnd) */

static double NowMs(void)
{
#ifdef _WIN32
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return 1000.0 * (double)t.QuadPart / (double)f.QuadPart;
#else
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return 1000.0 * (double)t.tv_sec + (double)t.tv_nsec / 1e6;
#endif
}

static void Fail(const char* what)
{
    fprintf(stderr, "kvfloor: %s\n", what);
    exit(1);
}

/* Positions the file just after the first marker; the scan carries a partial match across reads. */
static void FindMarker(void)
{
    size_t matched = 0, len = sizeof kMarker - 1, n, i;
    while ((n = fread(inBuf, 1, BUF, in)) > 0) {
        for (i = 0; i < n; ++i) {
            matched = inBuf[i] == (unsigned char)kMarker[matched] ? matched + 1 : inBuf[i] == (unsigned char)kMarker[0];
            if (matched == len) {
                zs.next_in = inBuf + i + 1;
                zs.avail_in = (uInt)(n - i - 1);
                return;
            }
        }
    }
    Fail("no payload");
}

/* Refills outBuf with more inflated bytes. */
static void Inflate(void)
{
    int rc;
    outAt = outEnd = 0;
    while (outEnd == 0) {
        if (zs.avail_in == 0) {
            zs.avail_in = (uInt)fread(inBuf, 1, BUF, in);
            zs.next_in = inBuf;
        }
        zs.next_out = outBuf;
        zs.avail_out = BUF;
        rc = inflate(&zs, Z_NO_FLUSH);
        outEnd = BUF - zs.avail_out;
        if (rc == Z_STREAM_END && outEnd == 0) Fail("content ends early");
        if (rc == Z_BUF_ERROR && outEnd == 0) Fail("truncated");
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) Fail("damaged");
    }
}

/* Hands n content bytes to dst (memory) or to file (when dst is NULL). */
static void Take(void* dst, uint64_t n, FILE* file)
{
    while (n > 0) {
        size_t k;
        if (outAt == outEnd) Inflate();
        k = outEnd - outAt < n ? outEnd - outAt : (size_t)n;
        if (dst) {
            memcpy(dst, outBuf + outAt, k);
            dst = (char*)dst + k;
        } else if (fwrite(outBuf + outAt, 1, k, file) != k) {
            Fail("write failed");
        }
        outAt += k;
        n -= k;
    }
}

static uint64_t TakeInt(size_t bytes)
{
    unsigned char b[8];
    uint64_t v = 0;
    size_t i;
    Take(b, bytes, NULL);
    for (i = bytes; i-- > 0;) v = v << 8 | b[i];
    return v;
}

static void TakeString(char* dst) /* dst holds 65536 bytes */
{
    size_t len = (size_t)TakeInt(2);
    Take(dst, len, NULL);
    dst[len] = '\0';
}

int main(int argc, char** argv)
{
    static char name[65536], path[65536 + 4096];
    uint64_t count, i, size;
    char* c;
    const char* log = argc == 4 && strncmp(argv[3], "/Log=", 5) == 0 ? argv[3] + 5 : NULL;
    double started = NowMs(), located;
    FILE* out;
    if (argc != 3 && !log) Fail("usage: kvfloor PACKAGE DESTDIR [/Log=FILE]");
    if (!(in = fopen(argv[1], "rb"))) Fail("cannot open the package");
    FindMarker();
    located = NowMs();
    if (inflateInit(&zs) != Z_OK) Fail("inflateInit");
    TakeString(name); /* required version */
    TakeString(name); /* welcome text */
    count = TakeInt(8);
    for (i = 0; i < count; ++i) {
        TakeString(name);
        size = TakeInt(8);
#ifndef _WIN32
        for (c = name; *c; ++c)
            if (*c == '\\') *c = '/';
#else
        (void)c;
#endif
        snprintf(path, sizeof path, "%s/%s", argv[2], name);
        if (!(out = fopen(path, "wb"))) Fail(path);
        setvbuf(out, NULL, _IONBF, 0); /* Take hands whole inflate buffers to fwrite */
        Take(NULL, size, out);
        if (fclose(out) != 0) Fail("close failed");
    }
    inflateEnd(&zs);
    fclose(in);
    if (log && (out = fopen(log, "a"))) {
        fprintf(out, "kvfloor Stage times (ms): locate=%.3f extract=%.3f\n", located - started, NowMs() - located);
        fclose(out);
    }
    return 0;
}
