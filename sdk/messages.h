/*
 * Messages to the user.
 */
#ifndef TAVO_SDK_MESSAGES_H
#define TAVO_SDK_MESSAGES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_INFO_MESSAGES "Info Messages 2"

typedef struct TavoInfoMessages {
    /* Something the user can put right. line2 may be null. */
    void (*showInfo)(const char *line1, const char *line2);
    /* A failure. line2 may be null. */
    void (*showError)(const char *line1, const char *line2);
} TavoInfoMessages;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(TavoInfoMessages) == 16, "TavoInfoMessages is 16 bytes");
static_assert(offsetof(TavoInfoMessages, showInfo) == 0, "TavoInfoMessages.showInfo");
static_assert(offsetof(TavoInfoMessages, showError) == 8, "TavoInfoMessages.showError");
#endif

#endif
