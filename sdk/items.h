/*
 * Scene items: the selection, item info and object info.
 */
#ifndef TAVO_SDK_ITEMS_H
#define TAVO_SDK_ITEMS_H

#include <stddef.h>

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

#ifdef __cplusplus
static_assert(sizeof(TavoInterfaceInfo) == 8, "TavoInterfaceInfo is 8 bytes");
static_assert(offsetof(TavoInterfaceInfo, selectedItems) == 0, "TavoInterfaceInfo.selectedItems");
static_assert(sizeof(TavoItemInfo) == 16, "TavoItemInfo is 16 bytes");
static_assert(offsetof(TavoItemInfo, itemType) == 0, "TavoItemInfo.itemType");
static_assert(offsetof(TavoItemInfo, itemName) == 8, "TavoItemInfo.itemName");
static_assert(sizeof(TavoObjectInfo) == 16, "TavoObjectInfo is 16 bytes");
static_assert(offsetof(TavoObjectInfo, objectFileName) == 0, "TavoObjectInfo.objectFileName");
static_assert(offsetof(TavoObjectInfo, objectMesh) == 8, "TavoObjectInfo.objectMesh");
#endif

#endif
