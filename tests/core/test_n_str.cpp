/* Byte strings: exact growth, the resize-forbidden boundary, formatting,
 * bare-buffer growth, file round trips and the failure paths' log lines. */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "log_capture.h"
#include "vaskoro/n_str.h"

#if defined(__SANITIZE_ADDRESS__)
#define NSTR_EXACT_ALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature. The call sits in its own nested #if because a
// preprocessor without that feature could not parse it on the same line as the defined() test.
#define NSTR_EXACT_ALLOC 1
#endif
#endif
#ifdef NSTR_EXACT_ALLOC
/* The sanitizer runtime's own record of a block's requested size. */
extern "C" size_t __sanitizer_get_allocated_size(const volatile void *p);
#endif

namespace {

/* Bytes really allocated behind p where the allocator can tell exactly (under
 * AddressSanitizer); otherwise the expected value, so the check is a no-op. */
size_t allocated(const void *p, size_t expected) {
#ifdef NSTR_EXACT_ALLOC
    return __sanitizer_get_allocated_size(p);
#else
    (void)p;
    return expected;
#endif
}

// The process id keeps two runs of the binary from sharing a file. Nothing is created here, so a
// test can also use the result as a path that does not exist.
std::string temp_path(const char *name) {
    return std::string(::testing::TempDir()) + "nstr_" + name + "_" + std::to_string(getpid());
}

struct NstrDeleter {
    void operator()(N_STR *s) const { free_nstr_nolog(&s); }
};

}  // namespace

TEST(Nstr, NewNstrShapes) {
    // Size 0 yields a valid struct with no buffer at all, so data is NULL and must not be read
    // until something is appended.
    N_STR *empty = new_nstr(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->data, nullptr);
    EXPECT_EQ(empty->length, 0u);
    EXPECT_EQ(empty->written, 0u);
    free_nstr(&empty);
    EXPECT_EQ(empty, nullptr);

    // length is 10 but 11 zeroed bytes are allocated, the extra one for the terminator. Appended
    // strings count differently: after "abc" length is 4, terminator included.
    N_STR *ten = new_nstr(10);
    ASSERT_NE(ten, nullptr);
    EXPECT_EQ(ten->length, 10u);
    EXPECT_EQ(ten->written, 0u);
    EXPECT_EQ(allocated(ten->data, 11), 11u);
    for (int i = 0; i <= 10; i++) EXPECT_EQ(ten->data[i], 0);
    free_nstr(&ten);

    LogCapture cap;
    // SIZE_MAX plus the terminator byte wraps to 0, so the request has to be refused before any
    // allocation. The digits in the log line assume a 64-bit size_t.
    EXPECT_EQ(new_nstr(SIZE_MAX), nullptr);
    EXPECT_TRUE(cap.has("new_nstr: size 18446744073709551615 would wrap the terminator allocation"));
}

TEST(Nstr, AppendGrowsExactly) {
    N_STR *s = new_nstr(0);
    // The last argument allows growth. The destination goes in by address because the call may
    // have to create it, and the return value is that same string on success.
    ASSERT_EQ(nstrcat_ex(&s, "abc", 3, 1), s);
    EXPECT_EQ(s->length, 4u);
    EXPECT_EQ(allocated(s->data, 4), 4u);
    EXPECT_EQ(s->written, 3u);
    EXPECT_STREQ(s->data, "abc");

    // Binary bytes, embedded NUL included.
    ASSERT_NE(nstrcat_ex(&s, "d\0e", 3, 1), nullptr);
    // 3 written + 3 new + 1 terminator = 7. The old terminator is overwritten, not counted twice.
    EXPECT_EQ(s->length, 7u);
    EXPECT_EQ(allocated(s->data, 7), 7u);
    // Both sides carry an explicit length, since a C string comparison would stop at the embedded
    // NUL and never look at the 'e'.
    EXPECT_EQ(std::string(s->data, s->written), std::string("abcd\0e", 6));
    EXPECT_EQ(s->data[s->written], 0);
    free_nstr(&s);

    // A NULL destination is created with exactly the room needed.
    N_STR *fresh = nullptr;
    // This variant takes no resize flag: it creates the string and grows it as needed, here to 2 +
    // 1 = 3.
    ASSERT_NE(nstrcat_bytes_ex(&fresh, "xy", 2), nullptr);
    EXPECT_EQ(fresh->written, 2u);
    EXPECT_EQ(fresh->length, 3u);
    free_nstr(&fresh);
}

