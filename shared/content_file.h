/* Whole-file reads for the content loaders (locale tables, map.json, the
 * music index, the animated-tile table), each with its own size cap. */
#ifndef VASKORO_SHARED_CONTENT_FILE_H
#define VASKORO_SHARED_CONTENT_FILE_H

#include <stddef.h>

#include <string>

/* Reads the whole of path (opened "rb") into *out. TRUE with the bytes; FALSE
 * with *out empty when the file cannot be opened or read, is not a regular
 * file, is empty, or holds more than max_size bytes. Logs nothing: each
 * loader words its own line. */
int content_read_file(const char *path, size_t max_size, std::string *out);

#endif
