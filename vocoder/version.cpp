/*
 * Reports the version built into this code, whatever header its caller compiled against.
 */
#include "vocoder/version.h"

const char *vocoder_version(void)
{
    return VOCODER_VERSION_STRING;
}