TEST(Nstr, AppendingAStringToItselfSurvivesTheMove) {
    N_STR *s = char_to_nstr("abcdef");
    // Source and destination share one buffer, so growing it can move the very bytes being
    // appended; a source pointer taken before the move would dangle. Each pass doubles the text:
    // 6, 12, 24, 48, 96, which is 6 * 16.
    for (int i = 0; i < 4; i++) ASSERT_NE(nstrcat(s, s), nullptr);
    EXPECT_EQ(s->written, 6u * 16);
    EXPECT_EQ(std::string(s->data, 12), "abcdefabcdef");
    free_nstr(&s);
}

TEST(Nstr, ResizeForbiddenBoundary) {
    struct Case {
        const char *name;
        NSTRBYTE length;
        bool ok;
    };
    // "hello" is written (5); appending 3 needs 5 + 3 + 1 = 9.
    const Case cases[] = {{"exactly enough", 9, true}, {"one byte short", 8, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        N_STR *s = new_nstr(0);
        // The capacity is set first, so that appending "hello" (6 bytes with its terminator) fits
        // in either case and length is still c.length when the real check starts.
        ASSERT_TRUE(resize_nstr(s, c.length));
        ASSERT_NE(nstrcat_ex(&s, "hello", 5, 1), nullptr);
        ASSERT_EQ(s->length, c.length);
        // With resizing forbidden the buffer must stay where it is, whether the append succeeds or
        // is refused; comparing this address catches a reallocation.
        char *before = s->data;
        LogCapture cap;
        N_STR *r = nstrcat_ex(&s, "abc", 3, 0);
        // A refusal is reported only by the NULL return. The caller's pointer stays valid, so code
        // that writes s = nstrcat_ex(&s, ...) would lose the string.
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->data, before);
        EXPECT_EQ(s->length, c.length);
        if (c.ok) {
            EXPECT_EQ(r, s);
            EXPECT_EQ(s->written, 8u);
            EXPECT_STREQ(s->data, "helloabc");
        } else {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(s->written, 5u);
            EXPECT_STREQ(s->data, "hello");
            EXPECT_TRUE(cap.contains(": not enough space. Resize forbidden. 9 needed, 8 available"));
        }
        free_nstr(&s);
    }

    LogCapture cap;
    N_STR *none = nullptr;
    // A NULL destination counts as no room at all: 0 + 3 + 1 = 4 bytes are needed, and creating
    // the string would be a resize, so it stays NULL.
    EXPECT_EQ(nstrcat_ex(&none, "abc", 3, 0), nullptr);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(cap.contains("not enough space. Resize forbidden. 4 needed, destination is NULL"));
}

