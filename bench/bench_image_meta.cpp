/* The image metadata readers against the libraries that decode these
 * formats, ratios in one run, over images Debian's tools make at start-up:
 * - n_tiff_parse + n_tiff_get_doubles of five tags (ImageWidth, ImageLength,
 *   BitsPerSample, XResolution, YResolution) against libtiff's TIFFClientOpen
 *   over the same memory buffer + TIFFGetField of the same tags;
 * - n_icc_from_buffer on a JPEG carrying Debian's ITULab profile (431,756
 *   bytes in seven APP2 chunks) against libjpeg-turbo's header read with
 *   jpeg_save_markers for APP2 + jpeg_read_icc_profile;
 * - n_icc_from_buffer on a PNG against libpng's png_read_info +
 *   png_get_iCCP (both inflate the profile). libpng refuses a Lab profile
 *   in a PNG (the format allows only RGB and gray ones), so this pair reads
 *   colord's WideGamutRGB (23,644 bytes); ours on the ITULab PNG is timed
 *   beside it. */
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_util.h"
#include "tool_run.h"
#include "vaskoro/n_icc.h"
#include "vaskoro/n_tiff.h"

namespace {

// The tools open both profiles by these paths while the images are being made, so the profiles
// must be installed before the first benchmark asks for an image.
const char ITULAB[] = "/usr/share/color/icc/ITULab.icc";
const char WIDE_RGB[] = "/usr/share/color/icc/colord/WideGamutRGB.icc";

/* The three images, made once in a scratch directory. */
struct Images {
    // Each string holds the whole file's bytes, not its path. The readers get pointers into these
    // strings, so the strings must stay unchanged while a parse runs.
    std::string tiff, jpeg, png_rgb, png_lab;
};
// The static is filled by the first caller and reused afterwards. Every benchmark calls this
// before its timed loop, which keeps the tool runs and file reads out of the measurements.
const Images &images() {
    static Images im = [] {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/vaskoro_bench_image_XXXXXX";
        const std::string dir = mkdtemp(tmpl);
        const std::string tif = dir + "/a.tif", jpg = dir + "/a.jpg", rgb = dir + "/rgb.png", lab = dir + "/lab.png";
        // The two densities differ, 72 across and 96 down, so XResolution and YResolution hold
        // different values.
        run_tool({"convert", "-size", "64x48", "xc:#336699", "-depth", "8", "-density", "72x96", "-units",
                  "PixelsPerInch", tif});
        run_tool({"convert", "-size", "64x48", "xc:#336699", "-profile", ITULAB, jpg});
        run_tool({"convert", "-size", "64x48", "xc:#336699", "-depth", "8", "-profile", WIDE_RGB, rgb});
        // This PNG is written without a profile first. The exiftool call after it edits the
        // existing file and embeds the Lab profile, so the two calls can't be swapped.
        run_tool({"convert", "-size", "64x48", "xc:#336699", "-depth", "8", lab});
        run_tool({"exiftool", "-q", "-q", "-overwrite_original", std::string("-ICC_Profile<=") + ITULAB, lab});
        // All four files are loaded before the directory is removed. The error_code overload of
        // remove_all reports trouble through ec instead of throwing, so a failed clean-up does not
        // stop the run.
        Images out{bench::read_file(tif), bench::read_file(jpg), bench::read_file(rgb), bench::read_file(lab)};
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        return out;
    }();
    return im;
}

const uint16_t TAGS[5] = {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_BITSPERSAMPLE, TIFFTAG_XRESOLUTION,
                          TIFFTAG_YRESOLUTION};

// Parsing and freeing both sit inside the loop, to match the open and close that BM_libtiff pays
// for on each iteration. A tag that does not return exactly one value adds nothing to the sum, and
// the sum keeps the reads from being optimised away.
void BM_n_tiff(benchmark::State &state) {
    const std::string &tif = images().tiff;
    for (auto _ : state) {
        N_TIFF *t = n_tiff_parse(reinterpret_cast<const unsigned char *>(tif.data()), tif.size());
        double sum = 0, v;
        for (uint16_t tag : TAGS)
            if (n_tiff_get_doubles(t, tag, &v, 1) == 1) sum += v;
        benchmark::DoNotOptimize(sum);
        n_tiff_free(&t);
    }
}

/* libtiff over a memory buffer: the client procedures of TIFFClientOpen. */
struct MemFile {
    // Borrowed from images(). pos may move past the end, because mem_seek does not clamp it;
    // mem_read then finds nothing left.
    const std::string *bytes;
    toff_t pos;
};
// Returns a short count at the end of the buffer instead of failing. With 100 bytes, pos 90 and n
// 20, left is 10, so 10 bytes are copied and the next read returns 0. Testing pos against the size
// first keeps the unsigned subtraction from wrapping.
tmsize_t mem_read(thandle_t h, void *buf, tmsize_t n) {
    MemFile *m = static_cast<MemFile *>(h);
    const toff_t left = m->pos < m->bytes->size() ? m->bytes->size() - m->pos : 0;
    const tmsize_t take = static_cast<toff_t>(n) < left ? n : static_cast<tmsize_t>(left);
    memcpy(buf, m->bytes->data() + m->pos, static_cast<size_t>(take));
    m->pos += static_cast<toff_t>(take);
    return take;
}
// The buffer is read-only, so any write is reported as an error.
tmsize_t mem_write(thandle_t, void *, tmsize_t) { return -1; }
// Any whence other than SEEK_SET and SEEK_CUR counts from the end. toff_t is unsigned, so a
// negative offset arrives wrapped and the addition wraps it back: size 100 with an offset of -10
// gives 90.
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    MemFile *m = static_cast<MemFile *>(h);
    m->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->pos + off : m->bytes->size() + off;
    return m->pos;
}
// Nothing to release here, since images() owns the bytes.
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemFile *>(h)->bytes->size(); }
// Returning 0 tells libtiff that the file can't be mapped, and the m in the open mode also turns
// mapping off. The data therefore goes through mem_read and mem_seek.
int mem_map(thandle_t, void **, toff_t *) { return 0; }
void mem_unmap(thandle_t, void *, toff_t) {}

