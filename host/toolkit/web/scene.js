// The scene window: the scene's file, its objects and their layers.
"use strict";