TEST(Nstr, AppendRefusals) {
    LogCapture cap;
    N_STR *s = nullptr;
    EXPECT_EQ(nstrcat_bytes_ex(&s, "x", 0), nullptr);
    EXPECT_TRUE(cap.has("Could not copy 0 or less (0) octet!"));
    // The size is refused before the source is read, which is why a one-character literal can
    // stand behind such a huge count.
    EXPECT_EQ(nstrcat_ex(&s, "x", SIZE_MAX - 1, 1), nullptr);
    EXPECT_TRUE(cap.has("size too large in nstrcat_ex: 18446744073709551614"));
    EXPECT_EQ(nstrcat_ex(&s, nullptr, 1, 1), nullptr);
    EXPECT_TRUE(cap.contains("if( !(src) ) assert"));
    EXPECT_EQ(s, nullptr);

    // written + size + 1 would wrap: refused, string untouched.
    N_STR *big = char_to_nstr("abcd");
    // SIZE_MAX - 3 passes the plain size limit tested above, yet 4 + (SIZE_MAX - 3) + 1 wraps
    // round to 1. Without the separate sum check the 1 byte would look like it fits.
    EXPECT_EQ(nstrcat_ex(&big, "x", SIZE_MAX - 3, 1), nullptr);
    EXPECT_TRUE(cap.has("integer overflow in nstrcat_ex size calculation"));
    ASSERT_NE(big, nullptr);
    EXPECT_STREQ(big->data, "abcd");
    free_nstr(&big);
}

TEST(Nstr, PrintfKeepsALargerBufferAndGrowsExactly) {
    N_STR *s = new_nstr(100);
    // Formatting replaces the content from the start instead of appending. The second call needs
    // only 3 bytes, so the 100-byte buffer is kept and not shrunk.
    ASSERT_NE(nstrprintf(s, "hello %s", "world"), nullptr);
    char *buf = s->data;
    ASSERT_NE(nstrprintf(s, "%d", 42), nullptr);
    EXPECT_EQ(s->data, buf);
    EXPECT_EQ(s->length, 100u);
    EXPECT_EQ(s->written, 2u);
    EXPECT_STREQ(s->data, "42");
    // The buffer now reads "42", a terminator, then "lo world": index 3 still holds the
    // second-to-last letter of "hell". Code that reads beyond written sees such leftovers.
    EXPECT_EQ(s->data[3], 'l');  // old text past the new terminator is left as it was
    free_nstr(&s);

    N_STR *small = nullptr;
    // The pointer is passed by name, yet a NULL one is created and assigned by the call, as the
    // dereference on the next line relies on. Length is 2 + 1 = 3.
    ASSERT_NE(nstrprintf(small, "%s", "ab"), nullptr);
    EXPECT_EQ(small->length, 3u);
    ASSERT_NE(nstrprintf(small, "%05d", 7), nullptr);
    // "%05d" turns 7 into "00007", so the 3-byte buffer has to grow to 5 + 1 = 6.
    EXPECT_EQ(small->length, 6u);
    EXPECT_EQ(allocated(small->data, 6), 6u);
    EXPECT_STREQ(small->data, "00007");
    free_nstr(&small);
}

TEST(Nstr, PrintfCatIntoNullAndExactGrowth) {
    N_STR *s = nullptr;
    ASSERT_NE(nstrprintf_cat(s, "%s", "abc"), nullptr);
    EXPECT_EQ(s->written, 3u);
    EXPECT_EQ(s->length, 4u);
    // The append starts at the old terminator: 3 written + 3 for "-12" + 1 = 7.
    ASSERT_NE(nstrprintf_cat(s, "-%d", 12), nullptr);
    EXPECT_EQ(s->written, 6u);
    EXPECT_EQ(s->length, 7u);
    EXPECT_EQ(allocated(s->data, 7), 7u);
    EXPECT_STREQ(s->data, "abc-12");

    LogCapture cap;
    // The _ex form takes the address of the string. A missing format is refused and leaves s
    // usable, so it is still freed below.
    EXPECT_EQ(nstrprintf_cat_ex(&s, nullptr), nullptr);
    EXPECT_TRUE(cap.contains("if( !(format) ) assert"));
    free_nstr(&s);
}

