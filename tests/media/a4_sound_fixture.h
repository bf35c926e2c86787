/* What the Allegro-4 layer's sound tests share: a working directory of
 * their own holding the project's allegro5.cfg (audio through OpenAL) with
 * OpenAL Soft's null driver, so no sound device is needed, and sound
 * installed with the leak check off while Allegro's OpenAL voice starts (its
 * thread record is never freed; what the layer allocates stays checked). */
#ifndef VASKORO_TEST_MEDIA_A4_SOUND_FIXTURE_H
#define VASKORO_TEST_MEDIA_A4_SOUND_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <filesystem>

#include "a4_fixture.h"
#include "temp_workdir.h"

namespace a4_test {

/* install_sound(1, 0, NULL) with the leak check paused around it. */
inline int install_sound_quietly() {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
    const int r = install_sound(1, 0, nullptr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    return r;
}

/* Before allegro_init: the configuration that picks OpenAL, and its null
 * driver. */
inline void use_null_audio() {
    setenv("ALSOFT_DRIVERS", "null", 1);
    std::filesystem::copy_file(std::filesystem::path(VASKORO_SOURCE_DIR) / "allegro5.cfg", "allegro5.cfg",
                               std::filesystem::copy_options::overwrite_existing);
}

/* The layer without a display, sound installed. */
class A4Sound : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("DISPLAY");
        use_null_audio();
        ASSERT_EQ(allegro_init(), 0) << allegro_error;
        ASSERT_EQ(install_sound_quietly(), 0) << allegro_error;
    }
    void TearDown() override {
        end_allegro();
    }
    TempWorkdir wd;
};

} // namespace a4_test

#endif
