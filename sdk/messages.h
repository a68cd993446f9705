/*
 * Messages to the user.
 */
#ifndef TAVO_SDK_MESSAGES_H
#define TAVO_SDK_MESSAGES_H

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

#endif