TEST(Nstr, CharToNstrExRefusesAFilledDestination) {
    N_STR *dest = char_to_nstr("keep");
    N_STR *before = dest;
    LogCapture cap;
    // The destination must be NULL on entry. Overwriting the pointer of a filled one would leak
    // its string, so the call fails and keeps both the pointer and its text.
    EXPECT_FALSE(char_to_nstr_ex("new", 3, &dest));
    EXPECT_EQ(dest, before);
    EXPECT_STREQ(dest->data, "keep");
    EXPECT_TRUE(cap.contains("it contain (keep). You must provide an empty destination."));
    EXPECT_TRUE(cap.has("Data to copy: new"));
    free_nstr(&dest);

    N_STR *ok = nullptr;
    ASSERT_TRUE(char_to_nstr_ex("a\0b", 3, &ok));
    EXPECT_EQ(ok->written, 3u);
    EXPECT_EQ(ok->length, 4u);
    free_nstr(&ok);
}

TEST(Nstr, CopiesAndOwnership) {
    N_STR *src = nullptr;
    nstrcat_ex(&src, "x\0yz", 4, 1);
    // Capacity is raised well above the content (4 written) so that a copy sized from written, 4 +
    // 1 = 5, could not pass the length check of 20.
    resize_nstr(src, 20);
    N_STR *copy = nstrdup(src);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->data, src->data);
    EXPECT_EQ(copy->length, 20u);
    EXPECT_EQ(copy->written, 4u);
    EXPECT_EQ(std::string(copy->data, 4), std::string("x\0yz", 4));
    free_nstr(&copy);
    free_nstr(&src);

    // The wrapper owns the caller's heap string: freeing it frees both.
    N_STR *wrapped = char_to_nstr_nocopy(strdup("heap"));
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->written, 4u);
    EXPECT_EQ(wrapped->length, 5u);
    // This form takes the pointer by value, so it cannot reset the caller's variable: wrapped
    // dangles from here on and must not be used, unlike after free_nstr.
    free_nstr_ptr(wrapped);

    N_STR *e = char_to_nstr("abc");
    EXPECT_TRUE(empty_nstr(e));
    EXPECT_EQ(e->written, 0u);
    // The whole buffer is cleared, not just its first byte, so no old text survives behind the
    // terminator.
    for (NSTRBYTE i = 0; i < e->length; i++) EXPECT_EQ(e->data[i], 0);
    free_nstr(&e);
}

TEST(Nstr, ResizeNstr) {
    N_STR *s = char_to_nstr("abcdef");  // written 6, length 7
    ASSERT_TRUE(resize_nstr(s, 12));
    EXPECT_EQ(s->length, 12u);
    // Index 6 is the old terminator and 7 to 11 are the added bytes; growing must zero them rather
    // than leave what the allocator handed out.
    for (int i = 6; i < 12; i++) EXPECT_EQ(s->data[i], 0);
    // Below the content: written is clamped and the string re-terminated.
    ASSERT_TRUE(resize_nstr(s, 4));
    // A length of 4 leaves room for 3 characters and the terminator, so "abcdef" is cut to "abc".
    EXPECT_EQ(s->written, 3u);
    EXPECT_STREQ(s->data, "abc");
    // Shrinking to 0 releases the buffer and returns the struct to the shape new_nstr(0) gives;
    // the struct itself still has to be freed.
    ASSERT_TRUE(resize_nstr(s, 0));
    EXPECT_EQ(s->data, nullptr);
    EXPECT_EQ(s->length, 0u);
    EXPECT_EQ(s->written, 0u);
    free_nstr(&s);
}

TEST(Nstr, FreeOfNullOnlyLogsAtDebug) {
    LogCapture cap;
    N_STR *s = nullptr;
    EXPECT_FALSE(free_nstr(&s));
    EXPECT_FALSE(_free_nstr(nullptr));
    // The count is taken before the nolog calls below, so it covers exactly one line for each of
    // the two refused frees.
    ASSERT_EQ(cap.lines().size(), 2u);
    for (const std::string &line : cap.lines()) EXPECT_EQ(line.rfind("DEBUG:", 0), 0u) << line;
    EXPECT_TRUE(cap.contains("if( !(ptr && (*ptr)) ) assert at line"));
    // The quiet form treats a NULL string as already freed and succeeds, but still fails when the
    // address of the variable itself is NULL.
    EXPECT_TRUE(free_nstr_nolog(&s));
    EXPECT_FALSE(free_nstr_nolog(nullptr));
    free_nstr_ptr(nullptr);
}

