/*
 * The panel toolkit: panels, their controls, and the records both sides read.
 *
 * A panel is made with newPanel, filled with insertControl, shown modally with
 * showPanel and released with freePanel, which releases its controls too.
 * While showPanel runs, and only then, the toolkit calls the controls' event
 * handlers and the tree and custom popup callbacks, on the caller's thread.
 */
#ifndef TAVO_SDK_PANEL_H
#define TAVO_SDK_PANEL_H

#include <stddef.h>
#include <stdint.h>

#include "handles.h"
#include "plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_PANEL_SERVICES "TavoPanelServices 2"

/* Control type names of PanelServices.insertControl, each with the kind of
 * descriptor it takes. */
#define TAVO_CONTROL_TEXT         "TextControl"        /* TAVO_KIND_TEXT: lines of text */
#define TAVO_CONTROL_TREE         "TreeControl"        /* TAVO_KIND_TREE: tree, value TAVO_KIND_POINTER */
#define TAVO_CONTROL_SAVE         "SaveControl"        /* TAVO_KIND_STRING: a file name field */
#define TAVO_CONTROL_CUSTOM_POPUP "CustomPopupControl" /* TAVO_KIND_CUSTOM: popup of callback entries */
#define TAVO_CONTROL_NUMBER       "NumControl"         /* TAVO_KIND_INT: an integer field */
#define TAVO_CONTROL_BUTTON       "ButtonControl"      /* TAVO_KIND_INT: a button, the label its caption */
#define TAVO_CONTROL_POPUP        "PopupControl"       /* TAVO_KIND_CHOICE: popup of listed items */
#define TAVO_CONTROL_RGB          "MiniRGBControl"     /* TAVO_KIND_RGB: a colour swatch */
#define TAVO_CONTROL_BORDER       "BorderControl"      /* TAVO_KIND_AREA: a separator */

/* Kind codes, of ControlDescriptor and of ControlValue. */
#define TAVO_KIND_STRING  1  /* text in the caller's buffer */
#define TAVO_KIND_INT     2  /* integer */
#define TAVO_KIND_RGB     5  /* three integers, a colour */
#define TAVO_KIND_CHOICE  9  /* choice from a list of names */
#define TAVO_KIND_TEXT    12 /* lines of static text */
#define TAVO_KIND_CUSTOM  18 /* choice from a list given by callbacks */
#define TAVO_KIND_AREA    19 /* a plain area (separator) */
#define TAVO_KIND_TREE    21 /* tree */
#define TAVO_KIND_POINTER 23 /* pointer */

/* Control attribute codes of PanelControl.readAttr / writeAttr. Every code but
 * TAVO_ATTR_VALUE travels in a TAVO_KIND_INT record. */
#define TAVO_ATTR_X           0  /* left edge, label included */
#define TAVO_ATTR_Y           1  /* top edge */
#define TAVO_ATTR_WIDTH       2  /* width, label included */
#define TAVO_ATTR_HEIGHT      3  /* full height */
#define TAVO_ATTR_VALUE       4  /* the value, in the record kind of the control */
#define TAVO_ATTR_ROW_HEIGHT  8  /* the step from this row to the next */
#define TAVO_ATTR_LABEL_WIDTH 9  /* width of the label */
#define TAVO_ATTR_HANDLER     14 /* event handler, ControlValue.u.handler */
#define TAVO_ATTR_USER_DATA   16 /* user data, ControlValue.u.pointer */

/* Panel attribute codes of readPanelAttr / writePanelAttr (plain int32). */
#define TAVO_PANEL_HEIGHT 3

#define TAVO_SHOW_MODAL_OK_CANCEL 3 /* showPanel flags: modal, with OK and Cancel */
#define TAVO_REDRAW_VALUE         1 /* redraw mode: draw the current value */

typedef struct PanelControl PanelControl;

/* Event handler: the control whose value changed or which was pressed, and
 * its user data. */
typedef void ControlEventFunc(PanelControl *control, void *userData);

