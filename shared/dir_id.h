/* The asset walks' directory identity: the library's own, so the manifest,
 * definition and audit walks and the core's directory scans share one. */
#ifndef VASKORO_SHARED_DIR_ID_H
#define VASKORO_SHARED_DIR_ID_H

#include "vaskoro/n_dir_id.h"

#endif