TEST(Nstr, WriteAndFitGrowsOnEquality) {
    struct Case {
        const char *name;
        const char *add;
        size_t size_after;
    };
    // Buffer of size 10 holding 5 bytes; the test is used + new + 1 >= size.
    const Case cases[] = {
        {"fits with room", "abc", 10},           // 5 + 3 + 1 = 9 < 10
        {"equal grows", "abcd", 8 + 5 + 4 + 1},  // 5 + 4 + 1 = 10 >= 10
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer comes from the heap because the call may reallocate it and store a new
        // address through &buf. Only the pointer held afterwards may be freed.
        char *buf = static_cast<char *>(calloc(10, 1));
        memcpy(buf, "01234", 5);
        size_t size = 10, written = 5;
        // When it has to grow, this form asks for 8 spare bytes on top of the need: 8 + 5 + 4 + 1
        // = 18. In the _ex form the spare is the last argument, so 0 gives an exact 3 + 1 = 4
        // below.
        ASSERT_TRUE(write_and_fit(&buf, &size, &written, c.add));
        EXPECT_EQ(size, c.size_after);
        EXPECT_EQ(written, 5 + strlen(c.add));
        EXPECT_EQ(std::string(buf), std::string("01234") + c.add);
        free(buf);
    }

    char *none = nullptr;
    size_t size = 99, written = 42;  // stale counts are reset for a NULL buffer
    ASSERT_TRUE(write_and_fit_ex(&none, &size, &written, "xyz", 3, 0));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(written, 3u);
    EXPECT_STREQ(none, "xyz");
    // Zero bytes to add counts as success, and the buffer and its counts stay as they were.
    EXPECT_TRUE(write_and_fit_ex(&none, &size, &written, "ignored", 0, 0));
    EXPECT_EQ(written, 3u);
    // The 3 + 1 + 1 = 5 bytes needed exceed the 4 available, so it must grow, but adding a spare
    // of SIZE_MAX - 2 wraps the total to 2. It is refused and the old text is kept.
    EXPECT_FALSE(write_and_fit_ex(&none, &size, &written, "x", 1, SIZE_MAX - 2));
    EXPECT_STREQ(none, "xyz");
    free(none);
}

TEST(Nstr, FileRoundTripKeepsBinaryAndMode0600) {
    std::string path = temp_path("round");
    N_STR *out = nullptr;
    // The explicit count of 9 keeps the bytes after the embedded NUL; built from the bare literal,
    // the string would end at "bin".
    const std::string payload("bin\0ary\xff\n", 9);
    nstrcat_ex(&out, payload.data(), payload.size(), 1);
    ASSERT_TRUE(nstr_to_file(out, path.c_str()));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: owner read and write, nothing
    // for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    N_STR *in = file_to_nstr(path.c_str());
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(std::string(in->data, in->written), payload);
    EXPECT_EQ(in->length, payload.size() + 1);

    // Rewriting truncates.
    N_STR *shorter = char_to_nstr("x");
    ASSERT_TRUE(nstr_to_file(shorter, path.c_str()));
    N_STR *again = file_to_nstr(path.c_str());
    ASSERT_NE(again, nullptr);
    // The file held 9 bytes before. Had the second write not truncated it, 9 bytes would come back
    // here instead of 1.
    EXPECT_EQ(again->written, 1u);
    free_nstr(&again);
    free_nstr(&shorter);
    free_nstr(&in);
    free_nstr(&out);
    unlink(path.c_str());
}