void BM_libtiff(benchmark::State &state) {
    const std::string &tif = images().tiff;
    TIFFSetWarningHandler(NULL);
    for (auto _ : state) {
        // A fresh MemFile starts each open at position 0. libtiff keeps its address as the client
        // handle, so it must live until TIFFClose.
        MemFile m{&tif, 0};
        TIFF *t = TIFFClientOpen("mem", "rm", &m, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                                 mem_unmap);
        // TIFFGetField writes through untyped varargs, so each variable must have the exact type
        // libtiff uses for its tag: 32 bits for the sizes, 16 for the bit depth, float for the
        // resolutions.
        uint32_t w = 0, h = 0;
        uint16_t bits = 0;
        float xr = 0, yr = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &xr);
        TIFFGetField(t, TIFFTAG_YRESOLUTION, &yr);
        benchmark::DoNotOptimize(w + h + bits + xr + yr);
        TIFFClose(t);
    }
}

// The argument picks the image: 0 is the JPEG, 1 the RGB PNG, anything else the Lab PNG.
void BM_n_icc(benchmark::State &state) {
    const Images &im = images();
    const std::string &img = state.range(0) == 0 ? im.jpeg : state.range(0) == 1 ? im.png_rgb : im.png_lab;
    for (auto _ : state) {
        unsigned char *icc = NULL;
        size_t len = 0;
        if (n_icc_from_buffer(reinterpret_cast<const unsigned char *>(img.data()), img.size(), &icc, &len) != 1) {
            state.SkipWithError("no profile");
            break;
        }
        // Reading the last byte makes the extracted profile count as used. The buffer belongs to
        // the caller and is freed on each pass.
        benchmark::DoNotOptimize(icc[len - 1]);
        free(icc);
    }
}

// mgr must stay the first member: jpeg_fail gets a pointer to it and casts that to the whole
// struct.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};
// libjpeg does not expect error_exit to return, and its default handler ends the process. Jumping
// back to the setjmp lets the benchmark report the failure instead.
void jpeg_fail(j_common_ptr c) { longjmp(reinterpret_cast<JpegError *>(c->err)->jump, 1); }