/* Tree callbacks. node is null for the invisible level above the top rows;
 * userData is the tree's user data. */
typedef int32_t TreeCountFunc(void *userData, void *node);
typedef void *TreeChildFunc(void *userData, void *node, int32_t index);
/* A nonzero *flags is stored on the node; 0 asks for the stored word, which
 * is written back. Returns the node's text, owned by the caller's tree. */
typedef const char *TreeInfoFunc(void *userData, void *node, int32_t *flags);

/* Custom popup callbacks. */
typedef int32_t PopupCountFunc(void *userData);
typedef const char *PopupNameFunc(void *userData, int32_t index);

/* The value record of readAttr and writeAttr, 40 bytes. The caller zeroes it
 * and sets kind; the fields in use depend on the kind. */
typedef struct ControlValue {
    int32_t kind;                  /* 0: TAVO_KIND_ code */
    int32_t intValue;              /* 4: the value (kind 2); red (kind 5) */
    union {                        /* 8 */
        void *pointer;             /* text buffer (kind 1); user data (kind 2, code 16);
                                      the value (kind 23) */
        ControlEventFunc *handler; /* event handler (kind 2, code 14) */
        int32_t greenBlue[2];      /* green at 8, blue at 12 (kind 5) */
    } u;
    int32_t bufferSize; /* 16: size of the text buffer in bytes (kind 1) */
    int32_t reserved0;  /* 20 */
    int64_t reserved1[2];
} ControlValue;

/* The record of insertControl, 48 bytes: the kind, and per kind the fields
 * below. Unused bytes are zero. */
typedef struct ControlDescriptor {
    int32_t kind;  /* 0: TAVO_KIND_ code */
    int32_t width; /* 4: tree, string (width in characters), custom popup, area */
    union {        /* 8 */
        struct {
            const char *const *lines; /* null-terminated lines */
        } text;
        struct {
            int32_t height;
            int32_t unused;
            TreeCountFunc *count; /* 16 */
            TreeChildFunc *child; /* 24 */
            TreeInfoFunc *info;   /* 32 */
            void *reserved;       /* 40, null */
        } tree;
        struct {
            PopupCountFunc *count; /* 8 */
            PopupNameFunc *name;   /* 16 */
        } custom;
        struct {
            const char *const *items; /* 8, null-terminated */
            int32_t width;            /* 16 */
        } choice;
        struct {
            int32_t height; /* 8 */
        } area;
        unsigned char raw[40];
    } u;
} ControlDescriptor;

/* A control: a host object whose first members are its three operations. */
struct PanelControl {
    /* Draws the control again with its current value; mode TAVO_REDRAW_VALUE. */
    void (*redraw)(PanelControl *control, int mode);
    /* Fills the record's field for code. For TAVO_ATTR_VALUE with kind 1 it
     * copies the text into value->u.pointer, at most bufferSize bytes with the
     * terminating zero. A record of the wrong kind is left as it is. */
    void (*readAttr)(PanelControl *control, int code, ControlValue *value);
    /* Takes the value for code; for TAVO_ATTR_VALUE with kind 1 the text from
     * value->u.pointer. A record of the wrong kind is ignored. */
    void (*writeAttr)(PanelControl *control, int code, const ControlValue *value);
    void *priv; /* the host's */
};