TEST(Nstr, EmptyFileIsAnEmptyString) {
    std::string path = temp_path("empty");
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    N_STR *s = file_to_nstr(path.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->written, 0u);
    // An empty file still gets a one-byte buffer for the terminator, so data can be read as "".
    // That differs from new_nstr(0), whose data is NULL.
    EXPECT_EQ(s->length, 1u);
    EXPECT_EQ(s->data[0], 0);
    free_nstr(&s);
    unlink(path.c_str());
}

TEST(Nstr, FileFailuresAreLogged) {
    LogCapture cap;
    EXPECT_EQ(file_to_nstr(nullptr), nullptr);
    EXPECT_TRUE(cap.has("Unable to make a string from NULL filename"));

    std::string missing = temp_path("missing");
    EXPECT_EQ(file_to_nstr(missing.c_str()), nullptr);
    EXPECT_TRUE(cap.has("Unable to open " + missing + " for reading. Errno: No such file or directory"));

    // A directory opens but cannot be read.
    std::string dir = ::testing::TempDir();
    EXPECT_EQ(file_to_nstr(dir.c_str()), nullptr);
    // Either message will do, because the failure can be noticed through the stream's error state
    // or through a read that returns nothing.
    EXPECT_TRUE(cap.contains("There were some errors when reading") ||
                cap.contains("fread return 0"));

    // The parent directory does not exist, so opening for writing fails even though a missing file
    // would normally be created.
    std::string nodir = temp_path("nodir") + "/x";
    N_STR *s = char_to_nstr("data");
    EXPECT_FALSE(nstr_to_file(s, nodir.c_str()));
    EXPECT_TRUE(cap.contains("Couldn't open " + nodir + " for writing (0600). Errno:"));

    // A device that is always full: the write error is reported, not lost.
    FILE *full = fopen("/dev/full", "wb");
    if (full) {
        // Four bytes fit in the stdio buffer, so the device's error shows only once they are
        // flushed. The call must do that before it returns, or the failure would surface at fclose
        // and go unseen.
        EXPECT_FALSE(nstr_to_fd(s, full, 0));
        EXPECT_TRUE(cap.contains("There were some errors when writing to"));
        fclose(full);
    }
    free_nstr(&s);
}

TEST(Nstr, Utf8CheckRefusesOverlongSurrogatesAndCutSequences) {
    // The refused rows sit just past each limit: E0 9F BF would decode to U+07FF, which fits in
    // two bytes, F0 8F BF BF to U+FFFF, which fits in three, ED A0 80 to U+D800 and F4 90 80 80 to
    // U+110000.
    const struct {
        const char *bytes;
        size_t len;
        int valid;
    } cases[] = {
        {"plain", 5, 1},
        {"\xC0\xAF", 2, 0},              /* overlong "/" */
        {"\xF4\x8F\xBF\xBF", 4, 1},      /* U+10FFFF */
        {"\xF4\x90\x80\x80", 4, 0},      /* above U+10FFFF */
        {"\xE0\x9F\xBF", 3, 0},          /* overlong 3-byte */
        {"\xF0\x8F\xBF\xBF", 4, 0},      /* overlong 4-byte */
        {"\xED\xA0\x80", 3, 0},          /* surrogate */
        {"\xC3\xA9", 2, 1},
        {"\xC3", 1, 0},                  /* cut by the end */
        {"\xC3\x28", 2, 0},
        {"\xF5\x80\x80\x80", 4, 0},
        {"\x80", 1, 0},
        {"", 0, 1},
    };
    for (const auto &c : cases) EXPECT_EQ(n_str_utf8_valid(c.bytes, c.len), c.valid) << c.len;
    // NULL is accepted only as an empty range; with a nonzero length there would be bytes to read
    // behind it.
    EXPECT_EQ(n_str_utf8_valid(NULL, 0), 1);
    EXPECT_EQ(n_str_utf8_valid(NULL, 1), 0);
}
