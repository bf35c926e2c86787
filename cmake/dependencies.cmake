# The platform libraries, all from Debian (scripts/install-deps installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL 3 REQUIRED)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
# Allegro 5 and its add-ons: drawing, fonts, images and sound for the iso drawing,
# the GUI toolkit, sprite strips and the client. Areas link only the ones they use.
pkg_check_modules(ALLEGRO REQUIRED IMPORTED_TARGET allegro-5)
pkg_check_modules(ALLEGRO_FONT REQUIRED IMPORTED_TARGET allegro_font-5)
pkg_check_modules(ALLEGRO_TTF REQUIRED IMPORTED_TARGET allegro_ttf-5)
pkg_check_modules(ALLEGRO_PRIMITIVES REQUIRED IMPORTED_TARGET allegro_primitives-5)
pkg_check_modules(ALLEGRO_IMAGE REQUIRED IMPORTED_TARGET allegro_image-5)
pkg_check_modules(ALLEGRO_COLOR REQUIRED IMPORTED_TARGET allegro_color-5)
pkg_check_modules(ALLEGRO_MEMFILE REQUIRED IMPORTED_TARGET allegro_memfile-5)
pkg_check_modules(ALLEGRO_AUDIO REQUIRED IMPORTED_TARGET allegro_audio-5)
pkg_check_modules(ALLEGRO_ACODEC REQUIRED IMPORTED_TARGET allegro_acodec-5)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
# OpenGL itself, for the client's world buffer (framebuffers, sRGB textures).
set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED)