void BM_libjpeg_icc(benchmark::State &state) {
    const std::string &img = images().jpeg;
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        JpegError err;
        // jpeg_std_error fills in every handler, so error_exit has to be replaced after this call,
        // not before.
        cinfo.err = jpeg_std_error(&err.mgr);
        err.mgr.error_exit = jpeg_fail;
        JOCTET *icc = NULL;
        unsigned int len = 0;
        if (setjmp(err.jump)) {
            jpeg_destroy_decompress(&cinfo);
            state.SkipWithError("libjpeg failed");
            break;
        }
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(img.data()), img.size());
        // Markers are kept only if this is asked for before jpeg_read_header. The limit 0xFFFF is
        // above the data any one marker can carry, so no chunk is cut.
        jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
        jpeg_read_header(&cinfo, TRUE);
        if (!jpeg_read_icc_profile(&cinfo, &icc, &len)) state.SkipWithError("no profile");
        benchmark::DoNotOptimize(len);
        free(icc);
        jpeg_destroy_decompress(&cinfo);
    }
}

struct PngSource {
    const std::string *bytes;
    size_t pos;
};
// libpng takes no short count, so a read past the end must go to png_error, which jumps to the
// setjmp in BM_libpng_icc. Because pos grows only after this check, it never passes the size and
// the subtraction can't wrap.
void png_read_mem(png_structp png, png_bytep out, size_t n) {
    PngSource *s = static_cast<PngSource *>(png_get_io_ptr(png));
    if (n > s->bytes->size() - s->pos) png_error(png, "short");
    memcpy(out, s->bytes->data() + s->pos, n);
    s->pos += n;
}

void BM_libpng_icc(benchmark::State &state) {
    const std::string &img = images().png_rgb;
    for (auto _ : state) {
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
        png_infop info = png_create_info_struct(png);
        PngSource src{&img, 0};
        // The jump buffer lives inside the png struct, so it has to be set again for each new
        // struct and before the reading calls that may fail.
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_read_struct(&png, &info, NULL);
            state.SkipWithError("libpng failed");
            break;
        }
        /* an iCCP may be as large as this profile: lift libpng's cap */
        png_set_chunk_malloc_max(png, 0);
        png_set_read_fn(png, &src, png_read_mem);
        // Reads the chunks ahead of the first IDAT, so no pixels are decoded.
        png_read_info(png, info);
        png_charp name;
        int method;
        png_bytep profile;
        png_uint_32 len = 0;
        // The name and profile pointers refer to memory owned by info, which is why only the
        // struct is destroyed and nothing is freed separately.
        if (png_get_iCCP(png, info, &name, &method, &profile, &len) != PNG_INFO_iCCP) state.SkipWithError("no profile");
        benchmark::DoNotOptimize(len);
        png_destroy_read_struct(&png, &info, NULL);
    }
}

}  // namespace

BENCHMARK(BM_n_tiff)->UseRealTime();
BENCHMARK(BM_libtiff)->UseRealTime();
// Arg and UseRealTime become part of the reported name, as in BM_n_icc/0/real_time. main looks
// results up by those names, so a change here needs the same change there.
BENCHMARK(BM_n_icc)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_libjpeg_icc)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_libpng_icc)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char **argv) {
    bench::RatioReporter reporter;
    if (!bench::run_selected(&argc, argv, &reporter)) return 1;
    std::printf("\nRatios (ours / theirs, below 1 is faster):\n");
    bench::print_ratio("n_tiff parse + 5 tags vs libtiff", reporter.seconds("BM_n_tiff/real_time"),
                       reporter.seconds("BM_libtiff/real_time"), bench::NS);
    bench::print_ratio("n_icc ITULab JPEG vs libjpeg-turbo", reporter.seconds("BM_n_icc/0/real_time"),
                       reporter.seconds("BM_libjpeg_icc/real_time"), bench::US);
    // Only argument 1 is paired with libpng. Argument 2, the Lab PNG, is timed but has no ratio.
    bench::print_ratio("n_icc WideGamutRGB PNG vs libpng", reporter.seconds("BM_n_icc/1/real_time"),
                       reporter.seconds("BM_libpng_icc/real_time"), bench::US);
    benchmark::Shutdown();
    return 0;
}
