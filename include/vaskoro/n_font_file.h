/* Vaskoro library: font file names. Tells a font file from other files by
 * its extension, and finds the bold, italic or bold-italic file that goes
 * with a regular one by the naming habits of font families
 * ("Foo-Regular.otf" -> "Foo-Italic.otf", "arial.ttf" -> "arialbi.ttf"). */
#ifndef VASKORO_N_FONT_FILE_H
#define VASKORO_N_FONT_FILE_H

#include <stddef.h>

/* Longest stem and longest candidate path, in bytes, the style search
 * considers. */
#define N_FONT_FILE_PATH_MAX 4096

/* 1 when name ends in ".ttf", ".otf" or ".ttc" in any case; 0 otherwise and
 * for NULL. Looks at the name only, never at the file. Cannot fail. */
int n_font_file_is_font(const char *name);

/* Finds the variant of the regular font file `regular` in the wanted style
 * (bold, italic or both): 1 with its path in out (NUL-terminated), 0 when
 * there is none. Candidates are made from regular's own directory, stem and
 * extension and must be existing regular files other than regular itself.
 * 0 as well for a NULL or empty regular, a NULL out, out_len 0, neither
 * style asked, a name that is not a font, and when the first candidate found
 * does not fit in out (the later ones are then not tried); out is written
 * only on success. Logs nothing. */
int n_font_file_style(const char *regular, int bold, int italic, char *out, size_t out_len);

#endif
