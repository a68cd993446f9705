/*
 * Scene items: the selection, item info and object info.
 */
#ifndef TAVO_SDK_ITEMS_H
#define TAVO_SDK_ITEMS_H

#include "handles.h"
#include "meshview.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_INTERFACE_INFO "Tavo Interface Info 3"
#define TAVO_ITEM_INFO      "Tavo Item Info 3"
#define TAVO_OBJECT_INFO    "Tavo Object Info 4"

/* Item type codes of ItemInfo.itemType. */
#define TAVO_ITEM_OBJECT 0
#define TAVO_ITEM_LIGHT  1
#define TAVO_ITEM_CAMERA 2
#define TAVO_ITEM_BONE   3

/* Data, not operations: the host keeps the members current for the length of
 * an activation. */
typedef struct TavoInterfaceInfo {
    /* Selected items in selection order, ended by a null entry; never null
     * itself (an empty selection is a list holding only the null entry). */
    const ItemID *selectedItems;
} TavoInterfaceInfo;

typedef struct TavoItemInfo {
    /* TAVO_ITEM_ code of the item; -1 for an unknown handle. */
    int (*itemType)(ItemID item);
    /* The item's name, owned by the host; null for an unknown handle. */
    const char *(*itemName)(ItemID item);
} TavoItemInfo;

typedef struct TavoObjectInfo {
    /* The object's file name, the key that SurfaceFunctions.surfacesOfObject
     * takes; owned by the host; null when the item is not an object. */
    const char *(*objectFileName)(ItemID object);
    /* A mesh view of the object; frozen 1 asks for the final, deformed mesh.
     * Owned by the host and valid for the rest of the activation; null when
     * the item is not an object. */
    MeshView *(*objectMesh)(ItemID object, int frozen);
} TavoObjectInfo;

#ifdef __cplusplus
}
#endif

#endif
