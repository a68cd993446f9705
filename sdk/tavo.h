/*
 * Everything a module and the host share: include this one header.
 */
#ifndef TAVO_SDK_TAVO_H
#define TAVO_SDK_TAVO_H

#include "handles.h"
#include "images.h"
#include "items.h"
#include "meshview.h"
#include "messages.h"
#include "panel.h"
#include "plugin.h"
#include "surfaces.h"

#endif
