/* The capture mode's record, off until the capture mode turns it on. */
#include "profile.h"

ProfileState g_profile;