typedef struct TavoPanelServices {
    /* A new empty panel with the title; flags 0. Null when none can be made. */
    PanelID (*newPanel)(const char *title, int flags);
    /* Releases the panel and all its controls; null is ignored. */
    void (*freePanel)(PanelID panel);
    /* Shows the panel until the user closes it; flags
     * TAVO_SHOW_MODAL_OK_CANCEL. Nonzero when the user confirmed, 0 when the
     * user cancelled. */
    int (*showPanel)(PanelID panel, int flags);
    /* Reads / sets a panel attribute (TAVO_PANEL_HEIGHT). */
    void (*readPanelAttr)(PanelID panel, int code, int32_t *value);
    void (*writePanelAttr)(PanelID panel, int code, const int32_t *value);
    /* Adds a control of the type (a TAVO_CONTROL_ name) sized from
     * the descriptor and the label ("" for none); the toolkit places it below
     * the controls before it. Owned by the panel; null for an unknown type or
     * a descriptor of the wrong kind. */
    PanelControl *(*insertControl)(PanelID panel, const char *typeName, const ControlDescriptor *descriptor,
                                   const char *label);
    /* Data: the service lookup, set by the module before it builds a panel. */
    GlobalFunc *lookup;
} TavoPanelServices;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(ControlValue) == 40, "ControlValue is 40 bytes");
static_assert(offsetof(ControlValue, kind) == 0, "ControlValue.kind");
static_assert(offsetof(ControlValue, intValue) == 4, "ControlValue.intValue");
static_assert(offsetof(ControlValue, u.pointer) == 8, "ControlValue.u.pointer");
static_assert(offsetof(ControlValue, u.handler) == 8, "ControlValue.u.handler");
static_assert(offsetof(ControlValue, u.greenBlue) == 8, "ControlValue green");
static_assert(offsetof(ControlValue, bufferSize) == 16, "ControlValue.bufferSize");
static_assert(sizeof(ControlDescriptor) == 48, "ControlDescriptor is 48 bytes");
static_assert(offsetof(ControlDescriptor, kind) == 0, "ControlDescriptor.kind");
static_assert(offsetof(ControlDescriptor, width) == 4, "ControlDescriptor.width");
static_assert(offsetof(ControlDescriptor, u.text.lines) == 8, "ControlDescriptor text lines");
static_assert(offsetof(ControlDescriptor, u.tree.height) == 8, "ControlDescriptor tree height");
static_assert(offsetof(ControlDescriptor, u.tree.count) == 16, "ControlDescriptor tree count");
static_assert(offsetof(ControlDescriptor, u.tree.child) == 24, "ControlDescriptor tree child");
static_assert(offsetof(ControlDescriptor, u.tree.info) == 32, "ControlDescriptor tree info");
static_assert(offsetof(ControlDescriptor, u.tree.reserved) == 40, "ControlDescriptor tree reserved");
static_assert(offsetof(ControlDescriptor, u.custom.count) == 8, "ControlDescriptor custom count");
static_assert(offsetof(ControlDescriptor, u.custom.name) == 16, "ControlDescriptor custom name");
static_assert(offsetof(ControlDescriptor, u.choice.items) == 8, "ControlDescriptor choice items");
static_assert(offsetof(ControlDescriptor, u.choice.width) == 16, "ControlDescriptor choice width");
static_assert(offsetof(ControlDescriptor, u.area.height) == 8, "ControlDescriptor area height");
static_assert(offsetof(PanelControl, redraw) == 0, "PanelControl.redraw first");
static_assert(offsetof(PanelControl, readAttr) == 8, "PanelControl.readAttr second");
static_assert(offsetof(PanelControl, writeAttr) == 16, "PanelControl.writeAttr third");
static_assert(offsetof(PanelControl, priv) == 24, "PanelControl.priv");
static_assert(sizeof(PanelControl) == 32, "PanelControl is 32 bytes");
static_assert(sizeof(TavoPanelServices) == 56, "TavoPanelServices is 56 bytes");
static_assert(offsetof(TavoPanelServices, newPanel) == 0, "TavoPanelServices.newPanel");
static_assert(offsetof(TavoPanelServices, freePanel) == 8, "TavoPanelServices.freePanel");
static_assert(offsetof(TavoPanelServices, showPanel) == 16, "TavoPanelServices.showPanel");
static_assert(offsetof(TavoPanelServices, readPanelAttr) == 24, "TavoPanelServices.readPanelAttr");
static_assert(offsetof(TavoPanelServices, writePanelAttr) == 32, "TavoPanelServices.writePanelAttr");
static_assert(offsetof(TavoPanelServices, insertControl) == 40, "TavoPanelServices.insertControl");
static_assert(offsetof(TavoPanelServices, lookup) == 48, "TavoPanelServices.lookup");
#endif

#endif
