/*
 * The output-name rule: the file name takes the extension of the chosen
 * image saver, the text between the last "(" of the saver's name and the
 * next ")". A short dotted ending already on the name is replaced.
 */
#include <string.h>

#include "panel/panel_internal.h"

/* A last "." followed by at most this many characters starts an extension
 * that the saver's replaces. */
enum { replacedExtensionLength = 4 };

void applySaverExtension(int32_t saverIndex, char *name) {
    if (!name) return;
    /* A name that fills the buffer without a terminator is taken as its
     * first 259 characters. */
    size_t end = strnlen(name, PLISK_FILE_NAME_SIZE);
    if (end == PLISK_FILE_NAME_SIZE) {
        end = PLISK_FILE_NAME_SIZE - 1;
        name[end] = 0;
    }

    /* Only the characters after the last "." are looked at, folder
     * separators included. */
    size_t cut = end;
    const char *dot = strrchr(name, '.');
    if (dot && end - (size_t)(dot - name) <= replacedExtensionLength + 1) cut = (size_t)(dot - name);

    const char *saverName = ImageUtility->nameOfSaver(saverIndex);
    if (!saverName) return;
    const char *open = strrchr(saverName, '(');
    if (!open) return;

    /* The extension is cut short where it would not fit, so the name always
     * ends within its 260 bytes. A saver name without ")" gives everything
     * after the "(". */
    size_t at = cut;
    for (const char *from = open + 1; *from && *from != ')' && at < PLISK_FILE_NAME_SIZE - 1; ++from)
        name[at++] = *from;
    name[at] = 0;
}
